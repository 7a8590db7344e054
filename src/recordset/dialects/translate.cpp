#include "recordset/dialects/translate.h"

#include <string>
#include <unordered_map>

#include "recordset/dialects/binder.h"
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

// A translation serves the catalog generation it was made with (0: no catalog).
struct Translated {
  std::uint64_t generation;
  std::string text;
};

struct Cache {
  std::unordered_map<std::string, Translated, Hash, std::equal_to<>> texts;
  std::size_t bytes = 0;
};

std::string_view engine_name(Target target) {
  return target == Target::kSqlite ? "SQLite" : "PostgreSQL";
}

}  // namespace

std::string translate_uncached(std::string_view sql, Target target, Catalog* catalog) {
  try {
    Script script = parse(sql);
    bind(script, catalog);
    return target == Target::kSqlite ? generate_sqlite(script) : generate_postgresql(script);
  } catch (const Unsupported& u) {
    throw unsupported_failure(u.construct, engine_name(target));
  }
}

std::string translate(std::string_view sql, Target target, Catalog* catalog) {
  thread_local Cache caches[2];
  Cache& cache = caches[static_cast<int>(target)];
  const std::uint64_t generation = catalog ? catalog->generation() : 0;
  if (auto it = cache.texts.find(sql);
      it != cache.texts.end() && it->second.generation == generation)
    return it->second.text;
  // Generated first: a refusal leaves nothing behind.
  std::string out = translate_uncached(sql, target, catalog);
  // One made for another catalog generation gives way to this one.
  if (auto it = cache.texts.find(sql); it != cache.texts.end()) {
    cache.bytes -= it->first.size() + it->second.text.size();
    cache.texts.erase(it);
  }
  const std::size_t size = sql.size() + out.size();
  if (cache.texts.size() >= kCachedTexts || cache.bytes + size > kCachedBytes) {
    cache.texts.clear();
    cache.bytes = 0;
  }
  if (size <= kCachedBytes / 8) {
    cache.texts.emplace(std::string(sql), Translated{generation, out});
    cache.bytes += size;
  }
  return out;
}

}  // namespace tessela::rs::dialect
