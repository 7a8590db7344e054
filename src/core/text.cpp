/*
 * Reads and rewrites UTF-8 by code point while tolerating malformed input. decode() is the base:
 * the walking functions step by the length it returns, or by one byte when it returns 0, so their
 * counts and offsets agree with each other. Case mapping copies ASCII runs through a table and
 * sends only the remaining code points through to_upper() or to_lower(). Searching works on bytes
 * and translates the result back to a code-point index, and the case-blind functions compare
 * upper-cased text.
 */
#include "core/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tessela::text {
namespace {

// Decodes one code point at s[i]; returns its byte length, or 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // Plain char may be signed; going through unsigned char keeps bytes from 0x80 up positive for
  // the masks and comparisons.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else
    return 0;
  // A sequence cut off by the end of the text is invalid. cp may already hold a partial value when
  // 0 is returned, so callers test the length before using it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A7 starts with 0x03, and (0x03 << 6) | 0x27 gives
    // 0xE7.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // min refuses overlong forms: C0 80 would decode to 0, which is below the 0x80 that two bytes
  // must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // 0xF7 is the division sign, sitting among the letters without being one.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // In these two stretches the capital is odd and the small letter even (0x139 and 0x13A); in
    // the rest of the block it is the reverse (0x100 and 0x101).
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    // These have no partner beside them, and the parity rule would tie some to an unrelated
    // letter: 0x149 would become 0x148.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  // Final sigma, 0x3C2, is left alone because subtracting 32 would give 0x3A2, which is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  // Must come before the block below, whose parity rule would turn 0x178 into 0x179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// Bytes from i up to the first non-ASCII one (or the end).
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    // One set high bit means a non-ASCII byte somewhere in these eight, whatever the byte order. i
    // stays at the start of the word and the byte loop finds the exact place.
    if (w & kHighBits) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// The ASCII bytes with the letters from `first` to `last` moved by `shift`.
constexpr std::array<char, 128> ascii_case(char first, char last, int shift) {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = static_cast<char>(c >= first && c <= last ? c + shift : c);
  return t;
}
constexpr auto kAsciiUpper = ascii_case('a', 'z', 'A' - 'a');
constexpr auto kAsciiLower = ascii_case('A', 'Z', 'a' - 'A');

// ASCII runs, most of any text, are mapped byte by byte through `ascii` without decoding (a
// table: no branch per letter, whose cost moved with where the build placed the loop).
template <class F>
std::string map_case(std::string_view s, F f, const std::array<char, 128>& ascii) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t end = ascii_run_end(s, i); end > i) {
      const std::size_t at = out.size();
      out.append(s.data() + i, end - i);
      for (char *p = out.data() + at, *e = out.data() + out.size(); p != e; ++p)
        *p = ascii[static_cast<unsigned char>(*p)];
      i = end;
      // decode() reads s[i] without a bounds check, so a text ending in ASCII must leave here.
      if (i == s.size()) break;
    }
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }  // invalid bytes carried as they are
    append_utf8(out, f(cp));
    i += n;
  }
  return out;
}

}  // namespace

// i must be below s.size() on entry, as the first byte is read unchecked.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  char32_t cp;
  std::size_t n = decode(s, i, cp);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80)
    out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    // The lead byte takes the high bits and each continuation byte six more: 0xE7 becomes C3 A7.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    char32_t cp;
    std::size_t k = decode(s, i, cp);
    i += k ? k : 1;
  }
  return n;
}

std::size_t byte_offset(std::string_view s, std::size_t cp) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < cp && i < s.size(); ++n) {
    char32_t c;
    std::size_t k = decode(s, i, c);
    i += k ? k : 1;
  }
  return i;
}

std::string substr(std::string_view s, std::size_t pos, std::size_t n) {
  // A pos past the end clamps to s.size(), for which string_view::substr gives an empty view
  // instead of throwing.
  std::size_t b = byte_offset(s, pos);
  if (n == npos) return std::string(s.substr(b));
  // The second count starts at b, so the first pos code points are not walked twice and a large n
  // stops at the end.
  std::size_t e = b + byte_offset(s.substr(b), n);
  return std::string(s.substr(b, e - b));
}

namespace {
// Converts a byte offset to a code-point index.
std::size_t cp_index(std::string_view s, std::size_t byte) {
  return length(s.substr(0, byte));
}
}  // namespace

std::size_t find(std::string_view s, std::string_view needle, std::size_t from) {
  std::size_t b = byte_offset(s, from);
  // A byte search suffices for well-formed text, since a lead byte never looks like a continuation
  // byte and a match can't begin inside a character. An empty needle matches at from, clamped to
  // the length.
  std::size_t at = s.find(needle, b);
  return at == std::string_view::npos ? npos : cp_index(s, at);
}

std::size_t ifind(std::string_view s, std::string_view needle, std::size_t from) {
  // Upper-casing maps code points one to one and keeps byte lengths for the ranges
  // handled, except where a code point changes its UTF-8 length; search code points then.
  std::string us = upper(s), un = upper(needle);
  // Upper-casing is one code point to one, so an index found in us is also valid in s.
  if (us.size() == s.size() && un.size() == needle.size()) return find(us, un, from);
  std::u32string a, b;
  for (std::size_t i = 0; i < us.size();) a.push_back(next_code_point(us, i));
  for (std::size_t i = 0; i < un.size();) b.push_back(next_code_point(un, i));
  std::size_t at = a.find(b, from);
  return at == std::u32string::npos ? npos : at;
}

char32_t upper_code_point(char32_t c) {
  return to_upper(c);
}

std::string upper(std::string_view s) {
  return map_case(s, to_upper, kAsciiUpper);
}
std::string lower(std::string_view s) {
  return map_case(s, to_lower, kAsciiLower);
}

bool iequals(std::string_view a, std::string_view b) {
  // Names are compared on every row write: ASCII, the usual case, needs no copies.
  std::size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) break;
    if (x == y) continue;
    // Bit 0x20 separates the cases of an ASCII letter. The range test is needed because other
    // pairs differ by that bit too, such as '[' and '{'.
    if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
  }
  if (i == a.size() || i == b.size()) return a.size() == b.size();
  // Everything before i was ASCII in both texts, so i is a character boundary in each and the
  // tails can be mapped alone.
  return upper(a.substr(i)) == upper(b.substr(i));
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match at i forever without advancing.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (;;) {
    std::size_t at = s.find(from, i);
    if (at == std::string_view::npos) break;
    out.append(s.substr(i, at - i));
    out.append(to);
    // Resuming after the match keeps replaced text from being scanned again: "aaa" with "aa" to
    // "b" gives "ba".
    i = at + from.size();
  }
  out.append(s.substr(i));
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tessela::text
