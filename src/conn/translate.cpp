#include "conn/translate.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "conn/translate_detail.h"
#include "core/failure.h"
#include "core/text.h"

// The joins and LEFT are each rewritten in one left-to-right pass that gives the same text as
// repeating "find the first occurrence, rewrite, search again from the start": a rewrite never
// creates an occurrence before the one just rewritten, so nothing behind the scan point changes
// again. The function rules are in translate_functions.cpp.

namespace tessela {
namespace {

using namespace translate_detail;

// Start of the character that ends at byte `end` (> 0), split as text:: splits: a well-formed
// sequence, or else a single byte.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  std::size_t lead = end - 1;
  while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
  std::size_t i = lead;
  text::next_code_point(s, i);
  return i == end ? lead : end - 1;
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
  // The Oracle texts hold no "+" and no "space(", so no replacement makes a form that was not
  // there before: look for all of them in one pass, around each "+".
  bool present[std::size(kForms)] = {};
  for (std::size_t q = t.find('+'); q != kNpos; q = t.find('+', q + 1)) {
    for (std::size_t k = 0; k + 1 < std::size(kForms); ++k) {
      present[k] = present[k] || t.compare(q, kForms[k].first.size(), kForms[k].first) == 0;
    }
  }
  present[std::size(kForms) - 1] = find_bytes(t, "space(", 0) != kNpos;
  for (std::size_t k = 0; k < std::size(kForms); ++k) {
    if (present[k]) t = text::replace_all(t, kForms[k].first, kForms[k].second);
  }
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
