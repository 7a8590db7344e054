#include "format/barcode.h"

#include "core/failure.h"
#include "core/text.h"

namespace tessela::format {
namespace {

std::u32string code_points(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(text::next_code_point(s, i));
  return out;
}

int digit(char32_t c) {
  if (c < U'0' || c > U'9') throw Failure::TypeMismatch();
  return static_cast<int>(c - U'0');
}

// Weights 2, 1, 2, 1, ... from the right; a two-digit product counts as its digit sum.
int modulo10(std::u32string_view digits) {
  int sum = 0, weight = 2;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int p = digit(*it) * weight;
    sum += p > 9 ? p - 9 : p;
    weight = 3 - weight;
  }
  int dv = 10 - sum % 10;
  return dv == 10 ? 0 : dv;
}

// Weights 2 to 9 from the right, starting over at 2.
int modulo11(std::u32string_view digits) {
  int sum = 0, weight = 2;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    sum += digit(*it) * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int dv = 11 - sum % 11;
  return dv == 10 || dv == 11 ? 1 : dv;  // 11 - r is never 0; 1 stays 1
}

// Reads the check digit at `pos` (from 0), removes it from the code and the caller's text, and
// compares it with the digit `rule` computes over the 43 left.
bool check_barcode(std::string& code, std::size_t pos, int (*rule)(std::u32string_view)) {
  std::u32string cp = code_points(code);
  if (cp.size() != 44) return false;
  int given = digit(cp[pos]);
  cp.erase(pos, 1);
  code = text::substr(code, 0, pos) + text::substr(code, pos + 1);
  return rule(cp) == given;
}

}  // namespace

bool fCalcularDV10_GeralArrecadacao(std::string& sCodigoBarra) {
  return check_barcode(sCodigoBarra, 3, modulo10);
}

bool fCalcularDV11_Cobranca(std::string& sCodigoBarra) {
  return check_barcode(sCodigoBarra, 4, modulo11);
}

bool fCalcularDV10_Cobranca(const std::string& sCodigoBarra) {
  std::u32string cp = code_points(sCodigoBarra);
  if (cp.size() != 47) return false;
  struct Field { std::size_t from, count; };
  for (Field f : {Field{0, 9}, Field{10, 10}, Field{21, 10}}) {
    std::u32string_view view(cp);
    if (modulo10(view.substr(f.from, f.count)) != digit(cp[f.from + f.count])) return false;
  }
  return true;
}

}  // namespace tessela::format
