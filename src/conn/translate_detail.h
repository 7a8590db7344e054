// Pieces shared by the steps of the Oracle rewrite (conn/translate.h); not for other callers.
#pragma once
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/failure.h"

namespace tessela::translate_detail {

inline constexpr std::size_t kNpos = std::string::npos;

// Byte offset of the first `needle` (non-empty) at or after byte `from`; npos if none.
inline std::size_t find_bytes(std::string_view s, std::string_view needle, std::size_t from) {
  if (from >= s.size()) return kNpos;
  const void* at = ::memmem(s.data() + from, s.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s.data()) : kNpos;
}

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The upper case of core maps nothing but an ASCII letter onto an ASCII letter, so for the ASCII
// words searched here, folding ASCII letters is "letter case ignored".
inline bool iequal_at(std::string_view s, std::size_t at, std::string_view upper_word) {
  if (at + upper_word.size() > s.size()) return false;
  for (std::size_t k = 0; k < upper_word.size(); ++k) {
    if (ascii_upper(s[at + k]) != upper_word[k]) return false;
  }
  return true;
}

// Byte offset of the first `upper_word` (ASCII, upper case) at or after byte `from`, letter case
// ignored; npos if none. A word ending in a non-letter is found through that last byte.
inline std::size_t ifind(std::string_view s, std::string_view upper_word, std::size_t from) {
  const std::size_t n = upper_word.size();
  const char last = upper_word[n - 1];
  if (last < 'A' || last > 'Z') {
    for (std::size_t q = s.find(last, from + n - 1); q != kNpos; q = s.find(last, q + 1)) {
      if (iequal_at(s, q + 1 - n, upper_word)) return q + 1 - n;
    }
    return kNpos;
  }
  for (std::size_t i = from; i + n <= s.size(); ++i) {
    if (ascii_upper(s[i]) == upper_word[0] && iequal_at(s, i, upper_word)) return i;
  }
  return kNpos;
}

// Leaves the statement as the failing step had rewritten it, then fails.
[[noreturn]] inline void fail_with(std::string& statement, std::string&& partial, Failure f) {
  statement = std::move(partial);
  throw f;
}

// The fifteen function rules, in their order. Throws Failure 5 for a prefix without its suffix
// (the statement then upper-cased) and 6 for a statement over 32767 characters when a rule is
// about to fire, `statement` keeping the rewriting done before.
void function_rules(std::string& statement);

}  // namespace tessela::translate_detail
