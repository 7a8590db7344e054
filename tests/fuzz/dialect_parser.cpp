// The dialect parser, the binder and both generators never crash: any text is written for each
// engine, with and without a catalog, refused by name (dberr::kSyntax) or fails a date literal
// as SQL Server does, and well-formed UTF-8 stays well-formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "recordset/dialects/binder.h"
#include "recordset/dialects/translate.h"

using namespace tessela;

namespace {
// Two tables of every column type, so that the binder's typed forms are written too.
class Tables final : public rs::dialect::Catalog {
 public:
  const std::vector<Column>* columns(std::string_view name) override {
    using T = rs::dialect::ValueType;
    static const std::vector<Column> kColumns = {{"a", T::kText},     {"b", T::kInteger},
                                                 {"c", T::kNumber},   {"d", T::kDateTime2},
                                                 {"e", T::kDateTime}, {"f", T::kUnknown}};
    return name == "t" || name == "u" ? &kColumns : nullptr;
  }
  std::uint64_t generation() override { return 1; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Tables tables;
  for (auto target : {rs::dialect::Target::kSqlite, rs::dialect::Target::kPostgresql}) {
    for (rs::dialect::Catalog* catalog : {static_cast<rs::dialect::Catalog*>(nullptr),
                                          static_cast<rs::dialect::Catalog*>(&tables)}) {
      try {
        std::string out = rs::dialect::translate_uncached(input, target, catalog);
        if (text::valid_utf8(input)) FUZZ_CHECK(text::valid_utf8(out));
      } catch (const Failure& f) {
        FUZZ_CHECK(fuzz::dialect_failure(f));
      }
    }
  }
  return 0;
}
