#include "recordset/connection_string.h"

#include "core/text.h"

namespace tessela::rs {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_password_key(std::string_view key) {
  return text::iequals(key, "PWD") || text::iequals(key, "Password");
}
}  // namespace

std::vector<ConnectionAttribute> parse_connection_string(std::string_view s) {
  std::vector<ConnectionAttribute> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t eq = i;
    while (eq < s.size() && s[eq] != '=' && s[eq] != ';') ++eq;
    if (eq >= s.size() || s[eq] == ';') {  // a bare word: skip it
      i = eq + 1;
      continue;
    }
    ConnectionAttribute a;
    a.key = std::string(trim(s.substr(i, eq - i)));
    std::size_t j = eq + 1;
    while (j < s.size() && blank(s[j])) ++j;
    a.value_begin = j;
    char open = j < s.size() ? s[j] : '\0';
    if (open == '{' || open == '"' || open == '\'') {
      char close = open == '{' ? '}' : open;
      ++j;
      while (j < s.size()) {
        if (s[j] == close) {
          if (j + 1 < s.size() && s[j + 1] == close) {  // doubled: one literal character
            a.value.push_back(close);
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        a.value.push_back(s[j++]);
      }
      a.value_end = j;
      while (j < s.size() && s[j] != ';') ++j;
    } else {
      while (j < s.size() && s[j] != ';') ++j;
      std::string_view v = trim(s.substr(a.value_begin, j - a.value_begin));
      a.value = std::string(v);
      a.value_end = a.value_begin + v.size();
    }
    if (!a.key.empty()) out.push_back(std::move(a));
    i = j + 1;
  }
  return out;
}

std::optional<std::string> connection_attribute(std::string_view s, std::string_view key) {
  for (auto& a : parse_connection_string(s))
    if (text::iequals(a.key, key)) return a.value;
  return std::nullopt;
}

std::string mask_connection_string(std::string_view s) {
  std::string out;
  std::size_t at = 0;
  for (auto& a : parse_connection_string(s)) {
    if (!is_password_key(a.key)) continue;
    out.append(s.substr(at, a.value_begin - at));
    out += "***";
    at = a.value_end;
  }
  out.append(s.substr(at));
  return out;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets)
    if (!secret.empty()) text = text::replace_all(text, secret, "***");
  return text;
}

}  // namespace tessela::rs
