#include "format/numbers.h"

#include <cmath>
#include <string_view>

#include "core/failure.h"
#include "core/text.h"
#include "core/variant.h"

namespace tessela::format {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Two decimals, halves away from zero, worked on the value's 15-digit decimal form so that
// "2,675" rounds as written rather than as its nearest binary value.
std::string amount(double v) {
  std::string s = format_double(v);  // [-]digits[,digits]
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  std::size_t comma = s.find(',');
  std::string whole = s.substr(0, comma);
  std::string fraction = comma == std::string::npos ? "" : s.substr(comma + 1);
  if (fraction.size() < 3) fraction.resize(3, '0');
  std::string digits = whole + fraction.substr(0, 2);
  if (fraction[2] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(0, "1");
    } else {
      ++digits[i - 1];
    }
  }
  whole = digits.substr(0, digits.size() - 2);
  std::string out = negative && digits.find_first_not_of('0') != std::string::npos ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += '.';
    out += whole[i];
  }
  return out + "," + digits.substr(digits.size() - 2);
}

}  // namespace

double myCDbl(const std::string& sValor) {
  std::size_t point = sValor.find('.');
  if (point == std::string::npos) return Variant(sValor).to_long();
  std::string whole_text = sValor.substr(0, point);
  std::string fraction_text = sValor.substr(point + 1);
  double whole = Variant(whole_text).to_long();
  double fraction = Variant(fraction_text).to_long();
  std::string_view digits = trimmed(fraction_text);
  // Fraction digits carry no sign of their own: "3.-5" is no number.
  if (digits.front() == '-' || digits.front() == '+') throw Failure::TypeMismatch();
  bool negative = trimmed(whole_text).front() == '-';  // "-0.25" has a whole part of 0
  double scale = std::pow(10.0, static_cast<double>(digits.size()));
  double scaled = std::fabs(whole) * scale + fraction;
  // One correctly rounded division while the scaled value is exact, so "3.05" gives 3.05.
  double magnitude = scaled <= 9007199254740992.0 ? scaled / scale
                                                  : std::fabs(whole) + fraction / scale;
  return negative ? -magnitude : magnitude;
}

std::string CompleteWith(const std::string& data, std::int16_t Size, std::int16_t Side,
                         const std::string& Complemento) {
  std::size_t length = text::length(data);
  if (Size < 0) {
    if (length > 0) throw Failure::InvalidArgument();
    return data;
  }
  auto size = static_cast<std::size_t>(Size);
  if (length == size) return data;
  if (length > size) return text::substr(data, 0, size);
  std::string padding;
  padding.reserve(Complemento.size() * (size - length));
  for (std::size_t i = length; i < size; ++i) padding += Complemento;
  return Side == 1 ? padding + data : data + padding;
}

std::string Format_Number(const std::string& valor, const std::string& tipo) {
  try {
    if (tipo == "int") return std::to_string(Variant(valor).to_integer());
    if (tipo == "dbl") {
      bool grouped = valor.find('.') != std::string::npos && valor.find(',') != std::string::npos;
      auto v = parse_number(text::replace_all(valor, ".", grouped ? "" : ","));
      return v && std::isfinite(*v) ? amount(*v) : valor;
    }
  } catch (...) {
    // Any conversion failure gives the text back as it came.
  }
  return valor;
}

}  // namespace tessela::format
