// What the fuzz targets share: checks that stop the run (libFuzzer keeps the input that made
// them fail), and the one rule for failures: only the numbers a function's header gives.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "core/failure.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace tessela::fuzz {

// Runs fn. True when it returned; false when it threw a Failure whose number is one of
// `allowed`. Any other Failure stops the run; any other exception escapes (a crash).
template <class F>
bool returns_or_fails_with(std::initializer_list<int> allowed, F&& fn) {
  try {
    fn();
    return true;
  } catch (const Failure& f) {
    for (int n : allowed)
      if (f.number() == n) return false;
    std::fprintf(stderr, "unexpected failure %d - %s\n", f.number(), f.description().c_str());
    std::abort();
  }
}

// The dialect's two failures: a refusal by name, or a date-time literal that holds no date.
inline bool dialect_failure(const Failure& f) {
  return f.number() == dberr::kSyntax ||
         (f.number() == dberr::kOther &&
          f.description() ==
              "Conversion failed when converting date and/or time from character string.");
}

// The input's text up to the first line end, and the rest after it (lines of the seeds).
inline std::string take_line(std::string& rest) {
  auto nl = rest.find('\n');
  std::string line = rest.substr(0, nl);
  rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
  return line;
}

}  // namespace tessela::fuzz
