// The record-set members pages reach beyond reading forward: moving both ways, bookmarks,
// pages, deleting rows, field lists for writes, edit and row states, bulk reads, field
// descriptions, the connection's errors and what a set supports, on every provider, with the
// classic object model's results and error numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "component/dispatch.h"
#include "recordset/fixture.h"
#include "recordset/providers/provider.h"
#include "recordset/schema.h"
#include "support/provider_context.h"

namespace tessela::rs::testing {
namespace {

using tessela::testing::provider_name;
using tessela::testing::provider_ready;
using tessela::testing::ProviderContext;
using tessela::testing::providers;

constexpr const char* kSqliteSchema = R"(
CREATE TABLE item (OID INTEGER PRIMARY KEY, NOME VARCHAR(60), CODIGO SMALLINT, PRECO REAL,
                   CRIADOEM DATETIME, OBS TEXT, VALOR NUMERIC);
CREATE TABLE grupo (ID INTEGER PRIMARY KEY, NOME VARCHAR(20));
)";

constexpr const char* kPostgresqlSchema = R"(
CREATE TABLE item (oid integer PRIMARY KEY, nome varchar(60), codigo smallint,
                   preco double precision, criadoem timestamp(0), obs text, valor numeric);
CREATE TABLE grupo (id integer PRIMARY KEY, nome varchar(20));
)";

constexpr std::int32_t kBackward = -2147217884, kDeletedRow = -2147217885;

class Navigation : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!provider_ready(GetParam())) return;
    cs = GetParam().connection_string(dir.path());
    conn = open_connection(cs);
    for (const auto& s : split_script(conn->provider().engine() == "postgresql" ? kPostgresqlSchema
                                                                                : kSqliteSchema))
      conn->execute_native(s);
  }

  // Items 1..n named "n1".."nN", every column filled, even ones with a NULL OBS.
  void fill(int n) {
    conn->BeginTrans();
    for (int i = 1; i <= n; ++i) {
      conn->Execute(
          "INSERT INTO item (OID, NOME, CODIGO, PRECO, CRIADOEM, OBS, VALOR) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          std::vector<Variant>{Variant(i), Variant("n" + std::to_string(i)),
                               Variant(std::int16_t(i % 7)), Variant(i + 0.25),
                               Variant(Date{2024, 2, 1 + i % 28, 10, 30, 0}),
                               i % 2 ? Variant("obs") : Variant::null(), Variant(i * 1.5)});
    }
    conn->CommitTrans();
  }

  Ref<Recordset> items(int cursor, int lock = adLockReadOnly) {
    return open_set(conn, "SELECT OID, NOME FROM item ORDER BY OID", adCmdText, cursor, lock);
  }

  int count(const std::string& where = "") {
    auto rs = open_set(conn, "SELECT COUNT(*) FROM item" + where);
    return rs->Value(0).to_long();
  }

  test::TempDir dir;
  std::string cs;
  Ref<Connection> conn;
};

// Where a set stands: the current OID, or BOF / EOF.
constexpr int kBof = -1, kEof = -2;
int where(Recordset& rs) {
  if (rs.IsBOF()) return kBof;
  if (rs.IsEOF()) return kEof;
  return rs.Value(0).to_long();
}

// A value read is kept for its row: the reference a read gives back holds the row's value while
// the row stays current, through reads of the other fields and of itself; a move gives the next
// row's values, and moving back gives the first row's again. An assigned field reads its
// assignment, and the stored value once the change is cancelled.
TEST_P(Navigation, ValuesReadStayWithTheirRowUntilItMoves) {
  if (!provider_ready(GetParam())) GTEST_SKIP();
  fill(2);
  auto rs = open_set(conn, "SELECT OID, NOME, CODIGO, PRECO, CRIADOEM, OBS FROM item ORDER BY OID",
                     adCmdText, adOpenStatic, adLockOptimistic);
  const Variant first[] = {Variant(1),
                           Variant("n1"),
                           Variant(std::int16_t{1}),
                           Variant(1.25),
                           Variant(Date{2024, 2, 2, 10, 30, 0}),
                           Variant("obs")};
  const Variant second[] = {Variant(2),
                            Variant("n2"),
                            Variant(std::int16_t{2}),
                            Variant(2.25),
                            Variant(Date{2024, 2, 3, 10, 30, 0}),
                            Variant::null()};
  std::vector<const Variant*> kept;
  for (int i = 0; i < 6; ++i) kept.push_back(&rs->Value(i));
  for (int i = 5; i >= 0; --i) {
    EXPECT_EQ(&rs->Value(i), kept[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(*kept[static_cast<std::size_t>(i)], first[i]) << i;
  }
  EXPECT_EQ(&rs->Value("criadoem"), kept[4]);
  rs->MoveNext();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rs->Value(i), second[i]) << i;
  rs->MovePrevious();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rs->Value(i), first[i]) << i;

  rs->SetValue("NOME", Variant("outro"));
  EXPECT_EQ(rs->Value("NOME"), Variant("outro"));
  EXPECT_EQ(rs->Value("OID"), Variant(1));
  rs->CancelUpdate();
  EXPECT_EQ(rs->Value("NOME"), Variant("n1"));
  rs->Close();
}

// The same with rows whose long texts are made only when asked for, beside rows made whole.
TEST_P(Navigation, ValuesOfRowsWithLongTextsStayWithTheirRow) {
  if (!provider_ready(GetParam())) GTEST_SKIP();
  const std::string long_a(10000, 'a'), long_b(5000, 'b');
  const std::vector<Variant> obs{Variant(long_a), Variant("curto"), Variant(long_b),
                                 Variant::null()};
  for (int i = 0; i < 4; ++i)
    conn->Execute("INSERT INTO item (OID, NOME, OBS) VALUES (?, ?, ?)",
                  std::vector<Variant>{Variant(i + 1), Variant("n" + std::to_string(i + 1)),
                                       obs[static_cast<std::size_t>(i)]});
  auto rs = open_set(conn, "SELECT OID, OBS, NOME FROM item ORDER BY OID", adCmdText, adOpenStatic,
                     adLockOptimistic);
  // Each row read in a different order of its fields, then again after moving away and back.
  for (int pass = 0; pass < 2; ++pass) {
    rs->MoveFirst();
    for (int row = 0; row < 4; ++row, rs->MoveNext()) {
      SCOPED_TRACE(row);
      const std::string nome = "n" + std::to_string(row + 1);
      const Variant& o = rs->Value(pass ? 1 : 2);
      EXPECT_EQ(pass ? o : rs->Value(1), obs[static_cast<std::size_t>(row)]);
      EXPECT_EQ(rs->Value(2), Variant(nome));
      EXPECT_EQ(rs->Value(0), Variant(row + 1));
      EXPECT_EQ(&rs->Value(1), &rs->Value("OBS"));
      EXPECT_EQ(rs->Value("obs"), obs[static_cast<std::size_t>(row)]);
    }
  }
  rs->MoveFirst();
  rs->MoveNext();
  EXPECT_EQ(rs->Value(1), Variant("curto"));
  rs->MovePrevious();
  EXPECT_EQ(rs->Value(2), Variant("n1"));
  EXPECT_EQ(rs->Value(1), Variant(long_a));
  rs->SetValue("OBS", Variant("trocado"));
  EXPECT_EQ(rs->Value("OBS"), Variant("trocado"));
  rs->CancelUpdate();
  EXPECT_EQ(rs->Value("OBS"), Variant(long_a));
  rs->MoveNext();
  EXPECT_EQ(rs->Value(1), Variant("curto"));
  rs->Close();
}

TEST_P(Navigation, ScrollableCursorsMoveBothWaysAndStopAtTheEnds) {
  fill(5);
  struct Step {
    const char* what;
    std::function<void(Recordset&)> move;
    int at;       // where the set stands after the move
    int failure;  // the move's failure number, 0 for none
  };
  const Step steps[] = {
      {"MoveLast", [](Recordset& r) { r.MoveLast(); }, 5, 0},
      {"MovePrevious", [](Recordset& r) { r.MovePrevious(); }, 4, 0},
      {"Move -2", [](Recordset& r) { r.Move(-2); }, 2, 0},
      {"Move 0", [](Recordset& r) { r.Move(0); }, 2, 0},
      {"Move 10", [](Recordset& r) { r.Move(10); }, kEof, 0},
      {"MoveNext at EOF", [](Recordset& r) { r.MoveNext(); }, kEof, 3021},
      {"Move 1 at EOF", [](Recordset& r) { r.Move(1); }, kEof, 3021},
      {"MovePrevious from EOF", [](Recordset& r) { r.MovePrevious(); }, 5, 0},
      {"Move -9", [](Recordset& r) { r.Move(-9); }, kBof, 0},
      {"MovePrevious at BOF", [](Recordset& r) { r.MovePrevious(); }, kBof, 3021},
      {"Move -1 at BOF", [](Recordset& r) { r.Move(-1); }, kBof, 3021},
      {"MoveNext from BOF", [](Recordset& r) { r.MoveNext(); }, 1, 0},
      {"Move 1 from first", [](Recordset& r) { r.Move(1, Variant(adBookmarkFirst)); }, 2, 0},
      {"Move -1 from last", [](Recordset& r) { r.Move(-1, Variant(adBookmarkLast)); }, 4, 0},
      {"Move 0 unknown start", [](Recordset& r) { r.Move(0, Variant(7)); }, 4, 3001},
      {"AbsolutePosition 3", [](Recordset& r) { r.SetAbsolutePosition(3); }, 3, 0},
      {"AbsolutePosition 6", [](Recordset& r) { r.SetAbsolutePosition(6); }, 3, 3001},
      {"AbsolutePosition 0", [](Recordset& r) { r.SetAbsolutePosition(0); }, 3, 3001},
      {"MoveFirst", [](Recordset& r) { r.MoveFirst(); }, 1, 0},
  };
  for (int cursor : {adOpenKeyset, adOpenDynamic, adOpenStatic}) {
    auto rs = items(cursor);
    EXPECT_EQ(rs->RecordCount(), 5) << cursor;
    for (const auto& s : steps) {
      EXPECT_EQ(failure_number([&] { s.move(*rs); }), s.failure) << cursor << " " << s.what;
      EXPECT_EQ(where(*rs), s.at) << cursor << " " << s.what;
    }
    // Positions and bookmarks.
    rs->Move(3);
    EXPECT_EQ(rs->AbsolutePosition(), 4);
    Variant mark = rs->Bookmark();
    rs->MoveFirst();
    rs->Move(1, mark);
    EXPECT_EQ(where(*rs), 5) << cursor;
    rs->SetBookmark(mark);
    EXPECT_EQ(where(*rs), 4) << cursor;
    EXPECT_EQ(failure_number([&] { rs->SetBookmark(Variant(99.0)); }), 3001);
    EXPECT_EQ(failure_number([&] { rs->SetBookmark(Variant("x")); }), 3001);
    EXPECT_EQ(where(*rs), 4) << cursor;
    rs->MoveLast();
    rs->MoveNext();
    EXPECT_EQ(rs->AbsolutePosition(), adPosEOF);
    EXPECT_EQ(failure_number([&] { rs->Bookmark(); }), 3021);
    rs->MoveFirst();
    rs->MovePrevious();
    EXPECT_EQ(rs->AbsolutePosition(), adPosBOF);
  }
}

// A table opened lazily that appended a row before reading any: positions and bookmarks
// count the table's rows, the new one among them.
TEST_P(Navigation, PositionsOfATableSetCountItsRowsAfterAnAppend) {
  fill(3);
  auto rs = open_table(conn, "item");
  rs->AddNew(Variant(Variant::Array{Variant("OID"), Variant("NOME")}),
             Variant(Variant::Array{Variant(10), Variant("novo")}));
  EXPECT_EQ(rs->AbsolutePosition(), 4);
  Variant mark = rs->Bookmark();
  rs->MoveFirst();
  EXPECT_EQ(where(*rs), 1);
  rs->SetBookmark(mark);
  EXPECT_EQ(where(*rs), 10);
  EXPECT_EQ(rs->RecordCount(), 4);
}

TEST_P(Navigation, ForwardOnlyRefusesGoingBackButMoveFirstRunsTheStatementAgain) {
  fill(3);
  auto rs = items(adOpenForwardOnly);
  EXPECT_EQ(rs->RecordCount(), -1);
  EXPECT_EQ(rs->AbsolutePosition(), adPosUnknown);
  EXPECT_EQ(rs->AbsolutePage(), adPosUnknown);
  EXPECT_EQ(rs->PageCount(), -1);
  rs->MoveNext();
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"MovePrevious", [&] { rs->MovePrevious(); }},
      {"MoveLast", [&] { rs->MoveLast(); }},
      {"Move -1", [&] { rs->Move(-1); }},
      {"Move from first", [&] { rs->Move(0, Variant(adBookmarkFirst)); }},
  };
  for (const auto& [what, move] : refused) {
    EXPECT_EQ(failure_number(move), kBackward) << what;
    EXPECT_EQ(where(*rs), 2) << what;
  }
  for (auto f : std::vector<std::function<void()>>{
           [&] { rs->Bookmark(); }, [&] { rs->SetBookmark(Variant(1.0)); },
           [&] { rs->SetAbsolutePosition(1); }, [&] { rs->SetAbsolutePage(1); }})
    EXPECT_EQ(failure_number(f), 3251);
  rs->Move(1);
  EXPECT_EQ(where(*rs), 3);
  // Going back to the start reads what the table holds now.
  conn->Execute("INSERT INTO item (OID, NOME) VALUES (0, 'zero')");
  rs->MoveFirst();
  std::vector<int> seen;
  for (; !rs->IsEOF(); rs->MoveNext()) seen.push_back(rs->Value(0).to_long());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  // A client-side set is always static.
  auto client = make<Recordset>();
  client->CursorLocation = adUseClient;
  auto cmd = make<Command>();
  cmd->ActiveConnection = conn;
  cmd->SetCommandText("SELECT OID FROM item");
  client->Open(cmd, adOpenForwardOnly);
  EXPECT_EQ(client->CursorType, adOpenStatic);
  EXPECT_EQ(client->RecordCount(), 4);
}

TEST_P(Navigation, AnEmptySetIsAtBothEndsAndRefusesEveryMove) {
  for (int cursor : {adOpenForwardOnly, adOpenStatic}) {
    auto rs = items(cursor);
    EXPECT_TRUE(rs->IsBOF());
    EXPECT_TRUE(rs->IsEOF());
    for (auto f : std::vector<std::function<void()>>{
             [&] { rs->MoveFirst(); }, [&] { rs->MoveNext(); }, [&] { rs->Move(1); },
             [&] { rs->GetRows(); }, [&] { rs->GetString(); }})
      EXPECT_EQ(failure_number(f), 3021) << cursor;
    if (cursor != adOpenForwardOnly) {
      EXPECT_EQ(failure_number([&] { rs->MoveLast(); }), 3021);
      EXPECT_EQ(rs->RecordCount(), 0);
      EXPECT_EQ(rs->PageCount(), 0);
    }
  }
}

TEST_P(Navigation, PagesAreMovesToTheirFirstRow) {
  fill(23);
  auto rs = items(adOpenStatic);
  rs->PageSize = 10;
  EXPECT_EQ(rs->PageCount(), 3);
  EXPECT_EQ(rs->AbsolutePage(), 1);
  struct Case {
    int page;
    int failure;
    int at;  // the current OID after setting AbsolutePage
  };
  for (auto c : {Case{3, 0, 21}, Case{2, 0, 11}, Case{4, 3001, 11}, Case{0, 3001, 11},
                 Case{-1, 3001, 11}, Case{1, 0, 1}}) {
    EXPECT_EQ(failure_number([&] { rs->SetAbsolutePage(c.page); }), c.failure) << c.page;
    EXPECT_EQ(where(*rs), c.at) << c.page;
  }
  rs->Move(14);
  EXPECT_EQ(rs->AbsolutePage(), 2);
  EXPECT_EQ(rs->AbsolutePosition(), 15);
  rs->MoveLast();
  EXPECT_EQ(rs->AbsolutePage(), 3);
  rs->MoveNext();
  EXPECT_EQ(rs->AbsolutePage(), adPosEOF);
  rs->PageSize = 5;
  EXPECT_EQ(rs->PageCount(), 5);
  rs->PageSize = 0;
  EXPECT_EQ(failure_number([&] { rs->PageCount(); }), 3001);
  EXPECT_EQ(failure_number([&] { put(*rs, "PageSize", Variant(0)); }), 3001);
  EXPECT_EQ(failure_number([&] { put(*rs, "PageSize", Variant(7)); }), 0);
  EXPECT_EQ(rs->PageCount(), 4);
}

TEST_P(Navigation, DeleteRemovesTheRowAndTheSetStepsOverIt) {
  fill(5);
  for (auto [text, type] : {std::pair{"item", adCmdTable},
                            {"SELECT OID, NOME, CODIGO, PRECO, CRIADOEM, OBS, VALOR FROM item "
                             "ORDER BY OID",
                             adCmdText}}) {
    auto rs = open_set(conn, text, type, adOpenKeyset, adLockOptimistic);
    const int before = count();
    while (rs->Value(0).to_long() != 2) rs->MoveNext();
    rs->Delete();
    EXPECT_EQ(count(" WHERE OID = 2"), 0) << text;
    EXPECT_EQ(count(), before - 1) << text;
    // The deleted row stays current until the set moves.
    EXPECT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->Status(), adRecDeleted);
    EXPECT_EQ(rs->EditMode(), adEditDelete);
    EXPECT_EQ(rs->AbsolutePosition(), adPosUnknown);
    EXPECT_EQ(failure_number([&] { rs->Value(0); }), kDeletedRow);
    EXPECT_EQ(failure_number([&] { rs->SetValue(1, Variant("x")); }), kDeletedRow);
    EXPECT_EQ(failure_number([&] { rs->Delete(); }), kDeletedRow);
    EXPECT_EQ(rs->RecordCount(), before - 1) << text;
    rs->MoveNext();
    EXPECT_EQ(where(*rs), 3) << text;
    EXPECT_EQ(rs->AbsolutePosition(), 2) << text;
    rs->MovePrevious();
    EXPECT_EQ(where(*rs), 1) << text;
    rs->Move(1);
    EXPECT_EQ(where(*rs), 3) << text;
    std::vector<int> seen;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) seen.push_back(rs->Value(0).to_long());
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(before - 1)) << text;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 0) << text;
    conn->Execute("INSERT INTO item (OID, NOME) VALUES (2, 'de volta')");
  }
}

TEST_P(Navigation, DeleteIsGuardedAsUpdateIs) {
  fill(3);
  struct Case {
    const char* meanwhile;  // run on another connection after the set read its rows
    int failure;
  };
  const Case cases[] = {
      {"UPDATE item SET NOME = 'outro' WHERE OID = 1", dberr::kRowChanged},
      {"UPDATE item SET OBS = 'agora' WHERE OID = 2", dberr::kRowChanged},  // was NULL
      {"UPDATE item SET VALOR = 99 WHERE OID = 3", dberr::kRowChanged},
      {"UPDATE item SET NOME = NOME WHERE OID = 1", 0},  // the same values: still the row read
  };
  auto other = open_connection(cs);
  int oid = 0;
  for (const auto& c : cases) {
    ++oid;
    if (oid > 3) oid = 1;
    auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = " + std::to_string(oid));
    other->Execute(c.meanwhile);
    Failure f = failure_of([&] { rs->Delete(); });
    EXPECT_EQ(f.number(), c.failure) << c.meanwhile << ": " << f.description();
    EXPECT_EQ(count(" WHERE OID = " + std::to_string(oid)), c.failure ? 1 : 0) << c.meanwhile;
    if (c.failure) {
      EXPECT_EQ(rs->Status(), adRecUnmodified) << c.meanwhile;
    }
  }
  // A row deleted meanwhile.
  auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = 2");
  other->Execute("DELETE FROM item WHERE OID = 2");
  EXPECT_EQ(failure_number([&] { rs->Delete(); }), dberr::kRowChanged);
  // What no set may delete.
  auto read_only = items(adOpenStatic);
  EXPECT_EQ(failure_number([&] { read_only->Delete(); }), 3251);
  conn->Execute("INSERT INTO grupo (ID, NOME) VALUES (1, 'g')");
  auto joined = open_for_update(conn, "SELECT i.OID, g.ID FROM item i, grupo g");
  EXPECT_EQ(failure_number([&] { joined->Delete(); }), 3251);
  auto writable = items(adOpenKeyset, adLockOptimistic);
  EXPECT_EQ(failure_number([&] { writable->Delete(2); }), 3251);
  writable->MoveLast();
  writable->MoveNext();
  EXPECT_EQ(failure_number([&] { writable->Delete(); }), 3021);
  // A new row not yet written is dropped, not deleted.
  writable->AddNew();
  writable->SetValue("OID", Variant(50));
  writable->Delete();
  EXPECT_EQ(writable->EditMode(), adEditNone);
  EXPECT_EQ(count(" WHERE OID = 50"), 0);
}

TEST_P(Navigation, UpdateAndAddNewTakeFieldListsAllOrNothing) {
  fill(2);
  auto rs = open_table(conn, "item");
  EXPECT_EQ(rs->Status(), adRecUnmodified);
  EXPECT_EQ(rs->EditMode(), adEditNone);
  rs->SetValue("NOME", Variant("mudou"));
  EXPECT_EQ(rs->EditMode(), adEditInProgress);
  EXPECT_EQ(rs->Status(), adRecModified);
  rs->CancelUpdate();
  EXPECT_EQ(rs->EditMode(), adEditNone);
  EXPECT_EQ(rs->Value("NOME"), Variant("n1"));

  using A = Variant::Array;
  rs->Update(Variant(A{Variant("NOME"), Variant(2)}), Variant(A{Variant("lista"), Variant(6)}));
  EXPECT_EQ(rs->Status(), adRecOK);
  EXPECT_EQ(count(" WHERE OID = 1 AND NOME = 'lista' AND CODIGO = 6"), 1);
  rs->Update(Variant("NOME"), Variant("um só"));
  EXPECT_EQ(count(" WHERE OID = 1 AND NOME = 'um só'"), 1);

  struct Bad {
    Variant fields, values;
    int failure;
  };
  const Bad bad[] = {
      {Variant(A{Variant("NOME"), Variant("CODIGO")}), Variant(A{Variant("x")}), 3001},
      {Variant(A{Variant("NOME"), Variant("NADA")}), Variant(A{Variant("x"), Variant(1)}), 3265},
      {Variant(A{Variant("NOME"), Variant("CODIGO")}), Variant(A{Variant("x"), Variant("y")}), 13},
      {Variant(A{Variant("NOME"), Variant(99)}), Variant(A{Variant("x"), Variant(1)}), 3265},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(failure_number([&] { rs->Update(b.fields, b.values); }), b.failure);
    EXPECT_EQ(rs->EditMode(), adEditNone) << b.failure;  // nothing left pending
    EXPECT_EQ(failure_number([&] { rs->AddNew(b.fields, b.values); }), b.failure);
    EXPECT_EQ(rs->EditMode(), adEditNone) << b.failure;
  }
  EXPECT_EQ(count(), 2);

  rs->AddNew(Variant(A{Variant("OID"), Variant("NOME")}), Variant(A{Variant(10), Variant("novo")}));
  EXPECT_EQ(rs->EditMode(), adEditNone);
  EXPECT_EQ(rs->Status(), adRecNew);
  EXPECT_EQ(rs->Value("NOME"), Variant("novo"));
  EXPECT_EQ(count(" WHERE OID = 10 AND NOME = 'novo'"), 1);
  rs->AddNew();
  EXPECT_EQ(rs->EditMode(), adEditAdd);
  EXPECT_EQ(rs->Status(), adRecNew);
  rs->CancelUpdate();
  EXPECT_EQ(count(), 3);
}

TEST_P(Navigation, GetRowsAndGetStringReadInBulkAndLeaveTheSetAfterThem) {
  fill(4);
  auto rs = open_set(conn, "SELECT OID, NOME, OBS FROM item ORDER BY OID");
  using A = Variant::Array;
  auto column = [](const Variant& rows, std::size_t f) { return rows.array().at(f).array(); };

  Variant two = rs->GetRows(2, Variant(), Variant(A{Variant("NOME"), Variant(0)}));
  ASSERT_EQ(two.array().size(), 2u);
  EXPECT_EQ(column(two, 0), (A{Variant("n1"), Variant("n2")}));
  EXPECT_EQ(column(two, 1), (A{Variant(1), Variant(2)}));
  EXPECT_EQ(where(*rs), 3);
  Variant rest = rs->GetRows();
  ASSERT_EQ(rest.array().size(), 3u);
  EXPECT_EQ(column(rest, 0), (A{Variant(3), Variant(4)}));
  EXPECT_EQ(column(rest, 2), (A{Variant("obs"), Variant::null()}));
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(failure_number([&] { rs->GetRows(); }), 3021);
  Variant last = rs->GetRows(adGetRowsRest, Variant(adBookmarkLast), Variant("OID"));
  EXPECT_EQ(column(last, 0), (A{Variant(4)}));
  rs->MoveFirst();
  EXPECT_EQ(failure_number([&] { rs->GetRows(1, Variant(), Variant("NADA")); }), 3265);
  EXPECT_EQ(failure_number([&] { rs->GetRows(-2); }), 3001);
  EXPECT_EQ(where(*rs), 1);

  EXPECT_EQ(rs->GetString(adClipString, 2, ";", "|", "(nulo)"), "1;n1;obs|2;n2;(nulo)|");
  EXPECT_EQ(where(*rs), 3);
  EXPECT_EQ(rs->GetString(), "3\tn3\tobs\r4\tn4\t\r");
  EXPECT_TRUE(rs->IsEOF());
  rs->MoveFirst();
  EXPECT_EQ(failure_number([&] { rs->GetString(3); }), 3001);
  // Late-bound, with the classic argument names.
  CallArgs args{Variant(adClipString), Variant(1), Variant(","), Variant("\n"), Variant("-")};
  EXPECT_EQ(invoke(*rs, "GetString", MemberKind::Method, args), Variant("1,n1,obs\n"));
  CallArgs rows_args{Variant(1), Variant(adBookmarkFirst)};
  Variant first = invoke(*rs, "GetRows", MemberKind::Method, rows_args);
  EXPECT_EQ(column(first, 1), (A{Variant("n1")}));
}

TEST_P(Navigation, FieldsDescribeTheirColumns) {
  fill(1);
  conn->Execute("UPDATE item SET NOME = 'ação' WHERE OID = 1");
  auto rs = open_table(conn, "item");
  struct Case {
    const char* field;
    int type;
    long defined, actual;
    int precision, scale;
    long attributes;
  };
  constexpr long kNullable = adFldMayBeNull | adFldIsNullable;
  const Case cases[] = {
      {"OID", adInteger, 4, 4, 10, 0, adFldUpdatable | adFldFixed | adFldKeyColumn},
      {"NOME", adVarChar, 60, 6, 255, 255, adFldUpdatable | kNullable},
      {"CODIGO", adSmallInt, 2, 2, 5, 0, adFldUpdatable | adFldFixed | kNullable},
      {"PRECO", adDouble, 8, 8, 15, 255, adFldUpdatable | adFldFixed | kNullable},
      {"CRIADOEM", adDBTimeStamp, 16, 16, 19, 0, adFldUpdatable | adFldFixed | kNullable},
      {"OBS", adLongVarChar, 2147483647, 3, 255, 255, adFldUpdatable | adFldLong | kNullable},
  };
  for (const auto& c : cases) {
    auto f = rs->Fields(c.field);
    // psqlODBC's description of a result column carries no declared width for the layer yet:
    // a varchar reads as a text without one.
    if (GetParam().name == "PostgreSQL" && c.type == adVarChar) continue;
    EXPECT_EQ(f->Type(), c.type) << c.field;
    EXPECT_EQ(f->DefinedSize(), c.defined) << c.field;
    EXPECT_EQ(f->ActualSize(), c.actual) << c.field;
    EXPECT_EQ(f->Precision(), c.precision) << c.field;
    EXPECT_EQ(f->NumericScale(), c.scale) << c.field;
    EXPECT_EQ(f->Attributes(), c.attributes) << c.field;
    EXPECT_EQ(get(*f, "Type"), Variant(c.type)) << c.field;
    EXPECT_EQ(get(*f, "DefinedSize"), Variant(static_cast<int>(c.defined))) << c.field;
  }
  // A read-only set writes no field; an expression's field is no column of a table.
  auto read = open_set(conn, "SELECT OID, NOME, OID + 1 AS SEGUINTE FROM item");
  EXPECT_EQ(read->Fields("NOME")->Attributes() & adFldUpdatable, 0);
  auto written = open_for_update(conn, "SELECT OID, NOME, OID + 1 AS SEGUINTE FROM item");
  EXPECT_NE(written->Fields("NOME")->Attributes() & adFldUpdatable, 0);
  EXPECT_EQ(written->Fields("SEGUINTE")->Attributes() & adFldUpdatable, 0);
  written->MoveNext();
  EXPECT_EQ(failure_number([&] { written->Fields("NOME")->ActualSize(); }), 3021);
  written->Close();
  EXPECT_EQ(failure_number([&] { written->Fields(0); }), 3704);
}

TEST_P(Navigation, SupportsAnswersForTheCursorAndTheLock) {
  fill(1);
  conn->Execute("INSERT INTO grupo (ID, NOME) VALUES (1, 'g')");
  struct Case {
    const char* what;
    Ref<Recordset> rs;
    long yes, no;
  };
  const Case cases[] = {
      {"forward-only read-only", items(adOpenForwardOnly), 0,
       adMovePrevious | adBookmark | adAddNew | adDelete | adUpdate},
      {"static read-only", items(adOpenStatic),
       adMovePrevious | adBookmark | adApproxPosition | adFind,
       adAddNew | adDelete | adUpdate | adResync},
      {"table", open_table(conn, "item"),
       adMovePrevious | adBookmark | adAddNew | adDelete | adUpdate | adFind | adResync,
       adUpdateBatch | adSeek | adIndex},
      {"batch",
       open_set(conn, "SELECT OID, NOME FROM item", adCmdText, adOpenStatic, adLockBatchOptimistic),
       adUpdateBatch | adResync | adFind, adSeek | adIndex},
      {"two tables",
       open_set(conn, "SELECT i.OID, g.ID FROM item i, grupo g", adCmdText, adOpenKeyset,
                adLockOptimistic),
       adMovePrevious, adAddNew | adDelete | adUpdate},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.rs->Supports(c.yes)) << c.what;
    for (long bit = 1; bit; bit <<= 1)
      if (c.no & bit) {
        EXPECT_FALSE(c.rs->Supports(bit | c.yes)) << c.what << " " << bit;
      }
  }
}

TEST_P(Navigation, ErrorsHoldTheLastFailureOfTheConnectionAndItsSets) {
  fill(1);
  Ref<ErrorCollection> errors = conn->Errors();
  EXPECT_EQ(errors->Count(), 0);

  EXPECT_NE(failure_number([&] { conn->Execute("INSERT INTO item (OID) VALUES (1)"); }), 0);
  ASSERT_EQ(errors->Count(), 1);
  Ref<Error> e = errors->Item(0);
  EXPECT_EQ(e->Number, dberr::kIntegrity);
  EXPECT_FALSE(e->Description.empty());
  EXPECT_EQ(e->Source, "Tessela.Connection");
  EXPECT_EQ(e->SQLState.size(), 5u) << e->SQLState;
  if (tessela::testing::on_postgresql(GetParam())) {
    EXPECT_EQ(e->SQLState, "23505");
  }
  if (GetParam().name == "SQLite") {
    EXPECT_EQ(e->SQLState, "23000");
    EXPECT_EQ(e->NativeError, 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
  }

  // A refusal of the layer replaces it, without a database's diagnosis.
  auto rs = items(adOpenStatic);
  rs->MoveLast();
  rs->MoveNext();
  EXPECT_EQ(failure_number([&] { rs->MoveNext(); }), 3021);
  ASSERT_EQ(errors->Count(), 1);
  e = errors->Item(0);
  EXPECT_EQ(e->Number, 3021);
  EXPECT_EQ(e->Source, "Tessela.Recordset");
  EXPECT_EQ(e->SQLState, "");
  EXPECT_EQ(e->NativeError, 0);

  // A success leaves the collection as it was; every member's failure fills it.
  conn->Execute("UPDATE item SET NOME = 'x'");
  EXPECT_EQ(errors->Count(), 1);
  const std::pair<const char*, std::function<void()>> failing[] = {
      {"syntax", [&] { open_set(conn, "SELEC 1"); }},
      {"field", [&] { rs->Fields("NADA"); }},
      {"value", [&] { rs->Value(0); }},
      {"command",
       [&] {
         auto cmd = make<Command>();
         cmd->ActiveConnection = conn;
         cmd->SetCommandText("DELETE FROM nada");
         cmd->Execute();
       }},
      {"commit", [&] { conn->CommitTrans(); }},
      {"read-only",
       [&] {
         rs->MoveFirst();
         rs->SetValue(1, Variant("y"));
       }},
  };
  for (const auto& [what, f] : failing) {
    errors->Clear();
    int n = failure_number(f);
    EXPECT_NE(n, 0) << what;
    ASSERT_EQ(errors->Count(), 1) << what;
    EXPECT_EQ(errors->Item(0)->Number, n) << what;
  }
  EXPECT_EQ(failure_number([&] { errors->Item(1); }), 3265);

  // Late-bound: the collection, its items and RecordsAffected given back.
  CallArgs args{Variant("UPDATE item SET NOME = ?"), Variant("z"), std::nullopt, Variant(-1)};
  EXPECT_EQ(invoke(*conn, "Execute", MemberKind::Method, args), Variant(1));
  EXPECT_EQ(*args[3], Variant(1));
  Variant list = get(*conn, "Errors");
  EXPECT_EQ(get(*list.to_object(), "Count"), Variant(1));
  Variant item = call(*list.to_object(), "Item", {Variant(0)});
  EXPECT_EQ(get(*item.to_object(), "Number"), Variant(errors->Item(0)->Number));
  EXPECT_EQ(get(*item.to_object(), "Source"), Variant(errors->Item(0)->Source));
  call(*list.to_object(), "Clear");
  EXPECT_EQ(errors->Count(), 0);
}

TEST_P(Navigation, NextRecordsetGivesEachStatementsRowsInTurn) {
  fill(3);
  const std::string text =
      "SELECT OID, NOME FROM item WHERE OID <= ? ORDER BY OID; "
      "UPDATE item SET NOME = 'x' WHERE OID = 3; "
      "SELECT COUNT(*) AS N FROM item; SELECT NOME, ? AS ETIQUETA FROM item WHERE OID = 3";
  const std::vector<Variant> bind{Variant(2), Variant("e")};
  auto rs = open_set(conn, text, adCmdText, adOpenStatic, adLockReadOnly, bind);
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(rs->Value("NOME"), Variant("n1"));
  Ref<Recordset> counted = rs->NextRecordset();
  EXPECT_EQ(rs->State(), adStateClosed);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->CursorType, adOpenStatic);
  EXPECT_EQ(counted->Value("N").to_long(), 3);
  Variant last = call(*counted, "NextRecordset");
  ASSERT_EQ(last.type(), VarType::Object);
  auto& third = *ref_cast<Recordset>(last.to_object());
  EXPECT_EQ(third.Value("NOME"), Variant("x"));  // the update between ran in its turn
  EXPECT_EQ(third.Value("ETIQUETA"), Variant("e"));
  EXPECT_FALSE(third.NextRecordset());
  EXPECT_EQ(third.State(), adStateClosed);
  EXPECT_EQ(failure_number([&] { third.NextRecordset(); }), 3704);

  // One statement: nothing after it. A set that writes reads its first statement alone, and a
  // pending row keeps it open.
  auto one = items(adOpenStatic);
  EXPECT_FALSE(one->NextRecordset());
  auto writes = open_for_update(conn, "SELECT OID, NOME FROM item ORDER BY OID; SELECT 1 AS UM");
  writes->SetValue("NOME", Variant("pendente"));
  EXPECT_EQ(failure_number([&] { writes->NextRecordset(); }), 3219);
  EXPECT_EQ(writes->State(), adStateOpen);
  writes->Update();
  EXPECT_FALSE(writes->NextRecordset());
  EXPECT_EQ(count(" WHERE NOME = 'pendente'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Providers, Navigation, ::testing::ValuesIn(providers()), provider_name);

TEST(ConnectionErrors, AFailedOpenIsKept) {
  auto c = make<Connection>();
  EXPECT_NE(failure_number([&] { c->Open("Driver={Nenhum driver assim};Server=x"); }), 0);
  ASSERT_EQ(c->Errors()->Count(), 1);
  EXPECT_EQ(c->Errors()->Item(0)->Source, "Tessela.Connection");
  EXPECT_NE(c->Errors()->Item(0)->Number, 0);
}

}  // namespace
}  // namespace tessela::rs::testing
