#include "recordset/dialects/translate.h"

#include <string>
#include <unordered_map>

#include "recordset/dialects/parser.h"
#include "recordset/dialects/postgresql.h"
#include "recordset/dialects/sqlite.h"
#include "recordset/failures.h"

namespace tessela::rs::dialect {

namespace {

// Per thread, so that no lock is taken; emptied when it grows past its bounds. The bytes bound
// the memory; the count is large enough for the texts of a menu of thousands of options.
constexpr std::size_t kCachedTexts = 8192;
constexpr std::size_t kCachedBytes = 4 << 20;

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Cache {
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts;
  std::size_t bytes = 0;
};

std::string_view engine_name(Target target) {
  return target == Target::kSqlite ? "SQLite" : "PostgreSQL";
}

}  // namespace

std::string translate_uncached(std::string_view sql, Target target) {
  try {
    Script script = parse(sql);
    return target == Target::kSqlite ? generate_sqlite(script) : generate_postgresql(script);
  } catch (const Unsupported& u) {
    throw unsupported_failure(u.construct, engine_name(target));
  }
}

std::string translate(std::string_view sql, Target target) {
  thread_local Cache caches[2];
  Cache& cache = caches[static_cast<int>(target)];
  if (auto it = cache.texts.find(sql); it != cache.texts.end()) return it->second;
  // Generated first: a refusal leaves nothing behind.
  std::string out = translate_uncached(sql, target);
  const std::size_t size = sql.size() + out.size();
  if (cache.texts.size() >= kCachedTexts || cache.bytes + size > kCachedBytes) {
    cache.texts.clear();
    cache.bytes = 0;
  }
  if (size <= kCachedBytes / 8) {
    cache.texts.emplace(std::string(sql), out);
    cache.bytes += size;
  }
  return out;
}

}  // namespace tessela::rs::dialect
