// Tokens of SQL text in the SQL Server dialect, the one lexer of the dialect adapters.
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
  // Sets `t` to the next token; false at the end of the text.
  bool next(Token& t);

 private:
  std::string_view sql_;
  std::size_t pos_ = 0;
};

// Every token of the text, in order.
std::vector<Token> tokenize(std::string_view sql);

// ASCII letter case ignored; `upper` is given in capitals.
bool iequals_ascii(std::string_view s, std::string_view upper);

}  // namespace tessela::rs::dialect
