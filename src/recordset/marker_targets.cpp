/*
 * Finds the column that a ? marker of an INSERT, REPLACE or UPDATE stores into, by scanning tokens
 * rather than parsing the whole grammar. After the table name is read, the tokens past VALUES or
 * SET are walked and one entry is added per marker, in text order. A marker inside an expression
 * or a condition still gets an entry, an empty one, so that entry n stays with marker n.
 * Statements of another shape give an empty result.
 */
#include "recordset/marker_targets.h"

#include "recordset/dialect_tokens.h"

namespace tessela::rs {

namespace {
// A doubled closing quote inside the name counts once: [a]]b] gives a]b.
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
  // Only significant tokens are kept, because the tests below look at a marker's direct
  // neighbours.
  std::vector<Token> t;
  for (const Token& tok : dialect::tokenize(sql))
    if (tok.significant()) t.push_back(tok);
  MarkerTargets out;
  auto at = [&](std::size_t i) -> const Token* { return i < t.size() ? &t[i] : nullptr; };
  // A name, maybe schema-qualified; the last part names the table.
  auto read_name = [&](std::size_t& i) -> std::string {
    std::string name;
    // A later part replaces the earlier one, so dbo.[Order] gives Order; i ends on the token after
    // the name.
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
    // INSERT ... SELECT and DEFAULT VALUES leave here, dropping the table name already read.
    if (!at(i) || !at(i)->is_word("VALUES")) return {};
    int depth = 0, item = 0;
    for (++i; at(i); ++i) {
      const Token& k = *at(i);
      if (k.is('(')) {
        // A parenthesis at depth 0 opens a new row, so the item count restarts: with (a, b) VALUES
        // (?, 1), (2, f(?)) the first marker gives a, the second, at depth 2, an empty name.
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
    // Cleared only by a keyword at depth 0, so a subquery's own WHERE or FROM does not end the SET
    // list.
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
        // SET a = ?, b = b + ? WHERE id = ? gives a, then two empty names.
        out.columns.push_back(whole ? unquoted(*at(i - 2)) : "");
      }
    }
  } else {
    return {};
  }
  return out;
}

}  // namespace tessela::rs
