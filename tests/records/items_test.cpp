// Object identifiers and items on a database made from the schema.
#include <functional>
#include <optional>

#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

using Items = RecordsTest;

// Checks how items are created, changed, recorded as deleted and looked up by name, and how oids
// are allocated for them. Most tests call base_, read the row back through item() or query(), and
// then compare LastError, LastSQL and the drained reports. Time is fixed at kNow unless a test
// moves the clock, so this earlier moment lets a test tell a date that was set from one left
// alone. Many tests call Gerar_Oid before and after an operation: the gap between the two values
// shows how many oids it used.
constexpr Date kEarlier{2001, 2, 3, 4, 5, 6};

// The item row as text, column by column.
struct ItemRow {
  // The fields are grouped by type, not in the order of the columns. Rows are built by position,
  // so a change of order here must be carried into item() and into the expected row of the
  // alterar_item test.
  std::int32_t cid, rescopo, criadopor, atualizadopor;
  std::string nome, observacao, codigo;
  Date criadoem, atualizadoem;
  int excluido;
};

ItemRow item(Items& t, std::int32_t oid) {
  auto r = t.query(
      "SELECT CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, ATUALIZADOPOR, ATUALIZADOEM, OBSERVACAO, "
      "CODIGO, EXCLUIDO FROM item WHERE OID = " +
      std::to_string(oid));
  EXPECT_EQ(r.size(), 1u) << "item " << oid;
  // EXPECT_EQ doesn't stop the function, so this keeps r[0] from being read when there is no row.
  // The caller then gets a row of zeros and empty texts.
  if (r.size() != 1) return {};
  const auto& v = r[0];
  // Follows the order of the fields, not of the SELECT: v[2] (RESCOPO) comes second, and v[1]
  // (NOME) only after the four numbers.
  return {v[0].to_long(),   v[2].to_long(),   v[3].to_long(), v[5].to_long(), v[1].to_string(),
          v[7].to_string(), v[8].to_string(), v[4].to_date(), v[6].to_date(), v[9].to_long()};
}

TEST_P(Items, GerarOidHandsOutConsecutiveOidsAndFailsWithoutTheProcedure) {
  std::int32_t a = base_->Gerar_Oid();
  std::int32_t b = base_->Gerar_Oid();
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  EXPECT_TRUE(reports().empty());

  remove_oid_allocation();
  // A marker text: Gerar_Oid must leave LastSQL alone, and its report must quote this same text as
  // the SQL executed.
  base_->LastSQL = "texto anterior";
  EXPECT_EQ(base_->Gerar_Oid(), -1);
  EXPECT_FALSE(base_->LastError.empty());
  EXPECT_EQ(base_->LastError[0], '-') << base_->LastError;  // the database's own number
  EXPECT_EQ(base_->LastSQL, "texto anterior");
  // Takes the whole events, since the text of the report is checked here and reports() gives only
  // the names of the routines.
  auto events = log_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].text.find("Rotina: Tessela.CBase.Gerar_Oid\r\n"), std::string::npos);
  EXPECT_NE(events[0].text.find("SQL executado: texto anterior"), std::string::npos);
}

TEST_P(Items, CadastrarItemWritesTheDefaults) {
  std::int32_t before = base_->Gerar_Oid();
  // The arguments are the creator, the name and the CID; everything else takes its default, and
  // the default oid leads to an allocation.
  std::int32_t oid = base_->cadastrar_item(55, "Fulano", 100);
  EXPECT_EQ(oid, before + 1);  // one allocation
  // The item used before + 1, so the next value is before + 2; a second allocation inside
  // cadastrar_item would make it before + 3.
  EXPECT_EQ(base_->Gerar_Oid(), before + 2);
  EXPECT_EQ(base_->LastSQL, "item");
  ItemRow r = item(*this, oid);
  EXPECT_EQ(r.cid, 100);
  EXPECT_EQ(r.nome, "Fulano");
  EXPECT_EQ(r.rescopo, 7);
  EXPECT_EQ(r.criadopor, 55);
  EXPECT_EQ(r.atualizadopor, 55);  // from CRIADOPOR
  EXPECT_EQ(r.criadoem, kNow);
  EXPECT_EQ(r.atualizadoem, kNow);
  EXPECT_EQ(r.observacao, "");
  EXPECT_EQ(r.codigo, "");
  EXPECT_EQ(r.excluido, 0);
  EXPECT_TRUE(reports().empty());
}

TEST_P(Items, CadastrarItemWithEveryArgument) {
  std::int32_t before = base_->Gerar_Oid();
  // Dates given as text are read day first: "01/02/2003" is 1 February, as the expected value
  // below shows. The second date is passed as a real date, so both forms are covered.
  EXPECT_EQ(base_->cadastrar_item(55, "Ação Ltda", 100, 8, 900, Variant("01/02/2003 10:11:12"),
                                  Variant(kEarlier), 66, "obs", "C-1", 1),
            8);
  // Had the explicit oid 8 also used up an allocation, this would be before + 2.
  EXPECT_EQ(base_->Gerar_Oid(), before + 1);  // an explicit oid allocates none
  ItemRow r = item(*this, 8);
  EXPECT_EQ(r.nome, "Ação Ltda");
  EXPECT_EQ(r.rescopo, 900);
  EXPECT_EQ(r.atualizadopor, 66);
  EXPECT_EQ(r.criadoem, (Date{2003, 2, 1, 10, 11, 12}));
  EXPECT_EQ(r.atualizadoem, kEarlier);
  EXPECT_EQ(r.observacao, "obs");
  EXPECT_EQ(r.codigo, "C-1");
  EXPECT_EQ(r.excluido, 1);
}

TEST_P(Items, CadastrarItemRefusesBeforeWriting) {
  struct Case {
    const char* what;
    std::int32_t oid;
    Optional criado, atualizado;
    std::string error;
  };
  // An absent date (nullopt) takes its default, but a Null that is present is a value that can't
  // become a date, and is refused. Oid 7 in the first two cases would allocate if the dates were
  // not checked first.
  const Case cases[] = {
      {"creation date no date", 7, Variant("ontem"), std::nullopt, "13 - Tipos incompatíveis"},
      {"change date Null", 7, std::nullopt, Variant::null(), "13 - Tipos incompatíveis"},
      {"oid -1", -1, std::nullopt, std::nullopt, "1001 - -1 não é um oid válido."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t before = base_->Gerar_Oid();
    EXPECT_EQ(base_->cadastrar_item(1, "x", 100, c.oid, 7, c.criado, c.atualizado), -1);
    EXPECT_EQ(base_->LastError, c.error);
    EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.cadastrar_item"});
    // Two calls in a row differ by one only if the refused call between them took no oid, so the
    // arguments are checked before the allocation.
    EXPECT_EQ(base_->Gerar_Oid(), before + 1);  // no oid taken
    EXPECT_EQ(count("item", "NOME = 'x'"), 0);
  }
}

TEST_P(Items, CadastrarItemOfATakenOidFailsOnSave) {
  // The explicit oid 8 lets the second call use the same one; allocated oids would not collide.
  ASSERT_EQ(base_->cadastrar_item(1, "primeiro", 100, 8), 8);
  EXPECT_EQ(base_->cadastrar_item(1, "segundo", 100, 8), -1);
  // The error keeps the number of the integrity failure and isn't wrapped in 1001, because the row
  // itself was refused on saving.
  EXPECT_EQ(base_->LastError.rfind(std::to_string(dberr::kIntegrity) + " - ", 0), 0u)
      << base_->LastError;
  // A single report: the table opened without trouble, so the CConn had nothing to report.
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.cadastrar_item"});
  EXPECT_EQ(item(*this, 8).nome, "primeiro");
}

TEST_P(Items, AlterarItemChangesExactlyWhatIsPresent) {
  struct Case {
    const char* what;
    Optional nome, rescopo, atualizadoem, observacao, codigo;
    ItemRow expected;
  };
  // Created at kEarlier by 55; changed by 66 at kNow unless a date is given.
  const ItemRow base{100, 900, 55, 66, "Nome", "Obs", "C-1", kEarlier, kNow, 0};
  // Copies the base row and applies one change, so each expected row states only what its case
  // alters and every other field must stay as it was.
  auto with = [&](auto change) {
    ItemRow r = base;
    change(r);
    return r;
  };
  // Empty braces mean that the argument is absent and its column is kept; an empty text is present
  // and does clear the name. The date "09/10/2002" is 9 October, and the number 123 is stored as
  // the text "123".
  const Case cases[] = {
      {"only the required arguments", {}, {}, {}, {}, {}, base},
      {"name", Variant("Novo"), {}, {}, {}, {}, with([](ItemRow& r) { r.nome = "Novo"; })},
      {"empty name", Variant(""), {}, {}, {}, {}, with([](ItemRow& r) { r.nome = ""; })},
      {"scope as text", {}, Variant("42"), {}, {}, {}, with([](ItemRow& r) { r.rescopo = 42; })},
      {"date", {}, {}, Variant("09/10/2002"), {}, {}, with([](ItemRow& r) {
         r.atualizadoem = Date{2002, 10, 9};
       })},
      {"remark", {}, {}, {}, Variant("nova obs"), {}, with([](ItemRow& r) {
         r.observacao = "nova obs";
       })},
      {"code", {}, {}, {}, {}, Variant(123), with([](ItemRow& r) { r.codigo = "123"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The item is created at one time and changed at another. With a single time, a default change
    // date could not be told from one that was never written.
    clock::fix(kEarlier);
    // Oid 7 gives each case a new item, so no case sees the changes of the one before. Scope,
    // remark and code are filled in so that losing one of them would show.
    std::int32_t oid = base_->cadastrar_item(55, "Nome", 100, 7, 900, std::nullopt, std::nullopt,
                                             -1, "Obs", "C-1");
    clock::fix(kNow);
    EXPECT_EQ(
        base_->alterar_item(oid, 66, c.nome, c.rescopo, c.atualizadoem, c.observacao, c.codigo),
        oid);
    // The row is fetched by a SELECT and changed in the record set, so LastSQL shows the SELECT
    // and no UPDATE.
    EXPECT_EQ(base_->LastSQL, "SELECT * FROM item WHERE oid = " + std::to_string(oid));
    ItemRow r = item(*this, oid);
    const ItemRow& e = c.expected;
    EXPECT_EQ(r.nome, e.nome);
    EXPECT_EQ(r.rescopo, e.rescopo);
    EXPECT_EQ(r.atualizadopor, e.atualizadopor);
    EXPECT_EQ(r.atualizadoem, e.atualizadoem);
    EXPECT_EQ(r.observacao, e.observacao);
    EXPECT_EQ(r.codigo, e.codigo);
    EXPECT_EQ(r.cid, e.cid);
    EXPECT_EQ(r.criadopor, e.criadopor);
    EXPECT_EQ(r.criadoem, e.criadoem);
    EXPECT_EQ(r.excluido, e.excluido);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_P(Items, AlterarItemFailuresSaveNothing) {
  // Creating the item at the earlier time means that a change date saved by mistake would show up
  // as kNow below.
  clock::fix(kEarlier);
  std::int32_t oid = base_->cadastrar_item(55, "Nome", 100);
  clock::fix(kNow);
  struct Case {
    const char* what;
    std::int32_t oid;
    Optional nome, rescopo, atualizadoem;
  };
  // Each case fails at a different point: no row at all, a Null for the name, a scope that is no
  // number, and a date that is no date.
  const Case cases[] = {
      {"no such item", 999999, Variant("x"), {}, {}},
      {"present Null name", oid, Variant::null(), {}, {}},
      {"scope no number", oid, {}, Variant("abc"), {}},
      {"date no date", oid, {}, {}, Variant("amanhã")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base_->alterar_item(c.oid, 66, c.nome, c.rescopo, c.atualizadoem), -1);
    EXPECT_FALSE(base_->LastError.empty());
    EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.alterar_item"});
    // Reads the item created above, not c.oid, so the case with the missing oid also checks that
    // the existing item was not changed instead.
    ItemRow r = item(*this, oid);
    EXPECT_EQ(r.atualizadopor, 55);  // assigned before the failing column, never saved
    EXPECT_EQ(r.atualizadoem, kEarlier);
    EXPECT_EQ(r.nome, "Nome");
  }
}

TEST_P(Items, AlterarItemThroughItsDispatchTableTellsAbsentFromNull) {
  std::int32_t oid =
      base_->cadastrar_item(55, "Nome", 100, 7, 7, std::nullopt, std::nullopt, -1, "", "C-1");
  // Only the two required arguments are passed; the dispatch table must treat the ones left out as
  // absent and not as Null, or the code would not survive.
  CallArgs absent{Variant(oid), Variant(66)};
  EXPECT_EQ(invoke(*base_, "alterar_item", MemberKind::Method, absent).to_long(), oid);
  EXPECT_EQ(item(*this, oid).codigo, "C-1");
  EXPECT_EQ(item(*this, oid).nome, "Nome");

  // The seventh place is the code. The four empty places before it are absent, so the Null code is
  // the only thing that can make the call fail.
  CallArgs null_code{Variant(oid), Variant(67),  std::nullopt,   std::nullopt,
                     std::nullopt, std::nullopt, Variant::null()};
  EXPECT_EQ(invoke(*base_, "alterar_item", MemberKind::Method, null_code).to_long(), -1);
  // Still 66 from the first call: 67 was never saved, although only the code was at fault.
  EXPECT_EQ(item(*this, oid).atualizadopor, 66);
}

TEST_P(Items, ExcluirItemRecordsTheDeletion) {
  std::int32_t oid = base_->cadastrar_item(55, "Nome", 100);
  EXPECT_TRUE(base_->excluir_item("Nome", "C-1", 77, kEarlier, 3000, 100, oid));
  EXPECT_EQ(base_->LastSQL, "EXCLUIDO");
  auto rows = query(
      "SELECT NOME, CODIGO, EXCLUIDOPOR, EXCLUIDOEM, RAPLICATIVO, CID FROM excluido "
      "WHERE OID = " +
      std::to_string(oid));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].to_string(), "Nome");
  EXPECT_EQ(rows[0][1].to_string(), "C-1");
  EXPECT_EQ(rows[0][2].to_long(), 77);
  EXPECT_EQ(rows[0][3].to_date(), kEarlier);
  EXPECT_EQ(rows[0][4].to_long(), 3000);
  EXPECT_EQ(rows[0][5].to_long(), 100);
  // Deleting the same oid again adds a second row, so excluido can hold several rows per oid and
  // readers must not expect just one.
  EXPECT_TRUE(base_->excluir_item("Nome", "C-1", 77, kNow, 3000, 100, oid));
  EXPECT_EQ(count("excluido", "OID = " + std::to_string(oid)), 2);
  EXPECT_EQ(count("item", "OID = " + std::to_string(oid)), 1);  // item untouched
}

TEST_P(Items, ExcluirItemOutOfTheBinLeavesNoRowOfTheOid) {
  std::int32_t oid = base_->cadastrar_item(55, "Nome", 100);
  std::int32_t other = base_->cadastrar_item(55, "Outro", 100);
  ASSERT_TRUE(base_->excluir_item("Nome", "", 77, kEarlier, 3000, 100, oid));
  ASSERT_TRUE(base_->excluir_item("Outro", "", 77, kEarlier, 3000, 100, other));
  // The last argument, false, turns the call round: the rows of this oid are removed from excluido
  // and no new one is added. The other item's row shows that the delete is limited to the oid.
  EXPECT_TRUE(base_->excluir_item("Nome", "", 77, kNow, 3000, 100, oid, false));
  EXPECT_EQ(base_->LastSQL, "DELETE FROM excluido WHERE oid = " + std::to_string(oid));
  EXPECT_EQ(count("excluido", "OID = " + std::to_string(oid)), 0);
  EXPECT_EQ(count("excluido", "OID = " + std::to_string(other)), 1);
  EXPECT_EQ(item(*this, oid).nome, "Nome");
  EXPECT_TRUE(reports().empty());
}

TEST_P(Items, FObterNomeItem) {
  std::int32_t oid = base_->cadastrar_item(55, "Fulano de Tal", 100);
  EXPECT_EQ(base_->fObterNomeItem(oid), "Fulano de Tal");
  EXPECT_EQ(base_->LastSQL, "SELECT nome FROM item WHERE oid = " + std::to_string(oid));
  // An unknown oid gives the placeholder name with no report: finding no row is not an error here.
  EXPECT_EQ(base_->fObterNomeItem(999999), "(Indeterminado)");
  EXPECT_TRUE(reports().empty());

  // A row with a NULL name gives the same placeholder, but through the error path, with 13 in
  // LastError and a report. The result alone doesn't tell the two cases apart.
  exec("UPDATE item SET NOME = NULL WHERE OID = " + std::to_string(oid));
  EXPECT_EQ(base_->fObterNomeItem(oid), "(Indeterminado)");
  EXPECT_EQ(base_->LastError, "13 - Tipos incompatíveis");
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.fObterNomeItem"});
}

// A statement or table the database refuses is reported by the CConn, then again by the
// member, whose LastError describes the missing record set.
TEST_P(Items, ARefusedStatementIsReportedTwice) {
  // The empty database has no tables, so every statement below is refused by the database itself.
  use_empty_database();
  struct Case {
    const char* what;
    std::function<bool()> call;
    std::vector<std::string> labels;
  };
  // The explicit oid 8 keeps the writers from allocating, which would fail earlier and with
  // another report. Writers that add a row open the table, while the others run a SELECT, hence
  // OpenTable or RunSQL in the labels.
  const Case cases[] = {
      {"cadastrar_item",
       [&] { return base_->cadastrar_item(1, "x", 100, 8) == -1; },
       {"Tessela.CConn.OpenTable", "Tessela.CBase.cadastrar_item"}},
      {"alterar_item",
       [&] { return base_->alterar_item(8, 1) == -1; },
       {"Tessela.CConn.RunSQL", "Tessela.CBase.alterar_item"}},
      {"excluir_item",
       [&] { return !base_->excluir_item("x", "", 1, kNow, 1, 1, 8); },
       {"Tessela.CConn.OpenTable", "Tessela.CBase.excluir_item"}},
      {"fObterNomeItem",
       [&] { return base_->fObterNomeItem(8) == "(Indeterminado)"; },
       {"Tessela.CConn.RunSQL", "Tessela.CBase.fObterNomeItem"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(reports(), c.labels);
    EXPECT_EQ(base_->LastError, "91 - Objeto não definido");
    // The database's own reason remains in the connection's LastError, because base_ only knows
    // that it received no record set.
    EXPECT_EQ(conn_->LastError.rfind(std::to_string(dberr::kUnknownObject) + " - ", 0), 0u)
        << conn_->LastError;
  }
}

// Every writer that asks for an oid stops before writing when none comes, with 1001 and the
// text Gerar_Oid left in LastError, and reports after Gerar_Oid has.
TEST_P(Items, EveryWriterStopsWhenNoOidComes) {
  // The aditivo operations get an existing dadoadicional row, so that the missing oid is the only
  // thing left to stop them.
  exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (5001, 1013)");
  remove_oid_allocation();
  struct Case {
    const char* label;
    std::function<bool()> failed;
    const char* table;
  };
  // The labels are the names as reported, and their capitals differ from those of the C++ methods,
  // as in Alterar_Aditivo for alterar_aditivo.
  const Case cases[] = {
      {"Tessela.CBase.cadastrar_item", [&] { return base_->cadastrar_item(1, "x", 100) == -1; },
       "item"},
      {"Tessela.CBase.cadastrar_categoria", [&] { return base_->cadastrar_categoria(1000) == -1; },
       "categoria"},
      {"Tessela.CBase.cadastrar_aditivo",
       [&] { return !base_->cadastrar_aditivo(500, 5001, Variant("x")); }, "aditivo"},
      {"Tessela.CBase.Alterar_Aditivo",
       [&] { return !base_->alterar_aditivo(500, 5001, Variant("x")); }, "aditivo"},
      {"Tessela.CBase.cadastrar_agrupamento",
       [&] { return !base_->cadastrar_agrupamento(1, 2, 3); }, "agrupamento"},
      {"Tessela.CBase.Cadastrar_Classificacao",
       [&] { return !base_->cadastrar_classificacao(1, 1000); }, "classificacao"},
      {"Tessela.CBase.fObterNovoNumOrd", [&] { return base_->fObterNovoNumOrd("NF") == -1; },
       "chaveunica"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const long rows = count(c.table);
    // Fails once on its own to obtain the exact error text, which the writer must then repeat
    // behind "1001 - ".
    EXPECT_EQ(base_->Gerar_Oid(), -1);
    std::string oid_error = base_->LastError;
    // Drops the report of the call just made, so the comparison below sees only those of the
    // writer.
    reports();
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(base_->LastError, "1001 - " + oid_error);
    EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.Gerar_Oid", c.label}));
    EXPECT_EQ(count(c.table), rows);
  }
}

// The item table is looked at as it is when a record is written: a column renamed between
// two records, by another connection or by this one, is missed by the next, which writes
// nothing; renamed back, records are written again.
TEST_P(Items, CadastrarItemSeesTheItemTableAsItIsNow) {
  // One record is written before any rename, so that the connection has already worked with the
  // old columns when the table changes.
  ASSERT_NE(base_->cadastrar_item(1, "antes", 100), -1) << base_->LastError;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> alter;
    bool elsewhere;
  };
  // exec_native goes through another connection and conex->execute_native through the one base_
  // writes with. A remembered table layout could go stale in either case.
  const Case cases[] = {
      {"another connection", [&](const std::string& sql) { exec_native(sql); }, true},
      {"this connection", [&](const std::string& sql) { conn_->conex->execute_native(sql); },
       false},
  };
  // A server without schema versions learns of a change made elsewhere from the write it fails.
  const bool versioned = !on_postgresql(GetParam());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.alter("ALTER TABLE item RENAME COLUMN OBSERVACAO TO OBS");
    EXPECT_EQ(base_->cadastrar_item(1, "durante", 100), -1);
    // 3265 is the ADO number for a field that isn't in the record set. It is not required for a
    // change made elsewhere on PostgreSQL, where the failing write itself brings the error.
    if (versioned || !c.elsewhere) {
      EXPECT_EQ(base_->LastError.rfind("3265 - ", 0), 0u) << base_->LastError;
    }
    EXPECT_EQ(count("item", "NOME = 'durante'"), 0);
    c.alter("ALTER TABLE item RENAME COLUMN OBS TO OBSERVACAO");
    // Passes a remark so that the renamed column itself is written again, and not just the rest of
    // the row.
    std::int32_t oid =
        base_->cadastrar_item(1, "depois", 100, 7, 7, std::nullopt, std::nullopt, -1, "nota");
    ASSERT_NE(oid, -1) << base_->LastError;
    EXPECT_EQ(item(*this, oid).observacao, "nota");
  }
}

// The allocation procedure's body as it is when Gerar_Oid runs: replaced by another connection
// or by this one, removed, its whole table dropped.
TEST_P(Items, GerarOidRunsTheBodyAsItIsNow) {
  const bool postgresql = on_postgresql(GetParam());
  // Builds a procedure that returns a constant, so the result tells which body ran. PostgreSQL has
  // a real procedure to replace; on SQLite the body is a row of tessela_procedures.
  auto body = [&](int value) {
    return postgresql ? "CREATE OR REPLACE PROCEDURE atualoid(INOUT novooid integer DEFAULT NULL) "
                        "LANGUAGE plpgsql AS $$ BEGIN novooid := " +
                            std::to_string(value) + "; END; $$"
                      : "UPDATE tessela_procedures SET body = 'SELECT " + std::to_string(value) +
                            " AS novooid' WHERE name = 'atualoid'";
  };
  // Runs the original body first, so that a body remembered from this call would show up as a
  // wrong number after the replacement.
  ASSERT_GT(base_->Gerar_Oid(), 0) << base_->LastError;
  exec_native(body(424242));
  EXPECT_EQ(base_->Gerar_Oid(), 424242) << base_->LastError;
  conn_->conex->execute_native(body(434343));
  EXPECT_EQ(base_->Gerar_Oid(), 434343) << base_->LastError;
  remove_oid_allocation();
  EXPECT_EQ(base_->Gerar_Oid(), -1);
  // The rest edits the tessela_procedures table, which holds the procedure bodies only on SQLite.
  if (postgresql) return;
  conn_->conex->execute_native(
      "INSERT INTO tessela_procedures (name, body) VALUES ('atualoid', 'SELECT 5 AS novooid')");
  // Allocation works again as soon as the row is back, so the failure just before must not be
  // remembered either.
  EXPECT_EQ(base_->Gerar_Oid(), 5) << base_->LastError;
  exec_native("DROP TABLE tessela_procedures");
  EXPECT_EQ(base_->Gerar_Oid(), -1);
  // The error names the missing table, so dropping the table can be told from removing only the
  // procedure's row.
  EXPECT_NE(base_->LastError.find("tessela_procedures"), std::string::npos) << base_->LastError;
}

INSTANTIATE_TEST_SUITE_P(Providers, Items, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
