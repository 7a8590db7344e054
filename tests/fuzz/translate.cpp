// traduzsql's rewrite: any text either translates or fails with 5 or 6, the text keeping a
// partial rewrite that is still well-formed UTF-8 when the input was; "SQLSERVER" leaves
// the text alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "conn/translate.h"
#include "core/text.h"
#include "fuzz_check.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;
  fuzz::returns_or_fails_with({5, 6}, [&] { translate_sql(text, "Oracle"); });
  if (text::valid_utf8(input)) FUZZ_CHECK(text::valid_utf8(text));

  std::string untouched = input;
  translate_sql(untouched, "SQLSERVER");
  FUZZ_CHECK(untouched == input);
  return 0;
}
