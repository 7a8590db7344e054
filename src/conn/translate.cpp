#include "conn/translate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/text.h"

// Each step is written as one left-to-right pass that gives the same text as repeating "find the
// first occurrence, rewrite, search again from the start": the rewrites never create an
// occurrence before the one just rewritten, so nothing behind the scan point changes again.

namespace tessela {
namespace {

constexpr std::size_t kNpos = std::string::npos;

std::size_t find_bytes(std::string_view s, std::string_view needle, std::size_t from) {
  if (from >= s.size()) return kNpos;
  const void* at = ::memmem(s.data() + from, s.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s.data()) : kNpos;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The upper case of core maps no code point but an ASCII letter onto an ASCII letter, so for the
// ASCII words searched here, folding ASCII letters is "letter case ignored".
bool iequal_at(std::string_view s, std::size_t at, std::string_view upper_word) {
  if (at + upper_word.size() > s.size()) return false;
  for (std::size_t k = 0; k < upper_word.size(); ++k) {
    if (ascii_upper(s[at + k]) != upper_word[k]) return false;
  }
  return true;
}

// First `upper_word` (letter case ignored) at or after byte `from`; npos if none.
std::size_t ifind(std::string_view s, std::string_view upper_word, std::size_t from) {
  const char first = upper_word[0];
  for (std::size_t i = from; i + upper_word.size() <= s.size(); ++i) {
    if (ascii_upper(s[i]) == first && iequal_at(s, i, upper_word)) return i;
  }
  return kNpos;
}

// Start of the character that ends at byte `end` (> 0), split as text:: splits: a well-formed
// sequence, or else a single byte.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  std::size_t lead = end - 1;
  while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
  std::size_t i = lead;
  text::next_code_point(s, i);
  return i == end ? lead : end - 1;
}

// Leaves the statement as the failing step had rewritten it, then fails.
[[noreturn]] void fail_with(std::string& t, std::string&& partial, Failure f) {
  t = std::move(partial);
  throw f;
}

// Right outer joins: "=*" becomes "(+) =", dropping the character before it. Rewriting the
// first occurrence can only form a new one where the inserted "=" meets a following "*".
void right_joins(std::string& t) {
  if (t.find("=*") == kNpos) return;
  std::string out;
  out.reserve(t.size() + 32);
  std::size_t i = 0;
  for (;;) {
    std::size_t j = t.find('*', i);
    out.append(t, i, (j == kNpos ? t.size() : j) - i);
    if (j == kNpos) break;
    i = j + 1;
    if (out.empty() || out.back() != '=') {
      out.push_back('*');
      continue;
    }
    if (out.size() == 1) {
      out.append(t, j);
      fail_with(t, std::move(out), Failure::InvalidArgument());
    }
    out.pop_back();
    out.resize(char_start_before(out, out.size()));
    out += "(+) =";
  }
  t = std::move(out);
}

// Left outer joins: the "*" of "*=" goes, and "(+) " replaces the character before the
// boundary. Every "*=" met before a boundary is reached shares it, so each adds one "(+)" there.
// Boundary words are never created by the rewrite, so once one is absent it stays absent.
void left_joins(std::string& t) {
  if (t.find("*=") == kNpos) return;
  const std::string& s = t;
  std::string out;
  out.reserve(s.size() + 32);
  enum class Pending { kNone, kBoundary, kEnd } pending = Pending::kNone;
  std::size_t boundary = 0, dropped = 0, joins = 0;  // dropped: start of the character before it
  bool no_and = false, no_order = false, no_group = false;
  std::size_t i = 0;

  // First `word` in the whole text (out, then s from i); a boundary in out lies before the "*=".
  auto from_start = [&](std::string_view word, bool& absent) -> std::size_t {
    if (absent) return kNpos;
    if (ifind(out, word, 0) != kNpos) {
      out.append(s, i);
      fail_with(t, std::move(out), Failure::InvalidArgument());
    }
    std::size_t at = ifind(s, word, i + 1);
    absent = at == kNpos;
    return at;
  };

  for (;;) {
    std::size_t limit = pending == Pending::kBoundary ? dropped : s.size();
    const void* eq = std::memchr(s.data() + i, '=', limit - i);
    std::size_t j = eq ? static_cast<std::size_t>(static_cast<const char*>(eq) - s.data()) : limit;
    out.append(s, i, j - i);
    i = j;
    if (j == limit) {
      if (pending != Pending::kBoundary) break;
      for (; joins > 0; --joins) out += "(+)";
      out += ' ';
      i = boundary;
      pending = Pending::kNone;
      continue;
    }
    if (out.empty() || out.back() != '*') {
      out.push_back('=');
      ++i;
      continue;
    }
    if (pending == Pending::kNone) {
      std::size_t b = no_and ? kNpos : ifind(s, "AND", i + 1);
      if (b == kNpos) {
        no_and = true;
        b = from_start("ORDER BY", no_order);
        if (b == kNpos) b = from_start("GROUP BY", no_group);
      }
      if (b == kNpos) {
        pending = Pending::kEnd;
      } else {
        pending = Pending::kBoundary;
        boundary = b;
        dropped = char_start_before(s, b);
      }
      out.pop_back();
      joins = 1;
      if (pending == Pending::kBoundary && dropped == i) continue;  // this "=" is the one dropped
    } else {
      out.pop_back();
      ++joins;
    }
    while (!out.empty() && out.back() == '*') {
      out.pop_back();
      ++joins;
    }
    out.push_back('=');
    ++i;
  }
  if (pending == Pending::kEnd) {
    for (; joins > 0; --joins) out += "(+) ";
  }
  t = std::move(out);
}

void concatenations(std::string& t) {
  static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
      {"+' '+", " || ' ' || "},
      {"+''+", " || ' ' || "},
      {"+ ' ' +", " || ' ' || "},
      {"+ '' +", " || ' ' || "},
      {"+LTRIM('')+", " || LTRIM('') || "},
      {"+ltrim('')+", " || LTRIM('') || "},
      {"space(", " rpad('z',"},
  };
  for (const auto& [from, to] : kForms) {
    if (find_bytes(t, from, 0) != kNpos) t = text::replace_all(t, from, to);
  }
}

struct Rule {
  std::string_view prefix, suffix, oracle_prefix, oracle_suffix;
};

constexpr Rule kRules[] = {
    {"DATEPART(HH,", ")", "TO_NUMBER(TO_CHAR(", ", 'HH24'))"},
    {"DATEPART(DD,", ")", "TO_NUMBER(TO_CHAR(", ", 'DD'))"},
    {"DATEPART(MM,", ")", "TO_NUMBER(TO_CHAR(", ", 'MM'))"},
    {"DATEPART(YY,", ")", "TO_NUMBER(TO_CHAR(", ", 'YY'))"},
    {"SUBSTRING(", "", "SUBSTR(", ""},
    {"GETDATE(", ")", "SYSDATE", ""},
    {"CONVERT(INTEGER,", ")", "TO_NUMBER(", ")"},
    {"CONVERT(DATETIME,CONVERT(CHAR(10),", "),103)", "TO_DATE(TO_CHAR(", ", 'dd/mm/yyyy'), 'dd/mm/yyyy' )"},
    {"CONVERT(DATETIME,CONVERT(CHAR(30),", "),113)", "TO_DATE(TO_CHAR(", ", 'dd/mm/yyyy hh24:mi:ss'))"},
    {"CONVERT(DATETIME,", ",103)", "TO_DATE(", ")"},
    {"CONVERT(DATETIME(10),", ",103)", "TO_DATE(", ")"},
    {"CONVERT(MONEY,", ")", "TO_NUMBER(", ")"},
    {"CONVERT(FLOAT,", ")", "TO_NUMBER(", ")"},
    {"CONVERT(CHAR(10),", ",103)", "TO_CHAR(", ", 'dd/mm/yyyy')"},
    {"ISNULL(", "", "NVL(", ""},
};
constexpr std::size_t kRuleCount = std::size(kRules);

// A firing rewrites its first prefix occurrence at p; no prefix occurrence can then start before
// p unless some proper suffix of the prefix begins the Oracle prefix. None does, so the next
// search for the same prefix starts at p.
constexpr bool prefix_cannot_straddle(const Rule& r) {
  for (std::size_t k = 1; k < r.prefix.size(); ++k) {
    std::string_view tail = r.prefix.substr(k);
    std::size_t n = std::min(tail.size(), r.oracle_prefix.size());
    if (tail.substr(0, n) == r.oracle_prefix.substr(0, n)) return false;
  }
  return true;
}
static_assert(std::all_of(std::begin(kRules), std::end(kRules), prefix_cannot_straddle));

constexpr std::size_t kMaxWorkingLength = 32767;

// Every prefix holds a "(" after its leading word: marks, for each rule from `first` on, whether
// its prefix occurs in s (letter case ignored), looking only around the "(" of s.
std::array<bool, kRuleCount> prefixes_present(std::string_view s, std::size_t first) {
  std::array<bool, kRuleCount> present{};
  std::size_t missing = kRuleCount - first;
  for (std::size_t q = s.find('('); q != kNpos && missing > 0; q = s.find('(', q + 1)) {
    for (std::size_t r = first; r < kRuleCount; ++r) {
      if (present[r]) continue;
      std::size_t paren = kRules[r].prefix.find('(');
      if (q >= paren && iequal_at(s, q - paren, kRules[r].prefix)) {
        present[r] = true;
        --missing;
      }
    }
  }
  return present;
}

// The function rules over a working copy that is always the upper case of the statement: the
// statement differs from it only in the lower-case letters of the Oracle suffixes that the latest
// firing inserted, whose places `fresh_` keeps; the next firing's upper-casing makes them agree.
class FunctionRules {
 public:
  explicit FunctionRules(const std::string& t) : w_(text::upper(t)), length_(text::length(t)) {}

  // Runs one rule to its end; true when it fired. Throws as the rule fails, `t` then holding
  // the statement as the failing firing left it.
  bool run(const Rule& rule, std::string& t) {
    if (find_bytes(w_, rule.prefix, 0) == kNpos) return false;
    if (!all_at_once(rule)) one_by_one(rule, t);
    return true;
  }

  std::string_view upper() const { return w_; }

  std::string statement() {
    for (std::size_t at : fresh_) w_.replace(at, fresh_suffix_.size(), fresh_suffix_);
    fresh_.clear();
    return std::move(w_);
  }

 private:
  // The firings one at a time, as the rule is written: the first prefix, its argument up to the
  // first suffix, every occurrence of that whole form rewritten.
  void one_by_one(const Rule& rule, std::string& t) {
    const std::string upper_suffix = text::upper(rule.oracle_suffix);
    const bool mixed_case = upper_suffix != rule.oracle_suffix;
    for (std::size_t p = find_bytes(w_, rule.prefix, 0); p != kNpos;
         p = find_bytes(w_, rule.prefix, p)) {
      if (length_ > kMaxWorkingLength) {
        if (fired_) fail_with(t, statement(), Failure::Overflow());
        throw Failure::Overflow();
      }
      fired_ = true;
      fresh_.clear();
      std::size_t rest = p + rule.prefix.size();
      std::size_t end = rule.suffix.empty() ? rest : find_bytes(w_, rule.suffix, rest);
      if (end == kNpos) fail_with(t, std::move(w_), Failure::InvalidArgument());
      const std::string arg = w_.substr(rest, end - rest);
      const std::string from = std::string(rule.prefix) + arg + std::string(rule.suffix);

      scratch_.clear();
      std::size_t i = p, count = 0;
      for (std::size_t m = p; m != kNpos; m = find_bytes(w_, from, i)) {
        scratch_.append(w_, i, m - i);
        scratch_ += rule.oracle_prefix;
        scratch_ += arg;
        if (mixed_case) fresh_.push_back(p + scratch_.size());
        scratch_ += upper_suffix;
        i = m + from.size();
        ++count;
      }
      scratch_.append(w_, i);
      w_.resize(p);
      w_ += scratch_;
      length_ = length_ + count * (rule.oracle_prefix.size() + rule.oracle_suffix.size()) -
                count * (rule.prefix.size() + rule.suffix.size());
      fresh_suffix_ = rule.oracle_suffix;
    }
  }

  // The same result in one pass, for the usual statement: no prefix inside another's argument,
  // every prefix with its suffix, the length within bounds at every firing. Each firing then
  // rewrites exactly the occurrences with its own argument, so in the end every occurrence is
  // rewritten with its own; the last firing is that of the argument seen first the latest.
  // Returns false, changing nothing, when the statement is not of that kind.
  bool all_at_once(const Rule& rule) {
    struct Form {
      std::size_t at;
      std::string_view arg;
    };
    std::vector<Form> forms;
    for (std::size_t q = find_bytes(w_, rule.prefix, 0); q != kNpos;) {
      std::size_t rest = q + rule.prefix.size();
      std::size_t end = rule.suffix.empty() ? rest : find_bytes(w_, rule.suffix, rest);
      if (end == kNpos) return false;
      std::size_t next = find_bytes(w_, rule.prefix, rest);
      if (next != kNpos && next < end + rule.suffix.size()) return false;
      forms.push_back({q, std::string_view(w_).substr(rest, end - rest)});
      q = next;
    }
    std::unordered_set<std::string_view> seen;
    std::string_view last_arg;
    for (const Form& f : forms) {
      if (seen.insert(f.arg).second) last_arg = f.arg;
    }
    std::size_t last_count = 0;
    for (const Form& f : forms) last_count += f.arg == last_arg;

    const std::size_t added = rule.oracle_prefix.size() + rule.oracle_suffix.size();
    const std::size_t removed = rule.prefix.size() + rule.suffix.size();
    if (length_ > kMaxWorkingLength) return false;
    if (added > removed &&
        length_ + (forms.size() - last_count) * (added - removed) > kMaxWorkingLength) {
      return false;
    }

    const std::string upper_suffix = text::upper(rule.oracle_suffix);
    const bool mixed_case = upper_suffix != rule.oracle_suffix;
    std::vector<std::size_t> fresh;
    scratch_.clear();
    std::size_t i = 0;
    for (const Form& f : forms) {
      scratch_.append(w_, i, f.at - i);
      scratch_ += rule.oracle_prefix;
      scratch_ += f.arg;
      if (mixed_case && f.arg == last_arg) fresh.push_back(scratch_.size());
      scratch_ += upper_suffix;
      i = f.at + rule.prefix.size() + f.arg.size() + rule.suffix.size();
    }
    scratch_.append(w_, i);
    // A rewrite that completed a new prefix would have had its own firing.
    if (find_bytes(scratch_, rule.prefix, 0) != kNpos) return false;

    std::swap(w_, scratch_);
    length_ = length_ + forms.size() * added - forms.size() * removed;
    fired_ = true;
    fresh_ = std::move(fresh);
    fresh_suffix_ = rule.oracle_suffix;
    return true;
  }

  std::string w_, scratch_;
  std::size_t length_;
  bool fired_ = false;
  std::vector<std::size_t> fresh_;
  std::string_view fresh_suffix_;  // the Oracle suffix at those places, as the rule writes it
};

void function_rules(std::string& t) {
  auto present = prefixes_present(t, 0);
  if (std::none_of(present.begin(), present.end(), [](bool b) { return b; })) return;
  FunctionRules rules(t);
  bool fired = false;
  for (std::size_t r = 0; r < kRuleCount; ++r) {
    if (!present[r] || !rules.run(kRules[r], t)) continue;
    fired = true;
    // A rule's rewrite may have made or removed later rules' prefixes: look again.
    if (r + 1 < kRuleCount) present = prefixes_present(rules.upper(), r + 1);
  }
  if (fired) t = rules.statement();
}

// LEFT( becomes SubStr( and ", 1" goes before the first comma after it. Text after an occurrence
// is kept as it is, so every occurrence is found in the original text; nested ones share the
// first comma and each adds its ", 1" there.
void left_function(std::string& t) {
  std::size_t q = ifind(t, "LEFT(", 0);
  if (q == kNpos) return;
  std::string out;
  out.reserve(t.size() + 32);
  std::size_t i = 0, pending = 0, comma = kNpos;
  for (;;) {
    if (pending > 0 && (q == kNpos || comma < q)) {
      out.append(t, i, comma - i);
      for (; pending > 0; --pending) out += ", 1";
      i = comma;
      continue;
    }
    if (q == kNpos) break;
    if (pending == 0) {
      comma = t.find(',', q + 5);
      if (comma == kNpos) {
        out.append(t, i);
        fail_with(t, std::move(out), Failure::InvalidArgument());
      }
    }
    out.append(t, i, q - i);
    out += "SubStr(";
    i = q + 5;
    ++pending;
    q = ifind(t, "LEFT(", i);
  }
  out.append(t, i);
  t = std::move(out);
}

}  // namespace

void translate_to_oracle(std::string& statement) {
  right_joins(statement);
  left_joins(statement);
  concatenations(statement);
  function_rules(statement);
  left_function(statement);
}

void translate_sql(std::string& statement, std::string_view server) {
  if (server == "SQLSERVER") return;
  translate_to_oracle(statement);
}

}  // namespace tessela
