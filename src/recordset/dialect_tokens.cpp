#include "recordset/dialect_tokens.h"

namespace tessela::rs::dialect {

namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes of multi-byte UTF-8 sequences count as letters, so accented names stay one word.
bool is_word_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@' || c == '#' ||
         c >= 0x80;
}
bool is_word_char(unsigned char c) { return is_word_start(c) || is_digit(c) || c == '$'; }

// Position after a quoted run opened at `i` and closed by `close`, a doubled `close` being
// part of the text; the end of the text when unterminated.
std::size_t skip_quoted(std::string_view s, std::size_t i, char close) {
  for (++i; i < s.size(); ++i) {
    if (s[i] != close) continue;
    if (i + 1 < s.size() && s[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return s.size();
}

}  // namespace

bool iequals_ascii(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(upper[i])) return false;
  }
  return true;
}

bool Token::is_word(std::string_view upper) const {
  return kind == TokenKind::Word && iequals_ascii(text, upper);
}

bool Lexer::next(Token& t) {
  const std::string_view s = sql_;
  const std::size_t start = pos_;
  if (start >= s.size()) return false;
  const unsigned char c = static_cast<unsigned char>(s[start]);
  const unsigned char c1 = start + 1 < s.size() ? static_cast<unsigned char>(s[start + 1]) : 0;
  std::size_t i = start + 1;
  TokenKind kind = TokenKind::Punct;

  if (is_space(c)) {
    kind = TokenKind::Space;
    while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
  } else if (c == '-' && c1 == '-') {
    kind = TokenKind::Comment;
    i = s.find('\n', start);
    i = i == std::string_view::npos ? s.size() : i;
  } else if (c == '/' && c1 == '*') {
    kind = TokenKind::Comment;
    i = s.find("*/", start + 2);
    i = i == std::string_view::npos ? s.size() : i + 2;
  } else if (c == '\'') {
    kind = TokenKind::String;
    i = skip_quoted(s, start, '\'');
  } else if ((c == 'N' || c == 'n') && c1 == '\'') {
    kind = TokenKind::String;
    i = skip_quoted(s, start + 1, '\'');
  } else if (c == '"' || c == '`') {
    kind = TokenKind::QuotedName;
    i = skip_quoted(s, start, static_cast<char>(c));
  } else if (c == '[') {
    kind = TokenKind::QuotedName;
    i = skip_quoted(s, start, ']');
  } else if (is_digit(c) || (c == '.' && is_digit(c1))) {
    kind = TokenKind::Number;
    while (i < s.size() && is_digit(static_cast<unsigned char>(s[i]))) ++i;
    if (c != '.' && i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && is_digit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && is_digit(static_cast<unsigned char>(s[j]))) {
        i = j;
        while (i < s.size() && is_digit(static_cast<unsigned char>(s[i]))) ++i;
      }
    }
  } else if (is_word_start(c)) {
    kind = TokenKind::Word;
    while (i < s.size() && is_word_char(static_cast<unsigned char>(s[i]))) ++i;
  } else {
    // Two-character operators stay whole so that "<>" is never read as "<" then ">".
    static constexpr std::string_view kPairs[] = {"<=", ">=", "<>", "!=", "!<", "!>", "||", "::"};
    for (std::string_view p : kPairs) {
      if (c == static_cast<unsigned char>(p[0]) && c1 == static_cast<unsigned char>(p[1])) {
        i = start + 2;
        break;
      }
    }
  }
  pos_ = i;
  t = Token{kind, s.substr(start, i - start)};
  return true;
}

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> out;
  out.reserve(sql.size() / 3 + 4);
  Lexer lex(sql);
  Token t;
  while (lex.next(t)) out.push_back(t);
  return out;
}

}  // namespace tessela::rs::dialect
