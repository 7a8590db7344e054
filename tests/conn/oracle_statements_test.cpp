// Every statement text that Menu and CBase send when their CConn is set for Oracle (Database 2),
// compared with its Oracle text worked out by hand from the translation rules. The routines run
// for real on a SQLite database made from the schema; a provider placed in front of SQLite
// records each text as it reaches the database: RunSQL's after the translation, and the
// statements run directly on the connection, which go as written. A text that is Oracle only
// (the sequence of the options, the numbering's functions) then fails on SQLite, which ends
// the routine there; what it sent up to that point is still what Oracle would have received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "conn/cconn.h"
#include "core/date.h"
#include "host/event_log.h"
#include "host/intrinsics.h"
#include "menu/menu.h"
#include "records/cbase.h"
#include "recordset/providers/provider.h"
#include "recordset/schema.h"

namespace tessela::testing {
namespace {

// One text that reached the database.
struct Sent {
  // Takes part in the comparison, so the right text sent by the wrong route still fails the case.
  bool direct = false;  // run on conex as written, rather than through RunSQL
  std::string text;
  // Held as text whatever the type of the value, so an expected list writes "60" for a number or a
  // string alike.
  std::vector<std::string> params;  // the values bound to its ? markers
  // Compares route, text and bound values together; comparing two lists of Sent then also checks
  // their number and order.
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument type and uses it when lists differ, giving lines such as
// "RunSQL: SELECT ... [?=NF_INICIO]" in place of raw bytes.
void PrintTo(const Sent& s, std::ostream* os) {
  *os << (s.direct ? "direct: " : "RunSQL: ") << s.text;
  for (const auto& p : s.params) *os << " [?=" << p << "]";
}

// Builds an expected statement that arrives through query or query_sets.
Sent sql(std::string text, std::vector<std::string> params = {}) {
  return {false, std::move(text), std::move(params)};
}
// Builds an expected statement that arrives through execute, with the text as the routine wrote
// it.
Sent direct(std::string text, std::vector<std::string> params = {}) {
  return {true, std::move(text), std::move(params)};
}

// What the recording connections received while recording was on, and the text the last
// RunSQL or OpenTable gave them (what the CConn's LastSQL must then hold).
struct Recording {
  // False while the fixture opens its connections, so the session statements sent by that open
  // stay out of the lists.
  bool on = false;
  std::vector<Sent> sent;
  // Kept apart from sent because a table opened by name counts here without being a statement.
  // Direct statements leave it alone, so in a case that sends nothing else it stays empty, and so
  // must LastSQL.
  std::string last_run;
};
// One recording serves every Recorder in the process, since the provider factory creates those
// objects out of the test's reach. Cases therefore have to run one after another, each clearing it
// first.
Recording& recording() {
  static Recording r;
  return r;
}

std::vector<std::string> texts(std::span<const Variant> params) {
  std::vector<std::string> out;
  for (const auto& v : params) out.push_back(v.text());
  return out;
}

// The SQLite provider, with every statement text noted on its way in.
class Recorder final : public rs::ProviderConnection {
 public:
  // Takes ownership of the SQLite connection that does the real work.
  explicit Recorder(std::unique_ptr<rs::ProviderConnection> inner) : inner_(std::move(inner)) {}

  // It stands for an Oracle server: what goes only to Oracle reaches it.
  std::string engine() const override { return "oracle"; }
  void set_command_timeout(int seconds) override { inner_->set_command_timeout(seconds); }
  // Texts marked native pass through unrecorded, so they must not appear in the expected lists.
  // Noting comes before the call, so a text SQLite refuses is still kept.
  long execute(std::string_view text, std::span<const Variant> params, bool native) override {
    if (!native) note(direct(std::string(text), texts(params)));
    return inner_->execute(text, params, native);
  }
  // The label depends on this entry point, not on the real caller: whatever is queried here is
  // noted as RunSQL.
  void query(std::string_view text, std::span<const Variant> params,
             const rs::QueryOptions& options, rs::ResultSet& out) override {
    note(sql(std::string(text), texts(params)));
    // Set before the inner call because that call may throw. Cadastrar_Opcao depends on it: SQLite
    // refuses its statement, yet LastSQL must equal that text.
    if (recording().on) recording().last_run = std::string(text);
    inner_->query(text, params, options, out);
  }
  // Follows the same rules as query, for texts that may give several result sets.
  void query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                  std::vector<rs::ResultSet>& out) override {
    note(sql(std::string(text), texts(params)));
    if (recording().on) recording().last_run = std::string(text);
    inner_->query_sets(text, params, max_rows, out);
  }
  // Opening a table carries a name and no statement, so only last_run changes. The CConn's LastSQL
  // holds that same table name afterwards.
  void describe_table(std::string_view table, rs::ResultSet& out) override {
    if (recording().on) recording().last_run = std::string(table);
    inner_->describe_table(table, out);
  }
  // Reading rows from a table leaves both the list and last_run untouched.
  void read_table(std::string_view table, int max_rows, rs::ResultSet& out) override {
    inner_->read_table(table, max_rows, out);
  }
  // Inserting, updating, deleting and rereading rows arrive as structures rather than text, so
  // these calls are forwarded without a note. That is why writers working through tables can have
  // an empty expected list.
  std::int64_t insert_row(const rs::RowInsert& w) override { return inner_->insert_row(w); }
  bool update_row(const rs::RowChange& w) override { return inner_->update_row(w); }
  bool delete_row(const rs::RowChange& w) override { return inner_->delete_row(w); }
  bool read_row(const rs::RowKey& key, std::span<const rs::ColumnInfo> columns, std::int64_t rowid,
                rs::ResultSet& row) override {
    return inner_->read_row(key, columns, rowid, row);
  }
  void call_procedure(std::string_view name, std::span<const Ref<rs::Parameter>> params) override {
    inner_->call_procedure(name, params);
  }

 private:
  // The single gate into sent: while recording is off, the statement is dropped.
  static void note(Sent s) {
    if (recording().on) recording().sent.push_back(std::move(s));
  }
  std::unique_ptr<rs::ProviderConnection> inner_;
};

// "Provider=Recorded;Data Source=PATH": the SQLite database PATH, recorded.
const rs::ProviderRegistrar kRecorded(
    "Recorded", [](const rs::ConnectionSettings& s) -> std::unique_ptr<rs::ProviderConnection> {
      // A copy, because the settings arrive const; everything except the connection string reaches
      // SQLite unchanged.
      rs::ConnectionSettings inner = s;
      // Swaps the provider and keeps the rest from the first semicolon: "Provider=Recorded;Data
      // Source=/x/t.db" becomes "Provider=SQLite;Data Source=/x/t.db". The string must contain a
      // semicolon, or substr throws.
      inner.connection_string =
          "Provider=SQLite" + s.connection_string.substr(s.connection_string.find(';'));
      return std::make_unique<Recorder>(rs::open_provider(inner));
    });

// Declared ahead because the two types need each other: Case takes the fixture in its function,
// and the fixture is parameterized by Case.
class OracleStatements;

struct Case {
  // Serves as the test's name suffix and as part of its directory name, so it must be unique in
  // its table and use only letters, digits and underscores.
  const char* name;
  // Runs the routine on the prepared fixture and may add its own expectations on the result.
  std::function<void(OracleStatements&)> run;
  std::vector<Sent> oracle;  // worked out by hand
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The schema with a few rows; a Menu and a CBase sharing one CConn set for Oracle on it.
class OracleStatements : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the case name keeps the cases apart. Leftovers
    // of an earlier run are removed before the directory is made.
    dir_ = std::filesystem::temp_directory_path() /
           ("tessela-oracle-" + std::to_string(getpid()) + "-" + GetParam().name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The current sink is saved before it is replaced, so that TearDown can put it back.
    previous_sink_ = host::event_sink();
    host::set_event_sink(log_);
    // Fixed before seeding, so the start times stored by seed are the same on each run.
    clock::fix(Date{2004, 3, 5, 13, 45, 7});

    // The plain connection comes first: the schema and rows must exist in t.db before a routine
    // reads them through the recorded one.
    db_ = open("Provider=SQLite", 1);
    rs::create_schema(*db_->conex);
    seed();
    // Opens the same file through the recorder. Database 2 is what makes this CConn translate its
    // texts for Oracle.
    oracle_ = open("Provider=Recorded", 2);
    menu_ = make<Menu>();
    menu_->IsWeb = false;
    // Both objects share this CConn, so the LastSQL checked at the end is the one their routines
    // wrote.
    menu_->oConn = oracle_;
    base_ = make<CBase>();
    base_->IsWeb = false;
    base_->oConn = oracle_;
    page_ = std::make_unique<host::PageRequest>(nullptr, nullptr, host::ValueList{});
  }

  void TearDown() override {
    // Also switches recording off when an exception left the test body before it could do so
    // itself.
    recording() = {};
    // menu_ and base_ hold oracle_ as well, so all of them are released, together with db_, before
    // the directory containing the database is removed.
    menu_.reset();
    base_.reset();
    oracle_.reset();
    db_.reset();
    page_.reset();
    clock::fix(std::nullopt);
    host::set_event_sink(previous_sink_);
    std::filesystem::remove_all(dir_);
  }

  // Goes through the plain connection, so seeding is neither translated nor recorded.
  void exec(const std::string& text, std::vector<Variant> params = {}) {
    db_->conex->Execute(text, params);
  }

  // Options A (10, with object list 20) and B (11) under menu 1, C (12) under A. User 50, who
  // may use list 20; item 60 is tied to that user. Item 100 with an address, a communication
  // and a text additive; parameter NF_INICIO 41 on item 1; a label of application 3; an open
  // session 300 of application 5 in usage session 301; account 400 under 399, associated
  // with item 100.
  void seed() {
    const char* option =
        "INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) "
        "VALUES (?, ?, ?, ?, ?, ?)";
    exec(option,
         {Variant(10), Variant("A"), Variant("a.asp"), Variant(1), Variant(20), Variant(1)});
    // B has no object list, which is stored as NULL rather than 0.
    exec(option,
         {Variant(11), Variant("B"), Variant("b.asp"), Variant(1), Variant::null(), Variant(2)});
    exec(option,
         {Variant(12), Variant("C"), Variant("c.asp"), Variant(10), Variant::null(), Variant(1)});
    struct Item {
      int oid;
      const char* nome;
      int rescopo;
    };
    // Some ids recur in other tables on purpose: 50 is also a usuario row, 101 an endereco row and
    // 400 a contacontabil row. Routines such as alterar_endereco read both rows under the one id.
    for (const Item& i : {Item{50, "Maria", 7}, Item{60, "Maria (item)", 7}, Item{100, "Item", 7},
                          Item{101, "Rua A ap 1 10", 7}, Item{400, "Caixa", 399}}) {
      exec("INSERT INTO item (OID, CID, NOME, RESCOPO, EXCLUIDO) VALUES (?, 1, ?, ?, 0)",
           {Variant(i.oid), Variant(i.nome), Variant(i.rescopo)});
    }
    exec("INSERT INTO usuario (OID, LOGIN) VALUES (50, 'maria')");
    // Access is granted on list 20 alone. Its domain, list 21, gets no row, so AcessoTotalOpcao
    // must try 21 in vain before it succeeds on 20.
    exec("INSERT INTO permissao (RUSUARIO, RESCOPO, ACESSO) VALUES (50, 20, 1)");
    exec("INSERT INTO listadeobjetos_r (OID, RDOMINIO, NOME) VALUES (20, 21, 'Lista')");
    exec("INSERT INTO listadeobjetos_r (OID, RDOMINIO, NOME) VALUES (21, NULL, 'Dominio')");
    // Ties item 60 to user 50 through RENDERECO. AcessoOpcao(60, 10) finds no usuario row 60,
    // reads 50 from here and goes on with the access check for 50.
    exec(
        "INSERT INTO comunicacao (OID, RITEM, RTIPO, RENDERECO, VALOR) VALUES (103, 60, 1121, 50, "
        "'maria')");
    exec(
        "INSERT INTO comunicacao (OID, RITEM, RTIPO, RENDERECO, VALOR) VALUES (102, 100, 1, 101, "
        "'x')");
    exec(
        "INSERT INTO endereco (OID, RITEM, RCIDADE, RUA, NUMERO) VALUES (101, 100, 9, 'Rua A', "
        "'10')");
    exec("INSERT INTO cargo_r (OID, NOME) VALUES (30, 'Gerente')");
    // The aditivo routines look up RTIPO of definition 2001 before they write a value.
    exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (2001, 1013)");
    exec("INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (2002, 100, 2001, 'abc')");
    // The parameter is reached in three steps: category 2003 carries the name, definition 2004 has
    // that category as its type, and aditivo 2005 holds '41' for item 1. Item 100 has no value of
    // its own, so a lookup for it falls back to item 1.
    exec("INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (2003, NULL, 'NF_INICIO')");
    exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (2004, 2003)");
    exec("INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (2005, 1, 2004, '41')");
    exec("INSERT INTO rotulo (RAPLICATIVO, CONTROLE, VALOR) VALUES (3, 'lblNome', 'Nome')");
    // Neither session row sets TERMINO, so Finalizar_Sessao_Uso(300) finds both still open.
    exec("INSERT INTO sessaodeuso (OID, INICIO, SITUACAO) VALUES (301, ?, 1)",
         {Variant(clock::now())});
    // Belongs to application 5 at ESTACAO1. Iniciar_Sessao_Uso for that application looks for
    // sessions of other ones (RAPLICATIVO <> 5), so this row does not match.
    exec(
        "INSERT INTO sessaoaplicativo (OID, RSESSAODEUSO, RAPLICATIVO, RUSUARIO, ESTACAO, INICIO) "
        "VALUES (300, 301, 5, 1, 'ESTACAO1', ?)",
        {Variant(clock::now())});
    // The blanks around 1.1 are deliberate: fObterCodContaContabil must return it trimmed.
    exec("INSERT INTO contacontabil (OID, HIERARQUIANUMERO) VALUES (400, ' 1.1 ')");
    // Source 7 and category 7 satisfy IN (7,3) and IN (7,4), so fBuscarContaAssociada finds
    // account 400. fBuscarContaAnalitica asks for category 12493, which this row lacks, and must
    // give 0.
    exec(
        "INSERT INTO CONTAASSOCIADA (OID, RPLANODECONTAS, RITEM, RFONTEDOVALOR, RCATEGORIA, "
        "RCONTACONTABIL) VALUES (401, 1, 100, 7, 7, 400)");
  }

 public:
  // Public, like the members below, because the case functions are plain lambdas outside the
  // class.
  Ref<CConn> open(const std::string& provider, std::int16_t database) {
    auto c = make<CConn>();
    c->IsWeb = false;
    c->ConfigureConn(false, provider + ";Data Source=" + (dir_ / "t.db").string(), 60, 60,
                     database);
    // The open must succeed even on the recorder, although SQLite cannot run the session
    // statements meant for other servers.
    EXPECT_TRUE(c->OpenConn()) << c->LastError;
    return c;
  }

  std::filesystem::path dir_;
  std::shared_ptr<host::MemorySink> log_ = std::make_shared<host::MemorySink>();
  std::shared_ptr<host::EventSink> previous_sink_;
  Ref<CConn> db_;      // plain SQLite, for the rows
  Ref<CConn> oracle_;  // Database 2, recorded
  Ref<Menu> menu_;
  Ref<CBase> base_;
  std::unique_ptr<host::PageRequest> page_;
};

TEST_P(OracleStatements, SendsTheOracleText) {
  // Cleared before being switched on, so the list starts with the first statement of the routine
  // under test.
  recording() = {};
  recording().on = true;
  GetParam().run(*this);
  recording().on = false;
  // The whole list must match, so a missing, extra or reordered statement fails the case. An empty
  // expected list means that no text may be sent.
  EXPECT_EQ(recording().sent, GetParam().oracle);
  // LastSQL holds the last statement as it went to the database: its Oracle text.
  EXPECT_EQ(oracle_->LastSQL, recording().last_run);
}

// The access check's statements for an item, then for its user.
std::vector<Sent> user_access(int user, int list) {
  const std::string u = std::to_string(user);
  // The first statement gives the user, the user's groups and item 1, sorted by the second column
  // as 1, 2 and 3. For user 50 the seed has no groups, so permissions are looked up for 50 and, if
  // that finds none, for 1.
  return {sql("select oid,1 from item where oid=" + u +
              " Union select item.oid,2 from item inner join agrupamento on "
              "item.oid=agrupamento.rgrupo and agrupamento.ritem=" +
              u + " Union select oid, 3 from item where oid=1 order by 2"),
          sql("select rescopo,Acesso from permissao where rusuario=" + u +
              " and rescopo=" + std::to_string(list))};
}

// Lets a case insert the user_access statements in the middle of its list. The left operand has to
// be spelled std::vector<Sent>{...}, because a bare braced list cannot be an operand.
std::vector<Sent> operator+(std::vector<Sent> a, const std::vector<Sent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string parameter(int item) {
  // The inner select has aggregates and no GROUP BY, so it gives one row even for an unknown name,
  // and the outer left join keeps that row when the item has no value. For item 100 the aditivo
  // columns are null; for item 1 they hold '41'.
  return "SELECT k.ncategorias, k.ndefinicoes, a.* FROM (SELECT COUNT(DISTINCT c.oid) AS "
         "ncategorias, COUNT(d.oid) AS ndefinicoes, MAX(d.oid) AS odefinicao FROM categoria c "
         "LEFT JOIN dadoadicional d ON d.rtipo = c.oid WHERE c.nomeinterno = ?) k LEFT JOIN "
         "aditivo a ON a.rdefinicao = k.odefinicao AND a.ritem = " +
         std::to_string(item);
}

// The entries do not depend on one another: SetUp builds a new database for each, so an option
// moved or deleted in one is back for the next.
const Case kMenuCases[] = {
    {"OpenConn",
     [](OracleStatements& t) { t.open("Provider=Recorded", 2); },
     {direct("set language portuguese"),
      direct("ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY MM DD HH24:MI:SS' "
             "NLS_NUMERIC_CHARACTERS = ',.'")}},
    {"Ordena_Opcoes",
     [](OracleStatements& t) {
       // Moves B from place 2 to place 1. Orders above 2 close the gap, the highest remaining
       // order is read, orders from 1 up are raised by one, and B takes 1. With the seeded rows, A
       // goes from 1 to 2.
       std::int16_t ordem = 1;
       EXPECT_EQ(t.menu_->Ordena_Opcoes(11, ordem), Variant(std::int16_t{1}));
     },
     {sql("select rEscopo,ORDEM from vx_menu where id = 11"),
      direct("update vx_menu set ORDEM = (ORDEM - 1) where ORDEM > 2 and Ordem > 1 and id <> 11 "
             "and rEscopo = 1"),
      sql("select ORDEM from vx_menu where (id <> 11) and (rEscopo = 1) and (ORDEM is not null) "
          "order by ORDEM desc"),
      direct(
          "update vx_menu set ORDEM = (ORDEM + 1) where ORDEM >= 1 and id <> 11 and rEscopo = 1"),
      direct("update vx_menu set ORDEM = 1 where id = 11")}},
    {"Alterar_Opcao",
     [](OracleStatements& t) {
       // C leaves menu 10 for menu 11, so two groups of siblings are touched: the gap after place
       // 1 closes under 10, and room is made from place 1 under 11.
       EXPECT_EQ(t.menu_->Alterar_Opcao(12, "C2", "c2.asp", 11, Variant::null(), 1), "0");
     },
     {sql("select * from VX_Menu where id = 12"),
      // The new parent's branch, up to the top, is searched for the option (a cycle).
      sql("select rEscopo from VX_Menu where id = 11"),
      sql("select rEscopo from VX_Menu where id = 1"),
      sql("select rEscopo from VX_Menu where id = 7"),
      direct("update vx_menu set ORDEM = (ORDEM - 1) where ORDEM > 1 and Ordem > 1 and id <> 12 "
             "and rEscopo = 10"),
      sql("select rEscopo,ORDEM from vx_menu where id = 12"),
      sql("select ORDEM from vx_menu where (id <> 12) and (rEscopo = 11) and (ORDEM is not null) "
          "order by ORDEM desc"),
      direct(
          "update vx_menu set ORDEM = (ORDEM + 1) where ORDEM >= 1 and id <> 12 and rEscopo = 11"),
      direct("update vx_menu set ORDEM = 1 where id = 12")}},
    // The new id from the sequence; SQLite has no dual, so the routine ends there.
    {"Cadastrar_Opcao",
     [](OracleStatements& t) { t.menu_->Cadastrar_Opcao("D", "d.asp", 1, Variant::null(), 3); },
     {sql("select VX_MENU_SEQ.CURRVAL ID_OP from dual")}},
    {"Excluir_Opcao",
     [](OracleStatements& t) { EXPECT_EQ(t.menu_->Excluir_Opcao(12), "0"); },
     {sql("select rEscopo,ORDEM from vx_menu where id = 12"),
      sql("select max(ordem)+1 maxordem from VX_MENU where ordem is not null and rEscopo = 10"),
      direct("update vx_menu set ORDEM = (ORDEM - 1) where ORDEM > 1 and Ordem > 1 and id <> 12 "
             "and rEscopo = 10"),
      sql("select ORDEM from vx_menu where (id <> 12) and (rEscopo = 10) and (ORDEM is not null) "
          "order by ORDEM desc"),
      direct(
          "update vx_menu set ORDEM = (ORDEM + 1) where ORDEM >= 1 and id <> 12 and rEscopo = 10"),
      direct("update vx_menu set ORDEM = 1 where id = 12"),
      sql("select id from VX_Menu where rEscopo = 12"),
      direct("delete from VX_Menu where id = 12")}},
    {"Montar_Menu",
     [](OracleStatements& t) { t.menu_->Montar_Menu(1, 1); },
     {sql("select id, Nome, Link, rListadeObjetos from VX_Menu where rEscopo = 1 order by Ordem, "
          "id"),
      sql("select id from VX_Menu where rEscopo = 10"),
      sql("select id from VX_Menu where rEscopo = 11"),
      sql("select id,nome,link,rListadeObjetos from VX_Menu where rEscopo=10 order by Ordem,id"),
      sql("select id from VX_Menu where rEscopo = 12"),
      sql("select id,nome,link,rListadeObjetos from VX_Menu where rEscopo=12 order by Ordem,id"),
      sql("select id,nome,link,rListadeObjetos from VX_Menu where rEscopo=11 order by Ordem,id")}},
    {"AcessoOpcao",
     [](OracleStatements& t) { EXPECT_EQ(t.menu_->AcessoOpcao(60, 10), Variant(std::int16_t{1})); },
     std::vector<Sent>{sql("select rListadeObjetos from VX_Menu where Id = 10"),
                       sql("SELECT oid FROM usuario WHERE oid=60"),
                       sql("SELECT rendereco FROM comunicacao WHERE rtipo=1121 AND ritem=60")} +
         user_access(50, 20)},
    {"AcessoTotalOpcao",
     [](OracleStatements& t) {
       // C has no list of its own, so the check climbs to A with list 20. It tries the domain 21
       // for user 50 and then for 1, tries list 20 for user 50, which is granted, and goes on to
       // the parent, 1.
       EXPECT_EQ(t.menu_->AcessoTotalOpcao(50, 12), Variant(std::int16_t{1}));
     },
     std::vector<Sent>{sql("select rEscopo, rListadeObjetos from VX_Menu where Id = 12"),
                       sql("select rEscopo, rListadeObjetos from VX_Menu where Id = 10"),
                       sql("select rdominio from listadeobjetos_r where oid = 20"),
                       sql("SELECT oid FROM usuario WHERE oid=50")} +
         user_access(50, 21) +
         std::vector<Sent>{
             sql("select rescopo,Acesso from permissao where rusuario=1 and rescopo=21"),
             sql("SELECT oid FROM usuario WHERE oid=50")} +
         user_access(50, 20) +
         std::vector<Sent>{sql("select rEscopo, rListadeObjetos from VX_Menu where Id = 1")}},
};

// The numbering cases show where the search position comes from: "##Ação##" has 8 characters, so
// the digits start at 9, and "##N[F]_1##" has 10, so they start at 11. With the parameter's value
// 41 the first number is 42 instead of 1.
const Case kRecordCases[] = {
    // Oids come from the procedure and rows go in through tables: no statement text at all.
    {"WritersSendNoText",
     [](OracleStatements& t) {
       // The results are checked here because an empty list alone would also come from writers
       // that failed before sending anything.
       CBase& b = *t.base_;
       EXPECT_NE(b.Gerar_Oid(), -1);
       EXPECT_NE(b.cadastrar_item(1, "Novo", 45), -1);
       EXPECT_NE(b.cadastrar_categoria(1000, "NOVA"), -1);
       EXPECT_TRUE(b.cadastrar_agrupamento(30, 100, 50));
       EXPECT_TRUE(b.cadastrar_classificacao(100, 1000));
       EXPECT_NE(b.cadastrar_contato("Ana", 30, 100), -1);
       EXPECT_NE(b.cadastrar_endereco(100, 9, "01000-000", "Centro", "ap 2", "20", "Rua B", ""),
                 -1);
       EXPECT_TRUE(b.cadastrar_comunicacao(100, 1, 101, "y"));
       // The last argument is left at its default, and no text is sent; the separate excluir_item
       // case passes false and gets a direct DELETE on excluido.
       EXPECT_TRUE(b.excluir_item("Item", "", 1, clock::now(), 3, 1, 100));
     },
     {}},
    {"alterar_item",
     [](OracleStatements& t) { EXPECT_EQ(t.base_->alterar_item(100, 1, Variant("Outro")), 100); },
     {sql("SELECT * FROM item WHERE oid = 100")}},
    {"excluir_item",
     [](OracleStatements& t) {
       EXPECT_TRUE(t.base_->excluir_item("Item", "", 1, clock::now(), 3, 1, 100, false));
     },
     {direct("DELETE FROM excluido WHERE oid = 100")}},
    {"fObterNomeItem",
     [](OracleStatements& t) { EXPECT_EQ(t.base_->fObterNomeItem(100), "Item"); },
     {sql("SELECT nome FROM item WHERE oid = 100")}},
    {"cadastrar_aditivo",
     [](OracleStatements& t) { EXPECT_TRUE(t.base_->cadastrar_aditivo(100, 2001, Variant("d"))); },
     {sql("SELECT rtipo FROM dadoadicional WHERE oid = 2001")}},
    {"alterar_aditivo",
     [](OracleStatements& t) { EXPECT_TRUE(t.base_->alterar_aditivo(100, 2001, Variant("e"))); },
     {sql("SELECT rtipo FROM dadoadicional WHERE oid = 2001"),
      sql("SELECT * FROM aditivo WHERE ritem = 100 AND rdefinicao = 2001")}},
    {"fObterValorParametro",
     [](OracleStatements& t) { EXPECT_EQ(t.base_->fObterValorParametro("nf_inicio", 100), "41"); },
     {sql(parameter(100), {"NF_INICIO"}), sql(parameter(1), {"NF_INICIO"})}},
    {"fObterRotuloCpo",
     [](OracleStatements& t) { EXPECT_TRUE(t.base_->fObterRotuloCpo(3)); },
     {sql("SELECT controle, valor FROM rotulo WHERE raplicativo = 3")}},
    // The one statement the translation rewrites. The position counts characters; the
    // functions have no SQLite form, so the routine ends there. Only rows whose rest is all
    // digits count, through REGEXP_LIKE (Oracle's LIKE has no classes).
    {"fObterNovoNumOrd",
     [](OracleStatements& t) { t.base_->fObterNovoNumOrd("Ação"); },
     {sql("SELECT NVL(MAX(TO_NUMBER(SUBSTR(DESCRICAO, 9, 100))) + 1, 1) AS NNUMORD FROM "
          "CHAVEUNICA WHERE DESCRICAO LIKE ? ESCAPE '!' AND REGEXP_LIKE(SUBSTR(DESCRICAO, 9, 100), "
          "'^[0-9]+$')",
          {"##Ação##_%"})}},
    // Oracle refuses an escape before "[", so only "_" is escaped.
    {"fObterNovoNumOrdAfterAParameter",
     [](OracleStatements& t) { t.base_->fObterNovoNumOrd("N[F]_1", "nf_inicio"); },
     {sql(parameter(1), {"NF_INICIO"}),
      sql("SELECT NVL(MAX(TO_NUMBER(SUBSTR(DESCRICAO, 11, 100))) + 1, 42) AS NNUMORD FROM "
          "CHAVEUNICA WHERE DESCRICAO LIKE ? ESCAPE '!' AND REGEXP_LIKE(SUBSTR(DESCRICAO, 11, "
          "100), '^[0-9]+$')",
          {"##N[F]!_1##_%"})}},
    {"alterar_contato",
     [](OracleStatements& t) { EXPECT_EQ(t.base_->alterar_contato("60", "Maria S", 30, 100), 60); },
     {sql("SELECT * FROM item WHERE oid = 60"),
      direct("DELETE FROM agrupamento WHERE rpapel IN (SELECT oid FROM cargo_r) AND ritem IN "
             "(SELECT oid FROM item_r) AND rgrupo = 100 AND ritem = ?",
             {"60"})}},
    {"alterar_endereco",
     [](OracleStatements& t) {
       EXPECT_EQ(t.base_->alterar_endereco(101, 100, 9, "01000-000", "Centro", "ap 1", "10",
                                           "Rua A", "perto"),
                 101);
     },
     {sql("SELECT * FROM item WHERE oid = 101"), sql("SELECT * FROM endereco WHERE oid = 101")}},
    {"alterar_comunicacao",
     [](OracleStatements& t) { EXPECT_TRUE(t.base_->alterar_comunicacao(102, 100, 1, 101, "z")); },
     {sql("SELECT * FROM comunicacao WHERE oid = 102")}},
    {"Iniciar_Sessao_Uso",
     [](OracleStatements& t) { EXPECT_GT(t.base_->Iniciar_Sessao_Uso(1, "ESTACAO1", 5), 0); },
     {sql("SELECT SU.OID FROM SESSAODEUSO SU INNER JOIN SESSAOAPLICATIVO SA ON SU.OID = "
          "SA.RSESSAODEUSO WHERE SU.OID > 7 AND SU.SITUACAO = 1 AND SU.TERMINO IS NULL AND "
          "SA.ESTACAO = ? AND SA.RAPLICATIVO <> 5 AND SU.OID NOT IN (SELECT A.RSESSAODEUSO FROM "
          "SESSAOAPLICATIVO A WHERE A.ESTACAO = ? AND A.RAPLICATIVO = 5 AND A.TERMINO IS NULL)",
          {"ESTACAO1", "ESTACAO1"})}},
    {"Finalizar_Sessao_Uso",
     [](OracleStatements& t) { EXPECT_TRUE(t.base_->Finalizar_Sessao_Uso(300)); },
     {sql("SELECT * FROM sessaoaplicativo WHERE TERMINO IS NULL AND OID = 300"),
      sql("SELECT * FROM sessaodeuso WHERE oid = 301 AND TERMINO IS NULL")}},
    {"fBuscarContaAssociada",
     [](OracleStatements& t) { EXPECT_EQ(t.base_->fBuscarContaAssociada(1, 100, 3, 4), 400); },
     {sql("SELECT RCONTACONTABIL FROM CONTAASSOCIADA, CONTACONTABIL_R WHERE RPLANODECONTAS = 1 "
          "AND RITEM = 100 AND RFONTEDOVALOR IN (7,3) AND RCATEGORIA  IN (7,4) AND "
          "CONTACONTABIL_R.OID = RCONTACONTABIL ORDER BY RCATEGORIA DESC, RFONTEDOVALOR DESC")}},
    {"fBuscarContaAnalitica",
     [](OracleStatements& t) { EXPECT_EQ(t.base_->fBuscarContaAnalitica(100, 399), 0); },
     {sql("SELECT CONTACONTABIL_R.OID FROM CONTAASSOCIADA_R, CONTACONTABIL_R WHERE "
          "RCONTACONTABIL = CONTACONTABIL_R.OID AND RITEM = 100 AND RESCOPO = 399 AND "
          "RCATEGORIA = 12493")}},
    {"fObterCodContaContabil",
     [](OracleStatements& t) { EXPECT_EQ(t.base_->fObterCodContaContabil(400), "1.1"); },
     {sql("SELECT hierarquianumero FROM contacontabil WHERE oid = 400")}},
};

// Makes names such as Menu/OracleStatements.SendsTheOracleText/Ordena_Opcoes, where GoogleTest
// would otherwise number the cases.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// The two tables get different prefixes, so a name has to be unique only inside its own table.
INSTANTIATE_TEST_SUITE_P(Menu, OracleStatements, ::testing::ValuesIn(kMenuCases), case_name);
INSTANTIATE_TEST_SUITE_P(CBase, OracleStatements, ::testing::ValuesIn(kRecordCases), case_name);

}  // namespace
}  // namespace tessela::testing
