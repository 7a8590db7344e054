// Cancels a statement that outlives the command time-out, for drivers that ignore
// SQL_ATTR_QUERY_TIMEOUT (the SQLite driver keeps it at 0). One thread per connection,
// started on first use.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessela::rs::odbc {

class Watchdog {
 public:
  Watchdog() = default;
  ~Watchdog();  // stops the thread
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From now on, `statement` (an SQLHSTMT) gets SQLCancel once `seconds` have passed, unless
  // disarm() comes first.
  void arm(void* statement, int seconds);
  // Ends the watch; true when the statement was cancelled. After it returns no cancel is
  // under way or still to come.
  bool disarm();

 private:
  void watch();

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  void* statement_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool fired_ = false;
  bool stop_ = false;
};

}  // namespace tessela::rs::odbc
