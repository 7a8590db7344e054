// Client-side sets on every provider: filters, sorts and searches over the rows a set holds,
// reading them again, and disconnected editing saved in one batch with each row's outcome,
// with the classic object model's results and error numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The same table in each engine's dialect, and SetUp picks one by engine name. PostgreSQL folds
// unquoted names to lower case, so the upper-case column names in the queries below work on both.
constexpr const char* kSqliteSchema = R"(
CREATE TABLE item (OID INTEGER PRIMARY KEY, NOME VARCHAR(60), CODIGO SMALLINT, PRECO REAL,
                   CRIADOEM DATETIME, OBS TEXT);
)";
constexpr const char* kPostgresqlSchema = R"(
CREATE TABLE item (oid integer PRIMARY KEY, nome varchar(60), codigo smallint,
                   preco double precision, criadoem timestamp(0), obs text);
)";

// Failure numbers the tests compare with: kBackward for a backward Find on a forward-only set,
// kGoneRow for a Resync that meets a deleted row, kDisconnected for work that needs an open
// connection.
constexpr std::int32_t kBackward = -2147217884, kGoneRow = -2147217885, kDisconnected = 3709;
// Negative, so that where() can return them in place of an OID; the items here have OIDs from 1
// up.
constexpr int kBof = -1, kEof = -2;
// The ORDER BY matters: the items are read as OIDs 1 to 6, so row n has OID n and bookmark n, and
// Move(4) from the first row lands on OID 5. Many expected values below count on this.
constexpr const char* kItems =
    "SELECT OID, NOME, CODIGO, PRECO, CRIADOEM, OBS FROM item ORDER BY OID";

class ClientSets : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!provider_ready(GetParam())) return;
    // Kept in a member because several tests open a second connection to the same database, to
    // change rows behind the back of a set that already holds them.
    cs = GetParam().connection_string(dir.path());
    conn = open_connection(cs);
    for (const auto& s : split_script(conn->provider().engine() == "postgresql" ? kPostgresqlSchema
                                                                                : kSqliteSchema))
      conn->execute_native(s);
    struct Row {
      int oid;
      const char* nome;
      int codigo;
      Variant preco;
      Date criadoem;
      Variant obs;
    };
    // The values are picked to tell cases apart: each CODIGO occurs twice, OIDs 2 and 5 tie on
    // PRECO, OID 4 has no price, OIDs 2 and 4 have no OBS, and the names mix upper case, lower
    // case and an accented letter. Changing a row changes the expected lists of most tests below.
    const Row rows[] = {
        {1, "Ana", 3, Variant(10.5), {2024, 1, 10}, Variant("x")},
        {2, "bruno", 1, Variant(20.0), {2024, 2, 15}, Variant::null()},
        {3, "Carla", 2, Variant(5.25), {2024, 3, 20}, Variant("y")},
        {4, "anabela", 3, Variant::null(), {2024, 1, 5}, Variant::null()},
        {5, "Daniel", 1, Variant(20.0), {2024, 5, 1}, Variant("x")},
        {6, "Édson", 2, Variant(7.0), {2024, 4, 12}, Variant("z")},
    };
    for (const auto& r : rows)
      conn->Execute(
          "INSERT INTO item (OID, NOME, CODIGO, PRECO, CRIADOEM, OBS) VALUES (?, ?, ?, ?, ?, ?)",
          std::vector<Variant>{Variant(r.oid), Variant(r.nome), Variant(std::int16_t(r.codigo)),
                               r.preco, Variant(r.criadoem), r.obs});
  }

  // A client-side set of the items, as pages open them for a grid.
  Ref<Recordset> client(int lock = adLockReadOnly, const std::string& text = kItems,
                        const Ref<Connection>& on = {}) {
    // An empty "on" means the fixture's own connection. Cursor location and lock type are set
    // before Open, because they decide what kind of set it opens.
    auto cmd = make<Command>();
    cmd->ActiveConnection = on ? on : conn;
    cmd->SetCommandText(text);
    auto rs = make<Recordset>();
    rs->CursorLocation = adUseClient;
    rs->LockType = lock;
    rs->Open(cmd);
    return rs;
  }

  // The OIDs of the rows the set shows, from the first; the set is left at EOF.
  static std::vector<int> oids(Recordset& rs) {
    std::vector<int> out;
    // An empty set has no first row to move to, so it returns before MoveFirst. Otherwise the walk
    // follows the filter and sort in force, which is why the tests use it to check both.
    if (rs.RecordCount() == 0) return out;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) out.push_back(rs.Value(0).to_long());
    return out;
  }

  // A value of one item as the database holds it now (Empty when there is no such item).
  Variant stored(int oid, const std::string& column) {
    // The column name is joined into the SQL because a parameter can only stand for a value. The
    // query runs anew on conn, so it shows what was really saved and not what a client set holds.
    // Empty means no such row, while a NULL column comes back as a null Variant.
    auto rs = open_set(conn, "SELECT " + column + " FROM item WHERE OID = ?", adCmdText,
                       adOpenStatic, adLockReadOnly, {Variant(oid)});
    return rs->IsEOF() ? Variant() : rs->Value(0);
  }

  // Each row the set shows, by bookmark, with its Status (deleted rows a filter shows included).
  static std::vector<std::pair<int, int>> statuses(Recordset& rs) {
    // Rows are named by bookmark and not by OID: in the CancelBatch test the added row has OID 8
    // but appears here as 7, the seventh row of the set.
    std::vector<std::pair<int, int>> out;
    if (rs.RecordCount() == 0) return out;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
      out.emplace_back(static_cast<int>(rs.Bookmark().to_double()), rs.Status());
    return out;
  }

  // Members are destroyed in reverse order, so conn lets go of the database before the directory
  // is removed. Keep dir declared first.
  test::TempDir dir;
  std::string cs;
  Ref<Connection> conn;
};

using Statuses = std::vector<std::pair<int, int>>;

// An empty set is at BOF and EOF at once, and BOF is tested first, so it gives kBof.
int where(Recordset& rs) {
  if (rs.IsBOF()) return kBof;
  if (rs.IsEOF()) return kEof;
  return rs.Value(0).to_long();
}

using Oids = std::vector<int>;

TEST_P(ClientSets, FilterShowsTheRowsThatMeetTheCriteria) {
  struct Case {
    const char* criteria;
    Oids shown;
  };
  // Prices by OID are 10.5, 20, 5.25, NULL, 20 and 7, so "PRECO > 10" leaves 1, 2 and 5. Unlike in
  // SQL, "= NULL" does select the null rows (2 and 4) and "<> Null" the others. Dates are read
  // both year first and day first: #15/02/2024# is 15 February, which row 2 meets exactly.
  const Case cases[] = {
      {"CODIGO = 3", {1, 4}},
      {"codigo <> 3", {2, 3, 5, 6}},
      {"PRECO > 10", {1, 2, 5}},  // NULL meets no comparison
      {"PRECO >= 20", {2, 5}},
      {"PRECO < 7", {3}},
      {"PRECO <= 7", {3, 6}},
      {"PRECO = 5.25", {3}},
      {"OID > -1 AND OID < 3", {1, 2}},
      {"NOME = 'ana'", {1}},  // texts compare with case ignored
      {"NOME LIKE 'ana*'", {1, 4}},
      {"NOME LIKE '%an%'", {1, 4, 5}},
      {"NOME LIKE '*A'", {1, 3, 4}},
      {"NOME LIKE 'é*'", {6}},  // letters past ASCII fold too
      {"nome like 'B%O'", {2}},
      {"OBS = NULL", {2, 4}},
      {"OBS <> Null", {1, 3, 5, 6}},
      {"CRIADOEM < #2024-02-01#", {1, 4}},
      {"CRIADOEM >= #15/02/2024#", {2, 3, 5, 6}},
      {"CODIGO = 1 OR CODIGO = 2", {2, 3, 5, 6}},
      {"CODIGO = 3 AND PRECO > 1", {1}},
      {"(CODIGO = 1 AND PRECO = 20) OR NOME LIKE 'c*'", {2, 3, 5}},
      {"CODIGO = 2 OR CODIGO = 1 AND PRECO < 20", {3, 6}},  // AND before OR
      {"[NOME] = 'Carla'", {3}},
      {"NOME = 'O''Brien'", {}},
      {"OBS = 'x' AND (CODIGO = 1 OR CODIGO = 3)", {1, 5}},
  };
  // One set serves all the cases, so each new filter must replace the one before and not narrow
  // it: the second case shows 2, 3, 5 and 6, none of which the first one let through.
  auto rs = client();
  for (const auto& c : cases) {
    rs->SetFilter(Variant(c.criteria));
    EXPECT_EQ(rs->Filter(), Variant(c.criteria));
    EXPECT_EQ(rs->RecordCount(), static_cast<int>(c.shown.size())) << c.criteria;
    if (c.shown.empty()) {
      EXPECT_TRUE(rs->IsEOF() && rs->IsBOF()) << c.criteria;
    } else {
      // Checked before oids() runs, since that leaves the set at EOF.
      EXPECT_EQ(where(*rs), c.shown.front()) << c.criteria << ": the first row shown is current";
    }
    EXPECT_EQ(oids(*rs), c.shown) << c.criteria;
  }
  // The last case left only rows 1 and 5 showing, so the first pass here must bring the hidden
  // rows back.
  for (const Variant& none :
       {Variant(adFilterNone), Variant(""), Variant(adFilterFetchedRecords)}) {
    rs->SetFilter(none);
    EXPECT_EQ(oids(*rs), (Oids{1, 2, 3, 4, 5, 6}));
  }
}

TEST_P(ClientSets, FilterRefusesWhatItCannotReadAndKeepsTheOneBefore) {
  struct Case {
    Variant filter;
    int failure;
  };
  // 3001 stands for criteria that cannot be read and for numbers that are no filter; 3265 for
  // criteria that read well but name a field the set does not have.
  const Case cases[] = {
      {Variant("NOME = "), 3001},
      {Variant("NOME ~ 'a'"), 3001},
      {Variant("NOME = 'a"), 3001},
      {Variant("CODIGO = 1 AND"), 3001},
      {Variant("NOME LIKE 3"), 3001},
      {Variant("OBS > NULL"), 3001},
      {Variant("(CODIGO = 1"), 3001},
      {Variant("CODIGO = 1 CODIGO"), 3001},
      {Variant("CRIADOEM = #ontem#"), 3001},
      {Variant("FALTA = 1"), 3265},
      {Variant(4), 3001},
      {Variant(-1), 3001},
  };
  auto rs = client();
  // A known filter to fall back on: after each refusal both its text and its rows, 2 and 5, must
  // still be there.
  rs->SetFilter(Variant("CODIGO = 1"));
  for (const auto& c : cases) {
    Failure f = failure_of([&] { rs->SetFilter(c.filter); });
    EXPECT_EQ(f.number(), c.failure) << c.filter.to_string();
    // The failure is also in the connection's Errors, and as item 0, so one left by an earlier
    // case may not stay in front of it.
    EXPECT_EQ(conn->Errors()->Item(0)->Number, c.failure) << c.filter.to_string();
    EXPECT_EQ(rs->Filter(), Variant("CODIGO = 1")) << c.filter.to_string();
    EXPECT_EQ(oids(*rs), (Oids{2, 5})) << c.filter.to_string();
  }
  EXPECT_NE(
      std::string(failure_of([&] { rs->SetFilter(Variant("FALTA = 1")); }).what()).find("FALTA"),
      std::string::npos);
  auto forward = open_set(conn, kItems, adCmdText, adOpenForwardOnly);
  EXPECT_EQ(failure_number([&] { forward->SetFilter(Variant("CODIGO = 1")); }), 3251);
}

TEST_P(ClientSets, BookmarksAndPositionsFollowTheFilter) {
  auto rs = client();
  rs->Move(4);  // OID 5
  Variant five = rs->Bookmark();
  rs->SetFilter(Variant("CODIGO = 1"));
  // Positions count only the rows shown: OID 5 is fifth in the whole set but second here, after
  // OID 2.
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  rs->MoveLast();
  EXPECT_EQ(where(*rs), 5);
  EXPECT_EQ(rs->AbsolutePosition(), 2);
  rs->MoveFirst();
  rs->SetBookmark(five);
  EXPECT_EQ(where(*rs), 5);
  // From OID 5 this skips the hidden 4 and 3. The next step back ends at BOF although OID 1 lies
  // before, because the filter hides it.
  rs->MovePrevious();
  EXPECT_EQ(where(*rs), 2);
  rs->MovePrevious();
  EXPECT_TRUE(rs->IsBOF());
  // Filtering by bookmarks shows those rows.
  rs->SetFilter(Variant(adFilterNone));
  rs->MoveFirst();
  Variant one = rs->Bookmark();
  // The bookmarks are given as 5, 1 but the rows show as 1, 5: the array chooses rows and does not
  // order them.
  rs->SetFilter(Variant(Variant::Array{five, one}));
  EXPECT_EQ(oids(*rs), (Oids{1, 5}));
}

TEST_P(ClientSets, SortOrdersByFieldsAndKeepsBookmarks) {
  struct Case {
    const char* sort;
    Oids order;
  };
  // In "codigo ASC, [PRECO] DESC", code 1 gives 2 and 5, tied at 20 and so left as read; code 2
  // gives 6 (7.0) before 3 (5.25); code 3 gives 1 (10.5) before 4, whose NULL sorts lowest and so
  // comes last when descending.
  const Case cases[] = {
      {"NOME", {1, 4, 2, 3, 5, 6}},  // case ignored
      {"NOME DESC", {6, 5, 3, 2, 4, 1}},
      {"PRECO", {4, 3, 6, 1, 2, 5}},  // NULL first, equal rows as read
      {"PRECO DESC, OID DESC", {5, 2, 1, 6, 3, 4}},
      {"codigo ASC, [PRECO] DESC", {2, 5, 6, 3, 1, 4}},
      {"CRIADOEM", {4, 1, 2, 3, 6, 5}},
      {"", {1, 2, 3, 4, 5, 6}},  // the order as read
  };
  auto rs = client();
  for (const auto& c : cases) {
    rs->SetSort(c.sort);
    EXPECT_EQ(rs->Sort(), c.sort);
    EXPECT_EQ(where(*rs), c.order.front()) << c.sort << ": the first row is current";
    EXPECT_EQ(oids(*rs), c.order) << c.sort;
  }
  // A bookmark finds its row in any order; positions count in the new one.
  rs->MoveFirst();
  // The last case cleared the sort, so the third row is OID 3 again.
  rs->Move(2);  // OID 3
  Variant three = rs->Bookmark();
  rs->SetSort("NOME DESC");
  rs->SetBookmark(three);
  EXPECT_EQ(where(*rs), 3);
  // By name descending the order is 6, 5, 3, 2, 4, 1, so the same bookmark is third here too.
  EXPECT_EQ(rs->AbsolutePosition(), 3);
  // Sort and Filter together.
  rs->SetFilter(Variant("CODIGO <> 2"));
  rs->SetSort("PRECO DESC");
  // The filter leaves 1, 2, 4 and 5. Rows 2 and 5 tie at 20 and 2 comes first: ties go by the
  // order as read, not by the previous sort, NOME DESC, which had 5 ahead of 2.
  EXPECT_EQ(oids(*rs), (Oids{2, 5, 1, 4}));
  EXPECT_EQ(failure_number([&] { rs->SetBookmark(three); }), 0);  // hidden, yet its own
  // What Sort refuses, leaving the order as it was.
  struct Bad {
    const char* sort;
    int failure;
  };
  for (const Bad& b : {Bad{"NOME DESCX", 3001}, Bad{"NOME,,", 3001}, Bad{"FALTA", 3265},
                       Bad{"NOME DESC OID", 3001}}) {
    EXPECT_EQ(failure_number([&] { rs->SetSort(b.sort); }), b.failure) << b.sort;
    EXPECT_EQ(rs->Sort(), "PRECO DESC") << b.sort;
  }
  // Sort needs a client-side set; this one is on the server, and a valid field name does not help
  // it.
  auto server = open_set(conn, kItems, adCmdText, adOpenStatic);
  EXPECT_EQ(failure_number([&] { server->SetSort("NOME"); }), 3251);
}

TEST_P(ClientSets, FindGoesToTheNextRowThatMeetsOneComparison) {
  auto rs = client();
  rs->Move(2);
  Variant three = rs->Bookmark();
  struct Case {
    const char* criteria;
    long skip;
    int direction;
    Variant start;
    int at;
  };
  // The skip is applied to the starting row before the search. "CODIGO = 1" with skip 2 starts at
  // row 3 and stops at 5, passing over row 2. Backward from the last row with skip 1 starts at 5
  // and stops at 4. A skip of 9 runs off the six rows and ends at EOF or BOF, by direction.
  const Case cases[] = {
      {"NOME = 'carla'", 0, adSearchForward, Variant(), 3},
      {"CODIGO = 1", 0, adSearchForward, Variant(), 2},
      {"CODIGO = 3", 0, adSearchForward, Variant(), 1},  // the current row counts
      {"CODIGO = 3", 1, adSearchForward, Variant(), 4},
      {"CODIGO = 1", 2, adSearchForward, Variant(), 5},
      {"CODIGO = 3", 0, adSearchBackward, Variant(adBookmarkLast), 4},
      {"CODIGO = 3", 1, adSearchBackward, Variant(adBookmarkLast), 4},
      {"OBS = NULL", 0, adSearchBackward, Variant(adBookmarkLast), 4},
      {"NOME LIKE 'd*'", 0, adSearchForward, Variant(adBookmarkFirst), 5},
      {"CODIGO = 3", 0, adSearchForward, three, 4},
      {"CODIGO = 3", 0, adSearchBackward, three, 1},
      {"CODIGO = 9", 0, adSearchForward, Variant(), kEof},
      {"CODIGO = 9", 0, adSearchBackward, Variant(adBookmarkLast), kBof},
      {"CODIGO = 3", 9, adSearchForward, Variant(), kEof},
      {"CODIGO = 3", 9, adSearchBackward, Variant(adBookmarkLast), kBof},
  };
  for (const auto& c : cases) {
    // An empty start means the current row, so each case needs one; after a case that ended at EOF
    // or BOF there would be none.
    rs->MoveFirst();
    rs->Find(c.criteria, c.skip, c.direction, c.start);
    EXPECT_EQ(where(*rs), c.at) << c.criteria << " skip " << c.skip << " dir " << c.direction;
  }
  // Under a filter it finds only the rows shown.
  rs->SetFilter(Variant("CODIGO <> 3"));
  // Rows 2, 3, 5 and 6 are shown. Row 4 also has a null OBS but is hidden, so the second search,
  // from row 3, runs to EOF.
  rs->Find("OBS = NULL");
  EXPECT_EQ(where(*rs), 2);
  rs->MoveNext();
  rs->Find("OBS = NULL");
  EXPECT_TRUE(rs->IsEOF());
}

TEST_P(ClientSets, FindRefusesWhatItCannotEvaluateNamingIt) {
  auto rs = client();
  struct Case {
    const char* criteria;
    int direction;
    int failure;
    const char* named;  // what the failure's text names
  };
  // Find takes a single comparison: joining two with AND or OR, which Filter accepts, is refused
  // with the whole text quoted. A bad direction is reported under the argument's name, as the
  // criteria are fine.
  const Case cases[] = {
      {"CODIGO = 1 AND NOME = 'Ana'", adSearchForward, 3001, "CODIGO = 1 AND NOME = 'Ana'"},
      {"CODIGO = 1 OR CODIGO = 2", adSearchForward, 3001, "CODIGO = 1 OR CODIGO = 2"},
      {"NOME", adSearchForward, 3001, "NOME"},
      {"FALTA = 1", adSearchForward, 3265, "FALTA"},
      {"CODIGO = 1", 0, 3001, "SearchDirection"},
  };
  for (const auto& c : cases) {
    Failure f = failure_of([&] { rs->Find(c.criteria, 0, c.direction); });
    EXPECT_EQ(f.number(), c.failure) << c.criteria;
    EXPECT_NE(std::string(f.what()).find(c.named), std::string::npos) << f.what();
    EXPECT_EQ(where(*rs), 1) << c.criteria << ": the set stays where it was";
  }
  // Past the last row there is no current row to start from, which is a failure (3021) and not a
  // search that finds nothing.
  rs->MoveLast();
  rs->MoveNext();
  EXPECT_EQ(failure_number([&] { rs->Find("CODIGO = 1"); }), 3021);
  auto forward = open_set(conn, kItems, adCmdText, adOpenForwardOnly);
  EXPECT_EQ(failure_number([&] { forward->Find("CODIGO = 1", 0, adSearchBackward); }), kBackward);
  // The refused backward search did not spoil the set: it can still be searched forward.
  forward->Find("CODIGO = 2");
  EXPECT_EQ(where(*forward), 3);
}

TEST_P(ClientSets, RequeryReadsTheRowsAgainKeepingSortAndFilter) {
  auto rs = client();
  rs->SetSort("OID DESC");
  rs->SetFilter(Variant("CODIGO = 1"));
  auto other = open_connection(cs);
  other->Execute("INSERT INTO item (OID, NOME, CODIGO) VALUES (7, 'Gil', 1)");
  other->Execute("DELETE FROM item WHERE OID = 2");
  // The set still shows the deleted row 2 and not the new row 7, since it answers from the rows it
  // holds until Requery.
  EXPECT_EQ(oids(*rs), (Oids{5, 2}));
  rs->Requery();
  EXPECT_EQ(where(*rs), 7);
  EXPECT_EQ(oids(*rs), (Oids{7, 5}));
  rs->SetFilter(Variant(adFilterNone));
  // Six again: one row was added and one deleted.
  EXPECT_EQ(rs->RecordCount(), 6);

  auto batch = client(adLockBatchOptimistic);
  batch->SetValue("NOME", Variant("outro"));
  batch->Update();
  // Changes kept in a batch would be lost by reading again, so Requery waits for UpdateBatch or
  // CancelBatch.
  EXPECT_EQ(failure_number([&] { batch->Requery(); }), 3219);
  EXPECT_EQ(batch->Value("NOME"), Variant("outro")) << "a refused Requery loses nothing";
  batch->CancelBatch();
  batch->SetActiveConnection({});
  EXPECT_EQ(failure_number([&] { batch->Requery(); }), kDisconnected);
}

TEST_P(ClientSets, ResyncReadsRowsAgainAndMarksThoseGone) {
  auto rs = client(adLockOptimistic);
  auto other = open_connection(cs);
  other->Execute("UPDATE item SET NOME = 'Bruna' WHERE OID = 2");
  other->Execute("DELETE FROM item WHERE OID = 3");
  EXPECT_EQ(failure_number([&] { rs->Resync(adAffectAll, 7); }), 3001);
  EXPECT_EQ(failure_number([&] { rs->Resync(9); }), 3001);
  // Row 3 is gone, so the call fails, but the other rows have been read again all the same, as the
  // checks below show.
  EXPECT_EQ(failure_number([&] { rs->Resync(); }), kGoneRow);
  rs->MoveFirst();
  rs->MoveNext();
  EXPECT_EQ(rs->Value("NOME"), Variant("Bruna"));
  EXPECT_EQ(rs->Status(), adRecUnmodified);
  EXPECT_EQ(rs->RecordCount(), 5) << "the row gone leaves the set";
  rs->SetFilter(Variant(adFilterAffectedRecords));
  // The row that left the set can still be seen through this filter, marked as deleted in the
  // database. Rows read again count as unmodified even where, as in row 2, the value changed.
  EXPECT_EQ(statuses(*rs), (Statuses{{1, adRecUnmodified},
                                     {2, adRecUnmodified},
                                     {3, adRecDBDeleted},
                                     {4, adRecUnmodified},
                                     {5, adRecUnmodified},
                                     {6, adRecUnmodified}}));
  auto read_only = client();
  EXPECT_EQ(failure_number([&] { read_only->Resync(); }), 3251);
}

TEST_P(ClientSets, ADisconnectedSetTakesEditsAndSavesThemInOneBatch) {
  auto rs = client(adLockBatchOptimistic, "SELECT OID, NOME, PRECO FROM item ORDER BY OID");
  EXPECT_TRUE(rs->Supports(adUpdateBatch | adResync | adFind));
  rs->SetActiveConnection({});
  EXPECT_FALSE(rs->ActiveConnection());

  // Offline: a change, a change to be refused, a deletion and a new row.
  rs->SetValue("NOME", Variant("Ana Maria"));
  rs->MoveNext();  // moving keeps the change in the batch
  rs->SetValue("PRECO", Variant(21.0));
  rs->Update();
  // Update ends the edit, hence adEditNone, but only moves the change into the batch, so the row
  // stays marked as modified.
  EXPECT_EQ(rs->Status(), adRecModified);
  EXPECT_EQ(rs->EditMode(), adEditNone);
  rs->MoveNext();
  rs->Delete();
  EXPECT_EQ(rs->Status(), adRecDeleted);
  rs->AddNew(Variant(Variant::Array{Variant("OID"), Variant("NOME")}),
             Variant(Variant::Array{Variant(7), Variant("Gil")}));
  EXPECT_EQ(rs->Status(), adRecNew);
  // Six rows, less the deleted one, plus the new one.
  EXPECT_EQ(rs->RecordCount(), 6);
  rs->SetFilter(Variant(adFilterPendingRecords));
  EXPECT_EQ(statuses(*rs),
            (Statuses{{1, adRecModified}, {2, adRecModified}, {3, adRecDeleted}, {7, adRecNew}}));
  // Requery reports the missing connection although changes are pending too; on a connected set
  // those give 3219.
  for (auto [what, fn] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
           {"UpdateBatch", [&] { rs->UpdateBatch(); }},
           {"Requery", [&] { rs->Requery(); }},
           {"Resync", [&] { rs->Resync(); }}})
    EXPECT_EQ(failure_number(fn), kDisconnected) << what;
  EXPECT_EQ(failure_number([&] { rs->Close(); }), 3219) << "batch changes are not dropped";
  EXPECT_EQ(stored(1, "NOME"), Variant("Ana")) << "nothing written while offline";

  // Meanwhile another connection changes the price this batch changes too.
  auto other = open_connection(cs);
  // The batch read 20 and wants 21, so its save of row 2 must now be refused.
  other->Execute("UPDATE item SET PRECO = 25 WHERE OID = 2");

  rs->SetActiveConnection(conn);
  Failure f = failure_of([&] { rs->UpdateBatch(); });
  EXPECT_EQ(f.number(), dberr::kRowChanged);
  EXPECT_EQ(conn->Errors()->Item(0)->Number, dberr::kRowChanged);
  // Every other row was saved.
  EXPECT_EQ(stored(1, "NOME"), Variant("Ana Maria"));
  EXPECT_EQ(stored(2, "PRECO").to_double(), 25.0);
  EXPECT_TRUE(stored(3, "NOME").is_empty());
  EXPECT_EQ(stored(7, "NOME"), Variant("Gil"));

  rs->SetFilter(Variant(adFilterConflictingRecords));
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(where(*rs), 2);
  // The refused row keeps its modified flag beside the conflict flag, so it is still pending and
  // can be tried again.
  EXPECT_EQ(rs->Status(), adRecModified | adRecConcurrencyViolation);
  auto preco = rs->Fields("PRECO");
  // Three values of one field: 21 is this set's edit, 20 what it first read, 25 what the database
  // holds since the other connection's update.
  EXPECT_EQ(preco->Value().to_double(), 21.0);
  EXPECT_EQ(preco->OriginalValue().to_double(), 20.0);
  EXPECT_EQ(preco->UnderlyingValue().to_double(), 25.0);

  rs->SetFilter(Variant(adFilterAffectedRecords));
  EXPECT_EQ(statuses(*rs), (Statuses{{1, adRecOK},
                                     {2, adRecModified | adRecConcurrencyViolation},
                                     {3, adRecDeleted},
                                     {7, adRecOK}}));

  // Tried again as it is, the guard still refuses it; after reading what the database holds
  // now, the batch overwrites it on purpose.
  rs->SetFilter(Variant(adFilterConflictingRecords));
  EXPECT_EQ(failure_number([&] { rs->UpdateBatch(); }), dberr::kRowChanged);
  EXPECT_EQ(stored(2, "PRECO").to_double(), 25.0);
  // Only the underlying values are read again, for the rows the filter shows, so the edit to 21
  // survives. The guard then accepts the save, and 21 replaces 25.
  rs->Resync(adAffectGroup, adResyncUnderlyingValues);
  EXPECT_EQ(rs->Fields("PRECO")->Value().to_double(), 21.0);
  rs->UpdateBatch(adAffectGroup);
  EXPECT_EQ(stored(2, "PRECO").to_double(), 21.0);
  rs->SetFilter(Variant(adFilterPendingRecords));
  EXPECT_EQ(rs->RecordCount(), 0);
  rs->SetFilter(Variant(adFilterNone));
  // The new row was read back with what the table gave it.
  rs->Find("OID = 7");
  EXPECT_EQ(rs->Value("NOME"), Variant("Gil"));
  EXPECT_TRUE(rs->Value("PRECO").is_null());
  // Close succeeds now because nothing is pending; offline, with the batch unsaved, it failed with
  // 3219.
  rs->Close();
}

TEST_P(ClientSets, ConflictsOfTwoConnectionsOnOneRowAreReportedAfterEveryRowWasTried) {
  // Both read the same rows; the first to save wins, the second learns it row by row.
  auto mine = client(adLockBatchOptimistic, "SELECT OID, NOME, PRECO FROM item ORDER BY OID");
  auto theirs_conn = open_connection(cs);
  auto theirs =
      client(adLockBatchOptimistic, "SELECT OID, NOME, PRECO FROM item ORDER BY OID", theirs_conn);
  // Both sets change the same field of row 4, each to its own text, so whichever saves second
  // meets a conflict.
  for (auto* rs : {&mine, &theirs}) {
    (*rs)->Find("OID = 4");
    (*rs)->SetValue("NOME", Variant(rs == &mine ? "minha" : "deles"));
    (*rs)->Update();
  }
  theirs->Find("OID = 5", 0, adSearchForward, Variant(adBookmarkFirst));
  theirs->Delete();
  theirs->UpdateBatch();
  // Mine: row 4 (changed by them), row 5 (deleted by them), and rows 1 and 6 that are free.
  mine->MoveFirst();
  mine->SetValue("PRECO", Variant(11.0));
  mine->Find("OID = 5");
  // No Update follows: moving to the last row puts this edit in the batch, as Find did with the
  // price of row 1.
  mine->SetValue("NOME", Variant("Dani"));
  mine->MoveLast();
  mine->Delete();
  // One failure is raised for the whole batch, yet rows 1 and 6 are saved, and only 4 and 5 are
  // left as conflicts.
  EXPECT_EQ(failure_number([&] { mine->UpdateBatch(); }), dberr::kRowChanged);
  EXPECT_EQ(stored(1, "PRECO").to_double(), 11.0);
  EXPECT_TRUE(stored(6, "NOME").is_empty());
  EXPECT_EQ(stored(4, "NOME"), Variant("deles"));
  mine->SetFilter(Variant(adFilterConflictingRecords));
  EXPECT_EQ(oids(*mine), (Oids{4, 5}));
  mine->MoveFirst();
  EXPECT_EQ(mine->Fields("NOME")->UnderlyingValue(), Variant("deles"));
  EXPECT_EQ(mine->Fields("NOME")->OriginalValue(), Variant("anabela"));
  mine->MoveNext();
  EXPECT_TRUE(mine->Fields("NOME")->UnderlyingValue().is_null()) << "deleted there";
  // CancelBatch gives the rows back as read.
  mine->CancelBatch();
  mine->SetFilter(Variant(adFilterNone));
  mine->Find("OID = 4");
  // "anabela" is the name as first read, not the "deles" now in the database: CancelBatch undoes
  // the edits and does not fetch anything newer.
  EXPECT_EQ(mine->Value("NOME"), Variant("anabela"));
  EXPECT_EQ(mine->Status(), adRecUnmodified);
  mine->Close();
}

TEST_P(ClientSets, CancelBatchDropsTheKeptChanges) {
  auto rs = client(adLockBatchOptimistic, "SELECT OID, NOME, PRECO FROM item ORDER BY OID");
  rs->SetValue("NOME", Variant("x"));
  rs->MoveNext();
  rs->Delete();
  rs->AddNew();
  rs->SetValue("OID", Variant(8));
  rs->Update();
  rs->Find("OID = 3", 0, adSearchForward, Variant(adBookmarkFirst));
  // Left without Update, so that CancelBatch on the current row has an open edit to drop while the
  // three changes already in the batch stay.
  rs->SetValue("NOME", Variant("sendo editado"));
  // Only the current row.
  rs->CancelBatch(adAffectCurrent);
  EXPECT_EQ(rs->Value("NOME"), Variant("Carla"));
  EXPECT_EQ(rs->EditMode(), adEditNone);
  rs->SetFilter(Variant(adFilterPendingRecords));
  EXPECT_EQ(statuses(*rs), (Statuses{{1, adRecModified}, {2, adRecDeleted}, {7, adRecNew}}));
  rs->SetFilter(Variant(adFilterNone));
  EXPECT_EQ(failure_number([&] { rs->CancelBatch(0); }), 3001);
  rs->CancelBatch();
  // The added row is gone and the deleted row 2 is back in its place.
  EXPECT_EQ(oids(*rs), (Oids{1, 2, 3, 4, 5, 6}));
  rs->MoveFirst();
  EXPECT_EQ(rs->Value("NOME"), Variant("Ana"));
  EXPECT_EQ(rs->Fields("NOME")->OriginalValue(), Variant("Ana"));
  EXPECT_TRUE(stored(8, "OID").is_empty());
  rs->UpdateBatch();  // nothing left to save
  EXPECT_EQ(stored(1, "NOME"), Variant("Ana"));
  rs->Close();
}

TEST_P(ClientSets, WhatADisconnectedSetRefuses) {
  // A server-side set lives on its connection.
  auto server = open_set(conn, kItems, adCmdText, adOpenStatic, adLockBatchOptimistic);
  EXPECT_EQ(failure_number([&] { server->SetActiveConnection({}); }), 3705);
  EXPECT_TRUE(server->ActiveConnection());
  // A connection that is not open.
  auto rs = client(adLockOptimistic);
  auto closed = make<Connection>();
  EXPECT_EQ(failure_number([&] { rs->SetActiveConnection(closed); }), kDisconnected);
  // Not in batch mode, a change needs the database at once: refused, kept until cancelled.
  rs->SetActiveConnection({});
  rs->SetValue("NOME", Variant("x"));
  // An open edit also blocks a change of connection, so the set cannot be reconnected to save it.
  EXPECT_EQ(failure_number([&] { rs->SetActiveConnection(conn); }), 3219);
  EXPECT_EQ(failure_number([&] { rs->Update(); }), kDisconnected);
  EXPECT_EQ(rs->Value("NOME"), Variant("x"));
  // Ends the edit that Update could not save, so the filter, the sort and the Close below find
  // nothing pending.
  rs->Cancel();
  // Reading what it holds needs nothing.
  rs->SetFilter(Variant("CODIGO = 2"));
  rs->SetSort("NOME DESC");
  EXPECT_EQ(oids(*rs), (Oids{6, 3}));
  rs->MoveFirst();
  // Eight bytes for seven characters: É takes two in UTF-8.
  EXPECT_EQ(rs->GetString(adClipString, 1, ",", ";").substr(0, 8), "6,Édson");
  rs->Close();
}

// Runs each TEST_P above once for every provider in the list, with provider_name giving the suffix
// of the test's name.
INSTANTIATE_TEST_SUITE_P(Providers, ClientSets, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::rs::testing
