#include "recordset/pool.h"

#include <unistd.h>

#include <list>
#include <mutex>
#include <vector>

#include "recordset/providers/provider.h"

namespace tessela::rs {

namespace {
using Clock = std::chrono::steady_clock;

struct Idle {
  std::string key;
  std::unique_ptr<ProviderConnection> connection;
  Clock::time_point since;
};

struct Pool {
  std::mutex mu;
  PoolSettings settings;
  std::list<Idle> idle;  // most recently returned first
  pid_t owner = ::getpid();

  // Under the lock. A child of fork() shares its parent's sockets: what the parent kept is
  // neither used nor closed here (closing would end the parent's sessions).
  void forget_if_forked() {
    if (owner == ::getpid()) return;
    for (auto& i : idle) static_cast<void>(i.connection.release());
    idle.clear();
    owner = ::getpid();
  }

  // Under the lock: moves out what is past its idle time-out or past the size.
  void evict(std::vector<std::unique_ptr<ProviderConnection>>& out, Clock::time_point now) {
    for (auto it = idle.begin(); it != idle.end();) {
      bool expired = !settings.enabled || now - it->since > settings.idle_timeout;
      std::size_t same = 0;
      for (auto j = idle.begin(); j != it; ++j) same += j->key == it->key;
      if (expired || same >= settings.size) {
        out.push_back(std::move(it->connection));
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Pool& the_pool() {
  static Pool p;
  return p;
}
}  // namespace

void set_pool_settings(const PoolSettings& settings) {
  std::vector<std::unique_ptr<ProviderConnection>> closing;
  Pool& p = the_pool();
  std::lock_guard lock(p.mu);
  p.forget_if_forked();
  p.settings = settings;
  p.evict(closing, Clock::now());
}

PoolSettings pool_settings() {
  Pool& p = the_pool();
  std::lock_guard lock(p.mu);
  return p.settings;
}

void clear_pool() {
  std::list<Idle> closing;
  Pool& p = the_pool();
  std::lock_guard lock(p.mu);
  p.forget_if_forked();
  closing.swap(p.idle);
}

std::size_t pooled_connections() {
  Pool& p = the_pool();
  std::lock_guard lock(p.mu);
  p.forget_if_forked();
  return p.idle.size();
}

namespace pool {

std::unique_ptr<ProviderConnection> take(const std::string& key) {
  Pool& p = the_pool();
  for (;;) {
    std::unique_ptr<ProviderConnection> found;
    std::vector<std::unique_ptr<ProviderConnection>> closing;
    {
      std::lock_guard lock(p.mu);
      p.forget_if_forked();
      p.evict(closing, Clock::now());
      for (auto it = p.idle.begin(); it != p.idle.end(); ++it) {
        if (it->key != key) continue;
        found = std::move(it->connection);
        p.idle.erase(it);
        break;
      }
    }
    closing.clear();  // closed outside the lock: a disconnect may wait on the network
    if (!found) return nullptr;
    if (found->alive()) return found;
  }
}

void give(const std::string& key, std::unique_ptr<ProviderConnection> connection) {
  if (!connection) return;
  Pool& p = the_pool();
  {
    std::lock_guard lock(p.mu);
    p.forget_if_forked();
    if (!p.settings.enabled || p.settings.size == 0) return;  // closed on the way out
  }
  try {
    if (!connection->recycle()) return;
  } catch (...) {
    return;  // closing must not fail
  }
  std::vector<std::unique_ptr<ProviderConnection>> closing;
  std::lock_guard lock(p.mu);
  p.idle.push_front({key, std::move(connection), Clock::now()});
  p.evict(closing, Clock::now());
}

}  // namespace pool
}  // namespace tessela::rs
