/*
 * Builds the databases on which routines are walked through their fault points, and runs each
 * routine on all of them. The schema and a fixed set of linked rows go into a database first; the
 * suite then keeps one walker per database, SQLite first and PostgreSQL when a server is there.
 * Databases and walkers are shared by the tests of a suite through static pointers, which are
 * valid between the suite's set-up and its tear-down. A walk also checks that the databases agree
 * on the number of fault points.
 */
#include "support/fault_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "conn/cconn.h"
#include "core/date.h"
#include "recordset/providers/provider.h"
#include "recordset/schema.h"
#include "support/temp_db.h"

namespace tessela::testing {

namespace {
// Oids below the sequence's start (100000), so that allocations never meet them.
const char* const kRows[] = {
    // A company, a contact of it (role 600), an address and a communication of the company.
    "INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, ATUALIZADOPOR, ATUALIZADOEM, "
    "OBSERVACAO, CODIGO, EXCLUIDO) VALUES "
    "(500, 1, 'Empresa', 7, 1, '2004-01-01 00:00:00', 1, '2004-01-01 00:00:00', '', 'E', 0), "
    "(501, 45, 'Ana', 7, 1, '2004-01-01 00:00:00', 1, '2004-01-01 00:00:00', '', '', 0), "
    "(502, 26, 'Rua A  10', 7, 1, '2004-01-01 00:00:00', 1, '2004-01-01 00:00:00', '', '', 0), "
    "(1400, 1, 'Caixa', 1401, 1, '2004-01-01 00:00:00', 1, '2004-01-01 00:00:00', '', '', 0), "
    "(1401, 1, 'Ativo', 7, 1, '2004-01-01 00:00:00', 1, '2004-01-01 00:00:00', '', '', 0)",
    "INSERT INTO pessoa (OID, RAZAOSOCIAL, IDENTIFICADOR) VALUES (501, '', NULL)",
    "INSERT INTO pessoafisica (OID) VALUES (501)",
    "INSERT INTO cargo_r (OID, NOME) VALUES (600, 'Gerente'), (601, 'Diretor')",
    "INSERT INTO classificacao (OID, RITEM, RCATEGORIA) VALUES (510, 501, 1000), (511, 502, 1066)",
    "INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (512, 600, 500, 501)",
    "INSERT INTO endereco (OID, RITEM, RCIDADE, CEP, BAIRRO, RUA, NUMERO, COMPLEMENTO, REFERENCIA) "
    "VALUES (502, 500, 3550308, '01000-000', 'Centro', 'Rua A', '10', '', '')",
    "INSERT INTO comunicacao (OID, RITEM, RTIPO, RENDERECO, VALOR) VALUES (503, 500, 1200, 502, "
    "'a@b.br')",
    // Additive definitions of the number and text types; a parameter PARAM_X worth 41 on
    // item 1; an additive of the company.
    "INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (702, NULL, 'PARAM_X')",
    "INSERT INTO dadoadicional (OID, RTIPO) VALUES (700, 1014), (701, 1013), (703, 702)",
    "INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR, NVALOR, DTVALOR, LSVALOR) VALUES "
    "(704, 1, 703, ' 41 ', NULL, NULL, NULL), (705, 500, 700, NULL, 5, NULL, NULL)",
    "INSERT INTO rotulo (RAPLICATIVO, CONTROLE, VALOR) VALUES (800, 'campo1', 'Nome')",
    // A numbering series NF at 7.
    "INSERT INTO chaveunica (OID, DESCRICAO) VALUES (1600, '##NF##7')",
    // A user with rights on an object list and its domain list.
    "INSERT INTO usuario (OID, LOGIN) VALUES (900, 'ana')",
    "INSERT INTO listadeobjetos_r (OID, RDOMINIO, NOME) VALUES (950, 951, 'Relatórios'), (951, "
    "NULL, 'Domínio')",
    "INSERT INTO permissao (RUSUARIO, RESCOPO, ACESSO) VALUES (900, 950, 1), (900, 951, 1)",
    // Menu 1: Cadastro (Clientes (Novo), Fornecedores), Relatórios (for list 950), Sair.
    "INSERT INTO VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) VALUES "
    "(10, 'Cadastro', NULL, 1, NULL, 1), (11, 'Relatórios', 'rel.asp', 1, 950, 2), "
    "(12, 'Sair', 'sair.asp', 1, NULL, 3), (20, 'Clientes', 'cli.asp', 10, NULL, 1), "
    "(21, 'Fornecedores', 'for.asp', 10, NULL, 2), (30, 'Novo', 'novo.asp', 20, NULL, 1)",
    // An open usage session of application 1300 on the workstation PC1.
    "INSERT INTO sessaodeuso (OID, INICIO, TERMINO, SITUACAO) VALUES (1100, '2004-03-05 08:00:00', "
    "NULL, 1)",
    "INSERT INTO sessaoaplicativo (OID, RSESSAODEUSO, RAPLICATIVO, RUSUARIO, ESTACAO, INICIO, "
    "TERMINO) "
    "VALUES (1101, 1100, 1300, 900, 'PC1', '2004-03-05 08:00:00', NULL)",
    // The account 1400 (number 1.1.01) under 1401, associated with the company in chart 1500.
    "INSERT INTO contacontabil (OID, HIERARQUIANUMERO) VALUES (1400, '1.1.01 '), (1401, '1.1')",
    "INSERT INTO CONTAASSOCIADA (OID, RPLANODECONTAS, RITEM, RFONTEDOVALOR, RCATEGORIA, "
    "RCONTACONTABIL) "
    "VALUES (1402, 1500, 500, 7, 7, 1400), (1403, 1500, 500, 7, 12493, 1400)",
};
}  // namespace

void fill_fault_fixture(rs::Connection& conn) {
  // The schema goes first, since the rows need its tables and also hang on rows not inserted here,
  // such as item 1 and menu option 1.
  rs::create_schema(conn);
  // The rows carry fixed oids and plain inserts, so this expects a database that does not hold
  // them yet. On PostgreSQL, ids given explicitly do not advance the sequence: with 30 as the
  // highest option id, setval makes the next one 31 instead of one already taken.
  for (const char* row : kRows) conn.execute_native(row);
  // The options above took their ids explicitly: the identity must go on past them.
  if (conn.provider().engine() == "postgresql")
    conn.execute_native(
        "SELECT setval(pg_get_serial_sequence('vx_menu', 'id'), (SELECT max(id) FROM VX_Menu))");
}

void make_fault_fixture(const std::string& path) {
  auto conn = make<rs::Connection>();
  conn->Open(test::sqlite_connection_string(path));
  fill_fault_fixture(*conn);
  conn->Close();
}

// Plain pointers, because they are made and deleted at set times by the suite's set-up and
// tear-down and not at program exit.
test::TempDir* FaultWalkTest::dir_ = nullptr;
std::vector<std::unique_ptr<WalkDatabase>>* FaultWalkTest::databases_ = nullptr;
std::vector<std::unique_ptr<FaultWalk>>* FaultWalkTest::walks_ = nullptr;
// Set when PostgreSQL is required but absent. SetUp turns it into a failure of each test, so a run
// without the server cannot pass unnoticed.
bool FaultWalkTest::postgresql_missing_ = false;

void FaultWalkTest::SetUpTestSuite() {
  // The clock is fixed before anything is built, so times taken from it are the same on each run.
  clock::fix(Date{2004, 3, 5, 13, 45, 7});
  dir_ = new test::TempDir;
  databases_ = new std::vector<std::unique_ptr<WalkDatabase>>;
  walks_ = new std::vector<std::unique_ptr<FaultWalk>>;
  // SQLite is added unconditionally, so a walk has at least one database, and its count is the one
  // the next database is compared with.
  databases_->push_back(sqlite_walk_database(dir_->path()));
  // A null result means there is no server to use. Otherwise two PostgreSQL databases join the
  // list, one for each value of the flag.
  if (auto pg = postgresql_walk_database(false)) {
    databases_->push_back(std::move(pg));
    databases_->push_back(postgresql_walk_database(true));
  } else {
    // The missing server is an error just when the variable is exactly "1"; unset or with another
    // value, the suite goes on with SQLite alone.
    const char* r = std::getenv("TESSELA_REQUIRE_PG");
    postgresql_missing_ = r && std::string(r) == "1";
  }
  // Each walker is built on a database owned by the other vector, so that vector has to outlive
  // the walkers.
  for (auto& db : *databases_) walks_->push_back(std::make_unique<FaultWalk>(*db));
}

void FaultWalkTest::SetUp() {
  if (postgresql_missing_)
    FAIL() << "TESSELA_PG is not set: no PostgreSQL server to walk on (TESSELA_REQUIRE_PG=1)";
}

void FaultWalkTest::TearDownTestSuite() {
  for (auto& w : *walks_) {
    std::printf("%s on %s, fault points per routine:\n",
                ::testing::UnitTest::GetInstance()->current_test_suite()->name(),
                w->database().c_str());
    w->print_summary();
  }
  // The reverse of the order of creation: walkers first, as they were built on the databases, then
  // the databases, then the directory that holds the SQLite one.
  delete walks_;
  delete databases_;
  delete dir_;
  walks_ = nullptr;
  databases_ = nullptr;
  dir_ = nullptr;
  // Releases the fixed time, which would otherwise carry over into suites run later in the same
  // process.
  clock::fix(std::nullopt);
}

int FaultWalkTest::walk(const Routine& r) {
  // Minus one means no count yet, so the first database is not compared. Each later one is
  // compared with the one before it: counts of 12, 11 and 11 report a single failure, at the
  // second. The walk goes on after a mismatch, and the last count is returned.
  int points = -1;
  for (auto& w : *walks_) {
    SCOPED_TRACE(w->database());
    int n = w->walk(r);
    if (points >= 0) {
      EXPECT_EQ(n, points) << "the providers see different calls";
    }
    points = n;
  }
  return points;
}

Routine FaultWalkTest::routine(
    std::string name, std::function<std::function<RoutineOutcome()>(const std::string&)> prepare) {
  // Fields of the routine not set here keep their defaults, and a test can still change them on
  // the returned value before walking it.
  Routine r;
  r.name = std::move(name);
  r.prepare = std::move(prepare);
  return r;
}

}  // namespace tessela::testing
