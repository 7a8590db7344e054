// The parser of the SQL Server dialect: a text's statements read into the tree of ast.h, by
// recursive descent over the tokens of recordset/dialect_tokens.h. Comments are dropped, names
// keep how they were written, ? markers are numbered in the order they stand.
#pragma once
#include <string>
#include <string_view>

#include "recordset/dialects/ast.h"

namespace tessela::rs::dialect {

// What a text holds that the dialect layer does not carry: a construct it names in Portuguese
// ("TOP ... PERCENT", "a função SOUNDEX"), turned into unsupported_failure with the engine's
// name by the one entry point (translate.h).
struct Unsupported {
  std::string construct;
};

// The statements of `sql`; throws Unsupported for a construct it does not read, or for text
// that is no statement of the dialect.
Script parse(std::string_view sql);

}  // namespace tessela::rs::dialect
