/*
 * Fetches the host's page objects on demand and turns a caught failure into a log entry and, for
 * web use, an HTML block on the page. report_failure records LastError and passes the failure with
 * LastSQL to Tratar_Erro, which builds both reports. The page objects stay in their slots until
 * Free_BuiltInAspObjects, and write_response needs Usar_Response to have filled its slot.
 */
#include "conn/data_object.h"

#include "core/regional.h"
#include "host/event_log.h"
#include "host/intrinsics.h"

namespace tessela {

namespace {
void fetch(Ref<Object>& slot, const char* name) {
  // A filled slot is kept; a lookup that gave null leaves it empty, so the next call tries again.
  if (!slot) slot = host::object_context_item(name);
}
const std::string kHyphens(70, '-');
}  // namespace

void DataObject::Usar_Application() { fetch(application_, "Application"); }
void DataObject::Usar_Session() { fetch(session_, "Session"); }
void DataObject::Usar_Server() { fetch(server_, "Server"); }
void DataObject::Usar_Response() { fetch(response_, "Response"); }
void DataObject::Usar_Request() { fetch(request_, "Request"); }

void DataObject::Free_BuiltInAspObjects() {
  application_.reset();
  session_.reset();
  server_.reset();
  response_.reset();
  request_.reset();
}

void DataObject::write_response(const std::string& text) {
  if (!response_) throw Failure::NoObject();
  // The host's own Response is written to directly; any other object is called through its "Write"
  // method by name.
  if (auto* r = dynamic_cast<host::Response*>(response_.get())) {
    r->Write(text);
  } else {
    call(*response_, "Write", {Variant(text)});
  }
}

std::string error_report_text(const std::string& when, const std::string& label,
                              std::int32_t number, const std::string& description,
                              const std::string& sql) {
  return "Data: " + when + "\r\nRotina: " + label + "\r\nCódigo do erro: " +
         std::to_string(number) + "\r\nDescrição do erro: " + description +
         "\r\nSQL executado: " + sql;
}

std::string error_report_html(const std::string& when, const std::string& label,
                              std::int32_t number, const std::string& description,
                              const std::string& sql) {
  using host::html_escape;
  // The text values are escaped because a statement with "A<B" would otherwise be read as markup;
  // the number needs no escaping.
  return "<BR>" + kHyphens + "<BR>" + "Data: <b>" + html_escape(when) + "</b><BR>" +
         "Rotina: <b>" + html_escape(label) + "</b><BR>" + "Código do erro: <b>" +
         std::to_string(number) + "</b><BR>" + "Descrição do erro: <b>" +
         html_escape(description) + "</b><BR>" + "SQL executado: <b>" + html_escape(sql) +
         "</b><BR>" + kHyphens + "<BR><BR>";
}

void DataObject::Tratar_Erro(std::string sql, const std::string& FUNCAO,
                             std::int32_t NUMERO_ERRO, const std::string& SOBRE_ERRO, bool Web,
                             Variant* vLastError) {
  try {
    // Filled before anything is logged, so the caller has the details even if reporting fails. It
    // takes sql as passed in, so an empty statement stays empty here while the reports show the
    // placeholder.
    if (vLastError) {
      *vLastError = Variant(Variant::Array{Variant(clock::now()), Variant(FUNCAO),
                                           Variant(static_cast<int>(NUMERO_ERRO)),
                                           Variant(SOBRE_ERRO), Variant(sql), Variant()});
    }
    if (sql.empty()) sql = "Não informado.";
    // Logging comes before page output, so the entry is written even when there is no Response to
    // write to.
    host::log_event(host::EventType::Error,
                    error_report_text(regional::date_time(clock::now()), FUNCAO, NUMERO_ERRO,
                                      SOBRE_ERRO, sql));
    if (Web) {
      std::string block = error_report_html(regional::date_time(clock::now()), FUNCAO,
                                            NUMERO_ERRO, SOBRE_ERRO, sql);
      Usar_Response();
      write_response("<br><font face='Trebuchet MS' style='font-size: 10pt;'>");
      write_response(block);
      write_response("</font><br>");
    }
  } catch (...) {
    // Describes the failure of the reporting itself, not the one being reported; without Web it is
    // dropped here.
    Failure f = current_failure();
    if (Web) {
      // A failure of this fallback leaves Tratar_Erro and reaches the routine's caller.
      Usar_Response();
      write_response("Erro na função <b>Tratar_Erro</b>: " + host::html_escape(f.description()));
    }
  }
}

void DataObject::report_failure(const char* label) {
  Failure f = current_failure();
  // Stored before Tratar_Erro, which can throw, so LastError is set in either case.
  LastError = f.text();
  Tratar_Erro(LastSQL, label, f.number(), f.description(), IsWeb);
}

}  // namespace tessela
