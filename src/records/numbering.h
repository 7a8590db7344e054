// The two texts of the numbering service that depend on its arguments, apart so that their
// dialect forms can be checked on their own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tessela {

// The LIKE pattern, with '!' as escape character, that matches `prefix` literally followed by
// at least one character: "%", "_" and "!" escaped, and "[" too unless `database` is 2 (Oracle
// refuses an escape before any other character; SQL Server reads "[" as a wildcard).
std::string numbering_pattern(std::string_view prefix, std::int16_t database);

// The query giving, as nNumOrd, one more than the highest number stored from character
// `position` (counted from 1) of the chaveunica rows matching the pattern bound to its one
// marker, or `start` when none matches. Only rows whose text from `position` on is all digits
// count: the prefix of one code may begin the rows of another ("#" and "##"). SQL Server text
// (the class pattern rewritten by the other engines' generators), or for `database` 2 text with
// REGEXP_LIKE whose Oracle translation runs.
std::string numbering_query(std::size_t position, std::int32_t start, std::int16_t database);

}  // namespace tessela
