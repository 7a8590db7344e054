// The query-string and form decoder never fails; any text encoded by url_encode decodes back
// to itself; html_escape leaves no character that could open a tag or end an attribute.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "host/intrinsics.h"

using namespace tessela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  host::ValueList pairs = host::decode_form(input);
  for (const auto& [name, value] : pairs) FUZZ_CHECK(name.size() + value.size() <= input.size());

  host::ValueList back = host::decode_form("campo=" + host::url_encode(input));
  FUZZ_CHECK(back.size() == 1 && back[0].first == "campo" && back[0].second == input);

  const std::string escaped = host::html_escape(input);
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);
  return 0;
}
