/*
 * Drains the lexer into a vector; the text must outlive it.
 */
#include "recordset/dialect_tokens.h"

namespace tessela::rs::dialect {

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> out;
  // Only an estimate; denser text reallocates.
  out.reserve(sql.size() / 3 + 4);
  Lexer lex(sql);
  Token t;
  while (lex.next(t)) out.push_back(t);
  return out;
}

}  // namespace tessela::rs::dialect
