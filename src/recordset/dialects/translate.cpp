#include "recordset/dialects/translate.h"

#include <string>
#include <unordered_map>

#include "recordset/dialect_tokens.h"
#include "recordset/dialects/binder.h"
#include "recordset/dialects/generate.h"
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
// Engine texts kept for one shape: one per set of the numbers that stay in the text (a TOP, a
// CONVERT style), the oldest dropped past this.
constexpr std::size_t kTextsPerShape = 16;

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

// The engine text of a shape, for the numbers it keeps.
struct Shaped {
  std::uint64_t generation;
  std::string sql;
  std::vector<Lift> lifts;
  std::vector<std::string> kept;  // per number of the text: as written, or empty when lifted
};

// By shape, and by the text as written (a text seen before costs one hash lookup, no lexing).
struct ShapeCache {
  std::unordered_map<std::string, std::vector<Shaped>, Hash, std::equal_to<>> shapes;
  struct Seen {
    std::uint64_t generation;
    std::string sql;
    std::vector<Lifted> lifted;
  };
  std::unordered_map<std::string, Seen, Hash, std::equal_to<>> seen;
  std::size_t texts = 0, bytes = 0;
};

std::string_view engine_name(Target target) {
  return target == Target::kSqlite ? "SQLite" : "PostgreSQL";
}

Script parsed(std::string_view sql, Target target, Catalog* catalog) {
  try {
    Script script = parse(sql);
    bind(script, catalog);
    return script;
  } catch (const Unsupported& u) {
    throw unsupported_failure(u.construct, engine_name(target));
  }
}

std::string generated(const Script& script, Target target, std::vector<Lift>* lifts) {
  try {
    return target == Target::kSqlite ? generate_sqlite(script, lifts)
                                     : generate_postgresql(script, lifts);
  } catch (const Unsupported& u) {
    throw unsupported_failure(u.construct, engine_name(target));
  }
}

bool matches(const Shaped& s, const std::vector<std::string_view>& numbers,
             std::uint64_t generation) {
  if (s.generation != generation || s.kept.size() != numbers.size()) return false;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (!s.kept[i].empty() && s.kept[i] != numbers[i]) return false;
  // With its sign: a lifted -N does not take -0.
  for (const Lift& l : s.lifts)
    if (!liftable_number(numbers[static_cast<std::size_t>(l.number)], l.negated)) return false;
  return true;
}

void values_of(const Shaped& s, const std::vector<std::string_view>& numbers,
               std::vector<Lifted>& lifted) {
  lifted.clear();
  for (const Lift& l : s.lifts)
    lifted.push_back(
        {l.marker, *liftable_number(numbers[static_cast<std::size_t>(l.number)], l.negated)});
}

}  // namespace

std::string translate_uncached(std::string_view sql, Target target, Catalog* catalog) {
  return generated(parsed(sql, target, catalog), target, nullptr);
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

std::string translate(std::string_view sql, Target target, std::vector<Lifted>& lifted,
                      Catalog* catalog) {
  thread_local ShapeCache caches[2];
  thread_local std::string shape;
  thread_local std::vector<std::string_view> numbers;
  ShapeCache& cache = caches[static_cast<int>(target)];
  const std::uint64_t generation = catalog ? catalog->generation() : 0;
  auto seen = cache.seen.find(sql);
  if (seen != cache.seen.end() && seen->second.generation == generation) {
    lifted = seen->second.lifted;
    return seen->second.sql;
  }
  // The shape: the text with each number token as one \x01, a byte that no statement holds
  // outside a literal or a comment (where no number token is).
  shape.clear();
  numbers.clear();
  Lexer lexer(sql);
  Token t;
  std::size_t from = 0;
  while (lexer.next(t)) {
    if (t.kind != TokenKind::Number) continue;
    const std::size_t at = static_cast<std::size_t>(t.text.data() - sql.data());
    shape.append(sql.substr(from, at - from));
    shape += '\x01';
    numbers.push_back(t.text);
    from = at + t.text.size();
  }
  shape.append(sql.substr(from));

  auto remember = [&](const std::string& out) {
    const std::size_t size = sql.size() + out.size();
    // One made for another catalog generation gives way to this one.
    if (auto old = cache.seen.find(sql); old != cache.seen.end()) {
      old->second = ShapeCache::Seen{generation, out, lifted};
      return;
    }
    if (cache.texts >= kCachedTexts || cache.bytes + size > kCachedBytes) return;
    cache.seen.emplace(std::string(sql), ShapeCache::Seen{generation, out, lifted});
    ++cache.texts;
    cache.bytes += size;
  };
  auto found = cache.shapes.find(shape);
  if (found != cache.shapes.end()) {
    for (const Shaped& s : found->second) {
      if (!matches(s, numbers, generation)) continue;
      values_of(s, numbers, lifted);
      remember(s.sql);
      return s.sql;
    }
  }
  // Generated first: a refusal leaves nothing behind.
  Shaped made;
  made.generation = generation;
  made.sql = generated(parsed(sql, target, catalog), target, &made.lifts);
  made.kept.assign(numbers.begin(), numbers.end());
  for (const Lift& l : made.lifts) made.kept[static_cast<std::size_t>(l.number)].clear();
  values_of(made, numbers, lifted);

  const std::size_t size = shape.size() + made.sql.size();
  if (cache.texts >= kCachedTexts || cache.bytes + size > kCachedBytes) {
    cache.shapes.clear();
    cache.seen.clear();
    cache.texts = cache.bytes = 0;
    found = cache.shapes.end();
  }
  if (size > kCachedBytes / 8) return made.sql;
  if (found == cache.shapes.end()) found = cache.shapes.emplace(shape, std::vector<Shaped>{}).first;
  std::vector<Shaped>& texts = found->second;
  if (texts.size() >= kTextsPerShape) texts.erase(texts.begin());
  texts.push_back(made);
  ++cache.texts;
  cache.bytes += size;
  remember(made.sql);
  return made.sql;
}

}  // namespace tessela::rs::dialect
