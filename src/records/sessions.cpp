// Usage sessions: when an application is in use on a workstation. A usage session
// (sessaodeuso) holds the application sessions (sessaoaplicativo) of one period of use.
#include <string>
#include <vector>

#include "core/date.h"
#include "host/event_log.h"
#include "records/cbase.h"

namespace tessela {

std::int32_t CBase::Iniciar_Sessao_Uso(std::int32_t rUsuario, const std::string& Estacao,
                                       std::int32_t OidAplicativo) {
  return guarded("Tessela.CBase.Iniciar_Sessao_Uso", 0, [&] {
    const std::string app = std::to_string(OidAplicativo);
    // An open usage session in which another application ran on this workstation and this
    // application has no open session there.
    LastSQL = std::string("SELECT SU.OID FROM SESSAODEUSO SU ") +
              "INNER JOIN SESSAOAPLICATIVO SA ON SU.OID = SA.RSESSAODEUSO " +
              "WHERE SU.OID > 7 AND SU.SITUACAO = 1 AND SU.TERMINO IS NULL " +
              "AND SA.ESTACAO = ? AND SA.RAPLICATIVO <> " + app + " " +
              "AND SU.OID NOT IN (SELECT A.RSESSAODEUSO FROM SESSAOAPLICATIVO A " +
              "WHERE A.ESTACAO = ? AND A.RAPLICATIVO = " + app + " AND A.TERMINO IS NULL)";
    const std::vector<Variant> params{Variant(Estacao), Variant(Estacao)};
    auto found = conn().RunSQL(LastSQL, rs::adOpenStatic, rs::adLockReadOnly, rs::adUseServer, 0, 1,
                               10, params);
    const bool reuse = !rows(found).IsEOF();
    std::int32_t usage = reuse ? found->Value("OID").to_long() : 0;
    found->Close();

    if (!reuse) {
      usage = new_oid();  // stops before writing when no oid is given
      LastSQL = "sessaodeuso";
      auto su = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
      rows(su).AddNew();
      su->SetValue("TERMINO", Variant::null());
      su->SetValue("INICIO", clock::now());
      su->SetValue("SITUACAO", std::int16_t{1});
      su->SetValue("OID", usage);
      su->Update();
      su->Close();
    }

    // Also when a usage session is reused: the application gets its own session in it, so
    // that its Finalizar_Sessao_Uso finds something to close.
    const std::int32_t session = new_oid();
    LastSQL = "sessaoaplicativo";
    auto sa = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rows(sa).AddNew();
    sa->SetValue("RSESSAODEUSO", usage);
    sa->SetValue("rAplicativo", OidAplicativo);
    sa->SetValue("RUSUARIO", rUsuario);
    sa->SetValue("ESTACAO", Estacao);
    sa->SetValue("INICIO", clock::now());
    sa->SetValue("TERMINO", Variant::null());
    sa->SetValue("OID", session);
    sa->Update();
    sa->Close();

    host::log_event(host::EventType::Information,
                    "Aplicativo " + app + " iniciado na estação " + Estacao + ".");
    return session;
  });
}

bool CBase::Finalizar_Sessao_Uso(std::int32_t OIDSessaoApp, std::int16_t Motivo) {
  LastError.clear();
  return guarded("Tessela.CBase.Finalizar_Sessao_Uso", false, [&] {
    LastSQL = std::string("SELECT * FROM sessaoaplicativo ") + "WHERE " + "TERMINO IS NULL " +
              "AND OID = " + std::to_string(OIDSessaoApp);
    auto sa =
        conn().RunSQL(LastSQL, rs::adOpenDynamic, rs::adLockOptimistic, rs::adUseServer, 0, 1, 10);
    if (rows(sa).IsEOF()) {
      // Nothing open: nothing to close and nothing to log.
      sa->Close();
      return true;
    }
    sa->SetValue("TERMINO", clock::now());
    const std::int32_t app = sa->Value("RAPLICATIVO").to_long();
    const std::string estacao = sa->Value("ESTACAO").to_string();
    sa->Update();

    LastSQL = std::string("SELECT * FROM sessaodeuso ") + "WHERE " +
              "oid = " + std::to_string(sa->Value("RSESSAODEUSO").to_long()) +
              " AND TERMINO IS NULL";
    auto su =
        conn().RunSQL(LastSQL, rs::adOpenDynamic, rs::adLockOptimistic, rs::adUseServer, 0, 1, 10);
    if (!rows(su).IsEOF()) {
      su->SetValue("TERMINO", clock::now());
      su->SetValue("SITUACAO", Motivo);
      su->Update();
    }
    su->Close();
    sa->Close();

    host::log_event(host::EventType::Information,
                    "Aplicativo " + std::to_string(app) + " encerrado na estação " + estacao + ".");
    return true;
  });
}

static const CBase::Members kMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  b.method(
       "Iniciar_Sessao_Uso",
       {ref("rUsuario", VT::Long), ref("Estacao", VT::String), ref("OidAplicativo", VT::Long)},
       [](CBase& c, CallArgs& a) {
         return Variant(c.Iniciar_Sessao_Uso(a[0]->to_long(), a[1]->to_string(), a[2]->to_long()));
       })
      .method(
          "Finalizar_Sessao_Uso",
          {ref("OIDSessaoApp", VT::Long), opt_ref("Motivo", VT::Integer, Variant(std::int16_t{2}))},
          [](CBase& c, CallArgs& a) {
            return Variant(c.Finalizar_Sessao_Uso(a[0]->to_long(), a[1]->to_integer()));
          });
});

}  // namespace tessela
