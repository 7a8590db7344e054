// The connection pool of the record-set layer: closing a Connection hands its provider
// connection back, kept per full connection string; the next Open with the same string takes
// it after a cheap liveness check, as a new connection would be. Only connections their
// provider can make as new again take part (ProviderConnection::recycle). A thread of the
// pool closes idle connections when their time is up, whether or not the pool is used.
// Thread-safe; a process started by fork() never uses nor closes what its parent kept.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tessela::rs {

class ProviderConnection;

struct PoolSettings {
  bool enabled = true;
  std::size_t size = 8;                   // idle connections kept per connection string
  std::chrono::seconds idle_timeout{60};  // an idle connection older than this is closed
  std::size_t total = 32;                 // idle connections kept in all, the oldest closed first
};

// The host's settings; turning the pool off, or a smaller size, closes what no longer fits.
void set_pool_settings(const PoolSettings& settings);
PoolSettings pool_settings();
// Closes every idle connection.
void clear_pool();
// Idle connections kept now.
std::size_t pooled_connections();

namespace pool {
// An idle connection opened with `key`, checked alive; null when there is none.
std::unique_ptr<ProviderConnection> take(const std::string& key);
// Keeps a connection a caller has closed, or closes it when the pool is off, full, or the
// connection cannot be made clean.
void give(const std::string& key, std::unique_ptr<ProviderConnection> connection);
}  // namespace pool

}  // namespace tessela::rs
