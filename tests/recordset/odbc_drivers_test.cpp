// What the ODBC drivers on this machine do, called directly (no provider in between): the
// facts the ODBC provider is built on. A driver upgrade that changes one of them shows here.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/date.h"
#include "recordset/providers/odbc/driver.h"
#include "support/provider_context.h"
#include "support/temp_db.h"

namespace tessela::rs::testing {
namespace {

using tessela::testing::postgresql_fresh_schema;
using tessela::testing::provider_ready;
using tessela::testing::providers;

// One bare connection and statement handle.
class Raw {
 public:
  explicit Raw(const std::string& cs) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLCHAR out[2048] = {};
    SQLSMALLINT length = 0;
    connected_ = SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out,
                                                sizeof out, &length, SQL_DRIVER_NOPROMPT));
    out_ = reinterpret_cast<const char*>(out);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_);
  }
  ~Raw() {
    SQLFreeHandle(SQL_HANDLE_STMT, st_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  bool connected() const { return connected_; }
  const std::string& out_string() const { return out_; }
  SQLHSTMT stmt() const { return st_; }

  // Runs a text (the cursor of the last one closed first); the return code.
  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(st_, SQL_CLOSE);
    return SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
  }
  // The first column of the first row of a text, as text ("NULL" for null).
  std::string first(const std::string& sql) {
    if (!SQL_SUCCEEDED(exec(sql)) || !SQL_SUCCEEDED(SQLFetch(st_))) return "(failed)";
    char buf[256] = {};
    SQLLEN ind = 0;
    SQLGetData(st_, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    return ind == SQL_NULL_DATA ? "NULL" : buf;
  }
  std::string state(int* native = nullptr) {
    SQLCHAR s[6] = {}, msg[512];
    SQLINTEGER n = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, st_, 1, s, &n, msg, sizeof msg, &length);
    if (native) *native = n;
    return reinterpret_cast<const char*>(s);
  }
  SQLSMALLINT columns() {
    SQLSMALLINT n = -1;
    SQLNumResultCols(st_, &n);
    return n;
  }
  SQLLEN row_count() {
    SQLLEN n = -9;
    SQLRowCount(st_, &n);
    return n;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT st_ = nullptr;
  bool connected_ = false;
  std::string out_;
};

class PsqlOdbcDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!provider_ready(providers()[2])) return;
    cs = postgresql_fresh_schema();
  }
  std::string cs;
};

TEST_F(PsqlOdbcDriver, EncodingComesFromTheLocaleUnlessConnSettingsSetsIt) {
  // In a child under the C locale, where the driver chooses SQL_ASCII by itself.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LC_ALL", "C", 1);
    std::string plain = Raw(cs).first("SHOW client_encoding");
    std::string set =
        Raw(cs + "ConnSettings={SET client_encoding TO 'UTF8'};").first("SHOW client_encoding");
    _exit(plain == "SQL_ASCII" && set == "UTF8" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PsqlOdbcDriver, RepeatedConnSettingsTheLastWins) {
  Raw twice(cs +
            "ConnSettings=SET application_name TO primeiro;ConnSettings=SET application_name TO "
            "segundo;");
  EXPECT_EQ(twice.first("SHOW application_name"), "segundo");
}

TEST_F(PsqlOdbcDriver, OutputConnectionStringRepeatsThePassword) {
  Raw c(cs + "PWD=repetida;");
  ASSERT_TRUE(c.connected());
  EXPECT_NE(c.out_string().find("repetida"), std::string::npos);
}

TEST_F(PsqlOdbcDriver, ProcedureCallsDuplicateKeysAndEmptyUpdates) {
  Raw c(cs);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(SQL_SUCCEEDED(c.exec("CREATE SEQUENCE s START WITH 5")));
  ASSERT_TRUE(SQL_SUCCEEDED(
      c.exec("CREATE PROCEDURE atualoid(INOUT novooid integer DEFAULT NULL) LANGUAGE plpgsql AS "
             "$$ BEGIN novooid := nextval('s'); END $$")));
  SQLINTEGER value = 0;
  SQLLEN ind = SQL_NULL_DATA;
  SQLFreeStmt(c.stmt(), SQL_CLOSE);
  SQLBindParameter(c.stmt(), 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0,
                   &ind);
  EXPECT_EQ(SQLExecDirect(c.stmt(), (SQLCHAR*)"{call atualoid(?)}", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(c.state(), "42809");  // rewritten into a SELECT, which a procedure refuses
  ind = SQL_NULL_DATA;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(c.stmt(), (SQLCHAR*)"CALL atualoid(?)", SQL_NTS)));
  EXPECT_EQ(c.columns(), 1);  // the outputs echoed as a result set
  while (SQLMoreResults(c.stmt()) == SQL_SUCCESS) {
  }
  EXPECT_EQ(value, 5);
  SQLFreeStmt(c.stmt(), SQL_RESET_PARAMS);

  c.exec("CREATE TABLE t (n integer PRIMARY KEY)");
  c.exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(c.exec("INSERT INTO t VALUES (1)"), SQL_ERROR);
  EXPECT_EQ(c.state(), "23505");
  EXPECT_EQ(c.exec("SELECT * FROM nada"), SQL_ERROR);
  EXPECT_EQ(c.state(), "42P01");  // not 42S02
  EXPECT_EQ(c.exec("UPDATE t SET n = 2 WHERE n = 99"), SQL_NO_DATA);
  EXPECT_EQ(c.row_count(), 0);
  // The statement time-out is the server's: SQLSTATE 57014, not HYT00.
  SQLSetStmtAttr(c.stmt(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
  EXPECT_EQ(c.exec("SELECT pg_sleep(5)"), SQL_ERROR);
  EXPECT_EQ(c.state(), "57014");
}

class SqliteOdbcDriver : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string cs = "Driver={SQLite3};Database=" + dir.file("t.db") + ";";
};

TEST_F(SqliteOdbcDriver, DuplicateKeyIsHy000WithSqlitesCodeAndReturningGivesNoRows) {
  Raw c(cs);
  ASSERT_TRUE(c.connected());
  c.exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v INTEGER)");
  c.exec("INSERT INTO t VALUES (1, 10)");
  int native = 0;
  EXPECT_EQ(c.exec("INSERT INTO t VALUES (1, 10)"), SQL_ERROR);
  EXPECT_EQ(c.state(&native), "HY000");
  EXPECT_EQ(native, 19);  // SQLITE_CONSTRAINT
  ASSERT_TRUE(SQL_SUCCEEDED(c.exec("UPDATE t SET v = v + 1 WHERE n = 1 RETURNING v")));
  EXPECT_EQ(c.columns(), 0);  // no rows, though the row was written
  EXPECT_EQ(c.first("SELECT v FROM t"), "11");
  EXPECT_EQ(c.exec("UPDATE t SET v = 0 WHERE n = 99"), SQL_NO_DATA);
}

TEST_F(SqliteOdbcDriver, IgnoresTheQueryTimeOutAndNamesLabelsAsBaseColumns) {
  Raw c(cs);
  ASSERT_TRUE(c.connected());
  SQLSetStmtAttr(c.stmt(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{5}), 0);
  SQLULEN seen = 99;
  SQLGetStmtAttr(c.stmt(), SQL_ATTR_QUERY_TIMEOUT, &seen, 0, nullptr);
  EXPECT_EQ(seen, 0u);
  c.exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v INTEGER)");
  ASSERT_TRUE(SQL_SUCCEEDED(c.exec("SELECT v AS n FROM t")));
  char base[64] = {};
  SQLColAttribute(c.stmt(), 1, SQL_DESC_BASE_COLUMN_NAME, base, sizeof base, nullptr, nullptr);
  EXPECT_STREQ(base, "n");  // the label, not the column v
}

TEST_F(SqliteOdbcDriver, LoadExtBringsTheDialectFunctionsIntoTheDriversConnection) {
  Raw without(cs);
  EXPECT_EQ(without.first("SELECT tessela_space(3) || 'x'"), "(failed)");
  Raw with(cs + "LoadExt=" + odbc::sqlite_extension_path() + ";");
  EXPECT_EQ(with.first("SELECT tessela_space(3) || 'x'"), "   x");
  with.exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v INTEGER)");
  EXPECT_EQ(with.first("SELECT tessela_columns('SELECT v AS n, 1 FROM t')"), "t\tv\n\t\n");
}

// The module's functions are this program's: GETDATE in the driver's connection reads the
// clock the program fixed, before and after the module is loaded.
TEST_F(SqliteOdbcDriver, TheModulesFunctionsReadTheProgramsClock) {
  clock::fix(Date{2004, 3, 5, 10, 20, 30});
  Raw c(cs + "LoadExt=" + odbc::sqlite_extension_path() + ";");
  EXPECT_EQ(c.first("SELECT tessela_getdate()"), "2004-03-05 10:20:30");
  clock::fix(Date{2011, 12, 31, 23, 59, 59});
  EXPECT_EQ(c.first("SELECT tessela_getdate()"), "2011-12-31 23:59:59");
  clock::fix(std::nullopt);
}

}  // namespace
}  // namespace tessela::rs::testing
