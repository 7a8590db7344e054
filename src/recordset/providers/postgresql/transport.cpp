/*
 * Runs SQL on a PostgreSQL server through libpq's asynchronous calls and turns its text results
 * into the layer's cells. A text becomes one or more parts, which run() sends one at a time,
 * prepared once per set of value types and, inside a transaction, under a savepoint. Statements go
 * out through exchange(), which keeps the time-out, collects the results whole and notes a lost
 * connection. The transport's state ties the calls together: a rise of generation_ makes older
 * prepared names void, and cancelled_ describes only the latest exchange, so a failure has to be
 * built before anything else is sent.
 */
#include "recordset/providers/postgresql/transport.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/connection_string.h"
#include "recordset/dialect_tokens.h"
#include "recordset/failures.h"
#include "recordset/recordset.h"
#include "recordset/sql_connection.h"

namespace tessela::rs::postgresql {

namespace {
using Clock = std::chrono::steady_clock;
// How long a cancelled statement is given to end before the server is taken to have stopped
// answering.
constexpr auto kCancelGrace = std::chrono::seconds(1);
// One name serves each guarded statement in turn; run() releases the old savepoint before it takes
// the next, or they would pile up in a long transaction.
constexpr const char* kSavepoint = "tessela_statement";
constexpr std::size_t kKeptCalls = 64;

// Type oids of the values the layer binds and reads.
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kTimeTz = 1266,
  kNumeric = 1700,
  kBpchar = 1042,
  kVarchar = 1043,
};

// How a column's text becomes a cell.
enum class Read : unsigned char { kInteger, kReal, kNumeric, kBool, kTimestamp, kBytea, kText };

// Picks the decoding append() uses for a column. Types without a case here, date and time among
// them, stay text even where value_type() calls them Date.
Read read_of(Oid type) {
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return Read::kInteger;
    case kFloat4:
    case kFloat8:
      return Read::kReal;
    case kNumeric:
      return Read::kNumeric;
    case kBool:
      return Read::kBool;
    case kTimestamp:
    case kTimestampTz:
      return Read::kTimestamp;
    case kBytea:
      return Read::kBytea;
    default:
      return Read::kText;
  }
}

// The type a column is described with, which can differ from its cells: a numeric column is Double
// though a whole value becomes an integer cell, and a boolean falls to String, in line with the
// "1" or "0" that append() writes.
VarType value_type(Oid type) {
  switch (type) {
    case kInt2:
      return VarType::Integer;
    case kInt4:
    case kInt8:
    case kOid:
      return VarType::Long;
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return VarType::Double;
    case kDate:
    case kTime:
    case kTimeTz:
    case kTimestamp:
    case kTimestampTz:
      return VarType::Date;
    default:
      return VarType::String;
  }
}

// Both cases are taken: 'a' and 'A' give 10. Anything that is no hex digit gives -1.
int hex(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// One value of a text-format result as a cell.
void append(ResultSet& out, Read read, const char* v, std::size_t n) {
  const char* e = v + n;
  switch (read) {
    case Read::kInteger: {
      std::int64_t i = 0;
      if (std::from_chars(v, e, i).ec == std::errc()) return out.add_integer(i);
      break;
    }
    case Read::kReal: {
      double d = 0;
      if (auto r = std::from_chars(v, e, d); r.ec == std::errc() && r.ptr == e)
        return out.add_real(d);
      break;  // NaN and Infinity keep their text
    }
    case Read::kNumeric: {  // whole numbers stay integers, as SQLite keeps them
      // The whole text must be used up: "12" becomes the integer 12, while "12.50" stops at the
      // point and is read again as the real 12.5. A whole number too large for 64 bits also goes
      // on to the real.
      std::int64_t i = 0;
      if (auto r = std::from_chars(v, e, i); r.ec == std::errc() && r.ptr == e)
        return out.add_integer(i);
      double d = 0;
      if (auto r = std::from_chars(v, e, d); r.ec == std::errc() && r.ptr == e)
        return out.add_real(d);
      break;
    }
    case Read::kBool:  // "1" or "0", as psqlODBC gives a boolean
      return out.add_text(Cell::kText, n > 0 && v[0] == 't' ? "1" : "0", 1);
    // "2024-01-02 03:04:05.678+00" is cut to its first 19 characters, "2024-01-02 03:04:05". The
    // hour is not converted, the zone is merely dropped. A text that does not have this shape is
    // kept whole.
    case Read::kTimestamp:
      // The stored form, without a fraction of a second (or a zone) after it.
      if (n > 19 && v[4] == '-' && v[10] == ' ' && v[13] == ':' && v[16] == ':') n = 19;
      break;
    case Read::kBytea:
      // The hex form takes two digits a byte: \x4a4B becomes the two bytes 4a and 4b. The cell
      // stores an offset into out.bytes rather than a pointer, since that buffer may move as it
      // grows.
      if (n >= 2 && v[0] == '\\' && v[1] == 'x') {
        Cell& c = out.cells.emplace_back();
        c.kind = Cell::kBlob;
        c.offset = out.bytes.size();
        for (std::size_t k = 2; k + 1 < n; k += 2)
          out.bytes.push_back(static_cast<char>(hex(v[k]) * 16 + hex(v[k + 1])));
        c.size = static_cast<std::uint32_t>(out.bytes.size() - c.offset);
        return;
      }
      return out.add_text(Cell::kBlob, v, n);
    case Read::kText:
      break;
  }
  out.add_text(Cell::kText, v, n);
}

// A text as the server reads it: its ? markers as $1, $2, ..., and the ODBC escapes of date
// literals ({ d '...' }, { ts '...' }, { t '...' }) as typed literals. The markers it had.
std::size_t numbered(std::string_view sql, std::string& out) {
  out.clear();
  out.reserve(sql.size() + 8);
  // Works on tokens, so a question mark within a string literal is not taken for a marker: a = ?
  // AND b = '?' gives a = $1 AND b = '?'. Numbering starts at $1 on each call, which suits parts
  // that are prepared one by one.
  std::size_t n = 0;
  const std::vector<dialect::Token> tokens = dialect::tokenize(sql);
  auto significant = [&](std::size_t from) {
    while (from < tokens.size() && !tokens[from].significant()) ++from;
    return from;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const dialect::Token& t = tokens[i];
    if (t.is('?')) {
      out += '$';
      out += std::to_string(++n);
      continue;
    }
    if (t.is('{')) {
      // Turns {ts '2024-01-02 03:04:05'} into CAST('2024-01-02 03:04:05' AS timestamp). The three
      // positions only rise, so the check that close lies within the tokens covers kind and
      // literal as well. A brace that does not fit the pattern is copied as it stands.
      const std::size_t kind = significant(i + 1), literal = significant(kind + 1),
                        close = significant(literal + 1);
      if (close < tokens.size() && tokens[close].is('}') &&
          tokens[literal].kind == dialect::TokenKind::String && !tokens[literal].national()) {
        const dialect::Token& k = tokens[kind];
        const char* type = k.is_word("D")    ? "date"
                           : k.is_word("TS") ? "timestamp"
                           : k.is_word("T")  ? "time"
                                             : nullptr;
        if (type) {
          out += "CAST(";
          out.append(tokens[literal].text);
          out += " AS ";
          out += type;
          out += ')';
          i = close;
          continue;
        }
      }
    }
    out.append(t.text);
  }
  return n;
}

// Judges a statement by its first word. PREPARE is listed for PREPARE TRANSACTION; a plain PREPARE
// matches too and simply runs without a savepoint.
bool controls_transaction(const dialect::Token& first) {
  for (std::string_view w :
       {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE", "PREPARE"})
    if (first.is_word(w)) return true;
  return false;
}

// Values as libpq takes them: texts (bytea as bytes), each with the type the layer's value
// has (0: the server infers it from where the marker stands).
struct Values {
  // These arrays run parallel, one entry a marker, and go to libpq as they are. A null data
  // pointer is SQL NULL. The pointers lead into texts or into the caller's own values, so both
  // must stay alive and unchanged until the statement is sent.
  std::vector<const char*> data;
  std::vector<int> lengths, formats;
  std::vector<Oid> types;
  std::vector<std::string> texts;  // what a value is written as

  explicit Values(std::span<const Bind> binds) {
    const std::size_t n = binds.size();
    data.assign(n, nullptr);
    lengths.assign(n, 0);
    formats.assign(n, 0);
    types.assign(n, 0);
    // Sized once, before any pointer is taken: growing the vector later would move short strings
    // and leave data pointing at freed memory.
    texts.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Bind& b = binds[i];
      if (b.value)
        bind_value(i, *b.value);
      else
        bind_cell(i, *b.cell, b.bytes);
    }
  }
  // The types as one key, for a statement prepared once per set of them.
  std::string signature() const {
    // An Integer and a String give "21,0,": the string has no type of its own. The same text run
    // with a Long in the first place gives "23,0," and gets a prepared statement of its own.
    std::string s;
    for (Oid t : types) s += std::to_string(t) + ',';
    return s;
  }

 private:
  template <class T>
  void number(std::size_t i, T v, Oid type) {
    // Room for the longest 64-bit integer (20 characters) and the shortest exact form of a double
    // (at most 24). to_chars ignores the locale and writes no NUL; the copy in texts supplies it.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    texts[i].assign(buf, r.ptr);
    types[i] = type;
    set(i, texts[i]);
  }
  void set(std::size_t i, std::string_view s) {
    data[i] = s.data();
    lengths[i] = static_cast<int>(s.size());
  }
  void text(std::size_t i, std::string_view s) {
    // libpq sends a text up to its NUL byte: such a text is refused rather than stored short.
    if (s.find('\0') != std::string_view::npos) throw Failure::InvalidArgument();
    set(i, s);
  }
  void bind_value(std::size_t i, const Variant& v) {
    switch (v.type()) {
      case VarType::Empty:
      case VarType::Null:
        // Nothing is set, so the constructor's defaults stand: a null pointer and type 0, a NULL
        // whose type the server infers.
        return;
      case VarType::Integer:
        return number(i, static_cast<std::int64_t>(v.to_integer()), kInt2);
      case VarType::Long:
        return number(i, static_cast<std::int64_t>(v.to_long()), kInt4);
      case VarType::Boolean:
        // A boolean travels as the integer 1 or 0, not as the server's boolean type.
        return number(i, std::int64_t{v.to_bool() ? 1 : 0}, kInt4);
      case VarType::Double:
        return number(i, v.to_double(), kFloat8);
      case VarType::Date:
        texts[i] = v.to_date().iso();
        types[i] = kTimestamp;
        return set(i, texts[i]);
      case VarType::String:
        // Type 0 is kept, so the server reads the string as whatever its place calls for, a date
        // or a number for instance. The data is not copied; it stays in the Variant.
        return text(i, *v.if_string());
      default:
        throw Failure::TypeMismatch();
    }
  }
  void bind_cell(std::size_t i, const Cell& c, std::string_view bytes) {
    switch (c.kind) {
      case Cell::kInteger:
        return number(i, c.integer, kInt8);
      case Cell::kReal:
        return number(i, c.real, kFloat8);
      case Cell::kText:
        // libpq reads a text value up to its NUL: a stored one is copied to have it.
        texts[i].assign(bytes.substr(c.offset, c.size));
        return text(i, texts[i]);
      case Cell::kBlob:
        types[i] = kBytea;
        // Format 1 is binary: libpq goes by the length here, so NUL bytes pass and no copy is
        // needed.
        formats[i] = 1;
        return set(i, bytes.substr(c.offset, c.size));
      case Cell::kNull:
        return;
    }
  }
};

int rows_of(const pg_result* r) {
  return PQntuples(r);
}

// An empty query, such as a text of comments alone, is no failure; execute() later leaves its
// result out.
bool failed(const pg_result* r) {
  ExecStatusType s = PQresultStatus(r);
  return s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_EMPTY_QUERY;
}

// libpq gives a null pointer for a field the server did not send, which becomes an empty view.
// Otherwise the view points into the result and ends with it.
std::string_view field(const pg_result* r, int which) {
  const char* f = PQresultErrorField(r, which);
  return f ? f : "";
}

// A text run as the connection's statements: each statement of it prepared once, run in
// order, each result walked after the run.
class PgStatement final : public TransportStatement {
 public:
  PgStatement(PgTransport& t, std::string sql) : t_(t), sql_(std::move(sql)) { split(); }
  // Names are only queued here, and run() deallocates them later. The transport must outlive its
  // statements, as t_ is a plain reference.
  ~PgStatement() override {
    for (auto& p : parts_)
      for (auto& [signature, prepared] : p.prepared) t_.forget(prepared);
  }

  const std::string& text() const override { return sql_; }
  std::size_t markers() override { return markers_; }
  void bind(std::span<const Bind> values) override { binds_.assign(values.begin(), values.end()); }
  // Runs the parts in order, each taking the next slice of the bound values. Parts with 2 and 1
  // markers take values 0 to 1 and then value 2. Results are kept in one list across the parts,
  // and reading starts again at the first.
  void execute() override {
    results_.clear();
    at_ = 0;
    row_ = 0;
    std::size_t next = 0;
    for (auto& part : parts_) {
      // The subtraction cannot wrap: each earlier part passed this same check, so next never
      // exceeds the number of values. With 2 values and parts of 2 and 1 markers, the second part
      // fails, reporting 3 wanted and 2 given.
      if (part.markers > binds_.size() - next)
        throw marker_count_failure(next + part.markers, binds_.size());
      for (Result& r : t_.run(part, std::span<const Bind>(binds_).subspan(next, part.markers)))
        if (PQresultStatus(r.get()) != PGRES_EMPTY_QUERY) results_.push_back(std::move(r));
      next += part.markers;
    }
  }
  // Moves past the last result and then stays there, so further calls keep returning false.
  bool next_result() override {
    if (at_ >= results_.size()) return false;
    row_ = 0;
    return ++at_ < results_.size();
  }
  std::size_t columns() override {
    return at_ < results_.size() ? static_cast<std::size_t>(PQnfields(current())) : 0;
  }
  // Also fills reads_, the decodings fetch() works by, so it belongs before the rows of each
  // result are read.
  void describe(std::vector<ColumnInfo>& out) override {
    const pg_result* r = current();
    const int n = PQnfields(r);
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    reads_.assign(static_cast<std::size_t>(n), Read::kText);
    for (int i = 0; i < n; ++i) {
      const Oid type = PQftype(r, i);
      ColumnInfo& c = out.emplace_back();
      c.name = PQfname(r, i);
      c.upper = text::upper(c.name);
      c.type = value_type(type);
      c.long_data = type == kText || type == kBytea;
      // varchar(n) and char(n) carry n + 4 as their modifier.
      if ((type == kVarchar || type == kBpchar) && PQfmod(r, i) > 4) c.width = PQfmod(r, i) - 4;
      reads_[static_cast<std::size_t>(i)] = read_of(type);
    }
  }
  std::vector<ColumnOrigin> origins() override { return t_.origins(current()); }
  // Appends up to max_rows rows to out, or the remaining ones when max_rows is 0 or less, and
  // returns how many. Five rows read two at a time give 2, 2, 1 and then 0. The rows are already
  // in memory, so nothing is asked of the server.
  std::size_t fetch(ResultSet& out, int max_rows) override {
    const pg_result* r = current();
    const int n = PQnfields(r);
    if (reads_.size() != static_cast<std::size_t>(n)) {
      std::vector<ColumnInfo> ignored;
      describe(ignored);
    }
    const int total = rows_of(r);
    int end = max_rows > 0 ? std::min(total, row_ + max_rows) : total;
    out.cells.reserve(out.cells.size() + static_cast<std::size_t>(end - row_) * n);
    const int first = row_;
    for (; row_ < end; ++row_) {
      for (int c = 0; c < n; ++c) {
        if (PQgetisnull(r, row_, c)) {
          out.add_null();
          continue;
        }
        append(out, reads_[static_cast<std::size_t>(c)], PQgetvalue(r, row_, c),
               static_cast<std::size_t>(PQgetlength(r, row_, c)));
      }
    }
    return static_cast<std::size_t>(end - first);
  }
  // libpq gives an empty string for a command that has no row count, which is reported as 0.
  long affected() override {
    if (at_ >= results_.size()) return 0;
    const char* n = PQcmdTuples(results_[at_].get());
    return n && *n ? std::atol(n) : 0;
  }
  // Drops results and values but keeps parts_ with their prepared names, so the next execute()
  // need not prepare again.
  void close() override {
    results_.clear();
    binds_.clear();
    at_ = row_ = 0;
  }

 private:
  // Does not check at_: describe(), origins() and fetch() need a result to stand on, while
  // columns() and affected() answer 0 past the last one.
  const pg_result* current() const { return results_[at_].get(); }

  // One statement, prepared: the text as given. Several: a text without markers goes whole
  // (the server splits it, as it does function bodies); one with markers is split here, each
  // statement taking its markers' values in order.
  void split() {
    std::vector<std::string_view> statements;
    bool control = false;
    std::size_t start = 0;
    bool empty = true, first = true;
    dialect::Lexer lexer(sql_);
    dialect::Token t;
    // Closes a statement just before its semicolon and starts the next one after it. A stretch
    // with no significant token, as between two semicolons or after the last, is dropped.
    auto end_at = [&](std::size_t end) {
      if (!empty) statements.push_back(std::string_view(sql_).substr(start, end - start));
      start = end + 1;
      empty = first = true;
    };
    while (lexer.next(t)) {
      if (!t.significant()) continue;
      if (t.is(';')) {
        // A token's text is a view into sql_, so the difference of the pointers is its offset in
        // the text.
        end_at(static_cast<std::size_t>(t.text.data() - sql_.data()));
        continue;
      }
      markers_ += t.is('?');
      if (first) control = control || controls_transaction(t);
      empty = first = false;
    }
    end_at(sql_.size());
    // "UPDATE t SET a = ?; SELECT 1" goes on to be split into parts of 1 and 0 markers. Without
    // the marker it stays one part, sent as a simple query, because a prepared statement may hold
    // only one command. One statement that controls a transaction then marks the whole text.
    if (statements.size() <= 1 || markers_ == 0) {
      PgTransport::Sent& s = parts_.emplace_back();
      s.markers = numbered(sql_, s.text);
      s.simple = statements.size() > 1;
      s.controls_transaction = control;
      return;
    }
    for (std::string_view statement : statements) {
      PgTransport::Sent& s = parts_.emplace_back();
      s.markers = numbered(statement, s.text);
      dialect::Lexer words(statement);
      // Skips blanks and comments up to the first word. There is one, since empty statements were
      // left out above.
      while (words.next(t) && !t.significant()) {
      }
      s.controls_transaction = controls_transaction(t);
    }
  }

  PgTransport& t_;
  std::string sql_;
  std::size_t markers_ = 0;
  std::vector<PgTransport::Sent> parts_;
  std::vector<Bind> binds_;
  std::vector<Result> results_;
  std::vector<Read> reads_;
  std::size_t at_ = 0;
  int row_ = 0;
};

// Without this, libpq would print the server's notices to standard error.
void ignore_notice(void*, const char*) {}

// Sends a cancel on its own thread: a network that stopped answering holds the cancel's own
// connection, never the caller.
void cancel_apart(PGconn* conn) {
  // The cancel object holds its own copy of what it needs, so the thread may outlast conn. The
  // thread owns it and frees it.
  PGcancel* c = PQgetCancel(conn);
  if (!c) return;
  std::thread([c] {
    char error[256];
    PQcancel(c, error, sizeof error);
    PQfreeCancel(c);
  }).detach();
}

// Brings a libpq message, which ends in a line break and may span several lines, onto one line.
std::string trimmed(std::string_view v) {
  std::string s(v);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}
}  // namespace

void ResultDeleter::operator()(pg_result* r) const {
  PQclear(r);
}

std::vector<std::pair<std::string, std::string>> libpq_parameters(
    const ConnectionSettings& settings) {
  // Order decides here, as libpq lets a later keyword override an earlier one: out begins with the
  // URI and own follows it. The separate user and password settings come after those in the
  // connection string and so win over them.
  std::vector<std::pair<std::string, std::string>> out, own;
  std::string options;
  auto has = [&](std::string_view key) {
    for (const auto& [k, v] : own)
      if (k == key) return true;
    return false;
  };
  for (const auto& a : parse_connection_string(settings.connection_string)) {
    std::string key = text::lower(a.key);
    if (key == "provider") continue;
    if (key == "uri") {
      // The base: libpq reads it as a dbname to expand, and what follows overrides it.
      out.emplace_back("dbname", a.value);
      continue;
    }
    if (key == "server") key = "host";
    if (key == "database") key = "dbname";
    if (key == "user id" || key == "uid") key = "user";
    if (key == "pwd") key = "password";
    if (key == "options") {
      options = a.value;
      continue;
    }
    own.emplace_back(std::move(key), a.value);
  }
  if (!settings.user.empty()) own.emplace_back("user", settings.user);
  if (!settings.password.empty()) own.emplace_back("password", settings.password);
  if (!has("connect_timeout") && settings.connection_timeout > 0)
    own.emplace_back("connect_timeout", std::to_string(settings.connection_timeout));
  if (!has("client_encoding")) own.emplace_back("client_encoding", "UTF8");
  // Dates are read in ISO form; a reset keeps what the connection began with.
  own.emplace_back("options", "-c DateStyle=ISO" + (options.empty() ? "" : " " + options));
  for (auto& p : own) out.push_back(std::move(p));
  return out;
}

PgTransport::PgTransport(const ConnectionSettings& settings) : dbms_(engines::postgresql()) {
  const auto parameters = libpq_parameters(settings);
  // These pointers lead into parameters, which must live until the connect returns. The null
  // pointers added below end both lists.
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : parameters) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "sem memória";
    // A constructor that throws gets no destructor call, so the connection is closed here, after
    // its message has been copied. PQfinish accepts the null pointer of a failed allocation.
    PQfinish(conn_);
    conn_ = nullptr;
    throw Failure(dberr::kOther, "O PostgreSQL recusou a conexão: " + mask_connection_string(why) +
                                     " (conexão " +
                                     mask_connection_string(settings.connection_string) + ")");
  }
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  // Taken once at connect, so that cancel(), which may come from another thread, does not touch
  // conn_ while a statement uses it.
  cancel_ = PQgetCancel(conn_);
}

PgTransport::~PgTransport() {
  if (cancel_) PQfreeCancel(cancel_);
  PQfinish(conn_);
}

std::unique_ptr<TransportStatement> PgTransport::prepare(std::string sql) {
  return std::make_unique<PgStatement>(*this, std::move(sql));
}

// The counter only rises, so a statement prepared anew cannot clash with an old name still waiting
// to be deallocated.
std::string PgTransport::statement_name() {
  return "tessela_" + std::to_string(++next_name_);
}

void PgTransport::forget(const Sent::Prepared& p) {
  // One of an earlier generation is gone already.
  if (!lost_ && !p.name.empty() && p.generation == generation_) to_deallocate_.push_back(p.name);
}

// 0 means no limit, and a negative number is taken as 0.
bool PgTransport::set_timeout(int seconds) {
  timeout_ = seconds < 0 ? 0 : seconds;
  return true;
}

void PgTransport::cancel() {
  char error[256];
  if (cancel_) PQcancel(cancel_, error, sizeof error);
}

// Ends an open or failed transaction and reports whether the connection is idle again. Prepared
// statements, the cached table names and session settings are left as they are.
bool PgTransport::reset() {
  if (lost_) return false;
  try {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) run_plain("ROLLBACK");
  } catch (const Failure&) {
    return false;
  }
  savepoint_ = false;
  return PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// Looks at local state only and sends nothing: a server that went away silently shows up at the
// next exchange.
bool PgTransport::alive() {
  return !lost_ && PQstatus(conn_) == CONNECTION_OK;
}

// Builds a text such as "ERROR: duplicate key value violates unique constraint; Key (id)=(1)
// already exists. (SQLSTATE 23505)". The unlocalized severity keeps the first word the same
// whatever the server's language.
Failure PgTransport::failure(const pg_result* r) const {
  std::string_view state = field(r, PG_DIAG_SQLSTATE);
  std::string_view primary = field(r, PG_DIAG_MESSAGE_PRIMARY);
  std::string text = primary.empty() ? trimmed(PQresultErrorMessage(const_cast<pg_result*>(r)))
                                     : std::string(field(r, PG_DIAG_SEVERITY_NONLOCALIZED)) + ": " +
                                           std::string(primary);
  if (std::string_view detail = field(r, PG_DIAG_MESSAGE_DETAIL); !detail.empty())
    text += "; " + std::string(detail);
  text = mask_connection_string(text) + " (SQLSTATE " + std::string(state) + ")";
  // 57014 is the state of any cancelled query. It counts as a time-out only if exchange() sent the
  // cancel itself; one requested through cancel() gets the ordinary error number.
  if (cancelled_ && state == "57014") {
    return Failure(dberr::kTimeout, "Tempo limite do comando esgotado (" +
                                        std::to_string(timeout_) +
                                        " s); o comando foi cancelado (" + text + ")");
  }
  return Failure(dbms_->error_number(state, 0, primary), text, std::string(state));
}

// For failures that come without a result from the server: the text is libpq's own, unless the
// connection itself is down.
Failure PgTransport::connection_failure() const {
  if (PQstatus(conn_) != CONNECTION_OK) return lost_connection_failure();
  return Failure(dberr::kOther, mask_connection_string(trimmed(PQerrorMessage(conn_))));
}

template <class Send>
std::vector<Result> PgTransport::exchange(Send&& send) {
  // Once lost_ is set nothing more is sent; answers to the abandoned statement might still be
  // pending.
  if (lost_) throw lost_connection_failure();
  cancelled_ = false;
  if (!send()) {
    lost_ = PQstatus(conn_) != CONNECTION_OK;
    throw connection_failure();
  }
  // The limit covers this one exchange and starts after the send. Preparing a statement and
  // running it are two exchanges, each with its own.
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_);
  std::vector<Result> out;
  for (;;) {
    while (PQisBusy(conn_)) {
      int wait = -1;
      if (timeout_ > 0) {
        // With a limit of 5 seconds the cancel goes out at 5 and the wait goes on to 6. If the
        // cancel works, the server's error arrives as an ordinary result and failure() reports the
        // time-out.
        const auto left = (cancelled_ ? deadline + kCancelGrace : deadline) - Clock::now();
        if (left <= Clock::duration::zero()) {
          if (!cancelled_) {
            cancelled_ = true;
            cancel_apart(conn_);
            continue;
          }
          // The server answers neither the statement nor its cancel.
          lost_ = true;
          throw Failure(dberr::kTimeout, "Tempo limite do comando esgotado (" +
                                             std::to_string(timeout_) +
                                             " s); o servidor não respondeu ao cancelamento e "
                                             "a conexão foi perdida");
        }
        // Rounded up: a remainder under a millisecond would otherwise become 0, and poll would
        // spin until the deadline. With no limit, wait stays -1 and poll blocks until data comes.
        wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      pollfd p{PQsocket(conn_), POLLIN, 0};
      const int rc = poll(&p, 1, wait);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (rc > 0 && !PQconsumeInput(conn_))) {
        lost_ = PQstatus(conn_) != CONNECTION_OK;
        throw connection_failure();
      }
    }
    // A null result marks the end of the command. Reading up to it is required before libpq
    // accepts another send, so failed results are collected too and judged by the caller.
    PGresult* r = PQgetResult(conn_);
    if (!r) break;
    out.emplace_back(r);
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    lost_ = true;
    throw lost_connection_failure();
  }
  for (const Result& r : out) {
    std::string_view status = PQcmdStatus(r.get());
    if (status == "DISCARD ALL" || status == "DEALLOCATE ALL") {
      // The server has dropped its prepared statements. Raising the generation makes
      // exchange_once() prepare again on next use, and the queued names no longer exist to be
      // deallocated.
      ++generation_;
      to_deallocate_.clear();
    }
    if (status.starts_with("ALTER") || status.starts_with("DROP") || status.starts_with("CREATE"))
      tables_.clear();
  }
  return out;
}

// Sends a text without preparing it or taking a savepoint, which is why run() can use it for its
// own commands. Throws on the first failed result, otherwise returns the last one.
Result PgTransport::run_plain(const std::string& sql, const std::vector<std::string>& values) {
  std::vector<const char*> data;
  for (const auto& v : values) data.push_back(v.c_str());
  std::vector<Result> results = exchange([&] {
    // Without values the simple protocol is used, which allows several commands in one text, as
    // the DEALLOCATE list and the RELEASE and SAVEPOINT pair need. With values only one command is
    // allowed.
    return values.empty() ? PQsendQuery(conn_, sql.c_str())
                          : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(data.size()),
                                              nullptr, data.data(), nullptr, nullptr, 0);
  });
  for (const Result& r : results)
    if (failed(r.get())) throw failure(r.get());
  if (results.empty()) throw connection_failure();
  return std::move(results.back());
}

std::vector<Result> PgTransport::exchange_once(Sent& s, std::span<const Bind> binds) {
  if (s.simple) return exchange([&] { return PQsendQuery(conn_, s.text.c_str()); });
  // v owns the written values and must live until the last exchange below has sent them.
  Values v(binds);
  // Creates an empty entry for a new set of types; its empty name leads to a prepare.
  Sent::Prepared& p = s.prepared[v.signature()];
  const int n = static_cast<int>(binds.size());
  if (p.name.empty() || p.generation != generation_) {
    p.name = statement_name();
    std::vector<Result> made = exchange(
        [&] { return PQsendPrepare(conn_, p.name.c_str(), s.text.c_str(), n, v.types.data()); });
    for (Result& r : made) {
      if (failed(r.get())) {
        // Clearing the name makes the next run prepare again. The failed result goes back to
        // run(), which turns it into the error.
        p.name.clear();
        return made;
      }
    }
    p.generation = generation_;
  }
  return exchange([&] {
    return PQsendQueryPrepared(conn_, p.name.c_str(), n, v.data.data(), v.lengths.data(),
                               v.formats.data(), 0);
  });
}

std::vector<Result> PgTransport::run(Sent& s, std::span<const Bind> binds) {
  // In a failed transaction the server refuses everything but its end, so the names wait for a
  // later run.
  if (!to_deallocate_.empty() && !lost_ && PQtransactionStatus(conn_) != PQTRANS_INERROR) {
    std::string sql;
    for (const auto& name : to_deallocate_) sql += "DEALLOCATE " + name + ";";
    to_deallocate_.clear();
    run_plain(sql);
  }
  // The savepoint went with its transaction, which may have ended by a statement or by reset().
  if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) savepoint_ = false;
  if (s.controls_transaction) {
    // The statement's savepoint goes first: a new one must not stand above it, a rollback to
    // an older one removes it anyway.
    if (savepoint_) run_plain(std::string("RELEASE SAVEPOINT ") + kSavepoint);
    savepoint_ = false;
  }
  // Inside a transaction each statement runs in a savepoint, released when the next one is
  // taken: a failed statement is rolled back alone, as a database that does not abort the
  // whole transaction on an error would leave it.
  const bool guarded = !s.controls_transaction && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  for (int attempt = 0;; ++attempt) {
    if (guarded) {
      // Releasing the old savepoint keeps the work done since it was set; only its name goes. Both
      // commands travel in one round trip.
      run_plain(savepoint_
                    ? std::string("RELEASE SAVEPOINT ") + kSavepoint + ";SAVEPOINT " + kSavepoint
                    : std::string("SAVEPOINT ") + kSavepoint);
      savepoint_ = true;
    }
    // Rolling back to a savepoint leaves the savepoint itself in place, so savepoint_ stays true
    // and the next statement releases it.
    auto undo = [&] {
      if (guarded && !lost_ && PQtransactionStatus(conn_) == PQTRANS_INERROR)
        run_plain(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint);
    };
    std::vector<Result> results;
    try {
      results = exchange_once(s, binds);
    } catch (const Failure&) {
      // A failure of the rollback is swallowed so that the caller gets the first one, which tells
      // what went wrong.
      try {
        undo();
      } catch (const Failure&) {
      }
      throw;
    }
    const pg_result* bad = nullptr;
    for (const Result& r : results)
      if (!bad && failed(r.get())) bad = r.get();
    if (!bad) return results;
    // Built before undo(), whose own exchange resets cancelled_: the other way round, a time-out
    // would be reported as an ordinary cancelled query.
    Failure f = failure(bad);
    // A prepared statement whose tables changed their columns since is prepared anew.
    const bool stale = !s.simple && attempt == 0 && field(bad, PG_DIAG_SQLSTATE) == "0A000";
    undo();
    if (!stale) throw f;
    // The names are queued before the map is cleared, or nothing would be left to deallocate them
    // by. The second attempt prepares under a new name.
    for (auto& [signature, prepared] : s.prepared) forget(prepared);
    s.prepared.clear();
  }
}

// Tells which table column each result column comes from, with one catalog query per table, kept
// in tables_ until exchange() sees a CREATE, ALTER or DROP. An expression has no table and keeps
// an empty origin.
std::vector<ColumnOrigin> PgTransport::origins(const pg_result* r) {
  const int n = PQnfields(r);
  std::vector<ColumnOrigin> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Oid table = PQftable(r, i);
    const int column = PQftablecol(r, i);
    if (table == InvalidOid || column <= 0) continue;
    auto it = tables_.find(table);
    if (it == tables_.end()) {
      Result names = run_plain(
          "SELECT n.nspname, c.relname, a.attnum, a.attname FROM pg_class c "
          "JOIN pg_namespace n ON n.oid = c.relnamespace "
          "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
          "WHERE c.oid = $1::oid ORDER BY a.attnum",
          {std::to_string(table)});
      Table t;
      for (int row = 0; row < PQntuples(names.get()); ++row) {
        t.schema = PQgetvalue(names.get(), row, 0);
        t.name = PQgetvalue(names.get(), row, 1);
        const auto at = static_cast<std::size_t>(std::atoi(PQgetvalue(names.get(), row, 2)));
        // Columns are stored by attribute number less one: number 3 goes to index 2. Numbers are
        // not reused after a column is dropped, so they can differ from the column's place in a
        // SELECT *.
        if (t.columns.size() < at) t.columns.resize(at);
        t.columns[at - 1] = PQgetvalue(names.get(), row, 3);
      }
      it = tables_.emplace(table, std::move(t)).first;
    }
    const Table& t = it->second;
    if (static_cast<std::size_t>(column) > t.columns.size()) continue;
    ColumnOrigin& o = out[static_cast<std::size_t>(i)];
    o.schema = t.schema;
    o.table = t.name;
    o.column = t.columns[static_cast<std::size_t>(column - 1)];
  }
  return out;
}

// The key's columns in the order of the index, not of the table: a key on (b, a) gives b, a. An
// empty schema stands for whatever the search path makes visible. An unknown table, or one without
// a primary key, gives an empty list.
std::vector<std::string> PgTransport::primary_key(const std::string& schema,
                                                  const std::string& table) {
  Result r = run_plain(
      "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
      "a.attnum = ANY (i.indkey) WHERE i.indisprimary AND i.indrelid = (SELECT c.oid FROM "
      "pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = $2 AND "
      "(n.nspname = $1 OR ($1 = '' AND pg_table_is_visible(c.oid))) LIMIT 1) "
      "ORDER BY array_position(i.indkey::int2[], a.attnum)",
      {schema, table});
  std::vector<std::string> key;
  for (int row = 0; row < PQntuples(r.get()); ++row) key.emplace_back(PQgetvalue(r.get(), row, 0));
  return key;
}

void PgTransport::call(const std::string& sql, std::span<Parameter* const> order) {
  // `{? = call f(...)}` is a function's value: a SELECT of it, the first marker its result.
  constexpr std::string_view kFunction = "{? = call ";
  const bool function = sql.starts_with(kFunction);
  if (calls_.size() >= kKeptCalls && !calls_.contains(sql)) calls_.clear();
  Sent& s = calls_[sql];
  if (s.text.empty()) {
    // "{? = call f(?, ?)}" loses its first ten characters and the closing brace, and becomes
    // SELECT f($1, $2). The text is worked out only on the first call and then reused with its
    // prepared statements.
    numbered(function ? "SELECT " + sql.substr(kFunction.size(), sql.size() - kFunction.size() - 1)
                      : sql,
             s.text);
  }
  std::vector<Variant> inputs;
  inputs.reserve(order.size());
  // A function's first parameter receives the result and has no marker in the SELECT, so it is not
  // sent.
  for (std::size_t i = function ? 1 : 0; i < order.size(); ++i) {
    const Parameter& p = *order[i];
    // An output goes in as its value (a procedure's INOUT argument needs one), NULL if none.
    inputs.push_back(p.Direction == adParamInput || p.Direction == adParamInputOutput
                         ? p.Value
                         : Variant::null());
  }
  std::vector<Bind> binds;
  for (const Variant& v : inputs) binds.push_back(Bind::of(v));
  std::vector<Result> results = run(s, binds);
  // Of several results, the last one that has rows supplies the outputs.
  const pg_result* row = nullptr;
  for (const Result& r : results)
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) row = r.get();
  int column = 0;
  // Output columns go to the non-input parameters in order: with an input, an input-output and an
  // output parameter, column 0 goes to the second and column 1 to the third. With no row or too
  // few columns, the remaining parameters keep their values.
  for (Parameter* p : order) {
    if (p->Direction == adParamInput) continue;
    if (!row || column >= PQnfields(row)) break;
    VarType type = parameter_value_type(p->Type);
    if (type == VarType::Any) type = VarType::String;
    // Integer and Boolean outputs are widened to Long, and a parameter without a definite type is
    // read as a String.
    if (type == VarType::Integer || type == VarType::Boolean) type = VarType::Long;
    ResultSet cell;
    if (PQgetisnull(row, 0, column))
      cell.add_null();
    else
      append(cell, read_of(PQftype(row, column)), PQgetvalue(row, 0, column),
             static_cast<std::size_t>(PQgetlength(row, 0, column)));
    p->Value = to_variant(cell.cells[0], cell.text(cell.cells[0]), type);
    ++column;
  }
}

namespace {
// `Provider=PostgreSQL;Host=...;Port=...;Database=...;User ID=...;Password=...`, and libpq's
// own keywords or a URI.
const ProviderRegistrar kRegistrar("PostgreSQL", open_over<PgTransport>);
}  // namespace

}  // namespace tessela::rs::postgresql
