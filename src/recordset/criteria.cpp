#include "recordset/criteria.h"

#include <charconv>
#include <cmath>

#include "core/date.h"
#include "core/failure.h"
#include "core/text.h"
#include "recordset/failures.h"

namespace tessela::rs {

namespace {
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads names, words and values off a criteria or sort text.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}
  Failure bad() const { return criteria_failure(s_); }
  void blanks() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }
  bool done() {
    blanks();
    return i_ >= s_.size();
  }
  bool take(char c) {
    blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // A word of letters (AND, OR, LIKE, NULL, ASC, DESC), case ignored; not part of a longer name.
  bool word(std::string_view w) {
    blanks();
    if (s_.size() - i_ < w.size() || !text::iequals(s_.substr(i_, w.size()), w)) return false;
    if (i_ + w.size() < s_.size() && is_name_char(s_[i_ + w.size()])) return false;
    i_ += w.size();
    return true;
  }
  // A field name, bare or in [brackets].
  std::string name() {
    blanks();
    if (take('[')) {
      std::size_t end = s_.find(']', i_);
      if (end == std::string_view::npos || end == i_) throw bad();
      std::string n(s_.substr(i_, end - i_));
      i_ = end + 1;
      return n;
    }
    std::size_t start = i_;
    while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
    if (start == i_) throw bad();
    return std::string(s_.substr(start, i_ - start));
  }
  // A comparison operator.
  Criteria::Op op() {
    using Op = Criteria::Op;
    blanks();
    if (word("LIKE")) return Op::kLike;
    if (take('=')) return Op::kEq;
    if (take('<')) {
      if (take('=')) return Op::kLe;
      if (take('>')) return Op::kNe;
      return Op::kLt;
    }
    if (take('>')) return take('=') ? Op::kGe : Op::kGt;
    throw bad();
  }
  // A value: 'text' ('' for a quote), #date#, a number, or NULL.
  Variant value() {
    blanks();
    if (word("NULL")) return Variant::null();
    if (take('\'')) {
      std::string out;
      for (;;) {
        if (i_ >= s_.size()) throw bad();
        char c = s_[i_++];
        if (c == '\'') {
          if (i_ < s_.size() && s_[i_] == '\'') {
            ++i_;
          } else {
            return Variant(std::move(out));
          }
        }
        out += c;
      }
    }
    if (take('#')) {
      std::size_t end = s_.find('#', i_);
      if (end == std::string_view::npos) throw bad();
      auto d = Date::parse(s_.substr(i_, end - i_));
      if (!d) throw bad();
      i_ = end + 1;
      return Variant(*d);
    }
    std::size_t start = i_;
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
    while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.')) ++i_;
    double d = 0;
    std::string_view digits = s_.substr(start, i_ - start);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) throw bad();
    if (d == std::floor(d) && std::fabs(d) <= 2147483647.0) return Variant(static_cast<int>(d));
    return Variant(d);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Numbers, Booleans among them, compare by value; anything else as the other side reads.
bool numeric(const Variant& v) {
  return v.is_number() || v.type() == VarType::Boolean;
}
}  // namespace

// Recursive descent over Reader: or := and {OR and}; and := primary {AND primary};
// primary := ( or ) | field op value.
class CriteriaParser {
 public:
  CriteriaParser(Criteria& c, std::string_view text, const FieldLookup& field)
      : c_(c), r_(text), field_(field) {}
  int parse() {
    int root = either();
    if (!r_.done()) throw r_.bad();
    return root;
  }

 private:
  int join(Criteria::Op op, int left, int right) {
    c_.nodes_.push_back({op, -1, Variant(), left, right});
    return static_cast<int>(c_.nodes_.size()) - 1;
  }
  int either() {
    int left = both();
    while (r_.word("OR")) left = join(Criteria::Op::kOr, left, both());
    return left;
  }
  int both() {
    int left = primary();
    while (r_.word("AND")) left = join(Criteria::Op::kAnd, left, primary());
    return left;
  }
  int primary() {
    if (r_.take('(')) {
      int inner = either();
      if (!r_.take(')')) throw r_.bad();
      return inner;
    }
    std::string name = r_.name();
    int index = field_(name);
    if (index < 0) throw not_found_failure(name);
    Criteria::Op op = r_.op();
    Variant value = r_.value();
    if (value.is_null() && op != Criteria::Op::kEq && op != Criteria::Op::kNe) throw r_.bad();
    if (op == Criteria::Op::kLike && !value.if_string()) throw r_.bad();
    c_.nodes_.push_back({op, index, std::move(value)});
    return static_cast<int>(c_.nodes_.size()) - 1;
  }

  Criteria& c_;
  Reader r_;
  const FieldLookup& field_;
};

Criteria::Criteria(std::string_view text, const FieldLookup& field) {
  root_ = CriteriaParser(*this, text, field).parse();
}

bool Criteria::matches(const FieldValue& value) const {
  return eval(root_, value);
}

bool Criteria::eval(int index, const FieldValue& value) const {
  const Node& n = nodes_[static_cast<std::size_t>(index)];
  switch (n.op) {
    case Op::kAnd:
      return eval(n.left, value) && eval(n.right, value);
    case Op::kOr:
      return eval(n.left, value) || eval(n.right, value);
    default:
      break;
  }
  Variant v = value(n.field);
  bool null = v.is_null() || v.is_empty();
  if (n.value.is_null()) return (n.op == Op::kEq) == null;
  if (null) return false;
  if (n.op == Op::kLike) return like(v.to_string(), *n.value.if_string());
  // The value as the field's kind reads it; one it cannot be read as matches no row.
  Variant literal = n.value;
  try {
    if (numeric(v) && !numeric(literal))
      literal = Variant(literal.to_double());
    else if (v.type() == VarType::Date && literal.type() != VarType::Date)
      literal = Variant(literal.to_date());
  } catch (const Failure&) {
    return false;
  }
  int c = compare_values(v, literal);
  switch (n.op) {
    case Op::kEq:
      return c == 0;
    case Op::kNe:
      return c != 0;
    case Op::kLt:
      return c < 0;
    case Op::kLe:
      return c <= 0;
    case Op::kGt:
      return c > 0;
    default:
      return c >= 0;
  }
}

bool like(std::string_view text, std::string_view pattern) {
  std::string t = text::upper(text), p = text::upper(pattern);
  // Greedy match with one back-track point: the last wildcard seen.
  std::size_t ti = 0, pi = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '*' || p[pi] == '%')) {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && (p[pi] == '*' || p[pi] == '%')) ++pi;
  return pi == p.size();
}

int compare_values(const Variant& a, const Variant& b) {
  bool an = a.is_null() || a.is_empty(), bn = b.is_null() || b.is_empty();
  if (an || bn) return an == bn ? 0 : an ? -1 : 1;
  auto order = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
  if (numeric(a) && numeric(b)) return order(a.to_double(), b.to_double());
  if (a.type() == VarType::Date && b.type() == VarType::Date)
    return order(a.to_date(), b.to_date());
  if (numeric(a) != numeric(b)) return numeric(a) ? -1 : 1;  // numbers before texts
  std::string x = text::upper(a.to_string()), y = text::upper(b.to_string());
  return order(x, y);
}

std::vector<SortKey> sort_keys(std::string_view text, const FieldLookup& field) {
  Reader r(text);
  std::vector<SortKey> keys;
  if (r.done()) return keys;
  do {
    std::string name = r.name();
    int index = field(name);
    if (index < 0) throw not_found_failure(name);
    bool descending = r.word("DESC");
    if (!descending) r.word("ASC");
    keys.push_back({index, descending});
  } while (r.take(','));
  if (!r.done()) throw r.bad();
  return keys;
}

}  // namespace tessela::rs
