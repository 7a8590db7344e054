// The function rules of the Oracle rewrite: SQL Server forms (a prefix, an argument, a suffix)
// and their Oracle forms.
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conn/translate_detail.h"
#include "core/failure.h"
#include "core/text.h"

namespace tessela::translate_detail {
namespace {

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
    {"CONVERT(DATETIME,CONVERT(CHAR(10),", "),103)", "TO_DATE(TO_CHAR(",
     ", 'dd/mm/yyyy'), 'dd/mm/yyyy' )"},
    {"CONVERT(DATETIME,CONVERT(CHAR(30),", "),113)", "TO_DATE(TO_CHAR(",
     ", 'dd/mm/yyyy hh24:mi:ss'))"},
    {"CONVERT(DATETIME,", ",103)", "TO_DATE(", ")"},
    {"CONVERT(DATETIME(10),", ",103)", "TO_DATE(", ")"},
    {"CONVERT(MONEY,", ")", "TO_NUMBER(", ")"},
    {"CONVERT(FLOAT,", ")", "TO_NUMBER(", ")"},
    {"CONVERT(CHAR(10),", ",103)", "TO_CHAR(", ", 'dd/mm/yyyy')"},
    {"ISNULL(", "", "NVL(", ""},
};
constexpr std::size_t kRuleCount = std::size(kRules);
constexpr std::size_t kMaxWorkingLength = 32767;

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

// Where each prefix has its first "(", and the longest prefix.
constexpr std::array<std::size_t, kRuleCount> kParen = [] {
  std::array<std::size_t, kRuleCount> at{};
  for (std::size_t r = 0; r < kRuleCount; ++r) at[r] = kRules[r].prefix.find('(');
  return at;
}();
constexpr std::size_t kLongestPrefix =
    std::max_element(std::begin(kRules), std::end(kRules), [](const Rule& a, const Rule& b) {
      return a.prefix.size() < b.prefix.size();
    })->prefix.size();

// Whether each prefix starts with the same word and "(" as the one before it.
constexpr std::array<bool, kRuleCount> kSameHead = [] {
  std::array<bool, kRuleCount> same{};
  for (std::size_t r = 1; r < kRuleCount; ++r) {
    same[r] = kParen[r] == kParen[r - 1] &&
              kRules[r].prefix.substr(0, kParen[r]) == kRules[r - 1].prefix.substr(0, kParen[r]);
  }
  return same;
}();

// Whether `word` occurs in s at byte `at`; kFold: letter case ignored (word in upper case).
template <bool kFold>
bool equal_at(std::string_view s, std::size_t at, std::string_view word) {
  if constexpr (kFold) {
    return iequal_at(s, at, word);
  } else {
    if (at + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {  // short words: no call
      if (s[at + k] != word[k]) return false;
    }
    return true;
  }
}

// Calls found(r, start) for each prefix of a rule from `first` on that occurs in s with its
// first "(" at a byte in [from, to), in the order of those "(", until found returns false.
// kFold: letter case ignored; without it s is in upper case.
template <bool kFold, class Found>
void each_prefix(std::string_view s, std::size_t from, std::size_t to, std::size_t first,
                 Found&& found) {
  to = std::min(to, s.size());
  while (from < to) {
    const void* at = std::memchr(s.data() + from, '(', to - from);
    if (!at) break;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(at) - s.data());
    from = q + 1;
    if (q == 0) continue;
    const char last = kFold ? ascii_upper(s[q - 1]) : s[q - 1];
    // of CONVERT, DATEPART, GETDATE, ISNULL, SUBSTRING
    if (last != 'T' && last != 'E' && last != 'L' && last != 'G') continue;
    bool head = false;  // the word and "(" of rule r's prefix are there
    for (std::size_t r = first; r < kRuleCount; ++r) {
      const std::string_view prefix = kRules[r].prefix;
      if (r == first || !kSameHead[r]) {
        head = q >= kParen[r] && prefix[kParen[r] - 1] == last &&
               equal_at<kFold>(s, q - kParen[r], prefix.substr(0, kParen[r] - 1));
      }
      if (head && equal_at<kFold>(s, q + 1, prefix.substr(kParen[r] + 1)) &&
          !found(r, q - kParen[r])) {
        return;
      }
    }
  }
}

// Each rule's prefix occurrences: the bytes they start at, in order.
using Places = std::array<std::vector<std::size_t>, kRuleCount>;

// The rules over a working copy that is always the upper case of the statement: the statement
// differs from it only in the lower-case letters of the Oracle suffixes that the latest firing
// inserted, whose places `fresh_` keeps; the next firing's upper-casing makes them agree.
// `at_` holds every prefix occurrence of the rules still to run, found in one scan and moved
// along as firings rewrite the text, so no rule searches the whole text for its prefix.
class FunctionRules {
 public:
  explicit FunctionRules(const std::string& statement) : w_(text::upper(statement)) {
    find_places(0);
  }

  // Runs rule r to its end. Throws as the rule fails, `statement` then holding the statement as
  // the failing firing left it.
  void run(std::size_t r, std::string& statement) {
    if (at_[r].empty() || all_at_once(r)) return;
    one_by_one(kRules[r], statement);
    // Firing by firing, later prefixes may have been made or moved anywhere: look again.
    find_places(r + 1);
  }

  bool fired() const { return fired_; }

  std::string statement() {
    for (std::size_t at : fresh_) w_.replace(at, fresh_suffix_.size(), fresh_suffix_);
    fresh_.clear();
    return std::move(w_);
  }

 private:
  void find_places(std::size_t first) {
    for (std::size_t r = first; r < kRuleCount; ++r) at_[r].clear();
    each_prefix<false>(w_, 0, w_.size(), first, [&](std::size_t r, std::size_t p) {
      at_[r].push_back(p);
      return true;
    });
  }

  // The firings one at a time, as the rule is written: the first prefix, its argument up to the
  // first suffix, every occurrence of that whole form rewritten.
  void one_by_one(const Rule& rule, std::string& statement) {
    const std::string upper_suffix = text::upper(rule.oracle_suffix);
    const bool mixed_case = upper_suffix != rule.oracle_suffix;
    for (std::size_t p = find_bytes(w_, rule.prefix, 0); p != kNpos;
         p = find_bytes(w_, rule.prefix, p)) {
      if (longer_than_limit(0)) {
        if (fired_) fail_with(statement, this->statement(), Failure::Overflow());
        throw Failure::Overflow();
      }
      fired_ = true;
      fresh_.clear();
      const std::size_t rest = p + rule.prefix.size();
      const std::size_t end = rule.suffix.empty() ? rest : find_bytes(w_, rule.suffix, rest);
      if (end == kNpos) fail_with(statement, std::move(w_), Failure::InvalidArgument());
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
      grown(count * (rule.oracle_prefix.size() + rule.oracle_suffix.size()),
            count * (rule.prefix.size() + rule.suffix.size()));
      fresh_suffix_ = rule.oracle_suffix;
    }
  }

  // The same result in one pass, for the usual statement: no prefix inside another's argument,
  // every prefix with its suffix, the length within bounds at every firing, no rewrite that
  // completes a new prefix. Each firing then rewrites exactly the occurrences with its own
  // argument, so every occurrence is rewritten with its own; the last firing is that of the
  // argument seen first the latest. Returns false, changing nothing, for any other statement.
  bool all_at_once(std::size_t r) {
    const Rule& rule = kRules[r];
    const std::vector<std::size_t>& places = at_[r];
    forms_.clear();
    std::vector<Form>& forms = forms_;
    for (std::size_t c = 0; c < places.size();) {
      const std::size_t q = places[c];
      const std::size_t rest = q + rule.prefix.size();
      const std::size_t end = rule.suffix.empty() ? rest : find_bytes(w_, rule.suffix, rest);
      if (end == kNpos) return false;
      while (++c < places.size() && places[c] < rest) {
      }
      if (c < places.size() && places[c] < end + rule.suffix.size()) return false;
      const std::string_view arg = std::string_view(w_).substr(rest, end - rest);
      forms.push_back({q, arg, std::hash<std::string_view>{}(arg)});
    }
    // The forms by argument, each argument's in their order: a group's first is where that
    // argument is seen first.
    order_.resize(forms.size());
    for (std::size_t k = 0; k < forms.size(); ++k) order_[k] = k;
    // Arguments are compared only when their hashes agree: equal, nearly always.
    auto same = [&](std::size_t a, std::size_t b) {
      return forms[a].hash == forms[b].hash && forms[a].arg == forms[b].arg;
    };
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      if (forms[a].hash != forms[b].hash) return forms[a].hash < forms[b].hash;
      return forms[a].arg < forms[b].arg || (forms[a].arg == forms[b].arg && a < b);
    });
    std::size_t last_first = 0, last_count = 0;
    for (std::size_t g = 0, next; g < order_.size(); g = next) {
      for (next = g + 1; next < order_.size() && same(order_[next], order_[g]);) ++next;
      if (order_[g] >= last_first) {
        last_first = order_[g];
        last_count = next - g;
      }
    }
    const std::string_view last_arg = forms[last_first].arg;

    // The length only grows (or only shrinks) firing after firing: the longest text a firing
    // meets is the last firing's (or the first's).
    const std::size_t added = rule.oracle_prefix.size() + rule.oracle_suffix.size();
    const std::size_t removed = rule.prefix.size() + rule.suffix.size();
    if (longer_than_limit(added > removed ? (forms.size() - last_count) * (added - removed) : 0)) {
      return false;
    }

    const std::string upper_suffix = text::upper(rule.oracle_suffix);
    const bool mixed_case = upper_suffix != rule.oracle_suffix;
    std::vector<std::size_t> fresh;
    std::vector<std::pair<std::size_t, std::size_t>>& rewritten = rewritten_;
    rewritten.clear();
    scratch_.clear();
    std::size_t i = 0;
    for (const Form& f : forms) {
      scratch_.append(w_, i, f.at - i);
      const std::size_t start = scratch_.size();
      scratch_ += rule.oracle_prefix;
      scratch_ += f.arg;
      if (mixed_case && f.arg == last_arg) fresh.push_back(scratch_.size());
      scratch_ += upper_suffix;
      rewritten.emplace_back(start, scratch_.size());
      i = f.at + rule.prefix.size() + f.arg.size() + rule.suffix.size();
    }
    scratch_.append(w_, i);

    // A prefix the rewrite made or changed overlaps a rewritten form: look for prefixes again
    // where a "(" lies within the longest prefix of one. Of this rule's, one would have had a
    // firing of its own.
    windows_.clear();
    for (std::size_t k = r; k < kRuleCount; ++k) made_[k].clear();
    std::size_t scanned = 0;
    for (auto [start, end] : rewritten) {
      const std::size_t from =
          std::max(scanned, start > kLongestPrefix ? start - kLongestPrefix : 0);
      scanned = end + kLongestPrefix;
      windows_.emplace_back(from, scanned);
      each_prefix<false>(scratch_, from, scanned, r, [&](std::size_t k, std::size_t p) {
        made_[k].push_back(p);
        return true;
      });
    }
    if (!made_[r].empty()) return false;

    // Later rules' places: those outside every window move with the text before them, those
    // inside are the ones just found.
    const std::size_t form_delta = added - removed;  // wraps when the rule shrinks the text
    for (std::size_t later = r + 1; later < kRuleCount; ++later) {
      std::vector<std::size_t>& kept = kept_;
      kept.clear();
      std::size_t f = 0, w = 0;
      for (std::size_t p : at_[later]) {
        for (; f < forms.size() &&
               forms[f].at + rule.prefix.size() + forms[f].arg.size() + rule.suffix.size() <= p;)
          ++f;
        if (f < forms.size() && forms[f].at <= p) continue;
        const std::size_t moved = p + f * form_delta, paren = moved + kParen[later];
        for (; w < windows_.size() && windows_[w].second <= paren;) ++w;
        if (w < windows_.size() && windows_[w].first <= paren) continue;
        kept.push_back(moved);
      }
      at_[later].clear();
      std::merge(kept.begin(), kept.end(), made_[later].begin(), made_[later].end(),
                 std::back_inserter(at_[later]));
    }

    std::swap(w_, scratch_);
    grown(forms.size() * added, forms.size() * removed);
    fired_ = true;
    fresh_ = std::move(fresh);
    fresh_suffix_ = rule.oracle_suffix;
    return true;
  }

  // Whether the statement, grown by `growth` characters, is longer than the working length.
  // Characters are counted only once the bytes could pass it.
  bool longer_than_limit(std::size_t growth) {
    if (w_.size() + growth <= kMaxWorkingLength) return false;
    if (!counted_) {
      length_ = text::length(w_);
      counted_ = true;
    }
    return length_ + growth > kMaxWorkingLength;
  }

  // Keeps the count of characters (the rules' texts are ASCII) once it is kept at all.
  void grown(std::size_t added, std::size_t removed) {
    if (counted_) length_ = length_ + added - removed;
  }

  std::string w_, scratch_;
  struct Form {
    std::size_t at;
    std::string_view arg;
    std::size_t hash;  // of arg
  };
  // The working lists, kept from rule to rule and, their memory, from statement to statement.
  struct Lists {
    std::vector<Form> forms;
    std::vector<std::size_t> order, kept;
    std::vector<std::pair<std::size_t, std::size_t>> rewritten, windows;
    Places at, made;
  };
  static Lists& lists() {
    thread_local Lists l;
    return l;
  }
  Lists& lists_ = lists();
  std::vector<Form>& forms_ = lists_.forms;
  std::vector<std::size_t>& order_ = lists_.order;
  std::vector<std::pair<std::size_t, std::size_t>>& rewritten_ = lists_.rewritten;
  std::vector<std::pair<std::size_t, std::size_t>>& windows_ = lists_.windows;
  std::vector<std::size_t>& kept_ = lists_.kept;
  Places& at_ = lists_.at;
  Places& made_ = lists_.made;
  std::size_t length_ = 0;
  bool counted_ = false;
  bool fired_ = false;
  std::vector<std::size_t> fresh_;
  std::string_view fresh_suffix_;  // the Oracle suffix at those places, as the rule writes it
};

}  // namespace

void function_rules(std::string& statement) {
  bool any = false;
  each_prefix<true>(statement, 0, statement.size(), 0, [&](std::size_t, std::size_t) {
    any = true;
    return false;
  });
  if (!any) return;
  FunctionRules rules(statement);
  for (std::size_t r = 0; r < kRuleCount; ++r) rules.run(r, statement);
  if (rules.fired()) statement = rules.statement();
}

}  // namespace tessela::translate_detail
