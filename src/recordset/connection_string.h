// Connection strings: `key=value;` pairs, handed to providers unchanged. A value may be
// braced ({...}, with }} for a brace) or quoted ("..." or '...', the quote doubled inside).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessela::rs {

struct ConnectionAttribute {
  std::string key;    // blanks around removed
  std::string value;  // blanks around, braces and quotes removed
  std::size_t value_begin = 0, value_end = 0;  // the value's raw bytes in the string
};

// The pairs in order; a part without "=" is skipped.
std::vector<ConnectionAttribute> parse_connection_string(std::string_view s);

// The value of the first pair whose key matches (case ignored), or none.
std::optional<std::string> connection_attribute(std::string_view s, std::string_view key);

// The string with the value of every password pair (PWD, Password) replaced by "***".
std::string mask_connection_string(std::string_view s);

// `text` with every occurrence of each non-empty secret replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace tessela::rs
