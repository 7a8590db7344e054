/*
 * Runs SQL over a Transport and keeps what it learns: prepared statements, table descriptions,
 * shapes and column types. Caller text goes through caller_plan, which rewrites and prepares it,
 * then bind_values, which matches values to markers, then run, which executes it and reads the
 * results. Kept descriptions are checked against the database's schema version before they serve,
 * and a Call lets the steps of one operation share that check. Text holding a CREATE, DROP or
 * ALTER statement drops the descriptions once it has run. Plans are passed as references into a
 * bounded list, so a long-held one can be evicted.
 */
#include "recordset/sql_connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/connection_string.h"
#include "recordset/dialect_tokens.h"
#include "recordset/failures.h"
#include "recordset/marker_targets.h"
#include "recordset/trace.h"

namespace tessela::rs {

namespace {
// Bounds each Plans list on its own: the native and the rewritten list together may hold 256
// prepared statements.
constexpr std::size_t kKeptPlans = 128;

// A table name as written, when the database may read it without quotes (and fold its case
// as it does for every statement of the system).
bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // isalnum is undefined for a negative char, hence the cast. Bytes from 0x80 up pass, so
    // accented UTF-8 names stay unquoted.
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || u >= 0x80 || c == '_' || c == '.' || c == '#' || c == '$'))
      return false;
  }
  // "sales_2024" may go bare, "2024_sales" is quoted.
  return !std::isdigit(static_cast<unsigned char>(name.front()));
}

// What the trace shows of bound values: their types and lengths.
std::vector<Variant> shown(std::span<const Bind> binds) {
  std::vector<Variant> out;
  out.reserve(binds.size());
  for (const Bind& b : binds) {
    if (b.value) {
      out.push_back(*b.value);
    } else {
      // A bind without a Variant points at a Cell, whose text or blob lies in b.bytes at its
      // offset; the other kinds have no bytes to cut out.
      const Cell& c = *b.cell;
      std::string_view text = c.kind == Cell::kText || c.kind == Cell::kBlob
                                  ? b.bytes.substr(c.offset, c.size)
                                  : std::string_view();
      out.push_back(to_variant(c, text, VarType::Any));
    }
  }
  return out;
}

std::string cell_text(const ResultSet& r, const Cell& c) {
  switch (c.kind) {
    case Cell::kInteger:
      return std::to_string(c.integer);
    case Cell::kReal:
      return std::to_string(c.real);
    case Cell::kText:
    case Cell::kBlob:
      return std::string(r.text(c));
    case Cell::kNull:
      break;
  }
  // A null gets a mark of its own, so that read_probe tells it from an empty text.
  return "\x01";
}

}  // namespace

// A version number as read; a driver may give it as its text. -1 when it is neither.
std::int64_t version_number(const ResultSet& r, const Cell& c) {
  std::int64_t version = -1;
  if (c.kind == Cell::kInteger) {
    version = c.integer;
  } else if (c.kind == Cell::kText) {
    std::string_view digits = r.text(c);
    // from_chars leaves version at -1 when the text does not start with a number or the number
    // overflows; trailing characters are ignored, so "42 " reads as 42.
    std::from_chars(digits.data(), digits.data() + digits.size(), version);
  }
  return version;
}

namespace {
// Ends a statement's run however the scope is left.
struct Closing {
  TransportStatement& st;
  ~Closing() { st.close(); }
};
}  // namespace

// table() turns to this when the dialect has no query for a table's columns.
std::vector<std::string> Transport::primary_key(const std::string&, const std::string& table) {
  throw Failure(dberr::kOther, "O catálogo deste banco não diz a chave da tabela " + table);
}

void Transport::call(const std::string&, std::span<Parameter* const>) {
  throw Failure(dberr::kOther, "Este banco não tem procedimentos armazenados próprios");
}

SqlConnection::Call::Call(SqlConnection& c) : c_(c) {
  c_.begin_operation();
}

void SqlConnection::begin_operation() {
  // The step from 0 to 1 clears schema_known_; a Call opened inside another leaves it alone and
  // shares the check already made.
  if (calls_++ == 0) schema_known_ = false;
}

// The version is read only where kept knowledge is about to serve: in WAL mode each read of it
// outside a transaction takes and drops a read lock.
void SqlConnection::know_schema() {
  // Outside a Call nothing marks where an operation ends, so there each use checks the version
  // again.
  if (calls_ > 0 && schema_known_) return;
  check_schema_version();
  schema_known_ = calls_ > 0;
}

SqlConnection::Plan* SqlConnection::Plans::find(std::string_view text) {
  auto it = index_.find(text);
  if (it == index_.end()) return nullptr;
  // splice relinks the node without moving it, so the iterators in index_ and the plan pointers
  // held elsewhere stay valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  return &it->second->plan;
}

// Expects a text the list does not hold yet, as plan() makes sure by looking it up first: emplace
// would leave the index on the older entry.
SqlConnection::Plan& SqlConnection::Plans::add(std::string text, Plan plan) {
  lru_.push_front({std::move(text), std::move(plan)});
  index_.emplace(lru_.front().text, lru_.begin());
  if (lru_.size() > kKeptPlans) {
    // The index entry goes first, since it is found by the text that pop_back destroys. The new
    // epoch tells kept_plan that a pointer it holds may be dead.
    index_.erase(lru_.back().text);
    lru_.pop_back();
    ++epoch_;
  }
  return lru_.front().plan;
}

void SqlConnection::Plans::clear() {
  index_.clear();
  lru_.clear();
  ++epoch_;
}

void SqlConnection::Plans::forget_marker_columns() {
  // The prepared statements stay; what their markers store into was read from table descriptions
  // and is worked out again at the next bind.
  for (auto& e : lru_) e.plan.marker_columns_known = false;
}

SqlConnection::SqlConnection(std::unique_ptr<Transport> transport,
                             const ConnectionSettings& settings)
    : transport_(std::move(transport)),
      dbms_(transport_->dbms()),
      id_(trace::next_connection_id()) {
  try {
    timeout_ = std::max(0, settings.connection_timeout);  // the set-up is part of connecting
    send_setup(false);
    set_command_timeout(settings.command_timeout);
    // The reading recycle() compares with later, to tell whether the session is still as it was
    // after set-up.
    probe_ = read_probe();
  } catch (const Failure& f) {
    // A constructor that throws gets no destructor call, so the compiled statements are dropped
    // here while the transport still lives.
    rewritten_.clear();
    native_.clear();
    throw Failure(
        f.number(),
        f.description() + " (conexão " + mask_connection_string(settings.connection_string) + ")",
        f.sqlstate(), f.native_error());
  }
}

SqlConnection::~SqlConnection() {
  // Compiled statements go before the connection they were compiled on.
  rewritten_.clear();
  native_.clear();
}

void SqlConnection::send_setup(bool after_reset) {
  if (after_reset) {
    // These go ahead of the dialect's own settings when recycle() sets the session up again; the
    // constructor's call leaves them out.
    for (const auto& s : transport_->connect_setup()) run_own(s);
  }
  for (std::string_view s : dbms_.session_setup()) run_own(std::string(s));
  if (std::string s = dbms_.clock_setup(); !s.empty()) run_own(s);
}

void SqlConnection::set_command_timeout(int seconds) {
  timeout_ = seconds < 0 ? 0 : seconds;
  // When the transport does not take the timeout itself, the dialect's lock timeout statement
  // stands in for it, if there is one.
  if (!transport_->set_timeout(timeout_)) {
    std::string bound = dbms_.lock_timeout(timeout_);
    if (!bound.empty()) run_own(bound);
  }
}

namespace {
// A declared column's type as the dialect's binder tells types apart; a declared date-time is
// SQL Server's datetime2, as the schema declares them, unless the engine tells it is datetime.
dialect::ValueType value_type(const Dbms& dbms, std::string_view declared) {
  const VarType t = dbms.declared_type(declared);
  // Both kinds of date-time come out as VarType::Date, so they must be told apart before the
  // switch.
  if (t == VarType::Date && dbms.declared_datetime(declared)) return dialect::ValueType::kDateTime;
  switch (t) {
    case VarType::String:
      return dialect::ValueType::kText;
    case VarType::Integer:
    case VarType::Long:
    case VarType::Boolean:
      return dialect::ValueType::kInteger;
    case VarType::Double:
      return dialect::ValueType::kNumber;
    case VarType::Date:
      return dialect::ValueType::kDateTime2;
    default:
      return dialect::ValueType::kUnknown;
  }
}
}  // namespace

void SqlConnection::ColumnTypes::forget() {
  // Unique across connections: a thread's translations made for one never serve another.
  static std::atomic<std::uint64_t> next{1};
  tables_.clear();
  // plan() compares this number with the one a rewritten plan was made under, and prepares the
  // text anew when they differ. Relaxed order is enough, as the number has to be unique and orders
  // no other memory.
  generation_ = next.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t SqlConnection::ColumnTypes::generation() {
  // The check comes before the return because it may call forget(), which changes the number.
  c_.know_schema();
  return generation_;
}

const std::vector<dialect::Catalog::Column>* SqlConnection::ColumnTypes::columns(
    std::string_view name) {
  // Makes no version check of its own: plan() calls generation(), which does, before it hands this
  // catalogue to the rewrite.
  std::string_view look = c_.dbms_.column_types_query();
  if (look.empty() || name.empty()) return nullptr;
  std::string key = text::upper(name);
  auto it = tables_.find(key);
  if (it == tables_.end()) {
    std::vector<Column> columns;
    const Variant wanted{std::string(name)};
    const Bind bind = Bind::of(wanted);
    ResultSet r;
    c_.run(c_.plan(look, true), std::span<const Bind>(&bind, 1), {&r, 0, nullptr, true});
    for (std::size_t row = 0; row < r.rows(); ++row) {
      const Cell* cells = &r.cells[row * r.columns.size()];
      Column& c = columns.emplace_back();
      if (cells[0].kind == Cell::kText) c.name = r.text(cells[0]);
      if (cells[1].kind == Cell::kText) {
        c.type = value_type(c_.dbms_, r.text(cells[1]));
        c.decimals = dialect::declared_decimals(r.text(cells[1]));
      }
    }
    // An empty answer is kept as well, so a name the catalogue does not know is asked for once per
    // generation and gives nullptr from then on.
    it = tables_.emplace(std::move(key), std::move(columns)).first;
  }
  return it->second.empty() ? nullptr : &it->second;
}

// Native text is looked up as it stands. Other text is rewritten on every call, which also fills
// `lifted`, and is then looked up by its engine text, so two caller texts that rewrite alike share
// one statement. The entry returned is at the front of its list, so 128 other texts must come in
// or be used before it is evicted; clearing the list ends it at once.
SqlConnection::Plan& SqlConnection::plan(std::string_view text, bool native,
                                         std::vector<dialect::Lifted>* lifted) {
  Plans& plans = native ? native_ : rewritten_;
  if (native) {
    if (lifted) lifted->clear();
    if (Plan* p = plans.find(text)) return *p;
  }
  Plan p;
  std::string sql;
  try {
    // A rewritten plan serves while the column types it was typed with hold.
    const std::uint64_t generation = native ? 0 : column_types_.generation();
    // The generation is taken before the rewrite, since its schema check may drop the column types
    // the rewrite reads.
    sql = native ? std::string(text) : dbms_.rewrite(text, &column_types_, lifted);
    p.generation = generation;
    if (!native) {
      if (Plan* kept = plans.find(sql)) {
        if (kept->generation == generation) return *kept;
        // Prepared anew in place: the engine text keeps its one entry.
        kept->statement = transport_->prepare(sql);
        // Both were learnt from the statement just replaced.
        kept->markers_known = kept->marker_columns_known = false;
        // Set after prepare has succeeded: if it throws, the entry keeps its old number and the
        // next call prepares it again.
        kept->generation = generation;
        return *kept;
      }
    }
    p.statement = transport_->prepare(sql);
  } catch (const Failure& f) {
    // A text that does not compile, or that the dialect refuses (traced as written), is
    // traced as one that fails to run.
    if (trace::active()) {
      std::string_view shown = sql.empty() ? text : std::string_view(sql);
      trace::record({id_, shown, {}, std::chrono::nanoseconds(0), -1, f.number()});
    }
    throw;
  }
  return plans.add(std::move(sql), std::move(p));
}

SqlConnection::Plan& SqlConnection::kept_plan(const std::string& sql, KeptPlan& kept) {
  // An unchanged epoch means that no entry was evicted or cleared, and list nodes do not move, so
  // the pointer still holds. This path does not bring the plan to the front of the list, so its
  // use here does not delay its eviction.
  if (kept.plan && kept.epoch == native_.epoch()) return *kept.plan;
  Plan& p = plan(sql, true);
  // The epoch is read after plan(), whose add may have changed it.
  kept = {&p, native_.epoch()};
  return p;
}

SqlConnection::Plan& SqlConnection::caller_plan(std::string_view text, bool native,
                                                std::span<const Variant> params,
                                                std::vector<dialect::Lifted>& lifted) {
  Plan& p = plan(text, native, &lifted);
  // The rewrite may add markers whose values it gives in `lifted`. With no caller values and more
  // markers than lifted ones, say 2 against 1, the text is planned again without lifting, so that
  // nothing is bound and the engine itself reports the missing value.
  if (lifted.empty() || !params.empty() || markers(p) == lifted.size()) return p;
  lifted.clear();
  return plan(text, native);
}

std::size_t SqlConnection::markers(Plan& p) {
  if (!p.markers_known) {
    p.markers = p.statement->markers();
    p.markers_known = true;
  }
  return p.markers;
}

// Executes the plan once and walks all its results. Affected counts add up over the results
// without columns; the return value is the rows read if any result was read, else the rows
// changed. An UPDATE of 3 rows followed by a SELECT of 10, read through `rows`, returns 10 and
// adds 3 to rows->changed.
long SqlConnection::run(Plan& p, std::span<const Bind> binds, const Reading& reading) {
  TransportStatement& st = *p.statement;
  // Quiet readings, such as the catalogue lookups, stay out of the trace; without a trace neither
  // the clock is read nor the bound values copied.
  const bool traced = !reading.quiet && trace::active();
  const auto started =
      traced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  auto record = [&](long rows, std::int32_t number) {
    std::vector<Variant> values = shown(binds);
    trace::record(
        {id_, st.text(), values, std::chrono::steady_clock::now() - started, rows, number});
  };
  long changed = 0, read = 0;
  try {
    // Declared inside the try, so on a failure the statement is closed before the handler records
    // it.
    Closing closing{st};
    st.bind(binds);
    st.execute();
    bool have_rows = false;
    do {
      if (st.columns() == 0) {
        // A negative count must not lower the sum of the other statements.
        changed += std::max(0L, st.affected());
      } else if (reading.sets) {
        ResultSet& set = reading.sets->emplace_back();
        st.describe(set.columns);
        // The row limit is given to each set's fetch, not to their total.
        read += static_cast<long>(st.fetch(set, reading.max_rows));
        have_rows = true;
      } else if (reading.rows && !have_rows) {
        // The first result with columns gives the rows; any later one is run and dropped.
        have_rows = true;
        st.describe(reading.rows->columns);
        if (reading.origins) *reading.origins = st.origins();
        read = static_cast<long>(st.fetch(*reading.rows, reading.max_rows));
      }
    } while (st.next_result());
    if (reading.rows) reading.rows->changed += changed;
    if (traced) record(have_rows ? read : changed, 0);
    return have_rows ? read : changed;
  } catch (const Failure& f) {
    if (traced) record(-1, f.number());
    throw;
  }
}

long SqlConnection::run_own(const std::string& sql, std::span<const Bind> binds,
                            const Reading& reading) {
  // A native plan takes no column types and so makes no schema check, which lets
  // check_schema_version run its own statements through here without calling itself.
  return run(plan(sql, true), binds, reading);
}

long SqlConnection::run_own(const std::string& sql, std::span<const Bind> binds) {
  return run(plan(sql, true), binds, Reading{});
}

void SqlConnection::run_own(const std::string& sql) {
  run(plan(sql, true), {}, Reading{});
}

const std::vector<ColumnInfo>& SqlConnection::marker_columns(Plan& p) {
  // Must come before the flag is read: a changed schema clears the flag through forget_tables.
  know_schema();
  if (p.marker_columns_known) return p.marker_columns;
  // Sized by p.markers, so markers(p) must have run before, as it has in bind_values.
  std::vector<ColumnInfo> columns(p.markers);
  // Each statement of the text on its own: the markers of one store into its table only.
  const std::string& sql = p.statement->text();
  std::size_t start = 0, first = 0, markers = 0;
  // For "INSERT INTO a (x) VALUES (?); INSERT INTO b (y, z) VALUES (?, ?)" the ";" closes marker
  // 0, which gets column x of a; the end of the text closes markers 1 and 2, which get y and z of
  // b. If the targets found and the markers counted differ in number, that statement's markers
  // stay undescribed rather than be matched to wrong columns.
  auto statement_ends = [&](std::size_t end) {
    MarkerTargets m = marker_targets(std::string_view(sql).substr(start, end - start));
    if (!m.table.empty() && m.columns.size() == markers - first && markers <= columns.size()) {
      const Table& info = table("", m.table);
      for (std::size_t k = 0; k < m.columns.size(); ++k) {
        if (m.by_position) {
          auto at = static_cast<std::size_t>(m.positions[k]);
          if (m.positions[k] >= 0 && at < info.columns.size())
            columns[first + k] = info.columns[at];
        } else if (!m.columns[k].empty()) {
          for (const auto& c : info.columns)
            if (text::iequals(c.name, m.columns[k])) columns[first + k] = c;
        }
      }
    }
    first = markers;
  };
  dialect::Lexer lexer(sql);
  dialect::Token t;
  while (lexer.next(t)) {
    if (t.is('?')) ++markers;
    if (t.is(';')) {
      // The token's text is a view into sql, so the pointer difference is the offset of the ";".
      std::size_t at = static_cast<std::size_t>(t.text.data() - sql.data());
      statement_ends(at);
      start = at + 1;
    }
  }
  statement_ends(sql.size());
  p.marker_columns = std::move(columns);
  p.marker_columns_known = true;
  return p.marker_columns;
}

// Merges the caller's values with the lifted ones by marker number. With 3 markers and one lifted
// value for marker 1, two caller values are expected: the first goes to marker 0, the second to
// marker 2. The binds point into `params` and `converted`, so both must outlive the run.
std::vector<Bind> SqlConnection::bind_values(Plan& p, std::span<const Variant> params,
                                             std::span<const dialect::Lifted> lifted,
                                             std::vector<Variant>& converted) {
  std::vector<Bind> binds;
  // A marker left without a value fails as its statement runs.
  if (params.empty() && lifted.empty()) return binds;
  const std::size_t all = markers(p);
  // Held at 0, as the unsigned subtraction would wrap around.
  const std::size_t own = all > lifted.size() ? all - lifted.size() : 0;
  if (params.size() != own) throw marker_count_failure(own, params.size());
  binds.reserve(all);
  // A marker adds at most one entry, so this capacity is enough and no growth moves a value
  // already bound.
  converted.reserve(params.size() + lifted.size());  // Bind points into it
  // An engine that enforces its column types gets the values as they came, with no width check
  // here.
  const bool convert = !params.empty() && !dbms_.enforces_types();
  const std::vector<ColumnInfo>* columns = convert ? &marker_columns(p) : nullptr;
  std::size_t next = 0, caller = 0;
  for (std::size_t k = 0; k < all; ++k) {
    if (next < lifted.size() && lifted[next].marker == k) {
      converted.emplace_back(static_cast<int>(lifted[next++].value));
      binds.push_back(Bind::of(converted.back()));
      continue;
    }
    const Variant& v = params[caller++];
    if (!columns) {
      binds.push_back(Bind::of(v));
      continue;
    }
    const ColumnInfo& column = (*columns)[k];
    const VarType type = column.type;
    // Nulls, empties and values of the right type go as they are. Another type is converted first,
    // and the width is checked on the converted value, since that is what gets stored.
    if (type == VarType::Any || v.is_null() || v.is_empty() || v.type() == type) {
      check_width(column, v);
      binds.push_back(Bind::of(v));
    } else {
      converted.push_back(v.convert(type));
      check_width(column, converted.back());
      binds.push_back(Bind::of(converted.back()));
    }
  }
  return binds;
}

long SqlConnection::execute(std::string_view text, std::span<const Variant> params, bool native) {
  Call call(*this);
  std::vector<dialect::Lifted> lifted;
  Plan& p = caller_plan(text, native, params, lifted);
  std::vector<Variant> converted;
  std::vector<Bind> binds = bind_values(p, params, lifted, converted);
  long changed = run(p, binds, Reading{});
  // Comes after the run, as binding may have kept descriptions of the tables as they stood before
  // it.
  forget_tables_if_changed(text);
  return changed;
}

void SqlConnection::query(std::string_view text, std::span<const Variant> params,
                          const QueryOptions& options, ResultSet& out) {
  Call call(*this);
  std::vector<dialect::Lifted> lifted;
  Plan& p = caller_plan(text, options.native, params, lifted);
  std::vector<Variant> converted;
  std::vector<Bind> binds = bind_values(p, params, lifted, converted);
  // Cleared once the text has compiled and its values fit, so a failure before that leaves the
  // caller's set as it was.
  out.clear();
  std::vector<ColumnOrigin> described;
  run(p, binds, {&out, options.max_rows, options.for_update ? &described : nullptr});
  forget_tables_if_changed(text);
  if (!options.for_update) return;
  // One table, each of its columns read once: a row can be found again to write it.
  std::string schema, name;
  bool one_table = true;
  for (std::size_t i = 0; i < out.columns.size(); ++i) {
    const ColumnOrigin& o = i < described.size() ? described[i] : ColumnOrigin{};
    // A computed column has no origin and does not stand in the way: in "SELECT id, price * 2 FROM
    // items" id alone is writable.
    if (o.table.empty() || o.column.empty()) continue;
    out.columns[i].origin = o.column;
    if (name.empty()) {
      name = o.table;
      schema = o.schema;
    } else if (!text::iequals(name, o.table) || !text::iequals(schema, o.schema)) {
      one_table = false;
    }
    // The same column read twice would give a row two values for one field, so such a set gets no
    // table to write to.
    for (std::size_t j = 0; j < i; ++j)
      if (text::iequals(out.columns[j].origin, o.column)) one_table = false;
  }
  if (!one_table || name.empty()) return;
  const Table& t = table(schema, name);
  out.table = name;
  // A copy, since forget_tables empties tables_ while target() and single_key() must still answer
  // for this set.
  written_[name] = t;
  std::size_t keys = 0;
  for (auto& c : out.columns) {
    if (c.origin.empty()) continue;
    for (const auto& w : t.columns)
      if (text::iequals(c.origin, w.name)) c.width = w.width;
    for (const auto& k : t.key) {
      if (text::iequals(c.origin, k)) {
        c.key = true;
        ++keys;
      }
    }
  }
  // The whole key must be among the columns: with a key of (a, b) and a read alone, keys is 1 of 2
  // and a row could not be told from others.
  out.keyed = !t.key.empty() && keys == t.key.size();
}

void SqlConnection::query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                               std::vector<ResultSet>& out) {
  Call call(*this);
  std::vector<dialect::Lifted> lifted;
  Plan& p = caller_plan(text, false, params, lifted);
  std::vector<Variant> converted;
  std::vector<Bind> binds = bind_values(p, params, lifted, converted);
  out.clear();
  Reading reading;
  reading.max_rows = max_rows;
  reading.sets = &out;
  run(p, binds, reading);
  forget_tables_if_changed(text);
}

// Describes a table on first use and keeps it under its schema and name as spelled. The reference
// lasts until forget_tables or recycle empties tables_.
const SqlConnection::Table& SqlConnection::table(const std::string& schema,
                                                 const std::string& name) {
  know_schema();
  std::string key = schema + "." + name;
  if (auto it = tables_.find(key); it != tables_.end()) return it->second;
  Table t;
  t.target = schema.empty() ? dbms_.quote(name) : dbms_.quote(schema) + "." + dbms_.quote(name);
  if (std::string_view look = dbms_.table_columns_query(); !look.empty()) {
    // name, declared type, position in the key (0: none), in table order
    const Variant wanted(name);
    const Bind bind = Bind::of(wanted);
    ResultSet r;
    run(plan(look, true), std::span<const Bind>(&bind, 1), {&r, 0, nullptr, true});
    std::vector<std::pair<std::int64_t, std::string>> key_columns;
    for (std::size_t row = 0; row < r.rows(); ++row) {
      const Cell* cells = &r.cells[row * r.columns.size()];
      ColumnInfo& c = t.columns.emplace_back();
      if (cells[0].kind == Cell::kText) c.name = r.text(cells[0]);
      std::string declared = cells[1].kind == Cell::kText ? std::string(r.text(cells[1])) : "";
      c.type = dbms_.declared_type(declared);
      c.width = dbms_.declared_width(declared);
      if (cells[2].kind == Cell::kInteger && cells[2].integer > 0)
        key_columns.emplace_back(cells[2].integer, c.name);
    }
    // Rows come in table order, which may differ from key order: (2, b), (1, a) sorts into the key
    // a, b.
    std::sort(key_columns.begin(), key_columns.end());
    for (auto& [position, column] : key_columns) t.key.push_back(std::move(column));
  } else {
    // Without a column query the description holds the key alone, and its columns stay empty.
    t.key = transport_->primary_key(schema, name);
  }
  return tables_.emplace(std::move(key), std::move(t)).first->second;
}

const SqlConnection::Shape& SqlConnection::shape(std::string_view name) {
  know_schema();
  std::string name_key = text::upper(name);
  if (auto it = shapes_.find(name_key); it != shapes_.end()) return it->second;
  std::string written = plain_name(name) ? std::string(name) : dbms_.quote(name);
  Shape s;
  s.select = "SELECT * FROM " + written;
  std::vector<ColumnOrigin> origins;
  ResultSet probe;
  // The condition is false for every row, so this reads the column descriptions and no data.
  run_own(s.select + " WHERE 1 = 0", {}, {&probe, 0, &origins, true});
  s.columns = std::move(probe.columns);
  // Writes go to the named table or view itself, by the names it gives its columns.
  for (auto& c : s.columns) c.origin = c.name;
  std::string base, schema, type;
  if (std::string_view look = dbms_.object_query(); !look.empty()) {
    const Variant wanted{std::string(name)};
    const Bind bind = Bind::of(wanted);
    ResultSet r;
    run(plan(look, true), std::span<const Bind>(&bind, 1), {&r, 1, nullptr, true});
    if (r.rows() == 1 && r.cells[0].kind == Cell::kText && r.cells[1].kind == Cell::kText) {
      base = r.text(r.cells[0]);
      type = r.text(r.cells[1]);
    }
    // An empty base sends a view down the path without a key.
    if (type == "view") base.clear();
  } else if (!origins.empty()) {
    base = origins[0].table;
    schema = origins[0].schema;
  }
  std::vector<std::string> key;
  if (!base.empty()) {
    const Table& t = table(schema, base);
    key = t.key;
    s.table = base;
    written_[base] = t;
    for (auto& c : s.columns)
      for (const auto& w : t.columns)
        if (text::iequals(c.origin, w.name)) c.width = w.width;
  } else {
    s.table = std::string(name);  // a view: statements name it as written
    // No columns and no key: target() gives the name in its checked or quoted form, and
    // single_key() answers empty.
    written_[s.table] = Table{written, {}, {}};
  }
  for (auto& c : s.columns)
    for (const auto& k : key)
      if (text::iequals(c.origin, k)) c.key = true;
  s.keyed = !key.empty();
  if (key.empty() && !base.empty()) {
    // No declared key: the row id finds the row again, as a column the set does not show.
    for (std::string_view alias : dbms_.rowid_names()) {
      bool taken = false;
      // A real column of that name would be read in place of the row id, so the next alias is
      // tried. If all are taken, the shape stays without a key.
      for (const auto& c : s.columns) taken = taken || text::iequals(c.origin, alias);
      if (taken) continue;
      ColumnInfo hidden;
      hidden.name = hidden.origin = alias;
      hidden.upper = text::upper(alias);
      hidden.type = VarType::Long;
      hidden.key = hidden.hidden = true;
      s.columns.push_back(std::move(hidden));
      // The row id is selected last, in line with the hidden column just added at the end;
      // read_table matches columns by position.
      s.select = "SELECT *, " + std::string(alias) + " FROM " + written;
      s.keyed = true;
      break;
    }
  }
  return shapes_.emplace(std::move(name_key), std::move(s)).first->second;
}

void SqlConnection::describe_table(std::string_view table, ResultSet& out) {
  Call call(*this);
  const Shape& s = shape(table);
  out.clear();
  out.columns = s.columns;
  out.table = s.table;
  out.keyed = s.keyed;
}

void SqlConnection::read_table(std::string_view table, int max_rows, ResultSet& out) {
  Call call(*this);
  // A kept shape that no longer matches what the engine reads was changed by another
  // connection: it is described anew and the read runs once more.
  for (int attempt = 0;; ++attempt) {
    const Shape& s = shape(table);
    // Copied, so that they can be moved into the result while the kept shape stays whole.
    std::vector<ColumnInfo> columns = s.columns;
    std::string table_name = s.table;
    bool keyed = s.keyed;
    out.clear();
    run_own(s.select, {}, {&out, max_rows});
    bool same = out.columns.size() == columns.size();
    for (std::size_t c = 0; c < columns.size() && same; ++c)
      same = columns[c].hidden || text::iequals(columns[c].name, out.columns[c].name);
    if (same) {
      out.columns = std::move(columns);
      out.table = std::move(table_name);
      out.keyed = keyed;
      return;
    }
    forget_tables();
    // The second mismatch in a row gives up, so the read runs at most twice.
    if (attempt == 1) throw changed_shape_failure(table);
  }
}

std::string SqlConnection::target(std::string_view table) const {
  // Looked up by exact spelling; a table that neither shape() nor an updatable query has met is
  // named by the rule for plain names.
  auto it = written_.find(std::string(table));
  if (it != written_.end()) return it->second.target;
  return plain_name(table) ? std::string(table) : dbms_.quote(table);
}

std::string_view SqlConnection::single_key(std::string_view table) const {
  auto it = written_.find(std::string(table));
  if (it == written_.end() || it->second.key.size() != 1) return {};
  // The view points into written_ and dies when that entry is replaced or recycle() clears it.
  return it->second.key.front();
}

// Drops what was read from the catalogue but keeps the compiled statements: rewritten ones are
// prepared again at their next use, because forget() gives a new generation. written_ stays, so
// sets already read can still name their table.
void SqlConnection::forget_tables() {
  tables_.clear();
  shapes_.clear();
  bodies_.clear();
  kept_bodies_.clear();
  column_types_.forget();
  rewritten_.forget_marker_columns();
  native_.forget_marker_columns();
}

void SqlConnection::forget_tables_if_changed(std::string_view text) {
  dialect::Lexer lexer(text);
  dialect::Token t;
  bool first = true;
  // Without a ';' only the first word can start a statement.
  const bool one = text.find(';') == std::string_view::npos;
  while (lexer.next(t)) {
    if (!t.significant()) continue;
    if (first && (t.is_word("CREATE") || t.is_word("DROP") || t.is_word("ALTER"))) {
      forget_tables();
      return;
    }
    if (one) return;
    // In "UPDATE t SET a = 1; DROP TABLE b" the ";" makes DROP a first word again, and the
    // descriptions are dropped.
    first = t.is(';');
  }
}

void SqlConnection::check_schema_version() {
  std::string_view look = dbms_.schema_version_query();
  if (look.empty()) return;
  // Inside a call the read may stay open for the statement the knowledge is checked for.
  const std::optional<std::int64_t> native = transport_->schema_version(calls_ > 0);
  std::int64_t version = native.value_or(-1);
  // The transport has no direct way to read the version, so the dialect's query is run for it.
  if (!native) {
    scratch_.clear();
    run(plan(look, true), {}, {&scratch_, 1, nullptr, true});
    if (scratch_.rows() == 1) version = version_number(scratch_, scratch_.cells[0]);
  }
  // Stays false outside a Call, so the next use reads the version again.
  schema_known_ = calls_ > 0;
  if (version == schema_version_) return;
  schema_version_ = version;
  if (!dbms_.schema_refresh().empty())
    run_own(std::string(dbms_.schema_refresh()), {}, {nullptr, 0, nullptr, true});
  forget_tables();
}

std::string SqlConnection::read_probe() {
  std::string_view sql = transport_->session_probe();
  if (sql.empty()) return {};
  ResultSet r;
  run(plan(sql, true), {}, {&r, 1, nullptr, true});
  if (r.rows() != 1) throw Failure(dberr::kOther, "A sessão não pôde ser lida");
  std::string out;
  // The separator keeps cell borders apart: "ab", "c" and "a", "bc" would otherwise give the same
  // text.
  for (const Cell& c : r.cells) out += cell_text(r, c) + '\x1f';
  return out;
}

bool SqlConnection::recycle() {
  // The column types stay, and the statements rewritten with them: the reset only drops
  // temporary tables, and a new one is made by a CREATE, which forgets them.
  tables_.clear();
  shapes_.clear();
  written_.clear();
  forget_transactions();  // a caller's transaction left open is rolled back here
  if (dbms_.session_reset().empty() || !transport_->poolable() || !transport_->alive())
    return false;
  try {
    if (!transport_->reset()) return false;
    // Compared before the set-up is sent again, so the reading shows the session as the reset left
    // it.
    if (read_probe() != probe_) return false;
    run_own(std::string(dbms_.session_reset()));
    send_setup(true);
    transport_->after_reset();
  } catch (const Failure&) {
    // A failure on the way is an answer, not an error: the connection cannot be used again.
    return false;
  }
  return true;
}

bool SqlConnection::alive() {
  if (!transport_->alive()) return false;
  // A dead server is only learnt of from a failed call: one round trip proves it.
  try {
    run_own(std::string(dbms_.ping()));
  } catch (const Failure&) {
    return false;
  }
  return true;
}

}  // namespace tessela::rs
