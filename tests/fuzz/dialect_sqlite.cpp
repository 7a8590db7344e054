// The SQLite dialect adapter never fails, and keeps well-formed UTF-8 well-formed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "fuzz_check.h"
#include "recordset/providers/sqlite/dialect.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string out = rs::sqlite::rewrite_for_sqlite(input);
  if (text::valid_utf8(input)) FUZZ_CHECK(text::valid_utf8(out));
  return 0;
}
