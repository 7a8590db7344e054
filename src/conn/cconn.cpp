/*
 * Keeps the connection settings and one database connection for a component, and turns table names
 * or SQL text into recordsets through it. ConfigureConn fills the settings, OpenConn builds conex
 * from them, and OpenTable and RunSQL throw NoObject inside their guarded bodies while conex is
 * null. When Database is 2, RunSQL first sends the statement through traduzsql, which rewrites it
 * in place. LastSQL is set before a recordset is opened, so that an error report can show the
 * statement. Script callers reach the same methods by name through the table that dispatch
 * returns.
 */
#include "conn/cconn.h"

#include "component/registry.h"
#include "conn/translate.h"
#include "host/intrinsics.h"

namespace tessela {

namespace {
// Its constructor runs when the library loads, which is what makes the class known to CreateObject
// under this name.
const ClassRegistrar<CConn> kRegistrar("Tessela.CConn");
}  // namespace

CConn::CConn() = default;

// A variant holding a null object gives a null reference; an object of another class throws
// TypeMismatch, so callers can tell the two apart.
Ref<CConn> conn_from_variant(const Variant& v) {
  Ref<Object> o = v.to_object();
  auto c = ref_cast<CConn>(o);
  if (o && !c) throw Failure::TypeMismatch();
  return c;
}

CConn::~CConn() {
  // Only this object's reference is dropped and Close is not called, so a holder that took conex
  // through the property keeps its connection object.
  conex.reset();
  Free_BuiltInAspObjects();
}

void CConn::ConfigureConn(bool pWeb, const std::string& pODBC_STR, std::int16_t pODBC_CONN_TIMEOUT,
                          std::int16_t pODBC_COM_TIMEOUT, std::int16_t pDatabase,
                          const std::string& pAuxDatabase) {
  // With pWeb the other arguments are ignored and all five settings come from the Application
  // object. Usar_Application has to run first, because application() only reads the slot it fills.
  if (pWeb) {
    Usar_Application();
    auto* app = static_cast<host::Application*>(application().get());
    ODBC_CONN_TIMEOUT = app->Value("dataconn_ConnectionTimeout").to_integer();
    ODBC_COM_TIMEOUT = app->Value("dataconn_CommandTimeout").to_integer();
    ODBC_STR = app->Value("dataconn_ConnectionString").text();
    Database = app->Value("dataconn_Database").to_integer();
    AuxDatabase = app->Value("dataconn_AuxDatabase").text();
  } else {
    ODBC_CONN_TIMEOUT = pODBC_CONN_TIMEOUT;
    ODBC_COM_TIMEOUT = pODBC_COM_TIMEOUT;
    ODBC_STR = pODBC_STR;
    Database = pDatabase;
    AuxDatabase = pAuxDatabase;
  }
}

bool CConn::OpenConn(std::int32_t /*pCursorLocation*/) {
  if (conex) {
    // An open connection is kept as it is, so settings changed since then take effect only after
    // CloseConn and a new OpenConn.
    if (conex->State() == rs::adStateOpen) return true;
    conex.reset();  // a connection that failed to open or was closed is tried afresh
  }
  return guarded("Tessela.CConn.OpenConn", false, [&] {
    // An empty string counts as not configured, so ConfigureConn runs with its declared defaults.
    // The settings outlive CloseConn, and a later open uses them again.
    if (ODBC_STR.empty()) ConfigureConn();
    // conex is assigned before Open, so a throwing Open leaves a connection here that is not open;
    // the state check at the top discards it on the next call.
    conex = make<rs::Connection>();
    conex->ConnectionTimeout = ODBC_CONN_TIMEOUT;
    conex->CommandTimeout = ODBC_COM_TIMEOUT;
    conex->Open(ODBC_STR, "", "");
    // The SQL Server statement is of the dialect every engine reads (a no-op where it means
    // nothing); the Oracle one is Oracle's own and goes to Oracle only. Neither fails the open.
    for (const std::string* s : {&sqlserver_session_, &oracle_session_}) {
      // The two statements are told apart by address, not by text, so the test still holds if both
      // have the same content.
      if (s == &oracle_session_ && conex->engine() != "oracle") continue;
      try {
        conex->Execute(*s);
      } catch (...) {
      }
    }
    return true;
  });
}

void CConn::CloseConn() {
  if (!conex) return;
  // Close is called only in the open state; a connection in another state is just released.
  // Calling this twice is harmless, since the second call finds conex null.
  if (conex->State() == rs::adStateOpen) conex->Close();
  conex.reset();
}

Ref<rs::Recordset> CConn::OpenTable(const std::string& pTableName, std::int32_t pCursorType,
                                    std::int32_t pLockType) {
  return guarded("Tessela.CConn.OpenTable", Ref<rs::Recordset>(), [&] {
    if (!conex) throw Failure::NoObject();
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conex;
    cmd->CommandType = rs::adCmdTable;
    cmd->SetCommandText(pTableName);
    // Read back from the command, so LastSQL holds the text the command will run. It is set before
    // Open so that a failing open is reported with this table.
    LastSQL = cmd->CommandText();
    auto set = make<rs::Recordset>();
    set->CursorType = pCursorType;
    set->LockType = pLockType;
    set->Open(cmd);
    return set;
  });
}

// Works on a copy of Query, so a caller of this overload does not see the Oracle rewrite. The
// fixed values are the defaults that the dispatch table gives for the same parameters; change both
// together.
Ref<rs::Recordset> CConn::RunSQL(std::string_view Query, std::initializer_list<Variant> Params) {
  std::string q(Query);
  return RunSQL(q, 3, 1, 2, 0, 1, 10, std::span<const Variant>(Params.begin(), Params.size()));
}

Ref<rs::Recordset> CConn::RunSQL(std::string& Query, std::int32_t CursorType, std::int32_t LockType,
                                 std::int32_t CursorLocation, std::int32_t MaxRecords,
                                 std::int32_t CacheSize, std::int32_t PageSize,
                                 std::span<const Variant> Params) {
  return guarded("Tessela.CConn.RunSQL", Ref<rs::Recordset>(), [&] {
    // Query is the caller's own string and holds the rewritten text afterwards: with Database 2,
    // "select isnull(a,0) from t" becomes "SELECT NVL(A,0) FROM T". This comes before the
    // connection check, so the text changes even when conex is null. If the rewrite fails, LastSQL
    // still holds the previous statement.
    if (Database == 2 && !traduzsql(Query, "Oracle")) throw Failure::Own(LastError);
    if (!conex) throw Failure::NoObject();
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conex;
    cmd->CommandType = rs::adCmdText;
    cmd->SetCommandText(Query);
    cmd->Bind.assign(Params.begin(), Params.end());
    LastSQL = Query;
    auto set = make<rs::Recordset>();
    set->CursorLocation = CursorLocation;
    // Paging and cache sizes are applied for client cursors only; for other locations the two
    // arguments have no effect.
    if (CursorLocation == rs::adUseClient) {
      set->PageSize = PageSize;
      set->CacheSize = CacheSize;
    }
    set->MaxRecords = MaxRecords;
    set->Open(cmd, CursorType, LockType);
    return set;
  });
}

bool CConn::traduzsql(std::string& psqlstat, const std::string& pservidor) {
  return guarded("Tessela.CConn.traduzsql", false, [&] {
    translate_sql(psqlstat, pservidor);
    return true;
  });
}

const DispatchTable* CConn::dispatch() const {
  // Built once, on the first call, and shared by all CConn objects. The lambdas therefore capture
  // nothing and get their object as c.
  static const DispatchTable table = [] {
    DispatchTable t("Tessela.CConn");
    TableBuilder<CConn> b(t);
    b.prop(
        "Database", VarType::Integer, [](CConn& c) { return Variant(c.Database); },
        [](CConn& c, const Variant& v) { c.Database = v.to_integer(); });
    b.prop(
        "AuxDatabase", VarType::String, [](CConn& c) { return Variant(c.AuxDatabase); },
        [](CConn& c, const Variant& v) { c.AuxDatabase = v.to_string(); });
    b.prop(
        "conex", VarType::Object, [](CConn& c) { return Variant(c.conex); },
        [](CConn& c, const Variant& v) {
          Ref<Object> o = v.to_object();
          auto conn = ref_cast<rs::Connection>(o);
          // Assigning a null object clears conex, while a wrong class throws before conex is
          // touched. The previous connection is released, not closed, and OpenConn accepts an
          // assigned connection that is already open.
          if (o && !conn) throw Failure::TypeMismatch();
          c.conex = conn;
        });
    b.prop(
        "ODBC_STR", VarType::String, [](CConn& c) { return Variant(c.ODBC_STR); },
        [](CConn& c, const Variant& v) { c.ODBC_STR = v.to_string(); });
    b.prop(
        "ODBC_CONN_TIMEOUT", VarType::Integer,
        [](CConn& c) { return Variant(c.ODBC_CONN_TIMEOUT); },
        [](CConn& c, const Variant& v) { c.ODBC_CONN_TIMEOUT = v.to_integer(); });
    b.prop(
        "ODBC_COM_TIMEOUT", VarType::Integer, [](CConn& c) { return Variant(c.ODBC_COM_TIMEOUT); },
        [](CConn& c, const Variant& v) { c.ODBC_COM_TIMEOUT = v.to_integer(); });
    add_shared_members(b, SharedMembers{});
    // pWeb defaults to true, so a call without arguments reads the Application settings and the
    // other defaults listed here go unused.
    b.method("ConfigureConn",
             {opt_ref("pWeb", VarType::Boolean, Variant(true)),
              opt_ref("pODBC_STR", VarType::String, Variant("")),
              opt_ref("pODBC_CONN_TIMEOUT", VarType::Integer, Variant(std::int16_t{60})),
              opt_ref("pODBC_COM_TIMEOUT", VarType::Integer, Variant(std::int16_t{60})),
              opt_ref("pDatabase", VarType::Integer, Variant(std::int16_t{1})),
              opt_ref("pAuxDatabase", VarType::String, Variant(""))},
             [](CConn& c, CallArgs& a) {
               c.ConfigureConn(a[0]->to_bool(), a[1]->to_string(), a[2]->to_integer(),
                               a[3]->to_integer(), a[4]->to_integer(), a[5]->to_string());
               return Variant();
             });
    b.method("OpenConn", {opt_ref("pCursorLocation", VarType::Long, Variant(2))},
             [](CConn& c, CallArgs& a) { return Variant(c.OpenConn(a[0]->to_long())); });
    b.method("CloseConn", {}, [](CConn& c, CallArgs&) {
      c.CloseConn();
      return Variant();
    });
    b.method("OpenTable",
             {ref("pTableName", VarType::String), opt_ref("pCursorType", VarType::Long, Variant(1)),
              opt_ref("pLockType", VarType::Long, Variant(3))},
             [](CConn& c, CallArgs& a) {
               return Variant(c.OpenTable(a[0]->to_string(), a[1]->to_long(), a[2]->to_long()));
             });
    b.method("RunSQL",
             {ref("Query", VarType::String), opt_ref("CursorType", VarType::Long, Variant(3)),
              opt_ref("LockType", VarType::Long, Variant(1)),
              opt_ref("CursorLocation", VarType::Long, Variant(2)),
              opt_ref("MaxRecords", VarType::Long, Variant(0)),
              opt_ref("CacheSize", VarType::Long, Variant(1)),
              opt_ref("PageSize", VarType::Long, Variant(10)), opt("Params", VarType::Any)},
             [](CConn& c, CallArgs& a) {
               std::string q = a[0]->to_string();
               // Bound to q so that the rewritten statement gets back to the script's variable. It
               // must be declared after q, since locals are destroyed in reverse order and q has
               // to outlive it.
               WriteBack wb(a[0], q);
               std::vector<Variant> params = list_argument(a[7]);
               return Variant(c.RunSQL(q, a[1]->to_long(), a[2]->to_long(), a[3]->to_long(),
                                       a[4]->to_long(), a[5]->to_long(), a[6]->to_long(), params));
             });
    b.method("traduzsql", {ref("psqlstat", VarType::String), ref("pservidor", VarType::String)},
             [](CConn& c, CallArgs& a) {
               std::string s = a[0]->to_string();
               WriteBack wb(a[0], s);
               return Variant(c.traduzsql(s, a[1]->to_string()));
             });
    return t;
  }();
  // The static table lives until the program ends, so the pointer stays valid after this object is
  // gone.
  return &table;
}

}  // namespace tessela
