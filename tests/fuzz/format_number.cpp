// Format_Number never fails. Input: the kind on the first line ("int", "dbl", anything), the
// value after it. A "dbl" result that is not the value itself is an amount with two decimals:
// an optional "-", digits in groups of three joined by ".", "," and two digits.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "format/numbers.h"
#include "fuzz_check.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string valor(reinterpret_cast<const char*>(data), size);
  const std::string tipo = fuzz::take_line(valor);
  const std::string out = format::Format_Number(valor, tipo);
  if (tipo == "dbl" && out != valor) {
    static const std::regex kAmount("-?[0-9]{1,3}(\\.[0-9]{3})*,[0-9]{2}");
    FUZZ_CHECK(std::regex_match(out, kAmount));
  }
  if (tipo == "int" && out != valor) {
    static const std::regex kWhole("-?[0-9]{1,5}");
    FUZZ_CHECK(std::regex_match(out, kWhole));
  }
  return 0;
}
