// The three check-digit functions. Input: "1", "2" or "3" on the first line (the collection
// barcode, the bank barcode, the typed line), then the code. Each returns or fails with 13;
// a 44-character barcode loses its check digit once it is read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "format/barcode.h"
#include "fuzz_check.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string code(reinterpret_cast<const char*>(data), size);
  const std::string which = fuzz::take_line(code);
  const std::string original = code;
  const std::size_t digit_at = which == "1" ? 3 : 4;  // 0-based position of the digit read
  bool returned = false;
  if (which == "1") {
    returned = fuzz::returns_or_fails_with({13}, [&] { format::fCalcularDV10_GeralArrecadacao(code); });
  } else if (which == "2") {
    returned = fuzz::returns_or_fails_with({13}, [&] { format::fCalcularDV11_Cobranca(code); });
  } else {
    fuzz::returns_or_fails_with({13}, [&] { format::fCalcularDV10_Cobranca(code); });
    FUZZ_CHECK(code == original);
    return 0;
  }
  if (!returned) return 0;
  if (text::length(original) == 44) {
    FUZZ_CHECK(code == text::substr(original, 0, digit_at) + text::substr(original, digit_at + 1));
  } else {
    FUZZ_CHECK(code == original);
  }
  return 0;
}
