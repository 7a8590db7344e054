/*
 * Keeps one trace state for the process, a file descriptor and a slow threshold with its sink,
 * behind one mutex. The setters change it and refresh the atomic flag that active() reads without
 * the lock. record() copies what it needs under the mutex, builds the JSON line unlocked, then
 * locks again to write it.
 */
#include "recordset/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/date.h"
#include "core/failure.h"

namespace tessela::rs::trace {

namespace {
struct State {
  std::mutex mu;
  int fd = -1;
  std::chrono::milliseconds slow{0};
  SlowSink sink;
};
State& state() {
  static State s;
  return s;
}
std::atomic<std::uint64_t> g_connections{0};

// Called with s.mu held whenever either setting changes: closing the file leaves the flag true
// while a slow threshold remains.
void update_active(State& s) {
  detail::g_active.store(s.fd >= 0 || s.slow.count() > 0);
}

const char* kind(const Variant& v) {
  return v.type() == VarType::Empty ? "Null" : type_name(v.type());
}

std::size_t length(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      return 0;
    case VarType::Integer:
      return 2;
    case VarType::Long:
      return 4;
    case VarType::Boolean:
      return 2;
    case VarType::Double:
    case VarType::Date:
      return 8;
    case VarType::String:
      return v.if_string()->size();
    default:
      return 0;
  }
}
}  // namespace

void set_file(const std::string& path) {
  int fd = -1;
  if (!path.empty()) {
    // Opened before the old file is closed, so a failed open throws with the running trace
    // untouched.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
      throw Failure(dberr::kOther, "Não foi possível abrir o arquivo de rastreamento " + path +
                                       ": " + std::strerror(errno));
    }
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  update_active(s);
}

void set_slow_threshold(std::chrono::milliseconds threshold, SlowSink sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Threshold and sink are kept or dropped together: 500 ms without a sink is stored as 0 ms,
  // which record() takes as off.
  s.sink = sink && threshold.count() > 0 ? std::move(sink) : SlowSink();
  s.slow = s.sink ? threshold : std::chrono::milliseconds(0);
  update_active(s);
}

std::uint64_t next_connection_id() {
  return ++g_connections;
}

void record(const Entry& e) {
  try {
    State& s = state();
    double ms = std::chrono::duration<double, std::milli>(e.elapsed).count();
    int fd;
    std::chrono::milliseconds slow;
    SlowSink sink;
    {
      std::lock_guard lock(s.mu);
      fd = s.fd;
      slow = s.slow;
      // Copied here and called after the lock is released, so a sink may call back into the trace
      // without deadlocking.
      if (slow.count() > 0 && e.elapsed >= slow) sink = s.sink;
    }
    if (fd >= 0) {
      nlohmann::json params = nlohmann::json::array();
      for (const auto& v : e.params) params.push_back({{"type", kind(v)}, {"length", length(v)}});
      nlohmann::json j = {{"time", clock::now().iso()},
                          {"pid", static_cast<long>(::getpid())},
                          {"connection", e.connection},
                          {"text", e.text},
                          {"params", params},
                          {"elapsed_ms", ms},
                          {"rows", e.rows},
                          {"outcome", e.number == 0 ? "ok" : "error"},
                          {"number", e.number}};
      // Invalid UTF-8 is replaced; the strict handler would throw and the line would be lost.
      std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      // One write per line: with O_APPEND, lines of several processes never interleave.
      std::lock_guard lock(s.mu);
      // s.fd is read again because set_file may have closed or swapped the file while the line was
      // built.
      if (s.fd >= 0 && ::write(s.fd, line.data(), line.size()) < 0) {
        // lost: the trace never fails a statement
      }
    }
    if (sink) {
      char elapsed[32];
      std::snprintf(elapsed, sizeof elapsed, "%.0f", ms);
      sink(std::string("Comando lento (") + elapsed + " ms, conexão " +
           std::to_string(e.connection) + "): " + std::string(e.text));
    }
  } catch (...) {
  }
}

}  // namespace tessela::rs::trace
