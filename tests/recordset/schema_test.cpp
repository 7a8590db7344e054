/*
 * Checks how a schema script is cut into statements, and that creating the schema a second time
 * leaves the database as the first time did. The second check compares text snapshots taken after
 * each run; where no script named sqlite.sql is present, it expects create_schema to fail with
 * that name in its message.
 */
#include "recordset/schema.h"

#include <gtest/gtest.h>

#include "recordset/fixture.h"

namespace tessela::rs::testing {
namespace {

TEST(SchemaScript, SplitsIntoStatements) {
  struct Case { const char* script; std::vector<std::string> statements; };
  // A semicolon inside quotes does not split, and a comment is dropped up to its newline, which
  // stays. Between the begin and end block lines the trigger keeps its inner semicolons and the
  // one after END.
  const Case cases[] = {
      {"CREATE TABLE a (x INT);\nCREATE TABLE b (y INT);\n",
       {"CREATE TABLE a (x INT)", "CREATE TABLE b (y INT)"}},
      {"-- header\n\nCREATE TABLE a ( -- why\n  x TEXT DEFAULT '--kept' -- gone\n);\n",
       {"CREATE TABLE a ( \n  x TEXT DEFAULT '--kept' \n)"}},
      {"INSERT INTO t VALUES ('a;\n-- b');\nSELECT \"x--y\";",
       {"INSERT INTO t VALUES ('a;\n-- b')", "SELECT \"x--y\""}},
      {"SELECT 'it''s;';\nSELECT 2;", {"SELECT 'it''s;'", "SELECT 2"}},
      {"-- begin block\nCREATE TRIGGER t AFTER INSERT ON a BEGIN\n  UPDATE b SET y = 1;\nEND;\n"
       "-- end block\nSELECT 1",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN\n  UPDATE b SET y = 1;\nEND;", "SELECT 1"}},
      {"  -- only a comment\n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_script(c.script), c.statements) << c.script;
}

// Row counts stand beside the definitions, so a second run that inserted its starting rows again
// would show even with every table unchanged.
std::string snapshot(const Ref<Connection>& conn) {
  std::string out;
  for (auto rs = open_set(conn, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
       !rs->IsEOF(); rs->MoveNext()) {
    out += rs->Value(0).text() + " " + rs->Value(1).text() + " " + rs->Value(2).text() + "\n";
    if (rs->Value(0) == Variant("table"))
      out += open_set(conn, "SELECT count(*) FROM \"" + rs->Value(1).text() + "\"")->Value(0).to_string() + "\n";
  }
  return out;
}

TEST(SchemaScript, CreatingTwiceChangesNothing) {
  test::TempDb db;
  auto conn = open_connection(db.connection_string());
  bool have_script = false;
  for (const auto& [name, body] : schema_data::scripts()) have_script = have_script || name == "sqlite.sql";
  if (!have_script) {
    Failure f = failure_of([&] { create_schema(*conn); });
    EXPECT_EQ(f.number(), dberr::kOther);
    EXPECT_NE(f.description().find("sqlite.sql"), std::string::npos);
    return;
  }
  create_schema(*conn);
  std::string first = snapshot(conn);
  create_schema(*conn);
  EXPECT_EQ(snapshot(conn), first);
}

}  // namespace
}  // namespace tessela::rs::testing
