/*
 * Maps class names to factories in one process-wide, mutex-guarded list and creates objects from
 * it by name, ignoring letter case.
 */
#include "component/registry.h"

#include <mutex>
#include <utility>

#include "core/failure.h"
#include "core/text.h"

namespace tessela {
namespace {
struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, Factory>> classes;
};
// Built on the first call, so registrars that run during static initialization find it ready
// whatever the file order.
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

void register_class(std::string name, Factory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (auto& [n, f] : r.classes) {
    // A name already present keeps its first spelling and takes the new factory.
    if (text::iequals(n, name)) { f = std::move(factory); return; }
  }
  r.classes.emplace_back(std::move(name), std::move(factory));
}

Ref<Object> CreateObject(std::string_view name) {
  Factory f;
  {
    // The factory is copied out and called after the lock ends, so it may itself use the registry
    // without deadlock.
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& [n, fac] : r.classes)
      if (text::iequals(n, name)) { f = fac; break; }
  }
  if (!f) throw Failure(429, "Classe não registrada: " + std::string(name));
  return f();
}

std::vector<std::string> registered_classes() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> out;
  for (auto& c : r.classes) out.push_back(c.first);
  return out;
}

}  // namespace tessela
