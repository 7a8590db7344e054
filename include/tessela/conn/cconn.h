// CConn: the system's one way to the database. Configure it (from the web application's
// "dataconn_" values or from arguments), open it, run statements (RunSQL, OpenTable), close
// it. With Database 2 (Oracle) every RunSQL statement is first rewritten by traduzsql.
// Failures end in the common error path: LastError set, Tratar_Erro called, a failure
// result returned.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "conn/data_object.h"
#include "recordset/recordset.h"

namespace tessela {

class TESSELA_API CConn : public DataObject {
 public:
  CConn();
  ~CConn() override;  // releases conex, then Free_BuiltInAspObjects
  const DispatchTable* dispatch() const override;

  // The engine kind: 1 SQL Server dialect, 2 Oracle (RunSQL statements rewritten by
  // traduzsql). Setting fails with 13 for a value that is no number, 6 past 16 bits.
  std::int16_t Database = 0;
  // A second database name the configuration may carry. Setting fails with 13 for a value
  // that is no text.
  std::string AuxDatabase;
  // The Connection OpenConn opened, shared with whoever reads it; none before OpenConn and
  // after CloseConn. Setting fails with 13 for a value that is no Connection.
  Ref<rs::Connection> conex;
  // The connection string OpenConn uses (filled by ConfigureConn when empty). Setting fails
  // with 13 for a value that is no text.
  std::string ODBC_STR;
  // Seconds OpenConn waits for the connection. Setting fails with 13 for a value that is no
  // number, 6 past 16 bits.
  std::int16_t ODBC_CONN_TIMEOUT = 0;
  // Seconds a statement may run. Setting fails with 13 for a value that is no number, 6
  // past 16 bits.
  std::int16_t ODBC_COM_TIMEOUT = 0;

  // Fills the configuration: from the web application's values when pWeb is true (the other
  // arguments ignored), else from the arguments. Failures go to the caller.
  void ConfigureConn(bool pWeb = true, const std::string& pODBC_STR = "",
                     std::int16_t pODBC_CONN_TIMEOUT = 60, std::int16_t pODBC_COM_TIMEOUT = 60,
                     std::int16_t pDatabase = 1, const std::string& pAuxDatabase = "");

  // Opens conex. True at once when conex is already open; a held connection that is not
  // open is released and the open tried again. False after a reported failure.
  bool OpenConn(std::int32_t pCursorLocation = 2);

  // Closes (when open) and releases conex; nothing when none is held. A failing close
  // throws to the caller (no report), conex then still held.
  void CloseConn();

  // The whole table as an updatable record set (rows read lazily); none after a failure.
  Ref<rs::Recordset> OpenTable(const std::string& pTableName, std::int32_t pCursorType = 1,
                               std::int32_t pLockType = 3);

  // Runs one statement and returns its rows; none after a failure. Query is rewritten in
  // place when Database is 2. Params are bound to the ? markers and seen by neither LastSQL
  // nor the translation.
  Ref<rs::Recordset> RunSQL(std::string& Query, std::int32_t CursorType = 3,
                            std::int32_t LockType = 1, std::int32_t CursorLocation = 2,
                            std::int32_t MaxRecords = 0, std::int32_t CacheSize = 1,
                            std::int32_t PageSize = 10, std::span<const Variant> Params = {});
  // The same with the default cursor settings, for a text the caller does not need back:
  // RunSQL("select nome from item where oid = ?", {42}).
  Ref<rs::Recordset> RunSQL(std::string_view Query, std::initializer_list<Variant> Params = {});

  // Rewrites psqlstat into the Oracle dialect unless pservidor is exactly "SQLSERVER".
  // False after a reported failure, the text keeping the rewriting done so far.
  bool traduzsql(std::string& psqlstat, const std::string& pservidor);

 private:
  std::string sqlserver_session_ = "set language portuguese";
  std::string oracle_session_ =
      "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY MM DD HH24:MI:SS' NLS_NUMERIC_CHARACTERS = ',.'";
};

// The CConn a Variant holds (none for Empty); Failure 13 for any other object or value.
TESSELA_API Ref<CConn> conn_from_variant(const Variant& v);

}  // namespace tessela
