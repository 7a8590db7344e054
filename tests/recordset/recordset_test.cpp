/*
 * Runs recordsets, commands and connections against the fixture's SQLite database and checks the
 * values, error numbers and row counts that come back. Rows go in through Execute, which fits a
 * bound value to the column it is stored in, or through execute_native where the stored text must
 * stay as written. They come out through open_set, then Value or GetRows, where a column's
 * declared type decides the kind read. The tests share the fixture's conn and db and count on item
 * and semchave being empty at the start. Refusals are compared by number through failure_number.
 */
#include "recordset/recordset.h"

#include <gtest/gtest.h>

#include "recordset/fixture.h"

namespace tessela::rs::testing {
namespace {

using RecordsetRead = RecordsetTest;

TEST_F(RecordsetRead, ColumnsComeBackAsTheirDeclaredTypes) {
  // OBS is missing from this insert, so the 'nova' expected below has to come from the table
  // itself.
  conn->Execute(
      "INSERT INTO item (OID, NOME, CODIGO, PRECO, CRIADOEM, VALOR, ATIVO) "
      "VALUES (1, 'Caneta', 12, 2.5, '2004-03-05 13:45:00', 7, 1)");
  conn->Execute("INSERT INTO item (OID) VALUES (2)");
  auto rs = open_set(conn, "SELECT * FROM item ORDER BY OID");
  struct Case {
    const char* field;
    Variant expected;
  };
  const Case first[] = {
      {"OID", Variant(1)},
      {"NOME", Variant("Caneta")},
      {"CODIGO", Variant(std::int16_t{12})},
      {"PRECO", Variant(2.5)},
      {"CRIADOEM", Variant(Date{2004, 3, 5, 13, 45, 0})},
      {"OBS", Variant("nova")},
      {"VALOR", Variant(7.0)},  // NUMERIC keeps an integer as integer; it still reads as Double
      {"ATIVO", Variant(true)},
  };
  for (const auto& c : first) EXPECT_EQ(rs->Value(c.field), c.expected) << c.field;
  rs->MoveNext();
  // Row 2 was given an OID alone, so these fields read as null and not as zero, false or an empty
  // text. OBS is not in the list because the table fills it.
  for (const char* f : {"NOME", "CODIGO", "PRECO", "CRIADOEM", "VALOR", "ATIVO"})
    EXPECT_TRUE(rs->Value(f).is_null()) << f;
}

// A DATETIME column holds whatever was stored: a date's text reads as a Date, anything else as
// stored. Rows alternate kinds, so the value kept for the current row changes kind each move;
// GetRows converts the same cells apart and must agree.
TEST_F(RecordsetRead, StoredDateTextsReadAsDatesAndOtherTextsAsStored) {
  const struct {
    const char* stored;
    Variant expected;
  } cases[] = {
      {"2004-03-05 13:45:07", Variant(Date{2004, 3, 5, 13, 45, 7})},
      {"2004-02-30 00:00:00", Variant("2004-02-30 00:00:00")},  // no such day
      {"2000-02-29 23:59:59", Variant(Date{2000, 2, 29, 23, 59, 59})},
      {"1900-02-29 00:00:00", Variant("1900-02-29 00:00:00")},  // 1900 was no leap year
      {"2004-13-05 10:00:00", Variant("2004-13-05 10:00:00")},
      {"2004-00-05 10:00:00", Variant("2004-00-05 10:00:00")},
      {"2004-04-31 10:00:00", Variant("2004-04-31 10:00:00")},  // a month of 30 days
      {"2004-03-00 10:00:00", Variant("2004-03-00 10:00:00")},
      {"2004-03-05 24:00:00", Variant("2004-03-05 24:00:00")},
      {"2004-03-05 23:60:00", Variant("2004-03-05 23:60:00")},
      {"2004-03-05 23:59:60", Variant("2004-03-05 23:59:60")},
      {"9999-12-31 23:59:59", Variant(Date{9999, 12, 31, 23, 59, 59})},
      {"0100-01-01 00:00:00", Variant(Date{100, 1, 1})},        // the first year
      {"0099-01-01 00:00:00", Variant("0099-01-01 00:00:00")},  // before the first year
      {"2004-03-0/ 13:45:00", Variant("2004-03-0/ 13:45:00")},  // a byte just below '0'
      {"2004-03-0: 13:45:00", Variant("2004-03-0: 13:45:00")},  // and just above '9'
      {"2004-03-\xc3\xa9 13:45:00", Variant("2004-03-\xc3\xa9 13:45:00")},
      {"2004-03-05", Variant(Date{2004, 3, 5})},  // the other forms a date is read from
      {"05/03/2004 13:45", Variant(Date{2004, 3, 5, 13, 45, 0})},
      {"amanhã", Variant("amanhã")},
  };
  // Each case takes two rows, its text at an odd OID and a null at the next even one. The third
  // case, the leap day of 2000, is OID 5 and so index 4 in the GetRows array.
  int oid = 0;
  for (const auto& c : cases) {
    // As written, past the conversion a bound value would take into the column's type.
    conn->execute_native("INSERT INTO item (OID, CRIADOEM) VALUES (" + std::to_string(++oid) +
                         ", '" + c.stored + "')");
    conn->execute_native("INSERT INTO item (OID) VALUES (" + std::to_string(++oid) + ")");
  }
  auto rs = open_set(conn, "SELECT CRIADOEM FROM item ORDER BY OID");
  Variant rows = rs->GetRows();
  // GetRows has moved the set past the rows it returned, so the walk below needs the set back at
  // its first row.
  rs->MoveFirst();
  std::size_t row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(rs->Value(0), c.expected) << c.stored;
    // The array is indexed by field first and row second: element 0 is the whole CRIADOEM column.
    EXPECT_EQ(rows.array()[0].array()[row++], c.expected) << c.stored;
    rs->MoveNext();
    EXPECT_TRUE(rs->Value(0).is_null()) << "after " << c.stored;
    EXPECT_TRUE(rows.array()[0].array()[row++].is_null());
    rs->MoveNext();
  }
  EXPECT_TRUE(rs->IsEOF());
}

// A text's columns are described once; a change of its table, made by another connection or
// by this one, shows in the next run of the same text.
TEST_F(RecordsetRead, ATextRunAgainAfterItsTableChangedReadsTheNewColumns) {
  conn->Execute("INSERT INTO semchave (NOME, N) VALUES ('a', 1)");
  // Opens a new set on the same text at each call and lets it go on return, so no set from here is
  // still held when the table is altered.
  auto names = [&] {
    auto rs = open_set(conn, "SELECT * FROM semchave");
    std::vector<std::string> out;
    for (int i = 0; i < rs->FieldCount(); ++i) out.push_back(rs->Fields(i)->Name());
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(), (Names{"NOME", "N"}));
  auto other = open_connection(db.connection_string());
  // The three changes alternate between the connections: other adds, conn renames, other drops. A
  // description refreshed just for conn's own changes would miss the first and the last.
  other->execute_native("ALTER TABLE semchave ADD COLUMN EXTRA INT");
  EXPECT_EQ(names(), (Names{"NOME", "N", "EXTRA"}));
  conn->execute_native("ALTER TABLE semchave RENAME COLUMN N TO M");
  EXPECT_EQ(names(), (Names{"NOME", "M", "EXTRA"}));
  other->execute_native("ALTER TABLE semchave DROP COLUMN EXTRA");
  EXPECT_EQ(names(), (Names{"NOME", "M"}));
}

// A set run again reads its values as its columns now are: of another kind for the same names.
TEST_F(RecordsetRead, ARequeryAfterTheTableChangedReadsValuesOfTheNewKinds) {
  // B holds the same characters before and after the table is rebuilt. Under TEXT they read as
  // text and under DATETIME as a Date, so the kind must follow the new declaration and not the
  // stored value.
  conn->execute_native("CREATE TABLE muda (A TEXT, B TEXT)");
  conn->execute_native("INSERT INTO muda VALUES ('texto', '2004-03-05 13:45:00')");
  auto rs = open_set(conn, "SELECT * FROM muda", adCmdText, adOpenStatic);
  EXPECT_EQ(rs->Value(0), Variant("texto"));
  EXPECT_EQ(rs->Value(1), Variant("2004-03-05 13:45:00"));
  auto other = open_connection(db.connection_string());
  other->execute_native("DROP TABLE muda");
  other->execute_native("CREATE TABLE muda (A INT, B DATETIME)");
  other->execute_native("INSERT INTO muda VALUES (5, '2004-03-05 13:45:00')");
  rs->Requery();
  // B is read before A here, the reverse of the first pass, so the first value converted after the
  // requery is the one whose kind became Date.
  EXPECT_EQ(rs->Value(1), Variant(Date{2004, 3, 5, 13, 45, 0}));
  EXPECT_EQ(rs->Value(0), Variant(5));
}

TEST_F(RecordsetRead, ExpressionColumnsTakeTheKindOfTheirValue) {
  // SQLite's own + adds numbers and would give 0 for 'a' + 'b', so getting "ab" means the text is
  // adapted before it runs. With no FROM there is a single row, which is why count(*) is 1.
  auto rs = open_set(conn, "SELECT count(*) n, 1.5 x, 'a' + 'b' t, NULL z, 5000000000 big");
  EXPECT_EQ(rs->Value("n"), Variant(1));
  EXPECT_EQ(rs->Value("x"), Variant(1.5));
  EXPECT_EQ(rs->Value("t"), Variant("ab"));
  EXPECT_TRUE(rs->Value("z").is_null());
  EXPECT_EQ(rs->Value("big"), Variant(5000000000.0));  // past 32 bits: a Double, not a wrapped Long
}

TEST_F(RecordsetRead, FieldsByNameIgnoreCaseAndByPositionFromZero) {
  conn->Execute("INSERT INTO item (OID, NOME) VALUES (1, 'x')");
  auto rs = open_set(conn, "SELECT OID, NOME AS Descrição FROM item");
  EXPECT_EQ(rs->FieldCount(), 2);
  EXPECT_EQ(rs->Fields("oid")->Value(), Variant(1));
  EXPECT_EQ(rs->Fields(1)->Name(), "Descrição");
  // Case is ignored beyond ASCII too: Ç and à must match ç and ã, which a plain byte-wise lowering
  // would not do.
  EXPECT_EQ(rs->Value("DESCRIÇÃO"), Variant("x"));
  EXPECT_EQ(failure_number([&] { rs->Value("nada"); }), 3265);
  // Two fields have positions 0 and 1, so 2 is the first one past the end. It fails with the same
  // number as an unknown name.
  EXPECT_EQ(failure_number([&] { rs->Fields(2); }), 3265);
}

// A name reads the same field whether it comes as a C string or a view (a view need not end
// with a NUL), in any order of lookups, and after a requery renamed a column.
TEST_F(RecordsetRead, FieldNamesFindTheirColumnWhateverTheirFormAndOrder) {
  conn->Execute("INSERT INTO semchave (NOME, N) VALUES ('a', 1)");
  // With N = 1 the computed column Nº is 2, so a lookup that confused it with N would show in the
  // value.
  auto rs = open_set(conn, "SELECT NOME, N, N + 1 AS Nº, NOME AS Ação FROM semchave");
  const std::string buffer = "NOMEN";
  struct Case {
    std::string_view name;
    Variant want;  // Empty: no such field (3265)
  };
  const Case cases[] = {
      {"N", Variant(1)},
      {"n", Variant(1)},
      {"NOME", Variant("a")},
      {"nome", Variant("a")},
      {"NOM", Variant()},
      {"NOMES", Variant()},
      {"nº", Variant(2)},
      {"AÇÃO", Variant("a")},
      {"ação", Variant("a")},
      {"", Variant()},
      {std::string_view(buffer).substr(0, 4), Variant("a")},  // "NOME" followed by "N"
      {std::string_view(buffer).substr(4), Variant(1)},
  };
  for (int round = 0; round < 2; ++round) {  // the second round after every lookup of the first
    for (const Case& c : cases) {
      // Gives the name its own terminating NUL for the C string calls. The view cut from buffer
      // has none: read as a C string it would run on to "NOMEN".
      const std::string owned(c.name);
      SCOPED_TRACE(owned);
      if (c.want.is_empty()) {
        EXPECT_EQ(failure_number([&] { rs->Value(c.name); }), 3265);
        EXPECT_EQ(failure_number([&] { rs->Value(owned.c_str()); }), 3265);
      } else {
        EXPECT_EQ(rs->Value(c.name), c.want);
        EXPECT_EQ(rs->Value(owned.c_str()), c.want);
      }
    }
  }
  // A null pointer counts as a name that matches no field and must not be dereferenced.
  EXPECT_EQ(failure_number([&] { rs->Value(static_cast<const char*>(nullptr)); }), 3265);

  auto plain = open_set(conn, "SELECT * FROM semchave");
  EXPECT_EQ(plain->Value("nome"), Variant("a"));
  EXPECT_EQ(plain->Value("N"), Variant(1));  // the field after the last found, tried first
  conn->execute_native("ALTER TABLE semchave RENAME COLUMN N TO M");
  plain->Requery();
  // N was found at this position just before the requery, so a remembered position has to be
  // checked against the new names before it is used.
  EXPECT_EQ(failure_number([&] { plain->Value("N"); }), 3265);
  EXPECT_EQ(plain->Value("m"), Variant(1));
  rs->Close();
  // N was a valid field until the Close, so the closed state has to be tested before the name is
  // looked up, giving 3704 and not 3265.
  EXPECT_EQ(failure_number([&] { rs->Value("N"); }), 3704);
}

TEST_F(RecordsetRead, WalksForwardAndBackToTheFirstRow) {
  for (int i = 1; i <= 3; ++i)
    conn->Execute("INSERT INTO item (OID) VALUES (?)", std::vector<Variant>{Variant(i)});
  auto rs = open_set(conn, "SELECT OID FROM item ORDER BY OID");
  std::vector<int> seen;
  for (; !rs->IsEOF(); rs->MoveNext()) seen.push_back(rs->Value(0).to_long());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  // After the loop the set stands past its last row, where both reading a value and moving on fail
  // with 3021. MoveFirst below must recover from that position.
  EXPECT_EQ(failure_number([&] { rs->Value(0); }), 3021);
  EXPECT_EQ(failure_number([&] { rs->MoveNext(); }), 3021);
  rs->MoveFirst();
  EXPECT_EQ(rs->Value(0), Variant(1));
}

TEST_F(RecordsetRead, MaxRecordsLimitsRowsAndZeroMeansAll) {
  for (int i = 1; i <= 5; ++i)
    conn->Execute("INSERT INTO item (OID) VALUES (?)", std::vector<Variant>{Variant(i)});
  // The pairs are a limit and the rows expected out of five: 0 sets no limit, 2 cuts the set, and
  // 9 is more than there are. Only the first needs std::pair spelled out, as it fixes the type of
  // the list.
  for (auto [max, expected] : {std::pair{0, 5}, {2, 2}, {9, 5}}) {
    auto cmd = make<Command>();
    cmd->ActiveConnection = conn;
    cmd->SetCommandText("SELECT OID FROM item");
    auto rs = make<Recordset>();
    // The limit and the cursor type are set before Open, which is when the command's query runs.
    rs->MaxRecords = max;
    rs->CursorType = adOpenStatic;  // a forward-only set counts -1
    rs->Open(cmd);
    EXPECT_EQ(rs->RecordCount(), expected) << max;
  }
}

TEST_F(RecordsetRead, BoundValuesKeepTheirTypes) {
  std::vector<Variant> params{Variant(7),
                              Variant(std::int16_t{3}),
                              Variant(1.25),
                              Variant("7"),
                              Variant(Date{2004, 3, 5}),
                              Variant(true),
                              Variant::null(),
                              Variant()};
  // typeof reports the storage class SQLite received for each marker, so the text "7" stays text
  // beside the integer 7. The markers e and f have no declared column type: the date comes back as
  // its stored text, with midnight written out, and true as 1. Null and empty variants both arrive
  // as NULL.
  auto rs = conn->open_native(
      "SELECT typeof(?) a, typeof(?) b, typeof(?) c, typeof(?) d, ? e, ? f, typeof(?) g, "
      "typeof(?) h",
      params);
  EXPECT_EQ(rs->Value("a"), Variant("integer"));
  EXPECT_EQ(rs->Value("b"), Variant("integer"));
  EXPECT_EQ(rs->Value("c"), Variant("real"));
  EXPECT_EQ(rs->Value("d"), Variant("text"));
  EXPECT_EQ(rs->Value("e"), Variant("2004-03-05 00:00:00"));
  EXPECT_EQ(rs->Value("f"), Variant(1));
  EXPECT_EQ(rs->Value("g"), Variant("null"));
  EXPECT_EQ(rs->Value("h"), Variant("null"));
}

TEST_F(RecordsetRead, ValuesBoundIntoAColumnTakeItsTypeFirst) {
  using V = std::vector<Variant>;
  // Texts are read day first and with a decimal comma: "05/03/2004" is stored as 5 March and "1,5"
  // as the real 1.5.
  conn->Execute("INSERT INTO item (OID, CRIADOEM, PRECO) VALUES (?, ?, ?)",
                V{Variant("1"), Variant("05/03/2004"), Variant("1,5")});
  // There is no column list, so values match columns by position, and the literal 'x' takes the
  // sixth one. The sixth marker therefore belongs to the seventh column; pairing markers with
  // columns by marker count alone would give the last two the wrong types.
  conn->Execute("INSERT INTO item VALUES (?, ?, ?, ?, ?, 'x', ?, ?)",
                V{Variant(2.0), Variant(7), Variant("3"), Variant(2), Variant(Date{2004, 3, 6}),
                  Variant::null(), Variant(true)});
  conn->Execute("UPDATE item SET NOME = ?, CODIGO = ? WHERE OID = ?",
                V{Variant(42), Variant("12"), Variant("2")});
  EXPECT_EQ(native_scalar(
                "SELECT group_concat(typeof(OID) || ':' || CRIADOEM || ':' || typeof(PRECO), ' ') "
                "FROM (SELECT * FROM item ORDER BY OID)"),
            Variant("integer:2004-03-05 00:00:00:real integer:2004-03-06 00:00:00:real"));
  EXPECT_EQ(
      native_scalar("SELECT NOME || '/' || typeof(NOME) || '/' || CODIGO FROM item WHERE OID = 2"),
      Variant("42/text/12"));
  struct Case {
    const char* sql;
    V values;
    int error;
  };
  // Each value fails while it is being fitted to its column: 13 where the text cannot be read as
  // that type, 6 where a number is out of range, as 40000 is for a 16-bit CODIGO with its top of
  // 32767.
  const Case refused[] = {
      {"INSERT INTO item (OID, CODIGO) VALUES (?, ?)", V{Variant(3), Variant("abc")}, 13},
      {"INSERT INTO item (OID, CRIADOEM) VALUES (?, ?)", V{Variant(3), Variant("13/13/2004")}, 13},
      {"INSERT INTO item (OID, CODIGO) VALUES (?, ?)", V{Variant(3), Variant(40000)}, 6},
      {"UPDATE item SET PRECO = ? WHERE OID = 1", V{Variant("muito")}, 13},
  };
  for (const auto& c : refused)
    EXPECT_EQ(failure_number([&] { conn->Execute(c.sql, c.values); }), c.error) << c.sql;
  // The refused statements left nothing behind: still two rows, with prices 1.5 + 2 = 3.5.
  EXPECT_EQ(native_scalar("SELECT count(*) || '/' || sum(PRECO) FROM item"), Variant("2/3.5"));
  // A marker that is compared, not stored, keeps its own type.
  EXPECT_EQ(open_set(conn, "SELECT count(*) FROM item WHERE OID = ?", adCmdText, adOpenStatic,
                     adLockReadOnly, {Variant("abc")})
                ->Value(0),
            Variant(0));
}

TEST_F(RecordsetRead, MarkersAndValuesMustAgree) {
  std::vector<Variant> one{Variant(1)};
  // One value for two markers is refused, and so is one value for none; a missing value is not
  // taken as null.
  EXPECT_EQ(failure_number([&] { conn->Execute("SELECT ?, ?", one); }), dberr::kOther);
  EXPECT_EQ(failure_number([&] { conn->Execute("SELECT 1", one); }), dberr::kOther);
  std::vector<Variant> object{Variant(Ref<Object>(conn))};
  EXPECT_EQ(failure_number([&] { conn->Execute("SELECT ?", object); }), 13);
}

TEST_F(RecordsetRead, ExecuteCountsChangedRowsAndRunsEveryStatementOfABatch) {
  // The count is the sum over the batch, 1 + 1, and not that of its last statement.
  EXPECT_EQ(conn->Execute("INSERT INTO item (OID) VALUES (1); INSERT INTO item (OID) VALUES (2)"),
            2);
  EXPECT_EQ(conn->Execute("UPDATE item SET NOME = ? WHERE OID > ?",
                          std::vector<Variant>{Variant("x"), Variant(0)}),
            2);
  // SQLite's sqlite3_changes keeps the count of the last insert, update or delete, which would
  // still be 2 here, so a statement that changes no rows has to report 0 by itself.
  EXPECT_EQ(conn->Execute("CREATE TABLE outra (a INT)"), 0);
  EXPECT_EQ(conn->Execute("DELETE FROM item WHERE OID = 9"), 0);
}

TEST_F(RecordsetRead, NestedQueriesOnOneConnection) {
  for (int i = 1; i <= 3; ++i)
    conn->Execute("INSERT INTO item (OID, CODIGO) VALUES (?, ?)",
                  std::vector<Variant>{Variant(i), Variant(i * 10)});
  int total = 0;
  for (auto outer = open_set(conn, "SELECT OID FROM item ORDER BY OID"); !outer->IsEOF();
       outer->MoveNext()) {
    // The inner query takes its value from the outer set's current row, so the outer set must hold
    // its place while others open and close on the same connection. The total is 10 + 20 + 30.
    auto inner = open_set(conn, "SELECT CODIGO FROM item WHERE OID = ?", adCmdText, adOpenStatic,
                          adLockReadOnly, {outer->Value(0)});
    total += inner->Value(0).to_long();
    auto same_text = open_set(conn, "SELECT OID FROM item ORDER BY OID");  // the outer's own text
    // Running the outer's text again must give a full set of its own, without moving or resetting
    // the outer walk.
    EXPECT_EQ(same_text->RecordCount(), 3);
  }
  EXPECT_EQ(total, 60);
}

TEST_F(RecordsetRead, SetsOpenAtOnceKeepTheirOwnRows) {
  conn->Execute("INSERT INTO item (OID, NOME) VALUES (1, 'um'), (2, 'dois')");
  auto a = open_set(conn, "SELECT NOME FROM item ORDER BY OID");
  auto b = open_set(conn, "SELECT NOME FROM item ORDER BY OID DESC");
  a->Close();  // its memory may serve the next set
  auto c = open_set(conn, "SELECT 'três' AS NOME");
  // b was opened before a closed and c opened, so its current row must still hold its own text and
  // not bytes reused by either.
  EXPECT_EQ(b->Value(0), Variant("dois"));
  b->MoveNext();
  EXPECT_EQ(b->Value(0), Variant("um"));
  EXPECT_EQ(c->Value(0), Variant("três"));
}

TEST_F(RecordsetRead, DeletingTheRowsOfASetBeingWalked) {
  for (int i = 1; i <= 4; ++i)
    conn->Execute("INSERT INTO item (OID) VALUES (?)", std::vector<Variant>{Variant(i)});
  auto rs = open_set(conn, "SELECT OID FROM item ORDER BY OID");
  int walked = 0;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    // The current row's value is passed to the statement that deletes that row. The walk must
    // still reach all four rows, and each delete must find its row, hence the count of 1.
    EXPECT_EQ(conn->Execute("DELETE FROM item WHERE OID = ?", std::vector<Variant>{rs->Value(0)}),
              1);
    ++walked;
  }
  EXPECT_EQ(walked, 4);
  EXPECT_EQ(scalar("SELECT count(*) FROM item"), Variant(0));
}

TEST_F(RecordsetRead, ClosedObjectsRefuseWork) {
  auto rs = open_set(conn, "SELECT 1 a");
  // The field is taken while the set is open and outlives the Close. It stays a valid object, but
  // reading it fails with 3704 as the set itself does.
  auto field = rs->Fields("a");
  rs->Close();
  EXPECT_EQ(rs->State(), adStateClosed);
  EXPECT_EQ(failure_number([&] { rs->IsEOF(); }), 3704);
  EXPECT_EQ(failure_number([&] { field->Value(); }), 3704);
  rs->Close();  // closing twice does nothing
  // A set that was never opened answers like a closed one.
  auto other = make<Recordset>();
  EXPECT_EQ(failure_number([&] { other->MoveNext(); }), 3704);
  conn->Close();
  EXPECT_EQ(conn->State(), adStateClosed);
  EXPECT_EQ(failure_number([&] { conn->Execute("SELECT 1"); }), 3704);
  EXPECT_EQ(failure_number([&] { open_set(conn, "SELECT 1"); }), 3704);
}

}  // namespace
}  // namespace tessela::rs::testing
