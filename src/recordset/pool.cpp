#include "recordset/pool.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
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

// The thread that closes idle connections on time. Kept apart from the pool so that a child
// of fork(), which has no such thread, can leave its parent's behind untouched.
struct Reaper {
  std::condition_variable cv;
  bool stop = false;
  bool running = false;
  std::thread thread;
};

struct Pool {
  std::mutex mu;
  PoolSettings settings;
  std::list<Idle> idle;  // most recently returned first
  pid_t owner = ::getpid();
  Reaper* reaper = nullptr;

  Pool() {
    // A fork() while another thread holds the lock would leave the child's copy locked.
    ::pthread_atfork([] { the().mu.lock(); }, [] { the().mu.unlock(); }, [] { the().mu.unlock(); });
  }
  ~Pool() {
    Reaper* r = nullptr;
    {
      std::lock_guard lock(mu);
      forget_if_forked();
      std::swap(r, reaper);
      if (r) r->stop = true;
    }
    if (r) {
      r->cv.notify_all();
      r->thread.join();
      delete r;
    }
  }
  static Pool& the() {
    static Pool p;
    return p;
  }

  // Under the lock. A child of fork() shares its parent's sockets: what the parent kept is
  // neither used nor closed here (closing would end the parent's sessions), and the
  // parent's reaper, which does not run here, is left as it was.
  void forget_if_forked() {
    if (owner == ::getpid()) return;
    // Kept, never closed, for as long as the child lives.
    static auto* inherited = new std::vector<std::unique_ptr<ProviderConnection>>;
    for (auto& i : idle) inherited->push_back(std::move(i.connection));
    idle.clear();
    reaper = nullptr;
    owner = ::getpid();
  }

  // Under the lock: moves out what is past its idle time-out, past the size of its string,
  // or past the total.
  void evict(std::vector<std::unique_ptr<ProviderConnection>>& out, Clock::time_point now) {
    std::size_t kept = 0;
    for (auto it = idle.begin(); it != idle.end();) {
      bool expired = !settings.enabled || now - it->since > settings.idle_timeout;
      std::size_t same = 0;
      for (auto j = idle.begin(); j != it; ++j) same += j->key == it->key;
      if (expired || same >= settings.size || kept >= settings.total) {
        out.push_back(std::move(it->connection));
        it = idle.erase(it);
      } else {
        ++kept;
        ++it;
      }
    }
  }

  // Under the lock: wakes the reaper, started on first need. A start returns once the
  // thread runs, so that a fork() right after never copies a thread half started (and
  // whatever it holds while it starts).
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!reaper) {
      Reaper* r = reaper = new Reaper;
      r->thread = std::thread([this, r] { reap(*r); });
      r->cv.wait(lock, [r] { return r->running; });
      return;  // it looks at the pool before it first waits
    }
    reaper->cv.notify_all();
  }

  void reap(Reaper& r) {
    std::unique_lock lock(mu);
    r.running = true;
    r.cv.notify_all();
    while (!r.stop) {
      std::vector<std::unique_ptr<ProviderConnection>> closing;
      evict(closing, Clock::now());
      if (!closing.empty()) {
        lock.unlock();
        closing.clear();  // closed outside the lock: a disconnect may wait on the network
        lock.lock();
        continue;
      }
      if (idle.empty()) {
        r.cv.wait(lock);
      } else {
        // The oldest is the last; a second's slack past its time.
        r.cv.wait_until(lock, idle.back().since + settings.idle_timeout + std::chrono::seconds(1));
      }
    }
  }
};
}  // namespace

void set_pool_settings(const PoolSettings& settings) {
  std::vector<std::unique_ptr<ProviderConnection>> closing;
  Pool& p = Pool::the();
  std::lock_guard lock(p.mu);
  p.forget_if_forked();
  p.settings = settings;
  p.evict(closing, Clock::now());
  if (p.reaper) p.reaper->cv.notify_all();
}

PoolSettings pool_settings() {
  Pool& p = Pool::the();
  std::lock_guard lock(p.mu);
  return p.settings;
}

void clear_pool() {
  std::list<Idle> closing;
  Pool& p = Pool::the();
  std::lock_guard lock(p.mu);
  p.forget_if_forked();
  closing.swap(p.idle);
}

std::size_t pooled_connections() {
  Pool& p = Pool::the();
  std::lock_guard lock(p.mu);
  p.forget_if_forked();
  return p.idle.size();
}

namespace pool {

std::unique_ptr<ProviderConnection> take(const std::string& key) {
  Pool& p = Pool::the();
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
  Pool& p = Pool::the();
  {
    std::lock_guard lock(p.mu);
    p.forget_if_forked();
    if (!p.settings.enabled || p.settings.size == 0 || p.settings.total == 0) return;
  }
  try {
    if (!connection->recycle()) return;
  } catch (...) {
    return;  // closing must not fail
  }
  std::vector<std::unique_ptr<ProviderConnection>> closing;
  std::unique_lock lock(p.mu);
  p.idle.push_front({key, std::move(connection), Clock::now()});
  p.evict(closing, Clock::now());
  p.wake(lock);
}

}  // namespace pool
}  // namespace tessela::rs
