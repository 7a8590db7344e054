#include "recordset/providers/sqlite/statement.h"

#include <sqlite3.h>

#include <cstdint>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/dialect_tokens.h"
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
  if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL") || has("MONEY"))
    return VarType::Double;
  return VarType::Any;
}

int declared_width(const char* declared) {
  if (declared_type(declared) != VarType::String) return 0;
  std::string_view t = declared;
  std::size_t open = t.find('(');
  if (open == std::string_view::npos) return 0;
  int n = 0;
  for (std::size_t i = open + 1; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    n = n * 10 + (t[i] - '0');
    if (n > 1'000'000'000) return 0;
  }
  return n;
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

ResetOnExit::~ResetOnExit() {
  sqlite3_reset(st_);
}

void bind_value(sqlite3* db, sqlite3_stmt* st, int index, const Variant& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      rc = sqlite3_bind_null(st, index);
      break;
    case VarType::Integer:
    case VarType::Long:
      rc = sqlite3_bind_int64(st, index, v.to_long());
      break;
    case VarType::Boolean:
      rc = sqlite3_bind_int(st, index, v.to_bool() ? 1 : 0);
      break;
    case VarType::Double:
      rc = sqlite3_bind_double(st, index, v.to_double());
      break;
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
    default:
      throw Failure::TypeMismatch();
  }
  check(rc, db);
}

void bind_all(sqlite3* db, sqlite3_stmt* st, std::span<const Variant> values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    bind_value(db, st, static_cast<int>(i + 1), values[i]);
}

void bind_cell(sqlite3* db, sqlite3_stmt* st, int index, const Cell& c, std::string_view bytes) {
  int rc;
  switch (c.kind) {
    case Cell::kNull:
      rc = sqlite3_bind_null(st, index);
      break;
    case Cell::kInteger:
      rc = sqlite3_bind_int64(st, index, c.integer);
      break;
    case Cell::kReal:
      rc = sqlite3_bind_double(st, index, c.real);
      break;
    case Cell::kText:
      rc = sqlite3_bind_text(st, index, bytes.data() + c.offset, static_cast<int>(c.size),
                             SQLITE_STATIC);
      break;
    default:
      rc = sqlite3_bind_blob(st, index, bytes.data() + c.offset, static_cast<int>(c.size),
                             SQLITE_STATIC);
  }
  check(rc, db);
}

void append_cell(sqlite3_stmt* st, int i, ResultSet& out) {
  // One value handle per cell: cheaper than a column call per question.
  sqlite3_value* v = sqlite3_column_value(st, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      out.add_integer(sqlite3_value_int64(v));
      break;
    case SQLITE_FLOAT:
      out.add_real(sqlite3_value_double(v));
      break;
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      out.add_text(Cell::kText, p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
      break;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      out.add_text(Cell::kBlob, p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
      break;
    }
    default:
      out.add_null();
  }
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
    c.upper = text::upper(c.name);
    const char* declared = sqlite3_column_decltype(st, i);
    c.type = declared_type(declared);
    c.width = declared_width(declared);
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

int read_rows(sqlite3_stmt* st, int rc, int max_rows, ResultSet& out) {
  const int n = static_cast<int>(out.columns.size());
  int rows = 0;
  while (rc == SQLITE_ROW && (max_rows <= 0 || rows < max_rows)) {
    for (int i = 0; i < n; ++i) append_cell(st, i, out);
    ++rows;
    rc = sqlite3_step(st);
  }
  return rc;
}

namespace {
std::string unquoted(const dialect::Token& t) {
  std::string_view s = t.text;
  if (t.kind != dialect::TokenKind::QuotedName || s.size() < 2) return std::string(s);
  char close = s.front() == '[' ? ']' : s.front();
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == close && s[i + 1] == close) ++i;
  }
  return out;
}

bool is_name(const dialect::Token& t) {
  return t.kind == dialect::TokenKind::Word || t.kind == dialect::TokenKind::QuotedName;
}
}  // namespace

MarkerTargets marker_targets(std::string_view sql) {
  using dialect::Token;
  std::vector<Token> t;
  for (const Token& tok : dialect::tokenize(sql))
    if (tok.significant()) t.push_back(tok);
  MarkerTargets out;
  auto at = [&](std::size_t i) -> const Token* { return i < t.size() ? &t[i] : nullptr; };
  // A name, maybe schema-qualified; the last part names the table.
  auto read_name = [&](std::size_t& i) -> std::string {
    std::string name;
    while (at(i) && is_name(*at(i))) {
      name = unquoted(*at(i++));
      if (!at(i) || !at(i)->is('.')) break;
      ++i;
    }
    return name;
  };
  auto whole_value = [&](std::size_t i) {  // the marker at i stands alone between , ( )
    return at(i - 1) && (at(i - 1)->is('(') || at(i - 1)->is(',')) && at(i + 1) &&
           (at(i + 1)->is(',') || at(i + 1)->is(')'));
  };
  std::size_t i = 0;
  if (!at(0)) return out;
  if (at(0)->is_word("INSERT") || at(0)->is_word("REPLACE")) {
    i = 1;
    if (at(i) && at(i)->is_word("OR")) i += 2;
    if (!at(i) || !at(i)->is_word("INTO")) return {};
    ++i;
    out.table = read_name(i);
    std::vector<std::string> names;
    if (at(i) && at(i)->is('(')) {
      for (++i; at(i) && !at(i)->is(')'); ++i)
        if (is_name(*at(i))) names.push_back(unquoted(*at(i)));
      ++i;
    } else {
      out.by_position = true;
    }
    if (!at(i) || !at(i)->is_word("VALUES")) return {};
    int depth = 0, item = 0;
    for (++i; at(i); ++i) {
      const Token& k = *at(i);
      if (k.is('(')) {
        if (depth++ == 0) item = 0;
      } else if (k.is(')')) {
        --depth;
      } else if (k.is(',') && depth == 1) {
        ++item;
      } else if (k.is('?')) {
        bool whole = depth == 1 && whole_value(i);
        if (out.by_position) {
          out.positions.push_back(whole ? item : -1);
          out.columns.emplace_back();
        } else {
          out.columns.push_back(whole && item < static_cast<int>(names.size()) ? names[item] : "");
        }
      }
    }
  } else if (at(0)->is_word("UPDATE")) {
    i = 1;
    if (at(i) && at(i)->is_word("OR")) i += 2;
    out.table = read_name(i);
    if (!at(i) || !at(i)->is_word("SET")) return {};
    int depth = 0;
    bool in_set = true;
    for (++i; at(i); ++i) {
      const Token& k = *at(i);
      if (k.is('('))
        ++depth;
      else if (k.is(')'))
        --depth;
      else if (depth == 0 && (k.is_word("WHERE") || k.is_word("FROM") || k.is_word("RETURNING")))
        in_set = false;
      else if (k.is('?')) {
        // col = ? followed by a comma or the end of the SET list
        bool whole = in_set && depth == 0 && i >= 2 && at(i - 1)->is('=') && is_name(*at(i - 2)) &&
                     (!at(i + 1) || at(i + 1)->is(',') || at(i + 1)->is_word("WHERE") ||
                      at(i + 1)->is_word("FROM") || at(i + 1)->is_word("RETURNING"));
        out.columns.push_back(whole ? unquoted(*at(i - 2)) : "");
      }
    }
  } else {
    return {};
  }
  return out;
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
