#include "recordset/providers/odbc/watchdog.h"

#include <sql.h>

namespace tessela::rs::odbc {

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::arm(void* statement, int seconds) {
  {
    std::lock_guard lock(mu_);
    statement_ = statement;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    fired_ = false;
    if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
  }
  cv_.notify_all();
}

bool Watchdog::disarm() {
  std::lock_guard lock(mu_);
  statement_ = nullptr;
  return fired_;
}

void Watchdog::watch() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (!statement_) {
      cv_.wait(lock);
    } else if (std::chrono::steady_clock::now() < deadline_) {
      cv_.wait_until(lock, deadline_);
    } else {
      // Under the lock, so that disarm() waits for a cancel in flight.
      SQLCancel(statement_);
      fired_ = true;
      statement_ = nullptr;
    }
  }
}

}  // namespace tessela::rs::odbc
