// The members that CConn, CBase and Menu share: LastError, LastSQL, IsWeb, the held web host
// objects, the Usar_ methods, Free_BuiltInAspObjects, Tratar_Erro, and the common error path.
#pragma once
#include <cstdint>
#include <string>

#include "component/dispatch.h"
#include "core/failure.h"
#include "core/object.h"
#include "core/variant.h"

namespace tessela {

class TESSELA_API DataObject : public Object {
 public:
  // The last failure as "number - description"; empty until one. Setting fails with 13 for
  // a value that is no text.
  std::string LastError;
  // The last statement the object ran or tried. Setting fails with 13 for a value that is
  // no text.
  std::string LastSQL;
  // True (the default) also writes each failure's report into the current page, which
  // itself fails with 91 outside a page request and reaches the caller; set it false in
  // desktop programs and scripts. Setting fails with 13 for a value that is no truth value.
  bool IsWeb = true;

  // Usar_X takes the current page request's X and holds it (nothing when one is held
  // already); outside a request the failure (91) goes to the caller.
  void Usar_Application();
  void Usar_Session();
  void Usar_Server();
  void Usar_Response();
  void Usar_Request();
  // Releases the held web host objects. Cannot fail.
  void Free_BuiltInAspObjects();

  // Writes the error report to the event log and, when Web is true, an HTML block into the
  // page. Throws only when even its own fallback write into the page fails.
  void Tratar_Erro(std::string sql, const std::string& FUNCAO, std::int32_t NUMERO_ERRO,
                   const std::string& SOBRE_ERRO, bool Web = true, Variant* vLastError = nullptr);

  // The held Application (empty until fetched).
  const Ref<Object>& application() const { return application_; }
  // The held Response the object writes into (empty until fetched or set). Setting fails
  // with 13 for a value that is no object.
  const Ref<Object>& response() const { return response_; }
  void set_response(Ref<Object> r) { response_ = std::move(r); }

 protected:
  // Common error path: LastError, then Tratar_Erro(LastSQL, label, ...). Call inside a catch.
  void report_failure(const char* label);
  // Runs body; on a failure takes the common error path and returns `failed`.
  template <class R, class F>
  R guarded(const char* label, R failed, F&& body) {
    try {
      return body();
    } catch (...) {
      report_failure(label);
      return failed;
    }
  }
  // Writes text to the held response (the host's Response directly, any other object by its
  // "Write" member).
  void write_response(const std::string& text);

 private:
  Ref<Object> application_, session_, server_, response_, request_;
};

// The report's five lines joined with CR LF, and the page's HTML block (escaped).
TESSELA_API std::string error_report_text(const std::string& when, const std::string& label,
                                          std::int32_t number, const std::string& description,
                                          const std::string& sql);
TESSELA_API std::string error_report_html(const std::string& when, const std::string& label,
                                          std::int32_t number, const std::string& description,
                                          const std::string& sql);

// Which of the shared members a class publishes.
struct SharedMembers {
  bool usar_all = true;  // Usar_Application ... Usar_Request and Free_BuiltInAspObjects
  bool response_property = false;
};

// Adds the shared members to a class's dispatch table.
template <class T>
void add_shared_members(TableBuilder<T>& b, SharedMembers which);

}  // namespace tessela

#include "conn/data_object_members.inc"
