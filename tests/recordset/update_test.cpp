// Writing through record sets: whole tables opened lazily, updatable queries, the
// optimistic guard, and values converted before anything is written.
#include <gtest/gtest.h>

#include "recordset/fixture.h"

namespace tessela::rs::testing {
namespace {

using RecordsetWrite = RecordsetTest;

// The closing count of 1 shows that opening the table stored nothing by itself and that Update
// inserted a single row.
TEST_F(RecordsetWrite, OpenTableAppendsOneRowOfTheFieldsSet) {
  auto rs = open_table(conn, "item");
  rs->AddNew();
  rs->SetValue("OID", Variant(7));
  // Field names ignore letter case: "nome" lands in the NOME column that the native query reads
  // back.
  rs->SetValue("nome", Variant("Lápis"));
  rs->Update();
  // The new row is current, as stored: the column left out took its default.
  EXPECT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->Value("OBS"), Variant("nova"));
  // A column with neither an assigned value nor a default reads as null, not as an empty text or a
  // zero.
  EXPECT_TRUE(rs->Value("PRECO").is_null());
  rs->Close();
  // Read past the record set, after it is closed, so the check sees what the database holds and
  // not what the set remembers.
  EXPECT_EQ(native_scalar("SELECT NOME || '/' || OBS FROM item WHERE OID = 7"),
            Variant("Lápis/nova"));
  EXPECT_EQ(scalar("SELECT count(*) FROM item"), Variant(1));
}

TEST_F(RecordsetWrite, OpenTableGivesTheNewIdentity) {
  auto rs = open_table(conn, "item");
  rs->AddNew();
  rs->SetValue("NOME", Variant("sem oid"));
  rs->Update();
  // No OID was assigned, so the database chose it; Update has to bring it back into the current
  // row for the two to agree.
  EXPECT_EQ(rs->Value("OID"), scalar("SELECT max(OID) FROM item"));
}

// A view whose rows cannot be read (json() fails on them) but that takes inserts: opening it
// as a table and appending work only if no row is read on the way.
TEST_F(RecordsetWrite, OpenTableReadsNoRowsUntilTheyAreUsed) {
  conn->execute_native(
      "INSERT INTO item (OID, NOME) VALUES (1, 'existente');"
      "CREATE VIEW ilegivel AS SELECT OID, NOME, json('não é json') AS J FROM item;"
      "CREATE TRIGGER ilegivel_insert INSTEAD OF INSERT ON ilegivel BEGIN "
      "INSERT INTO item (OID, NOME) VALUES (new.OID, new.NOME); END;");
  auto rs = open_table(conn, "ilegivel");
  // The fields are known from the columns of the view, before a row has been read.
  EXPECT_EQ(rs->FieldCount(), 3);
  rs->AddNew();
  rs->SetValue("OID", Variant(2));
  rs->SetValue("NOME", Variant("nova"));
  rs->Update();
  // The set answers for the row it has just added without going through the view, where computing
  // J would fail.
  EXPECT_EQ(rs->Value("NOME"), Variant("nova"));
  // The row inserted at the start plus the one the trigger passed on to item.
  EXPECT_EQ(scalar("SELECT count(*) FROM item"), Variant(2));
  // Moving on needs the rows: now the table is read, and the unreadable rows fail.
  EXPECT_EQ(failure_number([&] { rs->MoveNext(); }), dberr::kOther);
}

TEST_F(RecordsetWrite, OpenTableIsAFullSetOnFirstUse) {
  for (int i = 1; i <= 3; ++i)
    conn->Execute("INSERT INTO item (OID, NOME) VALUES (?, 'n')", std::vector<Variant>{Variant(i)});
  auto rs = open_table(conn, "item");
  // Asking for the end is already a use: it reads the table and leaves the set on the first row.
  EXPECT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->Value("OID"), Variant(1));
  rs->MoveNext();
  rs->SetValue("NOME", Variant("dois"));
  rs->Update();
  // From row 2 the first move reaches row 3 and the second the end, so an update in the middle
  // neither loses the position nor cuts the set short.
  rs->MoveNext();
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(
      native_scalar("SELECT group_concat(NOME, ',') FROM (SELECT NOME FROM item ORDER BY OID)"),
      Variant("n,dois,n"));
}

TEST_F(RecordsetWrite, AssigningIsTheFirstUseOfATableOpenedLazily) {
  conn->Execute("INSERT INTO item (OID, NOME) VALUES (1, 'a'), (2, 'b')");
  auto rs = open_table(conn, "item");
  rs->SetValue("NOME", Variant("primeira"));  // reads the rows, then changes the first
  rs->Update();
  EXPECT_EQ(
      native_scalar("SELECT group_concat(NOME, ',') FROM (SELECT NOME FROM item ORDER BY OID)"),
      Variant("primeira,b"));
}

TEST_F(RecordsetWrite, AddedRowStaysCurrentWhenTheTableIsReadAfterwards) {
  // The rows get the OIDs 10, 20 and 30, so the 15 added below falls between the first two. After
  // the read, a set that went back to its start would move on to 15, and one that kept the added
  // row last would find nothing after it.
  for (int i = 1; i <= 3; ++i)
    conn->Execute("INSERT INTO item (OID) VALUES (?)", std::vector<Variant>{Variant(i * 10)});
  auto rs = open_table(conn, "item");
  rs->AddNew();
  rs->SetValue("OID", Variant(15));
  rs->Update();
  rs->MoveNext();  // reads the table; moves past the added row in the table's order
  EXPECT_EQ(rs->Value("OID"), Variant(20));
  // The added row is counted once, although the set held it before the table was read: 10, 15, 20,
  // 30.
  EXPECT_EQ(rs->RecordCount(), 4);
}

TEST_F(RecordsetWrite, TableWithoutKeyIsUpdatedByRowId) {
  conn->Execute("INSERT INTO semchave VALUES ('a', 1), ('a', 1)");  // two equal rows
  auto rs = open_table(conn, "semchave");
  EXPECT_EQ(rs->FieldCount(), 2);  // the row id is no field
  rs->SetValue("N", Variant(2));
  rs->Update();
  // Both rows hold the same values, so an update that found its row by them would change the two
  // and give "2,2". The row id tells them apart.
  EXPECT_EQ(
      native_scalar("SELECT group_concat(N, ',') FROM (SELECT N FROM semchave ORDER BY rowid)"),
      Variant("2,1"));
}

TEST_F(RecordsetWrite, UpdatableQueryChangesOnlyTheChangedFields) {
  conn->Execute("INSERT INTO item (OID, NOME, CODIGO) VALUES (1, 'a', 5)");
  auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = 1");
  rs->SetValue("NOME", Variant("b"));
  rs->Update();
  EXPECT_EQ(rs->Value("NOME"), Variant("b"));
  // Another writer changes CODIGO; our next update of NOME does not touch it.
  conn->Execute("UPDATE item SET CODIGO = 6 WHERE OID = 1");
  // The set read CODIGO as 5 and the table now holds 6. Writing all the fields back would give
  // "c5", and guarding all of them would refuse the update; "c6" shows that CODIGO is neither
  // written nor compared.
  rs->SetValue("NOME", Variant("c"));
  rs->Update();
  EXPECT_EQ(native_scalar("SELECT NOME || CODIGO FROM item"), Variant("c6"));
}

TEST_F(RecordsetWrite, AddNewOnAnUpdatableQueryInsertsIntoItsTable) {
  // No row matches, yet the set still learns its table and columns from the query, which is what
  // AddNew needs.
  auto rs = open_for_update(conn, "SELECT OID, NOME FROM item WHERE OID = 0");
  EXPECT_TRUE(rs->IsEOF());
  rs->AddNew();
  // The pending row is current as soon as AddNew returns, and its values can be read before Update
  // stores them.
  EXPECT_FALSE(rs->IsEOF());
  rs->SetValue("NOME", Variant("nova"));
  EXPECT_EQ(rs->Value("NOME"), Variant("nova"));
  rs->Update();
  EXPECT_EQ(rs->Value("OID"), scalar("SELECT OID FROM item WHERE NOME = 'nova'"));
}

TEST_F(RecordsetWrite, MovingOnSavesThePendingChange) {
  conn->Execute("INSERT INTO item (OID, NOME) VALUES (1, 'a'), (2, 'b')");
  auto rs = open_for_update(conn, "SELECT * FROM item ORDER BY OID");
  rs->SetValue("NOME", Variant("x"));
  // There is no call to Update here: the move itself writes the pending change before it leaves
  // the row.
  rs->MoveNext();
  EXPECT_EQ(scalar("SELECT NOME FROM item WHERE OID = 1"), Variant("x"));
}

TEST_F(RecordsetWrite, AssignmentNeedsACurrentRow) {
  auto rs = open_for_update(conn, "SELECT * FROM item");
  ASSERT_TRUE(rs->IsEOF());
  // With no row under the set, assigning and reading fail alike with 3021; the assignment does not
  // start a new row.
  EXPECT_EQ(failure_number([&] { rs->SetValue("NOME", Variant("x")); }), 3021);
  EXPECT_EQ(failure_number([&] { rs->Value("NOME"); }), 3021);
}

TEST_F(RecordsetWrite, ValueThatDoesNotFitFailsBeforeAnythingIsWritten) {
  struct Case {
    const char* field;
    Variant value;
    int error;
  };
  // Error 13 is for text that does not convert and 6 for a number out of range: CODIGO is a 16-bit
  // integer, so 40000 passes its top of 32767. Dates are read day first, which makes 13 the month
  // in "05/13/2004".
  const Case cases[] = {
      {"OID", Variant("abc"), 13},      {"CODIGO", Variant(40000), 6},
      {"PRECO", Variant("1.5x"), 13},   {"CRIADOEM", Variant("05/13/2004"), 13},
      {"CRIADOEM", Variant("abc"), 13}, {"ATIVO", Variant("talvez"), 13},
  };
  for (const auto& c : cases) {
    auto rs = open_table(conn, "item");
    rs->AddNew();
    // A good value goes in first, so the pending row has something that could be written by
    // mistake.
    rs->SetValue("NOME", Variant("x"));
    EXPECT_EQ(failure_number([&] { rs->SetValue(c.field, c.value); }), c.error) << c.field;
    // Drops the pending row with its good NOME, so the set closes with nothing left to save and
    // the next case starts afresh.
    rs->Cancel();
    rs->Close();
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM item"), Variant(0));
}

TEST_F(RecordsetWrite, AssignedValuesAreStoredInTheColumnsForm) {
  auto rs = open_table(conn, "item");
  rs->AddNew();
  rs->SetValue("OID", Variant("12"));
  rs->SetValue("CODIGO", Variant(2.5));  // rounds half to even
  rs->SetValue("PRECO", Variant("1,5"));
  // Day first: this is 5 March, stored as 2004-03-05 with a zero time. The price above likewise
  // takes a decimal comma, "1,5" becoming 1.5.
  rs->SetValue("CRIADOEM", Variant("05/03/2004"));
  rs->SetValue("ATIVO", Variant("verdadeiro"));
  rs->SetValue("NOME", Variant(42));
  rs->Update();
  // Joined into one text, the number 12 and the text '12' would look the same, so OID and NOME are
  // checked by their storage type instead.
  EXPECT_EQ(
      native_scalar("SELECT typeof(OID) || ' ' || CODIGO || ' ' || PRECO || ' ' || CRIADOEM || ' ' "
                    "|| ATIVO || ' ' || typeof(NOME) FROM item"),
      Variant("integer 2 1.5 2004-03-05 00:00:00 1 text"));
}

TEST_F(RecordsetWrite, ReadOnlyOrKeylessSetsRefuseWritesClearly) {
  conn->Execute("INSERT INTO item (OID, NOME) VALUES (1, 'a')");
  auto ro = open_set(conn, "SELECT * FROM item");
  // A read-only set refuses at the assignment itself, before there is a change to save.
  EXPECT_EQ(failure_number([&] { ro->SetValue("NOME", Variant("b")); }), 3251);
  EXPECT_EQ(failure_number([&] { ro->AddNew(); }), 3251);
  // Without OID in the query the row cannot be identified. The assignment is still accepted, and
  // the refusal comes from Update, which has to find the row.
  auto keyless = open_for_update(conn, "SELECT NOME FROM item");
  keyless->SetValue("NOME", Variant("b"));
  EXPECT_EQ(failure_number([&] { keyless->Update(); }), 3251);
  // The rows come from two tables, so a new row has no single table to go into.
  auto joined = open_for_update(conn, "SELECT i.OID, s.N FROM item i, semchave s");
  EXPECT_EQ(failure_number([&] { joined->AddNew(); }), 3251);
  // X is computed and has no column behind it, so assigning to it fails even though the set has
  // its key.
  auto expression = open_for_update(conn, "SELECT OID, NOME + '!' AS X FROM item");
  EXPECT_EQ(failure_number([&] { expression->SetValue("X", Variant("b")); }), 3251);
  EXPECT_EQ(scalar("SELECT NOME FROM item"), Variant("a"));
}

TEST_F(RecordsetWrite, RefusedRowKeepsTheSetUsable) {
  conn->Execute("INSERT INTO item (OID) VALUES (1)");
  auto rs = open_table(conn, "item");
  rs->AddNew();
  rs->SetValue("OID", Variant(1));
  // OID 1 is taken. The value itself is valid, so the assignment passes and the database refuses
  // the insert in Update.
  EXPECT_EQ(failure_number([&] { rs->Update(); }), dberr::kIntegrity);
  // The refused row stays pending until it is cancelled; after that the same set can add another.
  rs->Cancel();
  rs->AddNew();
  rs->SetValue("OID", Variant(2));
  rs->Update();
  EXPECT_EQ(scalar("SELECT count(*) FROM item"), Variant(2));
}

// Two connections on one file: a row changed by the other since it was read is refused.
class OptimisticUpdate : public RecordsetTest {
 protected:
  // The tests lean on details of this row: NOME is null, CODIGO is 5 and the date is stored
  // without a time.
  void SetUp() override {
    RecordsetTest::SetUp();
    other = open_connection(db.connection_string());
    conn->Execute(
        "INSERT INTO item (OID, NOME, CODIGO, CRIADOEM) VALUES (1, NULL, 5, '2004-03-05')");
  }
  Ref<Connection> other;
};

TEST_F(OptimisticUpdate, NullOriginalStillMatches) {
  auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = 1");
  // In SQL, NULL = NULL is not true, so a guard written that way would match no row and look like
  // a conflict.
  rs->SetValue("NOME", Variant("primeiro"));
  rs->Update();  // a plain "NOME = NULL" guard would refuse this
  EXPECT_EQ(scalar("SELECT NOME FROM item"), Variant("primeiro"));
}

TEST_F(OptimisticUpdate, RowChangedByAnotherConnectionIsRefused) {
  auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = 1");
  other->Execute("UPDATE item SET NOME = 'outro' WHERE OID = 1");
  rs->SetValue("NOME", Variant("meu"));
  EXPECT_EQ(failure_number([&] { rs->Update(); }), dberr::kRowChanged);
  EXPECT_EQ(scalar("SELECT NOME FROM item"), Variant("outro"));
}

TEST_F(OptimisticUpdate, RowDeletedByAnotherConnectionIsRefused) {
  auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = 1");
  other->Execute("DELETE FROM item");
  rs->SetValue("CODIGO", Variant(9));
  // A deleted row gives the same error as a changed one: in both cases no row matches the guard.
  EXPECT_EQ(failure_number([&] { rs->Update(); }), dberr::kRowChanged);
}

TEST_F(OptimisticUpdate, AssigningTheValueAlreadyHeldIsNoChange) {
  auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = 1");
  other->Execute("UPDATE item SET CODIGO = 6 WHERE OID = 1");
  rs->SetValue("CODIGO",
               Variant(std::int16_t{5}));  // what it read: nothing to write, nothing to guard
  rs->Update();
  // Writing the 5 back would undo the other connection's 6, and guarding on it would make Update
  // fail. Neither happens.
  EXPECT_EQ(scalar("SELECT CODIGO FROM item"), Variant(std::int16_t{6}));
}

TEST_F(OptimisticUpdate, OriginalsAreComparedAsStored) {
  // The date is stored without its time; it reads as a Date, yet the guard uses the stored text.
  auto rs = open_for_update(conn, "SELECT * FROM item WHERE OID = 1");
  EXPECT_EQ(rs->Value("CRIADOEM"), Variant(Date{2004, 3, 5}));
  // The guard must look for '2004-03-05' as stored; the same date written out with a zero time
  // would match no row.
  rs->SetValue("CRIADOEM", Variant(Date{2005, 1, 2, 3, 4, 5}));
  rs->Update();
  EXPECT_EQ(scalar("SELECT CRIADOEM FROM item"), Variant(Date{2005, 1, 2, 3, 4, 5}));
  // Guards after our own write use what it stored.
  rs->SetValue("CRIADOEM", Variant(Date{2006, 1, 1}));
  // The first update left '2005-01-02 03:04:05' in the row, so a guard still holding the date from
  // the opening read would refuse this one.
  rs->Update();
  EXPECT_EQ(scalar("SELECT CRIADOEM FROM item"), Variant(Date{2006, 1, 1}));
}

TEST_F(OptimisticUpdate, SecondWriterOfTheSameRowLoses) {
  auto mine = open_for_update(conn, "SELECT * FROM item WHERE OID = 1");
  auto theirs = open_for_update(other, "SELECT * FROM item WHERE OID = 1");
  theirs->SetValue("CODIGO", Variant(7));
  theirs->Update();
  // Both sets read 5. The other one has since stored 7, so the guard on 5 finds no row and the 8
  // is not written.
  mine->SetValue("CODIGO", Variant(8));
  EXPECT_EQ(failure_number([&] { mine->Update(); }), dberr::kRowChanged);
  EXPECT_EQ(scalar("SELECT CODIGO FROM item"), Variant(std::int16_t{7}));
}

}  // namespace
}  // namespace tessela::rs::testing
