// The dialect parser and both generators never crash: any text is written for each engine or
// refused by name (dberr::kSyntax), and well-formed UTF-8 stays well-formed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "recordset/dialects/translate.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (auto target : {rs::dialect::Target::kSqlite, rs::dialect::Target::kPostgresql}) {
    try {
      std::string out = rs::dialect::translate_uncached(input, target);
      if (text::valid_utf8(input)) FUZZ_CHECK(text::valid_utf8(out));
    } catch (const Failure& f) {
      FUZZ_CHECK(f.number() == dberr::kSyntax);
    }
  }
  return 0;
}
