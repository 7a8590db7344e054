/*
 * Finds the socket a driver opened to its server and ends statements that overrun their time.
 * Listing the process's sockets before and after a connect yields the one new socket, which arm()
 * hands to the watching thread with a statement and a deadline. That thread either shuts the
 * socket down or cancels the statement, then records that it fired for disarm() to report. One
 * mutex guards the state that the caller and the thread share.
 */
#include "recordset/providers/odbc/watchdog.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sql.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tessela::rs::odbc {

std::vector<DriverSocket> DriverSocket::to_port(int port) {
  std::vector<DriverSocket> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  // A PostgreSQL Unix socket carries its port only in its file name: for port 5432 a peer path
  // such as /tmp/.s.PGSQL.5432 matches.
  const std::string unix_suffix = ".s.PGSQL." + std::to_string(port);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    int fd = std::atoi(e->d_name);
    struct stat st {};
    if (fd == ::dirfd(dir) || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    bool match = false;
    if (peer.ss_family == AF_INET) {
      match = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port;
    } else if (peer.ss_family == AF_INET6) {
      match = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port) == port;
    } else if (peer.ss_family == AF_UNIX) {
      std::string_view path(reinterpret_cast<const sockaddr_un&>(peer).sun_path);
      match = path.ends_with(unix_suffix);
    }
    if (!match) continue;
    DriverSocket s;
    s.fd_ = fd;
    s.dev_ = st.st_dev;
    s.inode_ = st.st_ino;
    out.push_back(s);
  }
  ::closedir(dir);
  return out;
}

DriverSocket DriverSocket::created(const std::vector<DriverSocket>& before,
                                   const std::vector<DriverSocket>& after) {
  DriverSocket found;
  int count = 0;
  for (const auto& a : after) {
    bool old = false;
    for (const auto& b : before)
      old = old || (a.fd_ == b.fd_ && a.inode_ == b.inode_ && a.dev_ == b.dev_);
    if (!old) {
      found = a;
      ++count;
    }
  }
  // With two new sockets, say when another thread connected at the same moment, nothing tells
  // which is the driver's. An unknown socket makes the watchdog use SQLCancel instead.
  return count == 1 ? found : DriverSocket{};
}

bool DriverSocket::shut_down() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_dev != dev_ || st.st_ino != inode_) return false;
  return ::shutdown(fd_, SHUT_RDWR) == 0;
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::arm(void* statement, std::chrono::milliseconds after, DriverSocket socket) {
  {
    std::unique_lock lock(mu_);
    statement_ = statement;
    socket_ = socket;
    deadline_ = std::chrono::steady_clock::now() + after;
    fired_ = false;
    if (!thread_.joinable()) {
      // Once the thread runs: a fork() right after never copies a thread half started.
      thread_ = std::thread([this] { watch(); });
      // The wait gives up mu_, which watch() needs before it can set running_.
      cv_.wait(lock, [this] { return running_; });
    }
  }
  cv_.notify_all();
}

bool Watchdog::disarm() {
  std::lock_guard lock(mu_);
  // The thread is not woken here: at the old deadline it finds no statement and sleeps until the
  // next arm().
  statement_ = nullptr;
  return fired_;
}

void Watchdog::watch() {
  std::unique_lock lock(mu_);
  running_ = true;
  cv_.notify_all();
  while (!stop_) {
    if (!statement_) {
      cv_.wait(lock);
    } else if (std::chrono::steady_clock::now() < deadline_) {
      cv_.wait_until(lock, deadline_);
    } else {
      // Under the lock, so that disarm() waits for a cancel in flight.
      if (!socket_.known() || !socket_.shut_down()) SQLCancel(statement_);
      fired_ = true;
      // Cleared so that one arm() fires at most once.
      statement_ = nullptr;
    }
  }
}

}  // namespace tessela::rs::odbc
