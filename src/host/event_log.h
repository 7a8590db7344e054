// The host's application event log: error and information entries. The host picks the
// sink: syslog (ident "Tessela") by default, a JSON-lines file, or memory.
#pragma once
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessela::host {

enum class EventType { Error, Information };
const char* event_type_name(EventType t);  // "error" / "information"

struct Event {
  EventType type;
  std::string text;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Writes one entry; throws Failure when the log refuses it.
  virtual void write(const Event& e) = 0;
  // Writes entries in their order (one flush where the sink has one); throws as write().
  virtual void write_all(const std::vector<Event>& events);
};

class SyslogSink : public EventSink {
 public:
  SyslogSink();
  void write(const Event& e) override;
};

// Appends {"time":...,"type":...,"text":...} lines to a file (created when missing).
class JsonFileSink : public EventSink {
 public:
  explicit JsonFileSink(std::string path);
  void write(const Event& e) override;
  void write_all(const std::vector<Event>& events) override;

 private:
  void append(const std::string& lines);

  std::string path_;
  std::mutex mu_;
  std::ofstream out_;
};

// Keeps entries in memory (tests, the script protocol).
class MemorySink : public EventSink {
 public:
  void write(const Event& e) override;
  std::vector<Event> take();     // the entries so far, emptying the sink
  std::vector<Event> entries();  // a copy, leaving them

 private:
  std::mutex mu_;
  std::vector<Event> entries_;
};

// The sink in use (syslog until set); thread-safe.
void set_event_sink(std::shared_ptr<EventSink> sink);
std::shared_ptr<EventSink> event_sink();

// Writes one entry to the current sink, or to this thread's capture while one is active;
// throws Failure when the sink refuses it.
void log_event(EventType type, std::string_view text);

// While it lives, the entries logged on the thread that made it go into `into` instead of
// the sink: a caller that serves one client on its thread (a script session) gets that
// client's entries only, whatever other threads log meanwhile. Captures nest; the innermost
// one receives.
class EventCapture {
 public:
  explicit EventCapture(std::vector<Event>& into);
  ~EventCapture();
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

 private:
  friend void log_event(EventType type, std::string_view text);
  std::vector<Event>& into_;
  EventCapture* outer_;
};

}  // namespace tessela::host
