// The dialect corpus (tests/dialect/corpus.jsonl on the seed tests/dialect/seed.sql): realistic
// statements in the SQL Server dialect, each with the answer SQL Server gives under the session
// OpenConn sets (Portuguese, so dates are read day first), run on every provider. An answer is
// the same, refused by name (the dialect's "não é suportado" failure, which must be one of the
// refusals docs/sql-dialect.md lists), or different; any different answer fails the test, and
// the output lists each with its statement, the answer expected and the one given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conn/cconn.h"
#include "core/date.h"
#include "core/failure.h"
#include "recordset/recordset.h"
#include "recordset/schema.h"
#include "support/provider_context.h"

namespace tessela::testing {
namespace {

using nlohmann::json;

constexpr Date kClock{2024, 3, 20, 14, 30, 0};  // GETDATE() of every case
// The number alone does not mark a refusal: the test also looks for the phrase in the description,
// and a failure without it is judged as an ordinary error.
constexpr int kUnsupported = -2147217900;
constexpr const char* kCallOid = "CALL atualoid";  // a step that allocates an oid as CBase does

// Reads in binary so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One corpus line. The expected rows stay as JSON because same_value picks its comparison by the
// JSON type.
struct Case {
  int line = 0;
  std::string klass, sql;
  std::vector<std::string> setup;
  std::vector<Variant> params;
  json rows;
  bool ordered = false, reseed = false, error = false;
};

std::vector<Case> load_corpus() {
  std::ifstream in(TESSELA_SOURCE_DIR "/tests/dialect/corpus.jsonl");
  std::vector<Case> out;
  std::string line;
  // Blank lines are skipped but still counted, so Case::line matches the line in the corpus file.
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty()) continue;
    json j = json::parse(line);
    Case c;
    c.line = n;
    // "class" and "sql" are required, and at() throws without them. The other keys fall back to a
    // default.
    c.klass = j.at("class");
    c.sql = j.at("sql");
    for (const auto& s : j.value("setup", json::array())) c.setup.push_back(s);
    for (const auto& p : j.value("params", json::array()))
      c.params.push_back(p.is_number() ? Variant(p.get<int>()) : Variant(p.get<std::string>()));
    c.rows = j.value("rows", json::array());
    c.ordered = j.value("ordered", false);
    c.reseed = j.value("reseed", false);
    c.error = j.value("error", false);
    out.push_back(std::move(c));
  }
  return out;
}

// The backticked names of the refusal list of docs/sql-dialect.md, without "()" and "...".
std::vector<std::string> documented_refusals() {
  const std::string doc = read_text(TESSELA_SOURCE_DIR "/docs/sql-dialect.md");
  auto from = doc.find("## Refused");
  // The section runs to the next "## " heading. A "### " heading does not end it, since its third
  // character is not a space.
  auto to = doc.find("\n## ", from + 1);
  const std::string part =
      doc.substr(from, to == std::string::npos ? std::string::npos : to - from);
  std::vector<std::string> names;
  static const std::regex kSpan("`([^`]+)`");
  for (auto it = std::sregex_iterator(part.begin(), part.end(), kSpan);
       it != std::sregex_iterator(); ++it) {
    std::string s = (*it)[1];
    for (const char* drop : {"()", "(...)"})
      for (auto at = s.find(drop); at != std::string::npos; at = s.find(drop)) s.erase(at, 2);
    while (!s.empty() && (s.back() == ' ' || s.back() == '(')) s.pop_back();
    // An empty name must not be kept: documented() reads the front and back of each one.
    if (!s.empty()) names.push_back(s);
  }
  return names;
}

// Whether the refusal's construct (its text before "não é suportado") holds a documented name
// as a whole word.
bool documented(const std::string& message, const std::vector<std::string>& names) {
  // The stem "suportad" covers both "suportado" and "suportada". Without the phrase the whole
  // message is searched.
  std::string construct = message.substr(0, message.find(" não é suportad"));
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (const std::string& n : names) {
    for (auto at = construct.find(n); at != std::string::npos; at = construct.find(n, at + 1)) {
      // A boundary is needed only where the name's own edge is a word character. "LEFT" is not
      // found inside "LEFTOVER", but a name that begins with a symbol may follow a letter
      // directly. A rejected position does not end the search, as a later one may fit.
      bool starts = at == 0 || !word(construct[at - 1]) || !word(n.front());
      std::size_t end = at + n.size();
      bool ends = end == construct.size() || !word(construct[end]) || !word(n.back());
      if (starts && ends) return true;
    }
  }
  return false;
}

// Brings a provider's date text to the form Date::iso() writes. "2004-03-05T13:45:07.123" loses
// its T and then its fraction, which is cut and not rounded, giving "2004-03-05 13:45:07". A bare
// "2004-03-05" gains midnight.
std::string date_text(std::string s) {
  if (s.size() >= 19 && s[10] == 'T') s[10] = ' ';
  if (s.size() == 10) s += " 00:00:00";
  if (s.size() > 19 && s[19] == '.') s.resize(19);
  return s;
}

// A value as the output shows it (JSON, dates as {"d": ...}).
json shown(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      return nullptr;
    case VarType::Date:
      return json{{"d", v.to_date().iso()}};
    case VarType::Integer:
    case VarType::Long:
      return v.to_long();
    case VarType::Double:
      return v.to_double();
    case VarType::Boolean:
      return v.to_bool();
    default:
      return v.is_null() ? json(nullptr) : json(v.to_string());
  }
}

// Numbers by value; dates in the provider's read form (a Date, or the ISO text of one); exact
// otherwise.
bool same_value(const json& want, const Variant& got) {
  if (want.is_null()) return got.is_null() || got.is_empty();
  if (want.is_number()) {
    // Text holding digits does not pass for a number: "5" differs from 5.
    if (!got.is_number()) return false;
    double w = want.get<double>(), g = got.to_double();
    // The tolerance is absolute up to 1 and relative above it: 1e-9 for 0.5, but 0.002 for
    // 2000000.
    return std::fabs(w - g) <= 1e-9 * std::max(1.0, std::fabs(w));
  }
  if (want.is_object()) {
    // The corpus must write dates in full, time included, because both branches compare against
    // the 19-character form.
    const std::string d = want.at("d");
    if (got.type() == VarType::Date) return got.to_date().iso() == d;
    if (const std::string* s = got.if_string()) return date_text(*s) == d;
    return false;
  }
  const std::string* s = got.if_string();
  return s && *s == want.get<std::string>();
}

using Rows = std::vector<std::vector<Variant>>;

bool same_rows(const Case& c, const Rows& got) {
  // With equal counts checked first, matching every expected row to a different given row below
  // leaves none over.
  if (got.size() != c.rows.size()) return false;
  auto row_matches = [](const json& want, const std::vector<Variant>& row) {
    if (want.size() != row.size()) return false;
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!same_value(want[i], row[i])) return false;
    return true;
  };
  if (c.ordered) {
    for (std::size_t r = 0; r < got.size(); ++r)
      if (!row_matches(c.rows[r], got[r])) return false;
    return true;
  }
  // Unordered: each expected row takes one given row that matches it.
  std::vector<bool> used(got.size(), false);
  // Marking rows as used makes duplicates count: [1],[1] expected against [1],[2] given fails on
  // the second row.
  for (const json& want : c.rows) {
    bool found = false;
    for (std::size_t r = 0; r < got.size() && !found; ++r)
      if (!used[r] && row_matches(want, got[r])) used[r] = found = true;
    if (!found) return false;
  }
  return true;
}

std::string shown_rows(const Rows& rows) {
  json out = json::array();
  for (const auto& row : rows) {
    json r = json::array();
    for (const Variant& v : row) r.push_back(shown(v));
    out.push_back(r);
  }
  return out.dump();
}

// Each provider gets a session on a fresh directory, with the schema created once. The whole
// corpus then runs over that one connection, so what a case changes stays visible until seed()
// runs again.
class DialectCorpus : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    // ready_ stays false here, and both the test body and TearDown then return at once.
    if (!provider_ready(GetParam())) return;
    // Set before anything is created, because TearDown still runs when the assertion on OpenConn
    // ends SetUp early, and it has to clean up then too.
    ready_ = true;
    // The process id and provider name keep concurrent runs apart. Leftovers from an earlier
    // process with the same id are removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("tessela-corpus-" + std::to_string(getpid()) + "-" + GetParam().name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    clock::fix(kClock);
    session_ = make<CConn>();
    session_->IsWeb = false;
    session_->ConfigureConn(false, GetParam().connection_string(dir_));
    ASSERT_TRUE(session_->OpenConn()) << session_->LastError;
    conn_ = session_->conex;
    rs::create_schema(*conn_);
    seed_ = rs::split_script(read_text(TESSELA_SOURCE_DIR "/tests/dialect/seed.sql"));
  }

  void TearDown() override {
    if (!ready_) return;
    // The connection and session are dropped before the directory goes, as the provider may keep
    // its files there. The clock is released so that later tests do not see the fixed time.
    conn_.reset();
    session_.reset();
    clock::fix(std::nullopt);
    std::filesystem::remove_all(dir_);
  }

  // Runs repeatedly on the same tables, so the script has to work when they already hold rows.
  void seed() {
    for (const std::string& s : seed_) conn_->Execute(s);
  }

  // Runs one setup statement. The oid call needs a stored-procedure command with an output
  // parameter, so it cannot go through Execute as text. Its result is not read: the step counts
  // for its effect on what follows.
  void step(const std::string& text) {
    if (text != kCallOid) {
      conn_->Execute(text);
      return;
    }
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conn_;
    cmd->CommandType = rs::adCmdStoredProc;
    cmd->SetCommandText("atualoid");
    cmd->Append(cmd->CreateParameter("novooid", rs::adInteger, rs::adParamOutput));
    cmd->Execute();
  }

  // Runs the setup steps, then the statement, and copies every row out before the recordset goes
  // away. A Failure from a setup step reaches the caller just like one from the statement itself.
  Rows run(const Case& c) {
    for (const std::string& s : c.setup) step(s);
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conn_;
    cmd->SetCommandText(c.sql);
    cmd->Bind = c.params;
    auto set = make<rs::Recordset>();
    set->CursorType = rs::adOpenStatic;
    set->LockType = rs::adLockReadOnly;
    set->Open(cmd);
    Rows rows;
    for (; !set->IsEOF(); set->MoveNext()) {
      std::vector<Variant> row;
      for (int i = 0; i < set->FieldCount(); ++i) row.push_back(set->Value(i));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  bool ready_ = false;
  std::filesystem::path dir_;
  Ref<CConn> session_;
  Ref<rs::Connection> conn_;
  std::vector<std::string> seed_;
};

TEST_P(DialectCorpus, GivesSqlServersAnswerOrARefusalByName) {
  if (!ready_) return;
  const std::vector<Case> corpus = load_corpus();
  // Without this, a corpus that is missing or empty would pass with nothing compared.
  ASSERT_FALSE(corpus.empty());
  const std::vector<std::string> names = documented_refusals();
  const std::string engine = GetParam().name;

  int same = 0, refused = 0;
  std::vector<std::string> different, undocumented, refusals;
  std::map<std::string, int> different_by_class;
  bool dirty = true;  // the seed's rows need writing before the next case
  for (const Case& c : corpus) {
    std::string where = "line " + std::to_string(c.line) + " [" + c.klass + "] ";
    for (const std::string& s : c.setup) where += s + "; then ";
    where += c.sql;
    try {
      // A reseed case gets fresh rows and makes the next case get them too. If only the second of
      // four cases has reseed, the seed runs before the first, second and third, and the fourth
      // uses the third's rows. A case without the flag must therefore leave the data as it found
      // it.
      if (c.reseed || dirty) seed();
    } catch (const Failure& f) {
      FAIL() << engine << ": the seed failed before " << where << ": " << f.text();
    }
    dirty = c.reseed;
    std::string got;
    bool answered_same = false;
    try {
      Rows rows = run(c);
      // When an error was expected, any rows at all count as different.
      answered_same = !c.error && same_rows(c, rows);
      got = shown_rows(rows);
    } catch (const Failure& f) {
      // Refusals are sorted out before c.error is looked at, so a refused statement counts as
      // refused even where an error was expected.
      if (f.number() == kUnsupported &&
          f.description().find("não é suportad") != std::string::npos) {
        ++refused;
        refusals.push_back(where + "\n    " + f.description());
        if (!documented(f.description(), names))
          undocumented.push_back(where + "\n    " + f.description());
        continue;
      }
      // Any other Failure satisfies a case that expects an error, whatever its number or text.
      answered_same = c.error;
      got = "error " + f.text();
    }
    if (answered_same) {
      ++same;
      continue;
    }
    ++different_by_class[c.klass];
    different.push_back(engine + " " + where + "\n    expected " +
                        (c.error ? std::string("an error") : c.rows.dump()) + "\n    got      " +
                        got);
  }

  std::ostringstream report;
  report << engine << ": " << corpus.size() << " statements, " << same << " same, " << refused
         << " refused, " << different.size() << " different";
  for (const auto& [k, n] : different_by_class) report << "; " << k << " " << n;
  // The counts and refusals are printed on a passing run too, since refusals that are documented
  // do not fail the test.
  std::cout << "[ corpus   ] " << report.str() << "\n";
  for (const std::string& r : refusals) std::cout << "[ refused  ] " << r << "\n";
  std::ostringstream listed;
  for (const std::string& d : different) listed << d << "\n";
  // Not an ASSERT, so that undocumented refusals are still reported in the same run.
  EXPECT_TRUE(different.empty()) << report.str() << "\n" << listed.str();
  std::ostringstream missing;
  for (const std::string& u : undocumented) missing << u << "\n";
  EXPECT_TRUE(undocumented.empty()) << "refusals docs/sql-dialect.md does not list:\n"
                                    << missing.str();
}

// Every provider gets an instance, including one that is not ready, whose test returns without
// running the corpus.
INSTANTIATE_TEST_SUITE_P(Providers, DialectCorpus, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
