// UTF-8 text helpers. Every length and position counts code points, never bytes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tessela::text {

inline constexpr std::size_t npos = std::string::npos;

// Number of code points. Invalid bytes count as one code point each.
std::size_t length(std::string_view s);

// Byte offset of code point `cp` (clamped to s.size()).
std::size_t byte_offset(std::string_view s, std::size_t cp);

// Code points [pos, pos+n) counted from 0; clamped at the end of the text.
std::string substr(std::string_view s, std::size_t pos, std::size_t n = npos);

// Code-point index of the first `needle` at or after code point `from`; npos if absent.
std::size_t find(std::string_view s, std::string_view needle, std::size_t from = 0);

// The same, letter case ignored (Unicode-aware simple case folding).
std::size_t ifind(std::string_view s, std::string_view needle, std::size_t from = 0);

// Unicode-aware upper/lower case, one code point to one code point (length never changes).
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// The same mapping for one code point.
char32_t upper_code_point(char32_t c);

// True when a and b are equal with letter case ignored.
bool iequals(std::string_view a, std::string_view b);

// Every occurrence of `from` replaced by `to`, exactly, scanning left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// True when s is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view s);

// Appends the UTF-8 form of code point cp.
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at byte offset i and advances i; an invalid byte gives U+FFFD
// and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& i);

}  // namespace tessela::text
