// The SQLite generator as the rewrite path runs it: any text is written for SQLite, refused
// by name (dberr::kSyntax) or fails a date literal as SQL Server does; the cached text is the
// one generated afresh, and well-formed UTF-8 stays well-formed; the numbers lifted into
// markers give back the text with the literals.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/text.h"
#include "dialect_lift.h"
#include "fuzz_check.h"
#include "recordset/dialects/translate.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    std::string out = rs::dialect::translate(input, rs::dialect::Target::kSqlite);
    FUZZ_CHECK(out == rs::dialect::translate_uncached(input, rs::dialect::Target::kSqlite));
    FUZZ_CHECK(out == rs::dialect::translate(input, rs::dialect::Target::kSqlite));
    if (text::valid_utf8(input)) FUZZ_CHECK(text::valid_utf8(out));
    fuzz::check_lifted(input, rs::dialect::Target::kSqlite, &out);
  } catch (const Failure& f) {
    FUZZ_CHECK(fuzz::dialect_failure(f));
    fuzz::check_lifted(input, rs::dialect::Target::kSqlite, nullptr);
  }
  return 0;
}
