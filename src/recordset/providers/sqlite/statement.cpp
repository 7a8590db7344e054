#include "recordset/providers/sqlite/statement.h"

#include <sqlite3.h>

#include <cstdint>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/providers/sqlite/error.h"

namespace tessela::rs::sqlite {

VarType declared_type(const char* declared) {
  if (!declared || !*declared) return VarType::Any;
  std::string t = text::upper(declared);
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  if (has("DATE") || has("TIME")) return VarType::Date;
  if (has("BOOL") || t == "BIT") return VarType::Boolean;
  if (has("SMALLINT") || has("TINYINT")) return VarType::Integer;
  if (has("INT")) return VarType::Long;
  if (has("CHAR") || has("TEXT") || has("CLOB")) return VarType::String;
  if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL") ||
      has("MONEY"))
    return VarType::Double;
  return VarType::Any;
}

Prepared::Prepared(sqlite3* db, std::string text) : db_(db), text_(std::move(text)) {
  part(0);  // a text that does not compile fails at once
}

sqlite3_stmt* Prepared::part(std::size_t i) {
  while (parts_.size() <= i && next_ < text_.size()) {
    sqlite3_stmt* st = nullptr;
    const char* at = text_.data() + next_;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, at, static_cast<int>(text_.size() - next_),
                                SQLITE_PREPARE_PERSISTENT, &st, &tail);
    check(rc, db_);
    next_ = tail && tail > at ? static_cast<std::size_t>(tail - text_.data()) : text_.size();
    if (st) parts_.push_back(st);  // null for a part of blanks and comments only
  }
  return i < parts_.size() ? parts_[i] : nullptr;
}

std::size_t Prepared::markers() {
  std::size_t n = 0;
  for (std::size_t i = 0; sqlite3_stmt* st = part(i); ++i)
    n += static_cast<std::size_t>(sqlite3_bind_parameter_count(st));
  return n;
}

Prepared::~Prepared() {
  for (auto* st : parts_) sqlite3_finalize(st);
}

ResetOnExit::~ResetOnExit() { sqlite3_reset(st_); }

void bind_value(sqlite3* db, sqlite3_stmt* st, int index, const Variant& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null: rc = sqlite3_bind_null(st, index); break;
    case VarType::Integer:
    case VarType::Long: rc = sqlite3_bind_int64(st, index, v.to_long()); break;
    case VarType::Boolean: rc = sqlite3_bind_int(st, index, v.to_bool() ? 1 : 0); break;
    case VarType::Double: rc = sqlite3_bind_double(st, index, v.to_double()); break;
    case VarType::Date: {
      std::string s = v.to_date().iso();
      rc = sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case VarType::String: {
      const std::string& s = *v.if_string();
      rc = sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      break;
    }
    default: throw Failure::TypeMismatch();
  }
  check(rc, db);
}

void bind_all(sqlite3* db, sqlite3_stmt* st, std::span<const Variant> values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    bind_value(db, st, static_cast<int>(i + 1), values[i]);
}

namespace {
constexpr std::int64_t kExactDouble = std::int64_t(1) << 53;

Variant text_value(sqlite3_stmt* st, int i) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return Variant(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
}

Variant integer_value(std::int64_t v, bool& exact) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int>(v));
  if (v > kExactDouble || v < -kExactDouble) exact = false;
  return Variant(static_cast<double>(v));
}

// The stored text form of a date, which binds back to itself.
bool canonical_date(std::string_view s) {
  return s.size() == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' &&
         s[16] == ':';
}
}  // namespace

Variant stored_value(sqlite3_stmt* st, int i) {
  bool exact = true;
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: return Variant::null();
    case SQLITE_INTEGER: return integer_value(sqlite3_column_int64(st, i), exact);
    case SQLITE_FLOAT: return Variant(sqlite3_column_double(st, i));
    default: return text_value(st, i);
  }
}

Variant read_value(sqlite3_stmt* st, int i, VarType type, bool& exact) {
  int storage = sqlite3_column_type(st, i);
  if (storage == SQLITE_NULL) return Variant::null();
  switch (type) {
    case VarType::Integer:
    case VarType::Long:
      if (storage == SQLITE_INTEGER) {
        std::int64_t v = sqlite3_column_int64(st, i);
        if (type == VarType::Integer && v >= INT16_MIN && v <= INT16_MAX)
          return Variant(static_cast<std::int16_t>(v));
        return integer_value(v, exact);
      }
      break;
    case VarType::Double:
      if (storage == SQLITE_FLOAT) return Variant(sqlite3_column_double(st, i));
      if (storage == SQLITE_INTEGER) {
        std::int64_t v = sqlite3_column_int64(st, i);
        if (v > kExactDouble || v < -kExactDouble) exact = false;
        return Variant(static_cast<double>(v));
      }
      break;
    case VarType::Date:
      if (storage == SQLITE_TEXT) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        std::string_view s(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        if (auto d = Date::parse(s)) {
          if (!canonical_date(s)) exact = false;
          return Variant(*d);
        }
        return Variant(std::string(s));
      }
      break;
    case VarType::Boolean:
      if (storage == SQLITE_INTEGER) {
        std::int64_t v = sqlite3_column_int64(st, i);
        if (v != 0 && v != 1) exact = false;
        return Variant(v != 0);
      }
      break;
    case VarType::String:
      if (storage == SQLITE_TEXT) return text_value(st, i);
      break;
    default: break;
  }
  return stored_value(st, i);
}

std::string describe(sqlite3_stmt* st, bool origins, std::vector<ColumnInfo>& out) {
  int n = sqlite3_column_count(st);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  std::string table;
  bool one_table = origins;
  for (int i = 0; i < n; ++i) {
    ColumnInfo c;
    const char* name = sqlite3_column_name(st, i);
    c.name = name ? name : "";
    c.type = declared_type(sqlite3_column_decltype(st, i));
    if (origins) {
      const char* origin = sqlite3_column_origin_name(st, i);
      const char* tab = sqlite3_column_table_name(st, i);
      if (origin && tab) {
        c.origin = origin;
        if (table.empty()) {
          table = tab;
        } else if (!text::iequals(table, tab)) {
          one_table = false;
        }
        for (const auto& before : out)
          if (text::iequals(before.origin, c.origin)) one_table = false;
      }
    }
    out.push_back(std::move(c));
  }
  return one_table ? table : std::string();
}

int read_rows(sqlite3_stmt* st, int rc, int max_rows, bool track, ResultSet& out) {
  const std::size_t n = out.columns.size();
  std::vector<VarType> types(n);
  for (std::size_t i = 0; i < n; ++i) types[i] = out.columns[i].type;
  int rows = 0;
  while (rc == SQLITE_ROW && (max_rows <= 0 || rows < max_rows)) {
    for (std::size_t i = 0; i < n; ++i) {
      bool exact = true;
      out.values.push_back(read_value(st, static_cast<int>(i), types[i], exact));
      if (track && !exact) out.stored.emplace(out.values.size() - 1, stored_value(st, static_cast<int>(i)));
    }
    ++rows;
    rc = sqlite3_step(st);
  }
  return rc;
}

std::string quote(std::string_view name) {
  std::string out;
  auto part = [&](std::string_view p) {
    if (p.size() >= 2 && p.front() == '[' && p.back() == ']') p = p.substr(1, p.size() - 2);
    out.push_back('"');
    for (char c : p) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  };
  if (name.find('"') == std::string_view::npos) {
    std::size_t at = 0, dot;
    while ((dot = name.find('.', at)) != std::string_view::npos) {
      part(name.substr(at, dot - at));
      out.push_back('.');
      at = dot + 1;
    }
    part(name.substr(at));
  } else {
    part(name);
  }
  return out;
}

}  // namespace tessela::rs::sqlite
