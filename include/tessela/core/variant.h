// Variant: the value of any kind that the classes take and return, with one rule set of
// conversions for the whole system (regional form: decimal comma, "." between groups).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/date.h"
#include "core/object.h"

namespace tessela {

enum class VarType {
  Empty,
  Null,
  Integer,
  Long,
  Double,
  Date,
  String,
  Boolean,
  Object,
  Array,
  Any /* dispatch parameters: no conversion */
};

TESSELA_API const char* type_name(VarType t);

class TESSELA_API Variant {
 public:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  using Array = std::vector<Variant>;

  Variant() = default;  // Empty
  static Variant null() {
    Variant v;
    v.v_ = NullTag{};
    return v;
  }
  Variant(std::int16_t i) : v_(i) {}
  Variant(int i) : v_(static_cast<std::int32_t>(i)) {}  // Long
  Variant(std::int64_t) = delete;
  Variant(double d) : v_(d) {}
  Variant(Date d) : v_(d) {}
  Variant(std::string s) : v_(std::move(s)) {}
  Variant(std::string_view s) : v_(std::string(s)) {}
  Variant(const char* s) : v_(std::string(s)) {}
  Variant(bool b) : v_(b) {}
  Variant(Ref<Object> o) : v_(std::move(o)) {}
  template <class T>
  Variant(const Ref<T>& o) : v_(Ref<Object>(o)) {}
  Variant(Array a) : v_(Box{std::make_shared<Array>(std::move(a))}) {}

  VarType type() const;
  bool is_empty() const { return type() == VarType::Empty; }
  bool is_null() const { return type() == VarType::Null; }
  bool is_number() const;

  // Conversions; each throws Failure 13 (no conversion) or 6 (out of range).
  std::int16_t to_integer() const;
  std::int32_t to_long() const;
  double to_double() const;
  std::string to_string() const;  // Null fails
  bool to_bool() const;
  Date to_date() const;
  Ref<Object> to_object() const;  // Empty gives none
  const Array& array() const;     // fails unless an array
  Array& array();

  // Text for joining: Null and Empty add nothing.
  std::string text() const { return is_null() ? std::string() : to_string(); }

  // The value converted to t (Any and the value's own type give it back unchanged).
  Variant convert(VarType t) const;

  // Same type and value (an Integer 1 and a Long 1 differ).
  bool operator==(const Variant& o) const;

  // Raw access.
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  std::string* if_string() { return std::get_if<std::string>(&v_); }  // to reuse its buffer
  // In place, without a Variant built to be moved in: a text reuses the buffer held.
  void set_integer(std::int16_t i) { v_ = i; }
  void set_long(std::int32_t i) { v_ = i; }
  void set_double(double d) { v_ = d; }
  void set_date(const Date& d) { v_ = d; }
  void set_text(std::string_view s) {
    std::string* held = if_string();
    if (!held) {
      v_.emplace<std::string>(s);
    } else if (s.size() <= held->size()) {
      // Moved over the text held and cut to its length (s may be part of it): no general
      // replace for a scan's texts, most no longer than the one before.
      std::char_traits<char>::move(held->data(), s.data(), s.size());
      held->resize(s.size());
    } else {
      held->assign(s);
    }
  }

 private:
  struct Box {
    std::shared_ptr<Array> a;  // copy-on-write
    bool operator==(const Box& o) const { return *a == *o.a; }
  };
  std::variant<std::monostate, NullTag, std::int16_t, std::int32_t, double, Date, std::string, bool,
               Ref<Object>, Box>
      v_;
};

// An optional argument: absent is distinct from Empty and Null.
using Optional = std::optional<Variant>;

// Regional number reading: optional blanks around, optional sign, digits with optional "."
// group marks, optional "," and decimals. Empty when the text is no number; throws Failure 6
// when it is past the range of a double.
TESSELA_API std::optional<double> parse_number(std::string_view s);

// Up to 15 significant digits, decimal comma, no group marks, no exponent.
TESSELA_API std::string format_double(double d);

// Round half to even into the 16- or 32-bit range; Failure 6 outside it.
TESSELA_API std::int16_t round_integer(double d);
TESSELA_API std::int32_t round_long(double d);

// Days since 1899-12-30 with the time as a fraction (the classic serial date), and back.
TESSELA_API double date_serial(const Date& d);
TESSELA_API Date date_from_serial(double serial);

}  // namespace tessela
