// The Variant conversions and the regional number reading: a text converts to every type or
// fails with 6 or 13; a number read is written back in a form that reads as the same text
// again; a date read is written back in a form that reads as the same date. The first eight
// bytes, taken as a double, go through the same conversions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/variant.h"
#include "fuzz_check.h"

using namespace tessela;

namespace {

const VarType kTypes[] = {VarType::Empty,  VarType::Null,    VarType::Integer, VarType::Long,
                          VarType::Double, VarType::Date,    VarType::String,  VarType::Boolean,
                          VarType::Object, VarType::Array,   VarType::Any};

void convert_every_way(const Variant& v) {
  for (VarType t : kTypes) fuzz::returns_or_fails_with({6, 13}, [&] { (void)v.convert(t); });
  fuzz::returns_or_fails_with({6, 13}, [&] { (void)v.to_integer(); });
  fuzz::returns_or_fails_with({6, 13}, [&] { (void)v.to_long(); });
  fuzz::returns_or_fails_with({6, 13}, [&] { (void)v.to_bool(); });
  fuzz::returns_or_fails_with({6, 13}, [&] { (void)v.to_date(); });
  fuzz::returns_or_fails_with({13}, [&] { (void)v.to_string(); });
}

// A finite number's text reads back, and writing that gives the same text.
void check_written_number(double d) {
  if (!std::isfinite(d)) return;
  std::string once = format_double(d);
  std::optional<double> back;
  FUZZ_CHECK(fuzz::returns_or_fails_with({6}, [&] { back = parse_number(once); }));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(format_double(*back) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Variant text(input);
  convert_every_way(text);

  std::optional<double> number;
  if (fuzz::returns_or_fails_with({6}, [&] { number = parse_number(input); }) && number) {
    FUZZ_CHECK(std::isfinite(*number));
    FUZZ_CHECK(text.to_double() == *number);
    check_written_number(*number);
  }

  Date date;
  if (fuzz::returns_or_fails_with({13}, [&] { date = text.to_date(); })) {
    FUZZ_CHECK(Variant(Variant(date).to_string()).to_date() == date);
  }

  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    const Variant v(d);
    convert_every_way(v);
    check_written_number(d);
  }
  return 0;
}
