// The statement trace for operators: every statement a provider runs, as one JSON line in a
// trace file (text after translation, elapsed time, rows, outcome and its number, the
// connection), parameter values shown only by type and length. Statements slower than a
// threshold also go to a sink the host gives (its event log). Off unless the host turns it
// on; off, a statement pays one relaxed atomic load.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/variant.h"

namespace tessela::rs::trace {

// Starts writing to `path` (appended, created when missing); an empty path stops the file.
// Throws Failure (dberr::kOther) when the file cannot be opened.
void set_file(const std::string& path);
// Statements that take at least `threshold` are also described to `sink`, one text each
// (called outside any lock of the trace); zero or no sink turns that off.
using SlowSink = std::function<void(const std::string&)>;
void set_slow_threshold(std::chrono::milliseconds threshold, SlowSink sink = {});

namespace detail {
inline std::atomic<bool> g_active{false};
}
// True when a trace file or a slow threshold is set.
inline bool active() {
  return detail::g_active.load(std::memory_order_relaxed);
}

// A new number for a connection to the database, unique in this process.
std::uint64_t next_connection_id();

struct Entry {
  std::uint64_t connection = 0;
  std::string_view text;            // as the database got it, passwords already masked
  std::span<const Variant> params;  // only types and lengths are written
  std::chrono::nanoseconds elapsed{0};
  long rows = 0;            // changed or read; -1 unknown
  std::int32_t number = 0;  // 0 on success, else the failure's number
};

// Writes one entry to the trace file and, when slow, to the event log. Never throws: a trace
// that cannot be written is lost, the statement's outcome stays as it was.
void record(const Entry& e);

}  // namespace tessela::rs::trace
