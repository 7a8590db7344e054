/*
 * Converts a dynamically typed value between its kinds and to and from text. to_double() is the
 * hub: the integer, long and boolean conversions fall back on it for kinds they don't handle
 * directly, and convert() picks the conversion for a requested type. Kinds or text without a
 * conversion raise TypeMismatch, while numbers outside the target's range raise Overflow. Numbers
 * in text use a comma as decimal mark and points as group marks, and dates cross to numbers as day
 * serials with a fraction for the time.
 */
#include "core/variant.h"

#include <fmt/format.h>

#include <cfenv>
#include <charconv>
#include <cmath>

#include "core/failure.h"
#include "core/text.h"

namespace tessela {

const char* type_name(VarType t) {
  switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::Integer: return "Integer";
    case VarType::Long: return "Long";
    case VarType::Double: return "Double";
    case VarType::Date: return "Date";
    case VarType::String: return "String";
    case VarType::Boolean: return "Boolean";
    case VarType::Object: return "Object";
    case VarType::Array: return "Array";
    case VarType::Any: return "Variant";
  }
  return "?";
}

// The index is cast straight to the enum, so the alternatives of v_ must stay in the order of the
// VarType enumerators.
VarType Variant::type() const { return static_cast<VarType>(v_.index()); }

bool Variant::is_number() const {
  auto t = type();
  return t == VarType::Integer || t == VarType::Long || t == VarType::Double;
}

std::optional<double> parse_number(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string digits;
  bool any = false;
  while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) {
    if (s[i] == '.') {
      // Points are dropped wherever they follow a digit, without checking groups of three:
      // "1.234,5" reads as 1234.5, and "1.5" as 15.
      if (!any) return std::nullopt;  // a group mark needs digits before it
    } else {
      digits.push_back(s[i]);
      any = true;
    }
    ++i;
  }
  if (i < n && s[i] == ',') {
    ++i;
    // from_chars expects a point whatever the locale, so the comma is rewritten.
    digits.push_back('.');
    bool frac = false;
    while (i < n && s[i] >= '0' && s[i] <= '9') { digits.push_back(s[i++]); frac = true; }
    any = any || frac;
  }
  // Rejects leftovers such as an exponent, and input without a digit such as "-" or ",". Either
  // side of the comma may be empty: ",5" is 0.5 and "5," is 5.
  if (i != n || !any) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v untouched: past the largest double is an overflow, below the
    // smallest is zero.
    if (digits.substr(0, digits.find('.')).find_first_not_of('0') != std::string::npos)
      throw Failure::Overflow();
    v = 0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

std::string format_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinito" : "Infinito";
  // Also catches negative zero, which would otherwise print a minus sign.
  if (d == 0) return "0";
  // Rounding the very largest doubles up to 15 digits would pass the largest double, and the
  // text would no longer read back: those are cut to the largest 15-digit value instead.
  constexpr double kLargest15 = 1.79769313486231e308;
  if (std::fabs(d) > kLargest15) d = std::copysign(kLargest15, d);
  // Round to 15 significant digits, then lay the digits out without an exponent.
  std::string e = fmt::format("{:.14e}", d);  // [-]d.dddddddddddddde[+-]xx
  bool neg = e[0] == '-';
  std::size_t at = e.find('e');
  std::string mant = e.substr(neg ? 1 : 0, at - (neg ? 1 : 0));
  int exp = std::stoi(e.substr(at + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  // 1234.5 has digits "12345" and exponent 3, so point is 4 and the text "1234,5". 0.05 has digit
  // "5" and point -1, giving one extra zero: "0,05". 1e20 has point 21 and is padded with 20
  // zeros.
  int point = exp + 1;  // digits before the decimal mark
  if (point <= 0) {
    out += "0," + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(point - digits.size(), '0');
  } else {
    out += digits.substr(0, point) + "," + digits.substr(point);
  }
  return out;
}

namespace {
double round_even(double d) {
  // Banker's rounding regardless of the process rounding mode.
  double f = std::floor(d);
  double diff = d - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3,
  // which is odd, so gives -2.
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}
}  // namespace

std::int16_t round_integer(double d) {
  // NaN needs its own test because it compares false with both limits below. Infinity survives the
  // rounding and fails the range test.
  if (std::isnan(d)) throw Failure::Overflow();
  double r = round_even(d);
  // The limits apply after rounding: 32767.4 is accepted as 32767, while 32767.5 rounds to 32768
  // and overflows. The cast is undefined outside the range, so it must come last.
  if (r < -32768.0 || r > 32767.0) throw Failure::Overflow();
  return static_cast<std::int16_t>(r);
}

std::int32_t round_long(double d) {
  if (std::isnan(d)) throw Failure::Overflow();
  double r = round_even(d);
  if (r < -2147483648.0 || r > 2147483647.0) throw Failure::Overflow();
  return static_cast<std::int32_t>(r);
}

double date_serial(const Date& d) {
  // Serial 0 is midnight on 1899-12-30.
  static const std::int64_t kEpoch = Date{1899, 12, 30}.days();
  double days = static_cast<double>(d.days() - kEpoch);
  double frac = (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0;
  // Classic serials before the epoch keep the time as a positive fraction.
  return days >= 0 ? days + frac : days - frac;
}

Date date_from_serial(double serial) {
  if (std::isnan(serial) || serial < -657434.0 || serial >= 2958466.0) throw Failure::Overflow();
  double whole = std::trunc(serial);
  // The sign belongs to the day alone: -1.25 splits into day -1 and a quarter day, 06:00, undoing
  // date_serial().
  double frac = std::fabs(serial - whole);
  auto secs = static_cast<long>(std::llround(frac * 86400.0));
  if (secs >= 86400) { secs -= 86400; whole += serial >= 0 ? 1 : -1; }
  static const std::int64_t kEpoch = Date{1899, 12, 30}.days();
  Date r = Date::from_days(kEpoch + static_cast<std::int64_t>(whole));
  r.hour = static_cast<int>(secs / 3600);
  r.minute = static_cast<int>(secs / 60 % 60);
  r.second = static_cast<int>(secs % 60);
  // Checked again because rounding to whole seconds can carry the last accepted day into year
  // 10000.
  if (r.year < 100 || r.year > 9999) throw Failure::Overflow();
  return r;
}

double Variant::to_double() const {
  switch (type()) {
    case VarType::Empty: return 0;
    case VarType::Integer: return std::get<std::int16_t>(v_);
    case VarType::Long: return std::get<std::int32_t>(v_);
    case VarType::Double: return std::get<double>(v_);
    // True counts as 1, not -1.
    case VarType::Boolean: return std::get<bool>(v_) ? 1 : 0;
    case VarType::Date: return date_serial(std::get<Date>(v_));
    case VarType::String: {
      auto v = parse_number(std::get<std::string>(v_));
      if (!v) throw Failure::TypeMismatch();
      return *v;
    }
    // Null, Object and Array have no numeric value.
    default: throw Failure::TypeMismatch();
  }
}

std::int16_t Variant::to_integer() const {
  if (type() == VarType::Integer) return std::get<std::int16_t>(v_);
  if (type() == VarType::Long) {
    // A Long is range-checked as an integer, with no detour through double. Other kinds are
    // rounded half to even, so the text "2,5" becomes 2.
    auto l = std::get<std::int32_t>(v_);
    if (l < -32768 || l > 32767) throw Failure::Overflow();
    return static_cast<std::int16_t>(l);
  }
  return round_integer(to_double());
}

std::int32_t Variant::to_long() const {
  if (type() == VarType::Long) return std::get<std::int32_t>(v_);
  if (type() == VarType::Integer) return std::get<std::int16_t>(v_);
  return round_long(to_double());
}

std::string Variant::to_string() const {
  switch (type()) {
    case VarType::Empty: return {};
    case VarType::Integer: return std::to_string(std::get<std::int16_t>(v_));
    case VarType::Long: return std::to_string(std::get<std::int32_t>(v_));
    case VarType::Double: return format_double(std::get<double>(v_));
    case VarType::Boolean: return std::get<bool>(v_) ? "true" : "false";
    case VarType::String: return std::get<std::string>(v_);
    case VarType::Date: {
      const Date& d = std::get<Date>(v_);
      std::string s = fmt::format("{:02}/{:02}/{:04}", d.day, d.month, d.year);
      // Midnight and a date without a time are the same value, so the time is printed only when
      // has_time() reports one.
      if (d.has_time()) s += fmt::format(" {:02}:{:02}:{:02}", d.hour, d.minute, d.second);
      return s;
    }
    default: throw Failure::TypeMismatch();
  }
}

bool Variant::to_bool() const {
  switch (type()) {
    case VarType::Empty: return false;
    case VarType::Boolean: return std::get<bool>(v_);
    case VarType::String: {
      std::string u = text::upper(std::get<std::string>(v_));
      // t is a view into u, which must stay alive and unchanged while t is used.
      std::string_view t = u;
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      if (t == "TRUE" || t == "VERDADEIRO") return true;
      if (t == "FALSE" || t == "FALSO") return false;
      // The words are tried first; other text must be a number, so "0,0" is false and an empty
      // text is a TypeMismatch.
      auto v = parse_number(t);
      if (!v) throw Failure::TypeMismatch();
      return *v != 0;
    }
    default: return to_double() != 0;
  }
}

Date Variant::to_date() const {
  switch (type()) {
    case VarType::Date: return std::get<Date>(v_);
    case VarType::String: {
      auto d = Date::parse(std::get<std::string>(v_));
      if (!d) throw Failure::TypeMismatch();
      return *d;
    }
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double: return date_from_serial(to_double());
    // Empty and Boolean are refused here, although to_double() would give them a number.
    default: throw Failure::TypeMismatch();
  }
}

Ref<Object> Variant::to_object() const {
  // Empty stands for no object and yields an empty reference; other kinds that aren't Object
  // throw.
  if (type() == VarType::Empty) return {};
  if (type() != VarType::Object) throw Failure::TypeMismatch();
  return std::get<Ref<Object>>(v_);
}

const Variant::Array& Variant::array() const {
  if (type() != VarType::Array) throw Failure::TypeMismatch();
  return *std::get<Box>(v_).a;
}

Variant::Array& Variant::array() {
  if (type() != VarType::Array) throw Failure::TypeMismatch();
  auto& box = std::get<Box>(v_);
  // Copy on write: a block shared with another holder is cloned first, so changes through the
  // returned reference stay in this Variant. Ask for the reference again after copying the
  // Variant, since an older one may point into a block that is now shared. The const overload
  // never clones.
  if (box.a.use_count() > 1) box.a = std::make_shared<Array>(*box.a);
  return *box.a;
}

Variant Variant::convert(VarType t) const {
  // This test comes first, so an Array converts to Array or Any even though the switch refuses
  // that target.
  if (t == VarType::Any || t == type()) return *this;
  switch (t) {
    case VarType::Integer: return Variant(to_integer());
    case VarType::Long: return Variant(static_cast<int>(to_long()));
    case VarType::Double: return Variant(to_double());
    case VarType::String: return Variant(to_string());
    case VarType::Boolean: return Variant(to_bool());
    case VarType::Date: return Variant(to_date());
    case VarType::Object: return Variant(to_object());
    // Converting to Empty or Null discards the value and succeeds from any kind.
    case VarType::Empty: return Variant();
    case VarType::Null: return null();
    case VarType::Array:
    default: throw Failure::TypeMismatch();
  }
}

// Kinds must match as well as values, with no conversion: Integer 1 and Long 1 are not equal.
bool Variant::operator==(const Variant& o) const { return v_ == o.v_; }

}  // namespace tessela
