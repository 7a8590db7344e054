/*
 * Keeps the table of database providers, turns values into stored cells and back, and runs nested
 * transactions for the connection classes. Factories are registered by word, and opening a
 * connection picks one by the string's Provider attribute, with ODBC as the fallback. A bound
 * value becomes a Cell whose text lies in a shared byte buffer; on reading, the inline read_value
 * takes the common kinds and leaves the rest to read_other_value here. Transactions share one
 * level counter, which decides between the engine's own transaction and a numbered savepoint.
 */
#include "recordset/providers/provider.h"

#include <climits>
#include <cstdint>
#include <utility>

#include "core/failure.h"
#include "core/text.h"
#include "core/variant.h"
#include "recordset/connection_string.h"
#include "recordset/failures.h"

namespace tessela::rs {

namespace {
struct Entry {
  std::string word;
  ProviderFactory factory;
};
// A function-local static, because registrars run during static initialisation in no fixed order
// across source files: the list is built by whichever call comes first.
std::vector<Entry>& providers() {
  static std::vector<Entry> p;
  return p;
}
ProviderFactory find(std::string_view word) {
  for (auto& e : providers())
    if (text::iequals(e.word, word)) return e.factory;
  return nullptr;
}
}  // namespace

void register_provider(std::string word, ProviderFactory factory) {
  // A word registered again, in whatever case, replaces its factory, so each word has one entry
  // and find's first match is the only one.
  for (auto& e : providers()) {
    if (text::iequals(e.word, word)) {
      e.factory = factory;
      return;
    }
  }
  providers().push_back({std::move(word), factory});
}

std::unique_ptr<ProviderConnection> open_provider(const ConnectionSettings& settings) {
  auto word = connection_attribute(settings.connection_string, "Provider");
  ProviderFactory f = word ? find(*word) : nullptr;
  if (!f) f = find("ODBC");  // anything else goes to the driver manager as it stands
  if (!f) {
    throw Failure(dberr::kOther, "Nenhum provedor de banco de dados atende a conexão \"" +
                                     mask_connection_string(settings.connection_string) + "\"");
  }
  return f(settings);
}

void check_width(const ColumnInfo& column, const Variant& value) {
  if (column.width <= 0) return;
  const std::string* s = value.if_string();
  // Bytes bound the characters: most texts need no count.
  if (!s || s->size() <= static_cast<std::size_t>(column.width)) return;
  // The exact count matters for multi-byte text: with width 5, "ação" takes 6 bytes in UTF-8 but
  // is 4 characters, so it passes.
  if (text::length(*s) > static_cast<std::size_t>(column.width))
    throw truncated_failure(column.name, column.width);
}

void ResultSet::clear() {
  columns.clear();
  // Cells and bytes must go together, since a text cell holds only an offset into bytes.
  cells.clear();
  bytes.clear();
  table.clear();
  keyed = false;
  changed = 0;
}

namespace {
// Two digits at `at`, or 100 or more when either byte is no digit (a byte below '0' wraps past 9).
[[gnu::always_inline]] inline unsigned two_digits(const char* s, std::size_t at) {
  // Unsigned arithmetic lets one comparison reject both sides of the digit range: '/' wraps to a
  // huge number, ':' gives 10.
  unsigned hi = static_cast<unsigned char>(s[at]) - 0u - '0';
  unsigned lo = static_cast<unsigned char>(s[at + 1]) - 0u - '0';
  return hi > 9 || lo > 9 ? 100 : hi * 10 + lo;
}

// 'yyyy-mm-dd HH:MM:SS', the form dates are stored in, read without the general parser: every
// read of a date column comes here.
std::optional<Date> stored_date(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return Date::parse(s);
  const char* p = s.data();
  const unsigned century = two_digits(p, 0), year = two_digits(p, 2), month = two_digits(p, 5),
                 day = two_digits(p, 8), hour = two_digits(p, 11), minute = two_digits(p, 14),
                 second = two_digits(p, 17);
  // A field that is no two digits is 100: past every bound below.
  if (century - 1 >= 99 || year >= 100 || month - 1 >= 12 || day - 1 >= 31 || hour >= 24 ||
      minute >= 60 || second >= 60)
    return std::nullopt;
  Date d;
  d.year = static_cast<int>(century * 100 + year);
  d.month = static_cast<int>(month);
  d.day = static_cast<int>(day);
  d.hour = static_cast<int>(hour);
  d.minute = static_cast<int>(minute);
  d.second = static_cast<int>(second);
  // The month is already known to be 1 to 12 here. Only days 29 to 31 need the month's length:
  // 2023-02-29 is refused, 2024-02-29 passes.
  if (day > 28 && static_cast<int>(day) > Date::days_in_month(d.year, d.month)) return std::nullopt;
  return d;
}

}  // namespace

Cell to_cell(const Variant& v, std::string& bytes) {
  Cell c;
  auto text = [&](const std::string& s) {
    c.kind = Cell::kText;
    c.size = static_cast<std::uint32_t>(s.size());
    // Taken before the append, so it marks where this text starts. An offset, unlike a pointer,
    // stays valid when the buffer grows and moves.
    c.offset = bytes.size();
    bytes += s;
  };
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      break;
    case VarType::Integer:
    case VarType::Long:
    case VarType::Boolean:
      c.kind = Cell::kInteger;
      c.integer = v.type() == VarType::Boolean ? (v.to_bool() ? 1 : 0) : v.to_long();
      break;
    case VarType::Double:
      c.kind = Cell::kReal;
      c.real = v.to_double();
      break;
    case VarType::Date:
      text(v.to_date().iso());
      break;
    case VarType::String:
      text(*v.if_string());
      break;
    default:
      throw Failure::TypeMismatch();
  }
  return c;
}

void read_other_value(const Cell& c, std::string_view text, VarType type, Variant& v) {
  switch (type) {
    case VarType::Integer:
      // A value outside 16 bits is kept, not cut: 40000 in an Integer column falls through to the
      // storage switch and comes out as Long.
      if (c.kind == Cell::kInteger && c.integer >= INT16_MIN && c.integer <= INT16_MAX)
        return v.set_integer(static_cast<std::int16_t>(c.integer));
      break;
    case VarType::Double:
      if (c.kind == Cell::kInteger) return v.set_double(static_cast<double>(c.integer));
      break;
    case VarType::Date:
      if (c.kind == Cell::kText)
        if (auto d = stored_date(text)) return v.set_date(*d);
      break;
    case VarType::Boolean:
      if (c.kind == Cell::kInteger) return void(v = Variant(c.integer != 0));
      break;
    default:
      break;
  }
  // By its storage.
  switch (c.kind) {
    case Cell::kNull:
      v = Variant::null();
      break;
    case Cell::kInteger:
      // 3000000000 does not fit 32 bits and is returned as the Double 3e9.
      if (c.integer >= INT32_MIN && c.integer <= INT32_MAX)
        v.set_long(static_cast<std::int32_t>(c.integer));
      else
        v.set_double(static_cast<double>(c.integer));
      break;
    case Cell::kReal:
      v.set_double(c.real);
      break;
    default:
      v.set_text(text);
  }
}

Variant to_variant(const Cell& c, std::string_view text, VarType type) {
  Variant v;
  read_value(c, text, type, v);
  return v;
}

namespace {
// Begin, commit and rollback must agree on the level passed: the first nested begin, made at level
// 1, creates tessela_2, and ending level 2 names tessela_2 again.
std::string savepoint_name(int level) {
  return "tessela_" + std::to_string(level);
}
}  // namespace

int ProviderConnection::begin_transaction() {
  const TransactionTexts t = transaction_texts();
  if (t.begin.empty()) throw no_transactions_failure();
  if (level_ == 0)
    execute(t.begin, {}, true);
  else
    execute(std::string(t.savepoint) + savepoint_name(level_ + 1), {}, true);
  // Counted only once the engine has accepted the statement; a begin that throws leaves the level
  // unchanged.
  return ++level_;
}

void ProviderConnection::commit_transaction() {
  if (level_ == 0) throw no_transaction_failure();
  const TransactionTexts t = transaction_texts();
  if (level_ > 1) {
    if (!t.release.empty()) execute(std::string(t.release) + savepoint_name(level_), {}, true);
    --level_;
    return;
  }
  // Reset before the engine is asked, so the level is 0 whether the commit succeeds or throws.
  level_ = 0;
  try {
    execute(t.commit, {}, true);
  } catch (...) {
    // SQLite keeps a transaction whose commit failed; PostgreSQL has ended it already.
    try {
      execute(t.rollback, {}, true);
    } catch (...) {
    }
    // The caller gets the commit's own failure; one from the rollback above is swallowed.
    throw;
  }
}

void ProviderConnection::rollback_transaction() {
  if (level_ == 0) throw no_transaction_failure();
  const TransactionTexts t = transaction_texts();
  const int level = level_--;  // the level ends even when the engine's answer is lost
  if (level == 1) {
    execute(t.rollback, {}, true);
    return;
  }
  const std::string name = savepoint_name(level);
  // Rolling back to a savepoint undoes its work but leaves it defined, hence the release that
  // follows where the engine has one.
  execute(std::string(t.rollback_to) + name, {}, true);
  if (!t.release.empty()) execute(std::string(t.release) + name, {}, true);
}

}  // namespace tessela::rs
