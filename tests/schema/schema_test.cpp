// The schema scripts: how they split into statements, and what the SQLite one builds, read
// back through the SQLite C API alone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "recordset/dialects/sqlite_functions.h"

namespace {

const char* const kScripts[] = {"sqlite.sql", "postgresql.sql", "sqlserver.sql", "oracle.sql"};

std::string read_script(const std::string& name) {
  std::ifstream in(std::string(TESSELA_SOURCE_DIR) + "/schema/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The loading convention of the scripts: a statement ends at a line ending with ';' (that ';'
// is not part of it); the lines between "-- begin block" and "-- end block" are one statement,
// kept as written. Comment lines between statements belong to none. Leaves `error` set when a
// statement or block is left open.
std::vector<std::string> split_script(const std::string& text, std::string& error) {
  std::vector<std::string> statements;
  std::string current;
  bool in_block = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string t = trim(line);
    if (in_block) {
      if (t == "-- end block") {
        statements.push_back(current);
        current.clear();
        in_block = false;
      } else {
        current += line + "\n";
      }
      continue;
    }
    if (t == "-- begin block") {
      if (!trim(current).empty()) error = "block opened inside a statement";
      current.clear();
      in_block = true;
      continue;
    }
    if (trim(current).empty() && (t.empty() || t.rfind("--", 0) == 0)) continue;
    current += line + "\n";
    if (!t.empty() && t.back() == ';') {
      std::string statement = trim(current);
      statement.pop_back();
      statements.push_back(statement);
      current.clear();
    }
  }
  if (in_block) error = "block never closed";
  if (!trim(current).empty()) error = "statement without ';': " + current.substr(0, 60);
  return statements;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Tables and views each script creates, by lower-case name.
std::set<std::string> created_objects(const std::string& text) {
  std::set<std::string> names;
  for (const char* kind : {"create table ", "view "}) {
    const std::string t = lower(text);
    for (auto p = t.find(kind); p != std::string::npos; p = t.find(kind, p + 1)) {
      auto q = p + std::string(kind).size();
      if (t.compare(q, 14, "if not exists ") == 0) q += 14;
      auto e = t.find_first_of(" (", q);
      names.insert(t.substr(q, e - q));
    }
  }
  return names;
}

class Db {
 public:
  explicit Db(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    tessela::rs::sqlite::register_dialect_functions(db_);  // the schema's collation
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one statement; returns SQLite's result code of the step that ended it.
  int run(const std::string& sql, std::vector<std::vector<std::string>>* rows = nullptr) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!rows) continue;
      auto& row = rows->emplace_back();
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* v = sqlite3_column_text(st, i);
        row.push_back(v ? reinterpret_cast<const char*>(v) : "NULL");
      }
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    EXPECT_EQ(run(sql, &out), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    return out;
  }

  std::string value(const std::string& sql) {
    const auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }

  void load(const std::string& script) {
    std::string error;
    for (const auto& s : split_script(script, error))
      ASSERT_EQ(run(s), SQLITE_OK) << s << "\n" << sqlite3_errmsg(db_);
    ASSERT_EQ(error, "");
  }

  // Every row of every table, and the text of every object: what a second load must not change.
  std::string snapshot() {
    std::string out;
    for (const auto& r : rows("SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
      out += r[0] + " " + r[1] + " " + r[2] + "\n";
      if (r[0] != "table") continue;
      for (const auto& row : rows("SELECT * FROM \"" + r[1] + "\" ORDER BY 1")) {
        for (const auto& v : row) out += v + "|";
        out += "\n";
      }
    }
    return out;
  }

  // Runs the stored body of a procedure as the record-set layer does: inside an immediate
  // transaction, reading the output parameter from the result row.
  long long call(const std::string& procedure, const std::string& output) {
    const std::string body =
        value("SELECT body FROM tessela_procedures WHERE name = '" + procedure + "'");
    EXPECT_EQ(run("BEGIN IMMEDIATE"), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, body.c_str(), -1, &st, nullptr), SQLITE_OK) << body;
    long long result = -1;
    if (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        if (lower(sqlite3_column_name(st, i)) == output) result = sqlite3_column_int64(st, i);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(run("COMMIT"), SQLITE_OK);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("tessela_schema_" + std::to_string(::getpid()) + ".db"))
                .string();
    std::filesystem::remove(path_);
    db_ = std::make_unique<Db>(path_);
    db_->load(read_script("sqlite.sql"));
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove(path_);
  }
  std::string path_;
  std::unique_ptr<Db> db_;
};

TEST(SchemaScripts, SplitCleanlyAndCreateTheSameObjects) {
  const std::set<std::string> engine_only = {"tessela_procedures", "tessela_procedures_version",
                                             "controleoid"};
  std::set<std::string> expected;
  for (const char* name : kScripts) {
    SCOPED_TRACE(name);
    const std::string text = read_script(name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("-- Loading:", 0), 0u) << "the loading convention opens the script";
    std::string error;
    const auto statements = split_script(text, error);
    EXPECT_EQ(error, "");
    EXPECT_GT(statements.size(), 30u);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::string t = trim(line);
      EXPECT_FALSE(t.rfind("--", 0) == 0 && t.back() == ';')
          << "comment line ends a statement: " << t;
    }
    std::set<std::string> objects;
    for (const auto& o : created_objects(text))
      if (!engine_only.count(o)) objects.insert(o);
    if (expected.empty()) expected = objects;
    EXPECT_EQ(objects, expected);
  }
  for (const char* o : {"item",
                        "excluido",
                        "aditivo",
                        "dadoadicional",
                        "categoria",
                        "rotulo",
                        "agrupamento",
                        "classificacao",
                        "chaveunica",
                        "pessoa",
                        "pessoafisica",
                        "endereco",
                        "comunicacao",
                        "cargo_r",
                        "item_r",
                        "sessaodeuso",
                        "sessaoaplicativo",
                        "contaassociada",
                        "contaassociada_r",
                        "contacontabil_r",
                        "contacontabil",
                        "vx_menu",
                        "usuario",
                        "permissao",
                        "listadeobjetos_r"})
    EXPECT_TRUE(expected.count(o)) << o;
}

// Long text is long on every engine: on Oracle a CLOB (a VARCHAR2 stops at 4000 bytes), and
// every other Oracle text column counts characters, not bytes.
TEST(SchemaScripts, TextWidthsCountCharactersAndLongTextHasNoWidth) {
  const std::pair<const char*, const char*> lsvalor[] = {{"sqlite.sql", "LSVALOR TEXT"},
                                                         {"postgresql.sql", "lsvalor text"},
                                                         {"sqlserver.sql", "LSVALOR nvarchar(max)"},
                                                         {"oracle.sql", "LSVALOR CLOB"}};
  for (const auto& [name, column] : lsvalor)
    EXPECT_NE(read_script(name).find(column), std::string::npos) << name << ": " << column;
  const std::string oracle = read_script("oracle.sql");
  for (std::size_t at = oracle.find("VARCHAR2("); at != std::string::npos;
       at = oracle.find("VARCHAR2(", at + 1)) {
    const std::string type = oracle.substr(at, oracle.find(')', at) - at + 1);
    EXPECT_NE(type.find(" CHAR)"), std::string::npos) << type;
  }
}

TEST_F(SqliteSchema, LoadingTwiceChangesNothing) {
  db_->call("atualoid", "novooid");
  db_->rows("INSERT INTO VX_Menu (Nome, rEscopo, Ordem) VALUES ('Cadastro', 1, 1)");
  const std::string before = db_->snapshot();
  db_->load(read_script("sqlite.sql"));
  EXPECT_EQ(db_->snapshot(), before);
}

TEST_F(SqliteSchema, FixedRows) {
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM item WHERE OID = 1 AND EXCLUIDO = 0"), "1");
  for (const char* oid : {"1000", "1013", "1014", "1015", "1016", "1066", "1121", "12493"})
    EXPECT_EQ(db_->value(std::string("SELECT COUNT(*) FROM categoria WHERE OID = ") + oid), "1")
        << oid;
  // 7 is the root of the option tree; 1 to 6 hang under it, numbered in order.
  EXPECT_EQ(db_->rows("SELECT id, rEscopo, Ordem FROM VX_Menu ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "7", "1"},
                                                   {"2", "7", "2"},
                                                   {"3", "7", "3"},
                                                   {"4", "7", "4"},
                                                   {"5", "7", "5"},
                                                   {"6", "7", "6"},
                                                   {"7", "NULL", "NULL"}}));
  db_->rows("INSERT INTO VX_Menu (Nome, rEscopo) VALUES ('nova', 1)");
  EXPECT_EQ(db_->value("SELECT MAX(id) FROM VX_Menu"), "8");
  db_->rows("DELETE FROM VX_Menu WHERE id = 8");
  db_->rows("INSERT INTO VX_Menu (Nome, rEscopo) VALUES ('outra', 1)");
  EXPECT_EQ(db_->value("SELECT MAX(id) FROM VX_Menu"), "9")
      << "an identity never gives an id twice";
}

TEST_F(SqliteSchema, AtualoidHandsOutIncreasingOidsAboveEveryFixedRow) {
  const long long fixed = std::stoll(db_->value(
      "SELECT MAX(o) FROM (SELECT MAX(OID) o FROM item UNION ALL SELECT MAX(OID) FROM categoria)"));
  EXPECT_FALSE(db_->value("SELECT body FROM tessela_procedures WHERE name = 'ATUALOID'").empty())
      << "procedure names ignore letter case";
  // Two connections on one file draw from the same sequence.
  Db other(path_);
  long long last = fixed;
  for (int i = 0; i < 20; ++i) {
    const long long v = (i % 2 ? other : *db_).call("atualoid", "novooid");
    EXPECT_GT(v, last);
    last = v;
  }
  // At the top of the 32-bit range the counter refuses rather than hand out a value twice.
  db_->rows("UPDATE controleoid SET ULTIMO = 2147483647");
  EXPECT_EQ(db_->call("atualoid", "novooid"), -1);
  EXPECT_EQ(db_->value("SELECT ULTIMO FROM controleoid"), "2147483647");
}

TEST_F(SqliteSchema, KeysTheRecordOperationsRelyOn) {
  // Updated through record sets: keyed by their oid or id.
  for (const char* t :
       {"item", "aditivo", "endereco", "comunicacao", "sessaodeuso", "sessaoaplicativo"})
    EXPECT_EQ(db_->value(std::string("SELECT upper(name) FROM pragma_table_info('") + t +
                         "') WHERE pk = 1"),
              "OID")
        << t;
  EXPECT_EQ(db_->value("SELECT name FROM pragma_table_info('VX_Menu') WHERE pk = 1"), "id");
  // A row saved without its oid is refused, not given a rowid outside the oid sequence.
  EXPECT_NE(db_->run("INSERT INTO item (NOME) VALUES ('sem oid')"), SQLITE_OK);
  EXPECT_EQ(db_->run("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (100500, '##NF##1')"),
            SQLITE_OK);
  EXPECT_EQ(db_->run("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (100501, '##NF##1')"),
            SQLITE_CONSTRAINT);
  // The recycle bin keeps every deletion of an oid.
  EXPECT_EQ(db_->run("INSERT INTO excluido (OID, NOME) VALUES (100600, 'a')"), SQLITE_OK);
  EXPECT_EQ(db_->run("INSERT INTO excluido (OID, NOME) VALUES (100600, 'a')"), SQLITE_OK);
}

TEST_F(SqliteSchema, AccountLookupsRunOnTheViews) {
  // Synthetic account 200 with analytic account 201 under it; item 300 is associated with 201.
  db_->rows(
      "INSERT INTO item (OID, CID, NOME, RESCOPO, EXCLUIDO) VALUES (200, 1, 'Ativo', 7, 0), "
      "(201, 1, 'Caixa', 200, 0), (300, 1, 'Produto', 7, 0)");
  db_->rows("INSERT INTO contacontabil (OID, HIERARQUIANUMERO) VALUES (200, '1'), (201, ' 1.1 ')");
  db_->rows(
      "INSERT INTO CONTAASSOCIADA (OID, RPLANODECONTAS, RITEM, RFONTEDOVALOR, RCATEGORIA, "
      "RCONTACONTABIL) "
      "VALUES (400, 50, 300, 7, 12493, 201)");
  const std::string associated =
      "SELECT RCONTACONTABIL FROM CONTAASSOCIADA, CONTACONTABIL_R WHERE RPLANODECONTAS = 50 "
      "AND RITEM = 300 AND RFONTEDOVALOR IN (7,9) AND RCATEGORIA  IN (7,12493) "
      "AND CONTACONTABIL_R.OID = RCONTACONTABIL ORDER BY RCATEGORIA DESC, RFONTEDOVALOR DESC";
  const std::string analytic =
      "SELECT CONTACONTABIL_R.OID FROM CONTAASSOCIADA_R, CONTACONTABIL_R "
      "WHERE RCONTACONTABIL = CONTACONTABIL_R.OID AND RITEM = 300 AND RESCOPO = 200 AND RCATEGORIA "
      "= 12493";
  EXPECT_EQ(db_->value(associated), "201");
  EXPECT_EQ(db_->value(analytic), "201");
  // An account in the recycle bin no longer counts.
  db_->rows("INSERT INTO excluido (OID, NOME) VALUES (201, 'Caixa')");
  EXPECT_EQ(db_->rows(associated).size(), 0u);
  EXPECT_EQ(db_->rows(analytic).size(), 0u);
}

}  // namespace
