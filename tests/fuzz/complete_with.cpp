// CompleteWith. Input lines: Size, Side, Complemento (cut to 8 bytes to keep results small),
// then the data. It fails only with 5, for a negative Size with data; with well-formed text and
// a one-character Complemento the result has exactly Size characters.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "format/numbers.h"
#include "fuzz_check.h"

using namespace tessela;

namespace {
std::int16_t small_number(const std::string& s) {
  long v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return static_cast<std::int16_t>(v % 32768);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  const std::int16_t width = small_number(fuzz::take_line(rest));
  const std::int16_t side = small_number(fuzz::take_line(rest));
  const std::string pad = fuzz::take_line(rest).substr(0, 8);
  const std::string& value = rest;
  std::string out;
  if (!fuzz::returns_or_fails_with({5}, [&] { out = format::CompleteWith(value, width, side, pad); })) {
    FUZZ_CHECK(width < 0 && !value.empty());
    return 0;
  }
  // Bytes that are not UTF-8 count one each, but two such pieces joined can make one character.
  const bool utf8 = text::valid_utf8(value) && text::valid_utf8(pad);
  if (width >= 0 && utf8 && text::length(pad) == 1) FUZZ_CHECK(text::length(out) == std::size_t(width));
  if (width >= 0) FUZZ_CHECK(text::length(out) <= std::max<std::size_t>(width, text::length(value)) * 8);
  return 0;
}
