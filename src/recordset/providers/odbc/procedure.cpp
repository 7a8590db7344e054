/*
 * Writes stored procedures in a form ODBC drivers can run. call_text gives the call for servers
 * that keep procedures themselves; sqlite_body takes a body apart at its semicolons and gives each
 * statement to split, which turns a RETURNING into a write and a SELECT. Both halves pass through
 * mark, which puts ? for each named marker and lists the names in order, so that values can be
 * bound by position. Tokens are views into the text they were read from, which must outlive them.
 */
#include "recordset/providers/odbc/procedure.h"

#include <cctype>
#include <span>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/dialect_tokens.h"

namespace tessela::rs::odbc {

namespace {
using dialect::Token;
using dialect::TokenKind;

// 3 gives "?, ?, ?"; 0 gives an empty text, so that a call without arguments ends in "()".
std::string markers(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

Failure unnamed_marker(std::string_view procedure) {
  return Failure(dberr::kOther, "O procedimento " + std::string(procedure) +
                                    " usa um marcador ? sem nome; as entradas vão por nome (@nome)");
}

// @name, :name and $name become ?.
Marked mark(std::span<const Token> tokens, std::string_view procedure) {
  Marked m;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // A name that starts with @@ is no marker and stays as it is. A name used twice is listed
    // twice, so names has one entry for each ? in the text.
    if (t.kind == TokenKind::Word && t.text.size() > 1 && t.text[0] == '@' && t.text[1] != '@') {
      m.sql += '?';
      m.names.emplace_back(t.text.substr(1));
    } else if ((t.is(':') || t.is('$')) && i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::Word) {
      m.sql += '?';
      m.names.emplace_back(tokens[++i].text);
    } else if (t.is('?')) {
      throw unnamed_marker(procedure);
    } else {
      m.sql += t.text;
    }
  }
  m.sql = std::string(trim(m.sql));
  return m;
}

// The raw text of tokens [from, to).
std::string_view span_text(std::span<const Token> tokens, std::size_t from, std::size_t to) {
  // Spans from the first token's start to the last one's end, which keeps the blanks between them;
  // this holds only because the tokens are neighbours in one text.
  if (from >= to) return {};
  const char* begin = tokens[from].text.data();
  const char* end = tokens[to - 1].text.data() + tokens[to - 1].text.size();
  return trim(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

// Index of the next significant token at or after i (tokens.size() when none).
std::size_t next_significant(std::span<const Token> tokens, std::size_t i) {
  while (i < tokens.size() && !tokens[i].significant()) ++i;
  return i;
}

// Index of the first word `upper` at parenthesis depth 0 in [from, to), or `to`.
std::size_t find_word(std::span<const Token> tokens, std::size_t from, std::size_t to,
                      std::string_view upper) {
  // Words inside parentheses are passed over: in SET a = (SELECT b FROM u WHERE c = 1) WHERE id =
  // 2 the WHERE found is the second.
  int depth = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (tokens[i].is('(')) ++depth;
    else if (tokens[i].is(')')) --depth;
    else if (depth == 0 && tokens[i].is_word(upper)) return i;
  }
  return to;
}

Failure cannot_split(std::string_view procedure, const std::string& why) {
  return Failure(dberr::kOther, "O procedimento " + std::string(procedure) +
                                    " não pode ser executado pelo driver ODBC do SQLite: " + why);
}

BodyStatement split(std::span<const Token> tokens, std::string_view procedure) {
  BodyStatement out;
  std::size_t first = next_significant(tokens, 0);
  bool update = first < tokens.size() && tokens[first].is_word("UPDATE");
  bool insert = first < tokens.size() && tokens[first].is_word("INSERT");
  std::size_t returning = find_word(tokens, first, tokens.size(), "RETURNING");
  if ((!update && !insert) || returning == tokens.size()) {
    out.write = mark(tokens, procedure);
    return out;
  }
  std::string_view columns = span_text(tokens, returning + 1, tokens.size());
  std::size_t at = next_significant(tokens, first + 1);
  // Skips a conflict clause: in UPDATE OR IGNORE items, at moves from OR past IGNORE to items.
  if (at < tokens.size() && tokens[at].is_word("OR")) at = next_significant(tokens, next_significant(tokens, at + 1) + 1);
  std::string select = "SELECT " + std::string(columns) + " FROM ";
  if (update) {
    std::size_t set = find_word(tokens, at, returning, "SET");
    std::size_t where = find_word(tokens, set, returning, "WHERE");
    if (find_word(tokens, set, where, "FROM") != where) throw cannot_split(procedure, "UPDATE ... FROM");
    select += std::string(span_text(tokens, at, set));
    if (where != returning) {
      // The SELECT finds the rows again by the same condition: it must not read a column
      // the UPDATE changes.
      for (std::size_t i = set + 1; i < where; ++i) {
        // Looks for names followed by = in the SET part, inside expressions too, so it may refuse
        // more than it must. UPDATE items SET qty = qty - 1 WHERE qty > 0 is refused: a row that
        // went from 1 to 0 would be missing from the SELECT.
        if (tokens[i].kind != TokenKind::Word && tokens[i].kind != TokenKind::QuotedName) continue;
        std::size_t eq = next_significant(tokens, i + 1);
        if (eq >= where || !tokens[eq].is('=')) continue;
        for (std::size_t j = where + 1; j < returning; ++j) {
          if (text::iequals(tokens[j].text, tokens[i].text)) {
            throw cannot_split(procedure, "a condição do UPDATE lê a coluna " +
                                              std::string(tokens[i].text) + ", que ele altera");
          }
        }
      }
      select += " WHERE " + std::string(span_text(tokens, where + 1, returning));
    }
  } else {
    if (at < tokens.size() && tokens[at].is_word("INTO")) at = next_significant(tokens, at + 1);
    // The table's name, with its schema if it has one, runs up to the column list or the word that
    // opens the values.
    std::size_t end = at;
    auto ends_name = [](const Token& t) {
      return t.is('(') || t.is_word("VALUES") || t.is_word("SELECT") || t.is_word("DEFAULT") ||
             t.is_word("AS");
    };
    while (end < returning && !ends_name(tokens[end])) ++end;
    select += std::string(span_text(tokens, at, end)) + " WHERE rowid = last_insert_rowid()";
  }
  out.write = mark(tokens.subspan(0, returning), procedure);
  // The SELECT is pasted from the source, its markers still named, so it is tokenized and marked
  // by itself. UPDATE items SET price = @p WHERE id = @id RETURNING price gives the write the
  // names p and id, and the SELECT only id.
  std::vector<Token> select_tokens = dialect::tokenize(select);
  out.select = mark(select_tokens, procedure);
  return out;
}
}  // namespace

std::string call_text(Engine::Kind engine, std::string_view name, std::size_t arguments,
                      bool return_value) {
  // The name goes into the text itself, as a marker cannot stand for it; a blank, a semicolon or a
  // parenthesis makes it invalid.
  bool valid = !name.empty();
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    valid = valid && (std::isalnum(u) || u >= 0x80 || c == '_' || c == '.' || c == '@' ||
                      c == '#' || c == '$' || c == '[' || c == ']' || c == '"');
  }
  if (!valid) throw Failure(dberr::kSyntax, "Nome de procedimento armazenado inválido: " + std::string(name));
  std::string args = "(" + markers(arguments) + ")";
  // The return value takes the first marker, ahead of the arguments: two arguments make three
  // markers.
  if (return_value) return "{? = call " + std::string(name) + args + "}";
  if (engine == Engine::Kind::PostgreSql) return "CALL " + std::string(name) + args;
  return "{call " + std::string(name) + args + "}";
}

std::vector<BodyStatement> sqlite_body(std::string_view body, std::string_view procedure) {
  std::vector<Token> tokens = dialect::tokenize(body);
  std::vector<BodyStatement> out;
  std::size_t begin = 0;
  // Runs one step past the last token, so that a final statement without a semicolon is taken too.
  // Parts with nothing significant are dropped: "a; ; b;" gives two statements.
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && !tokens[i].is(';')) continue;
    std::span<const Token> part(tokens.data() + begin, i - begin);
    begin = i + 1;
    if (next_significant(part, 0) == part.size()) continue;
    out.push_back(split(part, procedure));
  }
  return out;
}

}  // namespace tessela::rs::odbc
