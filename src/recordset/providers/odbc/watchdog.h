// Ends a statement that outlives the command time-out. Drivers that ignore
// SQL_ATTR_QUERY_TIMEOUT (the SQLite driver keeps it at 0) get SQLCancel. A server that stops
// answering never sees a cancel, and a driver blocked reading from it never returns: there
// the connection's socket is shut down under the driver, which then fails at once, and the
// connection is lost. One thread per connection, started on first use.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tessela::rs::odbc {

// The socket a driver reaches its server through, found when it connects: the one new
// stream socket connected to the server's port. Known by descriptor and inode, so that a
// descriptor the driver has closed and the process has reused is never touched.
class DriverSocket {
 public:
  // Every connected stream socket of the process whose peer listens on `port` (TCP, or a
  // PostgreSQL Unix socket of that port).
  static std::vector<DriverSocket> to_port(int port);
  // The one socket in `after` that is not in `before`; none when there is not exactly one.
  static DriverSocket created(const std::vector<DriverSocket>& before,
                              const std::vector<DriverSocket>& after);

  bool known() const { return fd_ >= 0; }
  // Shuts the socket down (both ways) while it is still the one found; false otherwise.
  bool shut_down() const;

 private:
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t inode_ = 0;
};

class Watchdog {
 public:
  Watchdog() = default;
  ~Watchdog();  // stops the thread
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From now on, once `after` has passed unless disarm() comes first: `socket` is shut down
  // when it is known, else `statement` (an SQLHSTMT) gets SQLCancel.
  void arm(void* statement, std::chrono::milliseconds after, DriverSocket socket = {});
  // Ends the watch; true when it fired. After it returns nothing is under way or to come.
  bool disarm();

 private:
  void watch();

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  void* statement_ = nullptr;
  DriverSocket socket_;
  std::chrono::steady_clock::time_point deadline_;
  bool fired_ = false;
  bool stop_ = false;
  bool running_ = false;
};

}  // namespace tessela::rs::odbc
