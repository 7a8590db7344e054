#include "recordset/connection_string.h"

#include <algorithm>
#include <utility>

#include "core/text.h"

namespace tessela::rs {

namespace {
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Every form in which a connection string carries a password: an attribute of the string
// itself, libpq's keyword (inside psqlODBC's pqopt={...}, in a libpq string, or in a URI's
// query), and the password of a libpq URI's user. Names are matched with case ignored.
enum class Form { kAttribute, kKeyword, kUri };
struct PasswordForm {
  Form form;
  std::string_view name;
};
constexpr PasswordForm kPasswordForms[] = {
    {Form::kAttribute, "PWD"},     {Form::kAttribute, "Password"}, {Form::kKeyword, "password"},
    {Form::kUri, "postgresql://"}, {Form::kUri, "postgres://"},
};

using Range = std::pair<std::size_t, std::size_t>;

// libpq's `password = value`: the value plain up to a blank (or what ends the text holding
// it), or single-quoted with backslash escapes.
void keyword_values(std::string_view s, std::string_view name, std::vector<Range>& out) {
  for (std::size_t i = text::ifind(s, name); i != std::string_view::npos;
       i = text::ifind(s, name, i + 1)) {
    if (i > 0 && std::string_view(" \t\r\n{;?&").find(s[i - 1]) == std::string_view::npos) continue;
    std::size_t j = i + name.size();
    while (j < s.size() && blank(s[j])) ++j;
    if (j >= s.size() || s[j] != '=') continue;
    ++j;
    while (j < s.size() && blank(s[j])) ++j;
    std::size_t begin = j;
    if (j < s.size() && s[j] == '\'') {
      for (++j; j < s.size() && s[j] != '\''; ++j)
        if (s[j] == '\\') ++j;
      j = std::min(j + 1, s.size());
    } else {
      while (j < s.size() && !blank(s[j]) &&
             std::string_view(";}&").find(s[j]) == std::string_view::npos)
        ++j;
    }
    out.emplace_back(begin, j);
  }
}

// scheme://user:password@host...: what follows the user's ':' up to the '@'.
void uri_passwords(std::string_view s, std::string_view scheme, std::vector<Range>& out) {
  for (std::size_t i = text::ifind(s, scheme); i != std::string_view::npos;
       i = text::ifind(s, scheme, i + 1)) {
    std::size_t begin = i + scheme.size();
    std::size_t end = s.find_first_of("/?#;} \t\r\n", begin);
    std::string_view authority =
        s.substr(begin, end == std::string_view::npos ? s.size() - begin : end - begin);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    std::size_t colon = authority.substr(0, at).find(':');
    if (colon != std::string_view::npos) out.emplace_back(begin + colon + 1, begin + at);
  }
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
  std::vector<Range> hidden;
  for (const auto& f : kPasswordForms) {
    switch (f.form) {
      case Form::kAttribute:
        for (const auto& a : parse_connection_string(s))
          if (text::iequals(a.key, f.name)) hidden.emplace_back(a.value_begin, a.value_end);
        break;
      case Form::kKeyword:
        keyword_values(s, f.name, hidden);
        break;
      case Form::kUri:
        uri_passwords(s, f.name, hidden);
        break;
    }
  }
  std::sort(hidden.begin(), hidden.end());
  std::string out;
  std::size_t at = 0;
  for (auto [begin, end] : hidden) {
    if (begin < at) {  // inside one masked already
      at = std::max(at, end);
      continue;
    }
    out.append(s.substr(at, begin - at));
    out += "***";
    at = end;
  }
  if (at < s.size()) out.append(s.substr(at));
  return out;
}

}  // namespace tessela::rs
