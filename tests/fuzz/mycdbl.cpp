// myCDbl: a number or a failure with 13 or 6; a number is always finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/numbers.h"
#include "fuzz_check.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  double v = 0;
  if (fuzz::returns_or_fails_with({6, 13}, [&] { v = format::myCDbl(input); }))
    FUZZ_CHECK(std::isfinite(v));
  return 0;
}
