// What the dialect targets check of the numbers lifted into markers: the engine text and values
// are the same on a second call (the cache of shapes), and with each value written back into
// its marker the engine text is the one written with the literals; a text is refused with its
// numbers lifted exactly when it is refused without.
#pragma once
#include <string>
#include <vector>

#include "core/failure.h"
#include "fuzz_check.h"
#include "recordset/dialect_tokens.h"
#include "recordset/dialects/translate.h"

namespace tessela::fuzz {

// `literal`: the engine text without lifting, or null when it was refused.
inline void check_lifted(const std::string& input, rs::dialect::Target target,
                         const std::string* literal) {
  using namespace rs::dialect;
  std::vector<Lifted> lifted, again;
  std::string out;
  try {
    out = translate(input, target, lifted);
  } catch (const Failure& f) {
    FUZZ_CHECK(!literal && dialect_failure(f));
    return;
  }
  FUZZ_CHECK(literal);
  FUZZ_CHECK(translate(input, target, again) == out);
  FUZZ_CHECK(again.size() == lifted.size());
  for (std::size_t i = 0; i < lifted.size(); ++i)
    FUZZ_CHECK(again[i].marker == lifted[i].marker && again[i].value == lifted[i].value);
  std::string back;
  std::size_t marker = 0, next = 0, from = 0;
  Lexer lexer(out);
  Token t;
  while (lexer.next(t)) {
    if (!t.is('?')) continue;
    if (next < lifted.size() && lifted[next].marker == marker) {
      const std::size_t at = static_cast<std::size_t>(t.text.data() - out.data());
      back.append(out, from, at - from);
      back += std::to_string(lifted[next++].value);
      from = at + 1;
    }
    ++marker;
  }
  back.append(out, from);
  FUZZ_CHECK(next == lifted.size());
  FUZZ_CHECK(back == *literal);
}

}  // namespace tessela::fuzz
