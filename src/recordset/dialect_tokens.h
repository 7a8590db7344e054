// Tokens of SQL text in the SQL Server dialect, the one lexer of the dialect layer.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace tessela::rs::dialect {

enum class TokenKind : unsigned char {
  Space,       // blanks, tabs, line ends
  Comment,     // -- to the end of the line, or /* ... */
  Word,        // names and keywords; letters, digits, _ @ # $ (so @@IDENTITY is one word)
  Number,      // 12, 1.5, .5, 1e3
  String,      // '...' with '' inside, also N'...'
  QuotedName,  // "..." [...] `...`
  Punct,       // ( ) , ; + ? and the other operators; <= >= <> != !< !> || :: are one token
};

struct Token {
  TokenKind kind;
  std::string_view text;  // a view into the statement text

  bool significant() const { return kind != TokenKind::Space && kind != TokenKind::Comment; }
  bool is(char c) const { return kind == TokenKind::Punct && text.size() == 1 && text[0] == c; }
  // True for a word equal to `upper` (given in capitals), letter case ignored.
  bool is_word(std::string_view upper) const;
  // A string literal written N'...'.
  bool national() const { return kind == TokenKind::String && text[0] != '\''; }
};

// Reads the tokens of a text one at a time. Never fails: an unterminated literal, quoted name
// or comment runs to the end of the text, so the tokens always cover the text exactly.
class Lexer {
 public:
  explicit Lexer(std::string_view sql) : sql_(sql) {}
  // Sets `t` to the next token; false at the end of the text. Inline: it runs once per token
  // of every statement.
  inline bool next(Token& t);

 private:
  std::string_view sql_;
  std::size_t pos_ = 0;
};

// Every token of the text, in order.
std::vector<Token> tokenize(std::string_view sql);

// ASCII letter case ignored; `upper` is given in capitals.
inline bool iequals_ascii(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(upper[i])) return false;
  }
  return true;
}

inline bool Token::is_word(std::string_view upper) const {
  return kind == TokenKind::Word && iequals_ascii(text, upper);
}

namespace lex {
enum : unsigned char { kSpace = 1, kDigit = 2, kWordStart = 4, kWordChar = 8 };
// Byte classes. Bytes of multi-byte UTF-8 sequences count as letters, so accented names stay
// one word.
inline constexpr auto kClass = [] {
  struct Table {
    unsigned char c[256] = {};
  } t;
  for (int b = 0; b < 256; ++b) {
    unsigned char v = 0;
    if (b == ' ' || (b >= '\t' && b <= '\r')) v |= kSpace;
    if (b >= '0' && b <= '9') v |= kDigit | kWordChar;
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == '@' || b == '#' ||
        b >= 0x80)
      v |= kWordStart | kWordChar;
    if (b == '$') v |= kWordChar;
    t.c[b] = v;
  }
  return t;
}();
inline bool has(char ch, unsigned char cls) {
  return kClass.c[static_cast<unsigned char>(ch)] & cls;
}

// Position after a quoted run opened at `i` and closed by `close`, a doubled `close` being
// part of the text; the end of the text when unterminated.
inline std::size_t skip_quoted(std::string_view s, std::size_t i, char close) {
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
}  // namespace lex

[[gnu::always_inline]] inline bool Lexer::next(Token& t) {
  using namespace lex;
  const std::string_view s = sql_;
  const std::size_t start = pos_;
  if (start >= s.size()) return false;
  const char c = s[start];
  const char c1 = start + 1 < s.size() ? s[start + 1] : '\0';
  std::size_t i = start + 1;
  TokenKind kind = TokenKind::Punct;

  if (has(c, kWordStart) && !((c == 'N' || c == 'n') && c1 == '\'')) {
    kind = TokenKind::Word;
    while (i < s.size() && has(s[i], kWordChar)) ++i;
  } else if (has(c, kSpace)) {
    kind = TokenKind::Space;
    while (i < s.size() && has(s[i], kSpace)) ++i;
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
    i = skip_quoted(s, start, c);
  } else if (c == '[') {
    kind = TokenKind::QuotedName;
    i = skip_quoted(s, start, ']');
  } else if (has(c, kDigit) || (c == '.' && has(c1, kDigit))) {
    kind = TokenKind::Number;
    while (i < s.size() && has(s[i], kDigit)) ++i;
    if (c != '.' && i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && has(s[i], kDigit)) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && has(s[j], kDigit)) {
        i = j;
        while (i < s.size() && has(s[i], kDigit)) ++i;
      }
    }
  } else if (((c == '<' || c == '>' || c == '!') &&
              (c1 == '=' || (c == '<' && c1 == '>') || (c == '!' && (c1 == '<' || c1 == '>')))) ||
             ((c == '|' || c == ':') && c1 == c)) {
    // Two-character operators stay whole so that "<>" is never read as "<" then ">":
    // <= >= <> != !< !> || ::
    i = start + 2;
  }
  pos_ = i;
  t = Token{kind, s.substr(start, i - start)};
  return true;
}

}  // namespace tessela::rs::dialect
