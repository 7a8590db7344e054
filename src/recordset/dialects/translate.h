// The one entry point of the dialect layer: a statement text of the SQL Server dialect in an
// engine's own, or a refusal by name. Text in an engine's own dialect (the schema scripts)
// never comes here: it runs through the providers' native path (execute with native = true).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessela::rs::dialect {

enum class Target : unsigned char { kSqlite, kPostgresql };

class Catalog;

// The engine's text for `sql`, its expressions typed from `catalog` (binder.h; null: columns
// of unknown type). Throws unsupported_failure (recordset/failures.h) naming the construct and
// the engine for what the parser or the engine's generator does not carry; nothing is passed
// through unparsed. A literal met by a date-time that holds no date fails as SQL Server fails it
// (dberr::kOther, date_conversion_failed in binder.h). A text seen before on this thread with
// the same catalog generation costs one hash lookup.
std::string translate(std::string_view sql, Target target, Catalog* catalog = nullptr);

// The same without the cache: parse and generate every time.
std::string translate_uncached(std::string_view sql, Target target, Catalog* catalog = nullptr);

// A number of the statement text that the engine text takes as a bound value.
struct Lifted {
  std::size_t marker;  // its marker's place among every marker of the engine text
  std::int32_t value;
};

// The engine's text for `sql` with the whole numbers it compares in its conditions (WHERE, ON,
// HAVING: a comparison's side, an IN member, a BETWEEN bound) and those UPDATE sets as markers,
// their values in `lifted` (emptied first) in marker order, the caller's own markers among
// them. Texts that differ only in such numbers share one engine text; a text of a shape seen
// before on this thread with the same catalog generation costs one pass of the lexer and one
// hash lookup.
std::string translate(std::string_view sql, Target target, std::vector<Lifted>& lifted,
                      Catalog* catalog = nullptr);

}  // namespace tessela::rs::dialect
