// Hostile texts through the script protocol, as a user would send them, into every text
// parameter of the data classes' public routines (and, for crashes only, of every class).
// Each call runs in a `tessela script` process of its own on a fresh copy of the fault
// fixture, with support/preload/sql_log.cpp logging every statement SQLite runs:
//   - the process survives and answers every line;
//   - the database runs no statement that the routine does not run for a plain text (values
//     are bound, never spliced), and no statement changes the schema;
//   - a stored value reads back byte for byte, or the call fails with its failure result and a
//     clear LastError and the database is as it was (allocated oids aside);
//   - text that is not UTF-8 never reaches a routine: the protocol refuses the line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/dispatch.h"
#include "component/registry.h"
#include "core/text.h"
#include "records/cbase.h"
#include "recordset/dialects/sqlite_functions.h"
#include "support/fault_fixture.h"
#include "support/fault_walk.h"
#include "support/run_tool.h"
#include "support/temp_db.h"
#include "support/walk_database.h"

namespace tessela {
namespace {

using nlohmann::json;

// Stands for the hostile text in a request's arguments.
const std::string kHere = "\x01hostil\x01";

struct Hostile {
  std::string name;
  std::string text;
  std::string json;      // the text as a JSON string literal, as the line carries it
  bool refused = false;  // not valid UTF-8 once decoded: the protocol refuses the line
};

std::string big_text() {
  std::string s;
  while (s.size() < (1u << 20)) s += "ação 'x' \"y\" % _ ";
  return s;
}

const std::vector<Hostile>& hostile_texts() {
  static const std::vector<Hostile> texts = [] {
    std::vector<Hostile> t;
    auto add = [&](std::string name, std::string text) {
      std::string literal = json(text).dump();
      t.push_back({std::move(name), std::move(text), literal, false});
    };
    add("quotes", "O'Brien \"o Grande\" ''");
    add("statement", "'; DROP TABLE item; --");
    add("wildcards", "100% _x_ %");
    add("script end", "</script><script>alert(1)</script>");
    add("comment opener", "<!--<script>alert(1)//");
    add("markup", "<img src=x onerror=alert(1)>");
    add("CR LF", "linha 1\r\nlinha 2\r\n");
    add("NUL", std::string("antes\0depois", 12));
    add("1 MB", big_text());
    add("33,000-character statement",
        "select isnull(nome, '') + ' ' from item where nome = '" + std::string(33000, 'a') + "'");
    t.push_back({"lone surrogate", "", "\"a\\ud800b\"", true});
    t.push_back({"invalid UTF-8", "",
                 "\"a\xff\xfe"
                 "b\"",
                 true});
    return t;
  }();
  return texts;
}

// One text parameter of one routine.
struct TextParam {
  std::string name;
  std::string cls;
  std::string method;
  json args;     // kHere at the text parameter
  json failure;  // the routine's failure result, or kNoErrorPath
  // Reads the stored value back ({result} becomes the call's result); empty: not stored.
  std::string stored = "";
  std::function<std::string(const std::string&)> expect = nullptr;  // stored form; null: as given
  bool own_statement = false;  // the text is SQL or a table name: the statements are its own
  std::string plain = "abc";   // an ordinary value of the parameter: the statements to expect
};

const json kAbsent = {{"$absent", true}};
// The failure result of the members without an error path (their failures reach the caller).
const json kNoErrorPath = {{"$no error path", true}};
const json kDate = {{"$date", "2004-03-05T13:45:00"}};

std::vector<TextParam> text_params() {
  auto address = [](int part) {  // the address item's name: street, complement, number
    return [part](const std::string& v) {
      std::string rua = "Rua B", comp = "ap 1", num = "20";
      (part == 0 ? rua : part == 1 ? comp : num) = v;
      return rua + " " + comp + " " + num;
    };
  };
  std::vector<TextParam> p = {
      {"CConn.RunSQL Params",
       "Tessela.CConn",
       "RunSQL",
       {"SELECT ? AS v", kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent,
        json::array({kHere})},
       nullptr,
       "protocol"},
      {"CConn.RunSQL Query", "Tessela.CConn", "RunSQL", {kHere}, nullptr, "", nullptr, true},
      {"CConn.OpenTable pTableName",
       "Tessela.CConn",
       "OpenTable",
       {kHere},
       nullptr,
       "",
       nullptr,
       true},
      {"CConn.traduzsql psqlstat", "Tessela.CConn", "traduzsql", {kHere, "Oracle"}, false},
      {"CConn.traduzsql pservidor", "Tessela.CConn", "traduzsql", {"select 1", kHere}, false},
      {"CConn.Tratar_Erro",
       "Tessela.CConn",
       "Tratar_Erro",
       {kHere, kHere, -5, kHere, false},
       kNoErrorPath},
      {"Menu.Cadastrar_Opcao Nome",
       "Tessela.Menu",
       "Cadastrar_Opcao",
       {kHere, "x.asp", 10, nullptr, 1},
       nullptr,
       "SELECT Nome FROM VX_Menu WHERE id = (SELECT max(id) FROM VX_Menu)"},
      {"Menu.Cadastrar_Opcao Link",
       "Tessela.Menu",
       "Cadastrar_Opcao",
       {"X", kHere, 10, nullptr, 1},
       nullptr,
       "SELECT Link FROM VX_Menu WHERE id = (SELECT max(id) FROM VX_Menu)"},
      {"Menu.Alterar_Opcao Nome",
       "Tessela.Menu",
       "Alterar_Opcao",
       {21, kHere, "f.asp", 10, nullptr, 2},
       nullptr,
       "SELECT Nome FROM VX_Menu WHERE id = 21"},
      {"Menu.Alterar_Opcao Link",
       "Tessela.Menu",
       "Alterar_Opcao",
       {21, "F", kHere, 10, nullptr, 2},
       nullptr,
       "SELECT Link FROM VX_Menu WHERE id = 21"},
      {"Menu.Tratar_Erro",
       "Tessela.Menu",
       "Tratar_Erro",
       {kHere, kHere, -5, kHere, false},
       kNoErrorPath},
      {"CBase.cadastrar_item pNOME",
       "Tessela.CBase",
       "cadastrar_item",
       {1, kHere, 10},
       -1,
       "SELECT NOME FROM item WHERE OID = {result}"},
      {"CBase.cadastrar_item pOBSERVACAO",
       "Tessela.CBase",
       "cadastrar_item",
       {1, "n", 10, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kHere},
       -1,
       "SELECT OBSERVACAO FROM item WHERE OID = {result}"},
      {"CBase.cadastrar_item pCODIGO",
       "Tessela.CBase",
       "cadastrar_item",
       {1, "n", 10, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "", kHere},
       -1,
       "SELECT CODIGO FROM item WHERE OID = {result}"},
      {"CBase.cadastrar_item pCRIADOEM",
       "Tessela.CBase",
       "cadastrar_item",
       {1, "n", 10, kAbsent, kAbsent, kHere},
       -1},
      {"CBase.alterar_item pNOME",
       "Tessela.CBase",
       "alterar_item",
       {500, 2, kHere},
       -1,
       "SELECT NOME FROM item WHERE OID = 500"},
      {"CBase.alterar_item pRESCOPO",
       "Tessela.CBase",
       "alterar_item",
       {500, 2, kAbsent, kHere},
       -1},
      {"CBase.alterar_item pATUALIZADOEM",
       "Tessela.CBase",
       "alterar_item",
       {500, 2, kAbsent, kAbsent, kHere},
       -1},
      {"CBase.alterar_item pOBSERVACAO",
       "Tessela.CBase",
       "alterar_item",
       {500, 2, kAbsent, kAbsent, kAbsent, kHere},
       -1,
       "SELECT OBSERVACAO FROM item WHERE OID = 500"},
      {"CBase.alterar_item pCODIGO",
       "Tessela.CBase",
       "alterar_item",
       {500, 2, kAbsent, kAbsent, kAbsent, kAbsent, kHere},
       -1,
       "SELECT CODIGO FROM item WHERE OID = 500"},
      {"CBase.excluir_item pNOME",
       "Tessela.CBase",
       "excluir_item",
       {kHere, "c", 1, kDate, 1300, 1, 500},
       false,
       "SELECT NOME FROM excluido WHERE OID = 500"},
      {"CBase.excluir_item pCODIGO",
       "Tessela.CBase",
       "excluir_item",
       {"n", kHere, 1, kDate, 1300, 1, 500},
       false,
       "SELECT CODIGO FROM excluido WHERE OID = 500"},
      {"CBase.cadastrar_aditivo DADO (text)",
       "Tessela.CBase",
       "cadastrar_aditivo",
       {500, 701, kHere},
       false,
       "SELECT SVALOR FROM aditivo WHERE RITEM = 500 AND RDEFINICAO = 701"},
      {"CBase.cadastrar_aditivo DADO (number)",
       "Tessela.CBase",
       "cadastrar_aditivo",
       {500, 700, kHere},
       false},
      {"CBase.alterar_aditivo DADO",
       "Tessela.CBase",
       "alterar_aditivo",
       {500, 701, kHere},
       false,
       "SELECT SVALOR FROM aditivo WHERE RITEM = 500 AND RDEFINICAO = 701"},
      {"CBase.fObterValorParametro pNOMEINTERNO",
       "Tessela.CBase",
       "fObterValorParametro",
       {kHere},
       "-1"},
      {"CBase.fObterValorParametro pTipo",
       "Tessela.CBase",
       "fObterValorParametro",
       {"param_x", 1, kHere},
       "-1"},
      {"CBase.cadastrar_categoria pNOMEINTERNO",
       "Tessela.CBase",
       "cadastrar_categoria",
       {1000, kHere},
       -1,
       "SELECT NOMEINTERNO FROM categoria WHERE OID = {result}"},
      {"CBase.fObterNovoNumOrd CODIGO",
       "Tessela.CBase",
       "fObterNovoNumOrd",
       {kHere},
       -1,
       "SELECT DESCRICAO FROM chaveunica WHERE OID = 100000",
       [](const std::string& v) { return "##" + v + "##1"; }},
      {"CBase.fObterNovoNumOrd NOME_INTERNO",
       "Tessela.CBase",
       "fObterNovoNumOrd",
       {"NOVO", kHere},
       -1,
       "SELECT DESCRICAO FROM chaveunica WHERE OID = 100000",
       [](const std::string&) { return std::string("##NOVO##1"); }},
      {"CBase.cadastrar_contato pNomeContato",
       "Tessela.CBase",
       "cadastrar_contato",
       {kHere, 600, 500},
       -1,
       "SELECT NOME FROM item WHERE OID = {result}"},
      {"CBase.alterar_contato pOID",
       "Tessela.CBase",
       "alterar_contato",
       {kHere, "Ana", 601, 500},
       -1},
      {"CBase.alterar_contato pNomeContato",
       "Tessela.CBase",
       "alterar_contato",
       {"501", kHere, 601, 500},
       -1,
       "SELECT NOME FROM item WHERE OID = 501"},
      {"CBase.cadastrar_comunicacao pVALOR",
       "Tessela.CBase",
       "cadastrar_comunicacao",
       {500, 1200, 502, kHere},
       false,
       "SELECT VALOR FROM comunicacao WHERE OID = 100000"},
      {"CBase.alterar_comunicacao pVALOR",
       "Tessela.CBase",
       "alterar_comunicacao",
       {503, 500, 1200, 502, kHere},
       false,
       "SELECT VALOR FROM comunicacao WHERE OID = 503"},
      {"CBase.Iniciar_Sessao_Uso Estacao",
       "Tessela.CBase",
       "Iniciar_Sessao_Uso",
       {900, kHere, 1300},
       0,
       "SELECT ESTACAO FROM sessaoaplicativo WHERE OID = {result}"},
      {"CBase.Tratar_Erro",
       "Tessela.CBase",
       "Tratar_Erro",
       {kHere, kHere, -5, kHere, false},
       kNoErrorPath},
      {"CBase.CompleteWith data",
       "Tessela.CBase",
       "CompleteWith",
       {kHere, 5, 1, "0"},
       kNoErrorPath},
      {"CBase.CompleteWith Complemento",
       "Tessela.CBase",
       "CompleteWith",
       {"7", 5, 1, kHere},
       kNoErrorPath},
      {"CBase.Format_Number valor", "Tessela.CBase", "Format_Number", {kHere, "dbl"}, kNoErrorPath},
      {"CBase.Format_Number tipo", "Tessela.CBase", "Format_Number", {"12,5", kHere}, kNoErrorPath},
      {"CBase.fCalcularDV10_GeralArrecadacao",
       "Tessela.CBase",
       "fCalcularDV10_GeralArrecadacao",
       {kHere},
       kNoErrorPath},
      {"CBase.fCalcularDV11_Cobranca",
       "Tessela.CBase",
       "fCalcularDV11_Cobranca",
       {kHere},
       kNoErrorPath},
      {"CBase.fCalcularDV10_Cobranca",
       "Tessela.CBase",
       "fCalcularDV10_Cobranca",
       {kHere},
       kNoErrorPath},
  };
  // The six texts of an address, new and changed.
  const char* columns[] = {"CEP", "BAIRRO", "COMPLEMENTO", "NUMERO", "RUA", "REFERENCIA"};
  for (int i = 0; i < 6; ++i) {
    json add = {500, 3550308, "02000-000", "Sé", "ap 1", "20", "Rua B", "perto"};
    add[2 + i] = kHere;
    p.push_back({std::string("CBase.cadastrar_endereco p") + columns[i], "Tessela.CBase",
                 "cadastrar_endereco", add, -1,
                 std::string("SELECT ") + columns[i] + " FROM endereco WHERE OID = {result}"});
    json change = {502, 500, 3550308, "01000-001", "Centro", "", "11", "Rua A", "x"};
    change[3 + i] = kHere;
    p.push_back({std::string("CBase.alterar_endereco p") + columns[i], "Tessela.CBase",
                 "alterar_endereco", change, -1,
                 std::string("SELECT ") + columns[i] + " FROM endereco WHERE OID = 502"});
  }
  for (int part = 0; part < 3; ++part) {
    json add = {500, 3550308, "02000-000", "Sé", "ap 1", "20", "Rua B", "perto"};
    add[part == 0 ? 6 : part == 1 ? 4 : 5] = kHere;
    p.push_back({std::string("CBase.cadastrar_endereco item name ") + std::to_string(part),
                 "Tessela.CBase", "cadastrar_endereco", add, -1,
                 "SELECT NOME FROM item WHERE OID = {result}", address(part)});
  }
  // Parameters that take a statement, a name, a date or a number as text.
  const std::map<std::string, std::string> plain = {
      {"CConn.RunSQL Query", "SELECT NOME FROM item WHERE OID = 500"},
      {"CConn.OpenTable pTableName", "item"},
      {"CBase.cadastrar_item pCRIADOEM", "05/03/2004"},
      {"CBase.alterar_item pRESCOPO", "7"},
      {"CBase.alterar_item pATUALIZADOEM", "05/03/2004 10:00"},
      {"CBase.cadastrar_aditivo DADO (number)", "12,5"},
      {"CBase.alterar_contato pOID", "501"},
  };
  for (auto& param : p)
    if (plain.count(param.name)) param.plain = plain.at(param.name);
  return p;
}

// What one `tessela script` run of one call gave.
struct Outcome {
  std::vector<json> replies;
  std::vector<std::string> statements;  // numbers written as '#'
  std::vector<std::string> actions;     // schema changes and attachments
  std::optional<std::string> stored;    // the value read back, when it was stored
  bool unchanged = false;               // the database as the fixture had it (oids aside)
  std::string failure;                  // the run itself failed (the process died)
};

// Numbers in a statement (oids, lengths) written as "#": the texts of two runs then compare.
std::string digits_hidden(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool digit = c >= '0' && c <= '9';
    if (!digit)
      out.push_back(c);
    else if (out.empty() || out.back() != '#')
      out.push_back('#');
  }
  return out;
}

// The statements and actions of a log written by sql_log.cpp.
void read_log(const std::string& path, Outcome& out) {
  std::ifstream in(path, std::ios::binary);
  std::string head;
  while (std::getline(in, head)) {
    if (head.size() < 3) break;
    std::string text(std::stoul(head.substr(2)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    in.get();
    (head[0] == 'S' ? out.statements : out.actions).push_back(digits_hidden(text));
  }
}

std::optional<std::string> read_back(const std::string& db, std::string sql,
                                     const std::string& result) {
  auto at = sql.find("{result}");
  if (at != std::string::npos) sql.replace(at, 8, result);
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  rs::sqlite::register_dialect_functions(h);  // the schema's collation
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> value;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
    value = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return value;
}

// The fixture, a scratch folder, and the environment that makes `tessela` log its statements.
class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    testing::make_fault_fixture(dir_->file("fixture.db"));
    fixture_ = new testing::Snapshot(testing::snapshot(dir_->file("fixture.db")));
    fixture_->erase("controleoid");
    setenv("LD_PRELOAD", TESSELA_SQL_LOG, 1);
    setenv("TESSELA_SQL_LOG", "1", 1);
    // A sanitized tool would refuse a preloaded library ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(),
           1);
  }
  static void TearDownTestSuite() {
    unsetenv("LD_PRELOAD");
    unsetenv("TESSELA_SQL_LOG");
    delete fixture_;
    delete dir_;
  }

  // Runs create, open and the call with `literal` (a JSON string literal) in place of kHere.
  static Outcome call(const TextParam& p, const std::string& literal, const std::string& name) {
    Outcome out;
    std::string db = dir_->file(name + ".db");
    std::filesystem::copy_file(dir_->file("fixture.db"), db,
                               std::filesystem::copy_options::overwrite_existing);
    std::string args = p.args.dump();
    for (auto at = args.find(json(kHere).dump()); at != std::string::npos;
         at = args.find(json(kHere).dump()))
      args.replace(at, json(kHere).dump().size(), literal);
    std::vector<json> lines = {json{{"create", p.cls}}};
    if (p.cls == "Tessela.CConn") {
      lines.push_back(json{{"object", 1}, {"call", "OpenConn"}});
    } else {
      lines.push_back(json{{"object", 1}, {"get", "oConn"}});
      lines.push_back(json{{"object", 2}, {"call", "OpenConn"}});
    }
    lines.push_back(R"({"object":1,"call":")" + p.method + R"(","args":)" + args + "}");
    lines.push_back(json{{"object", 1}, {"get", "LastError"}});
    if (p.stored == "protocol")
      lines.push_back(json{{"object", 2}, {"call", "Collect"}, {"args", {0}}});
    try {
      out.replies = testing::run_script(lines, test::sqlite_connection_string(db));
    } catch (const std::exception& e) {
      out.failure = e.what();
    }
    read_log(db + ".sql.log", out);
    std::size_t n = p.cls == "Tessela.CConn" ? 2 : 3;  // the call's reply
    if (out.replies.size() > n && !p.stored.empty() && p.stored != "protocol" &&
        out.replies[n].contains("result")) {
      out.stored = read_back(db, p.stored, out.replies[n]["result"].dump());
    }
    if (p.stored == "protocol" && out.replies.size() > n + 2 &&
        out.replies[n + 2].contains("result"))
      out.stored = out.replies[n + 2]["result"].get<std::string>();
    testing::Snapshot now = testing::snapshot(db);
    now.erase("controleoid");
    out.unchanged = now == *fixture_;
    for (const char* suffix : {"", "-wal", "-shm", ".sql.log"})
      std::filesystem::remove(db + suffix);
    return out;
  }

  // Runs the lines on a fresh copy of the fixture.
  static std::vector<json> script(const std::vector<json>& lines) {
    test::TempDir dir;
    std::filesystem::copy_file(dir_->file("fixture.db"), dir.file("s.db"));
    return testing::run_script(lines, test::sqlite_connection_string(dir.file("s.db")));
  }

  static test::TempDir* dir_;
  static testing::Snapshot* fixture_;
};
test::TempDir* HostileInput::dir_ = nullptr;
testing::Snapshot* HostileInput::fixture_ = nullptr;

TEST_F(HostileInput, TextParametersStoreExactlyOrFailCleanlyAndNeverBecomeStatements) {
  const auto params = text_params();
  const auto& texts = hostile_texts();
  // Every run is a process of its own: run them a few at a time.
  std::vector<Hostile> plain;
  for (const auto& p : params) plain.push_back({"plain", p.plain, json(p.plain).dump(), false});
  std::vector<std::pair<const TextParam*, const Hostile*>> jobs;
  for (std::size_t i = 0; i < params.size(); ++i) {
    jobs.emplace_back(&params[i], &plain[i]);
    for (const auto& t : texts) jobs.emplace_back(&params[i], &t);
  }
  std::vector<Outcome> outcomes(jobs.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t j = next++; j < jobs.size(); j = next++)
      outcomes[j] = call(*jobs[j].first, jobs[j].second->json, "run" + std::to_string(j));
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) workers.emplace_back(worker);
  for (auto& w : workers) w.join();

  std::map<const TextParam*, std::set<std::string>> plain_statements;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const TextParam& p = *jobs[i].first;
    const Hostile& h = *jobs[i].second;
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(p.name + ", " + h.name);
    ASSERT_TRUE(o.failure.empty()) << o.failure;
    std::size_t at = p.cls == "Tessela.CConn" ? 2 : 3;
    ASSERT_GT(o.replies.size(), at + 1) << "the process answered fewer lines than it got";
    const json& reply = o.replies[at];
    EXPECT_TRUE(o.actions.empty()) << "a statement changed the schema: " << o.actions[0];
    if (h.name == "plain") {
      plain_statements[&p].insert(o.statements.begin(), o.statements.end());
      EXPECT_FALSE(reply.contains("error")) << reply.dump();
      EXPECT_NE(reply["result"], p.failure) << "the plain text fails too";
      continue;
    }
    if (h.refused) {
      EXPECT_EQ(reply["error"]["number"], 5) << reply.dump().substr(0, 300);
      EXPECT_TRUE(o.unchanged) << "a refused line wrote into the database";
      continue;
    }
    if (!p.own_statement) {
      for (const auto& s : o.statements)
        EXPECT_TRUE(plain_statements[&p].count(s))
            << "a statement the routine does not run: " << s.substr(0, 300);
    }
    if (reply.contains("error")) {
      // Only the members without an error path let a failure reach the caller.
      EXPECT_EQ(p.failure, kNoErrorPath) << reply.dump().substr(0, 300);
      EXPECT_FALSE(reply["error"]["description"].get<std::string>().empty());
      EXPECT_TRUE(o.unchanged);
      continue;
    }
    const json& result = reply["result"];
    const std::string last_error =
        o.replies[at + 1]["value"].is_string() ? o.replies[at + 1]["value"].get<std::string>() : "";
    // A text longer than its column is refused, whatever the routine's failure result. (A
    // routine that writes several rows keeps those it wrote before the refused one.)
    const std::string said = result.is_string() ? result.get<std::string>() : last_error;
    if (auto at = said.find("Os dados de texto seriam truncados"); at != std::string::npos) {
      std::size_t width = std::stoul(said.substr(said.find(" aceita ", at) + 8));
      EXPECT_GT(text::length(p.expect ? p.expect(h.text) : h.text), width) << said;
      continue;
    }
    if (result == p.failure) {
      EXPECT_TRUE(testing::is_error_text(last_error)) << "LastError: " << last_error.substr(0, 300);
      EXPECT_TRUE(o.unchanged) << "the call failed and wrote: " << last_error.substr(0, 300);
      continue;
    }
    if (!p.stored.empty()) {
      std::string expected = p.expect ? p.expect(h.text) : h.text;
      ASSERT_TRUE(o.stored.has_value())
          << "nothing stored; result " << result.dump().substr(0, 200);
      EXPECT_TRUE(*o.stored == expected)
          << "stored " << o.stored->size() << " bytes: " << o.stored->substr(0, 120)
          << "\nexpected " << expected.size() << " bytes: " << expected.substr(0, 120);
    }
  }
}

// The double-quoted script strings of a text, decoded, and the text with each of them
// replaced by "S". A raw line end inside a string makes it "BROKEN".
struct ScriptStrings {
  std::vector<std::string> strings;
  std::string rest;
};
ScriptStrings script_strings(const std::string& page) {
  ScriptStrings out;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] != '"') {
      out.rest.push_back(page[i]);
      continue;
    }
    std::string s;
    for (++i; i < page.size() && page[i] != '"'; ++i) {
      if (page[i] == '\r' || page[i] == '\n') return {{}, "BROKEN"};
      if (page[i] == '\\' && i + 1 < page.size()) {
        char e = page[++i];
        s.push_back(e == 'r' ? '\r' : e == 'n' ? '\n' : e);
      } else {
        s.push_back(page[i]);
      }
    }
    out.strings.push_back(s);
    out.rest += "S";
  }
  return out;
}

// The requests that write the page of menu 2 with two new options, one captioned and one
// linked with `literal`, and every quoted display setting set to it.
std::vector<json> menu_page(const std::string& literal) {
  std::vector<json> lines = {json{{"page", json::object()}}, json{{"create", "Tessela.Menu"}},
                             json{{"object", 2}, {"get", "oConn"}},
                             json{{"object", 3}, {"call", "OpenConn"}}};
  for (const char* m :
       {"MENU_TARGET", "MENU_font_color", "MENU_mouseover_font_color", "MENU_background_color",
        "MENU_mouseover_background_color", "MENU_border_color", "MENU_separator_color",
        "MENU_evaluate_upon_tree_show", "MENU_evaluate_upon_tree_hide"})
    lines.push_back(std::string(R"({"object":2,"set":")") + m + R"(","value":)" + literal + "}");
  lines.push_back(R"({"object":2,"call":"Cadastrar_Opcao","args":[)" + literal +
                  R"(,"a.asp",2,null,1]})");
  lines.push_back(R"({"object":2,"call":"Cadastrar_Opcao","args":["B",)" + literal +
                  R"(,2,null,2]})");
  lines.push_back(json{{"object", 2}, {"call", "Montar_Menu"}, {"args", {2, 1}}});
  lines.push_back(json{{"endpage", true}});
  return lines;
}

TEST_F(HostileInput, MenuArraysKeepEveryTextInsideItsScriptString) {
  const ScriptStrings plain = script_strings(script(menu_page("\"abc\"")).back()["response"]);
  ASSERT_NE(plain.rest, "BROKEN");
  for (const auto& h : hostile_texts()) {
    if (h.refused || text::length(h.text) > 100) continue;  // an option's Nome holds 100
    SCOPED_TRACE(h.name);
    const std::string page = script(menu_page(h.json)).back()["response"];
    // An HTML parser ends the script element at "</" + "script" whatever the script holds,
    // and after "<!--" + "<script" no longer at the script's own end tag.
    EXPECT_EQ(page.find("</"), std::string::npos);
    EXPECT_EQ(page.find("<!"), std::string::npos);
    const ScriptStrings got = script_strings(page);
    // Same structure as with a plain text: nothing left its string.
    EXPECT_TRUE(got.rest == plain.rest) << got.rest.substr(0, 400);
    std::multiset<std::string> strings(got.strings.begin(), got.strings.end());
    EXPECT_EQ(strings.count(h.text), 9u + 1);  // the nine settings and the link
    EXPECT_EQ(strings.count("&nbsp; " + h.text + " &nbsp;|"), 1u);
  }
}

// The tags an error block may hold; any other "<" in it is a character of a text.
bool only_block_tags(const std::string& page) {
  static const char* const kTags[] = {
      "<br>", "<BR>",    "<b>",
      "</b>", "</font>", "<font face='Trebuchet MS' style='font-size: 10pt;'>"};
  for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    bool known = false;
    for (const char* t : kTags) known = known || page.compare(at, std::strlen(t), t) == 0;
    if (!known) return false;
  }
  return true;
}

std::string html_unescaped(const std::string& s) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool entity = false;
    for (auto [name, c] : kEntities) {
      if (s[i] == '&' && s.compare(i, std::strlen(name), name) == 0) {
        out.push_back(c);
        i += std::strlen(name) - 1;
        entity = true;
        break;
      }
    }
    if (!entity) out.push_back(s[i]);
  }
  return out;
}

TEST_F(HostileInput, ErrorBlocksOpenNoTagOfTheirText) {
  for (const auto& h : hostile_texts()) {
    if (h.refused) continue;
    SCOPED_TRACE(h.name);
    const std::string l = h.json;
    auto r = script(
        {json{{"page", json::object()}}, json{{"create", "Tessela.CConn"}, {"web", true}},
         json{{"object", 2}, {"call", "OpenConn"}},
         R"({"object":2,"call":"RunSQL","args":[)" + l + "]}",
         R"({"object":2,"call":"OpenTable","args":[)" + l + "]}",
         R"({"object":2,"call":"Tratar_Erro","args":[)" + l + "," + l + ",-5," + l + ",true]}",
         json{{"create", "Tessela.CBase"}, {"web", true}}, json{{"object", 3}, {"get", "oConn"}},
         json{{"object", 4}, {"call", "OpenConn"}},
         R"({"object":3,"call":"alterar_contato","args":[)" + l + R"(,"Ana",601,500]})",
         R"({"object":3,"call":"cadastrar_item","args":[1,"n",10,{"$absent":true},{"$absent":true},)" +
             l + "]}",
         json{{"endpage", true}}});
    const std::string page = r.back()["response"];
    EXPECT_TRUE(only_block_tags(page)) << page.substr(0, 600);
    // The statement shown is the caller's text, whole.
    const std::string sql = "SQL executado: <b>";
    auto at = page.find(sql);
    ASSERT_NE(at, std::string::npos);
    at += sql.size();
    EXPECT_TRUE(html_unescaped(page.substr(at, page.find("</b>", at) - at)) == h.text);
  }
}

TEST_F(HostileInput, TextThatIsNotUtf8IsRefusedByTheProtocolAndCarriedByteForByteInside) {
  // Over the protocol: JSON holds UTF-8 only, so a line with other bytes, or with an escape of
  // half a surrogate pair, is refused before any routine runs; the next line is served.
  auto r = script({json{{"create", "Tessela.CBase"}}, json{{"object", 1}, {"get", "oConn"}},
                   json{{"object", 2}, {"call", "OpenConn"}},
                   std::string(R"({"object":1,"call":"cadastrar_item","args":[1,"a)") + "\xff\xfe" +
                       R"(b",10]})",
                   R"({"object":1,"call":"cadastrar_item","args":[1,"a\ud800b",10]})",
                   R"({"object":1,"call":"cadastrar_item","args":[1,"a\udc00b",10]})",
                   R"({"object":1,"call":"cadastrar_item","args":[1,"a\ud83d\ude00b",10]})",
                   json{{"object", 1}, {"call", "fObterNomeItem"}, {"args", {100000}}}});
  for (int i = 3; i <= 5; ++i) {
    EXPECT_EQ(r[i]["error"]["number"], 5) << r[i].dump();
    EXPECT_TRUE(r[i]["events"].empty());
  }
  EXPECT_EQ(r[6]["result"], 100000);  // the first oid: the refused lines allocated none
  EXPECT_EQ(r[7]["result"],
            "a\xF0\x9F\x98\x80"
            "b");

  // Inside the library text is carried as it is: bytes that are not UTF-8 are stored and read
  // back unchanged; a reply that would hold them shows U+FFFD in their place.
  test::TempDir dir;
  std::filesystem::copy_file(dir_->file("fixture.db"), dir.file("b.db"));
  const std::string bytes =
      "a\xff\xfe"
      "b\xed\xa0\x80";
  {
    auto base = make<CBase>();
    base->IsWeb = false;
    base->oConn->IsWeb = false;
    base->oConn->ConfigureConn(false, test::sqlite_connection_string(dir.file("b.db")));
    ASSERT_TRUE(base->oConn->OpenConn());
    ASSERT_EQ(base->cadastrar_item(1, bytes, 10), 100000) << base->LastError;
    EXPECT_TRUE(base->fObterNomeItem(100000) == bytes);
  }
  auto shown =
      testing::run_script({json{{"create", "Tessela.CBase"}}, json{{"object", 1}, {"get", "oConn"}},
                           json{{"object", 2}, {"call", "OpenConn"}},
                           json{{"object", 1}, {"call", "fObterNomeItem"}, {"args", {100000}}}},
                          test::sqlite_connection_string(dir.file("b.db")));
  EXPECT_EQ(shown[3]["result"],
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every text parameter of every member of every class (crashes only): the objects are made
// once, on an open connection inside a page request, and every call gets the hostile text in
// one text parameter, the others plain.
std::vector<json> every_text_parameter(const std::string& literal, std::size_t& calls) {
  std::vector<json> lines = {json{{"page", json::object()}}};  // the context is object 1
  // All objects first, so that the objects the calls return take the numbers after them.
  std::vector<std::pair<long, Ref<Object>>> objects;
  long next = 2;
  for (const std::string& cls : registered_classes()) {
    const long self = next++;
    objects.emplace_back(self, CreateObject(cls));
    lines.push_back(json{{"create", cls}});
    if (text::iequals(cls, "Tessela.CBase") || text::iequals(cls, "Tessela.Menu")) {
      lines.push_back(json{{"object", self}, {"get", "oConn"}});
      lines.push_back(json{{"object", next++}, {"call", "OpenConn"}});
    }
  }
  for (const auto& [self, o] : objects) {
    const std::string target = R"({"object":)" + std::to_string(self);
    lines.push_back(target + R"(,"call":"OpenConn"})");
    lines.push_back(target + R"(,"call":"OnStartPage","args":[{"$object":1}]})");
    for (const Member& m : o->dispatch()->members()) {
      if (m.kind == MemberKind::Get) continue;
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        if (m.params[i].type != VarType::String && m.params[i].type != VarType::Any) continue;
        ++calls;
        if (m.kind == MemberKind::Set) {
          lines.push_back(target + R"(,"set":")" + m.name + R"(","value":)" + literal + "}");
          continue;
        }
        std::string args;
        for (std::size_t j = 0; j < m.params.size(); ++j) {
          const Param& q = m.params[j];
          args += j ? "," : "";
          if (j == i)
            args += literal;
          else if (q.optional)
            args += R"({"$absent":true})";
          else if (q.type == VarType::Date)
            args += R"({"$date":"2004-03-05T13:45:00"})";
          else if (q.type == VarType::Boolean)
            args += "false";
          else if (q.type == VarType::String || q.type == VarType::Any)
            args += "\"abc\"";
          else
            args += "500";
        }
        lines.push_back(target + R"(,"call":")" + m.name + R"(","args":[)" + args + "]}");
      }
    }
  }
  lines.push_back(json{{"endpage", true}});
  return lines;
}

TEST_F(HostileInput, NoClassCrashesOnAnyTextParameter) {
  for (const auto& h : hostile_texts()) {
    if (h.text.size() > 100000) continue;  // the 1 MB text goes to the data classes above
    SCOPED_TRACE(h.name);
    std::size_t calls = 0;
    auto lines = every_text_parameter(h.json, calls);
    std::vector<json> replies;
    ASSERT_NO_THROW(replies = script(lines));
    ASSERT_EQ(replies.size(), lines.size()) << "the process stopped answering";
    for (const auto& r : replies) EXPECT_TRUE(r.is_object() && r.contains("events"));
    if (&h == &hostile_texts().front())
      std::printf("  %zu calls with a hostile text each\n", calls);
  }
}

}  // namespace
}  // namespace tessela
