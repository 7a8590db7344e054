// Connection strings: `key=value;` pairs, handed to providers unchanged. A value may be
// braced ({...}, with }} for a brace) or quoted ("..." or '...', the quote doubled inside).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessela::rs {

struct ConnectionAttribute {
  std::string key;                             // blanks around removed
  std::string value;                           // blanks around, braces and quotes removed
  std::size_t value_begin = 0, value_end = 0;  // the value's raw bytes in the string
};

// The pairs in order; a part without "=" is skipped.
std::vector<ConnectionAttribute> parse_connection_string(std::string_view s);

// The value of the first pair whose key matches (case ignored), or none.
std::optional<std::string> connection_attribute(std::string_view s, std::string_view key);

// The string with the value of every password it carries replaced by "***": the PWD and
// Password pairs, libpq's password keyword (psqlODBC's pqopt={...}, a libpq string) and the
// password of a postgresql:// URI. What the string holds elsewhere is left as written, so
// texts that hold a connection string are masked through this too.
std::string mask_connection_string(std::string_view s);

}  // namespace tessela::rs
