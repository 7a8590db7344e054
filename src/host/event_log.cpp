#include "host/event_log.h"

#include <syslog.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/date.h"
#include "core/failure.h"

namespace tessela::host {

const char* event_type_name(EventType t) {
  return t == EventType::Error ? "error" : "information";
}

SyslogSink::SyslogSink() {
  openlog("Tessela", LOG_PID, LOG_USER);
}

void SyslogSink::write(const Event& e) {
  syslog(e.type == EventType::Error ? LOG_ERR : LOG_INFO, "%s", e.text.c_str());
}

void EventSink::write_all(const std::vector<Event>& events) {
  for (const Event& e : events) write(e);
}

namespace {
// One line as the JSON library writes the object {"time", "type", "text"}: its keys in order,
// invalid UTF-8 replaced. Only the text needs the library; `time` is shared by a batch.
void append_json_line(std::string& out, const Event& e, const std::string& time) {
  out += "{\"text\":";
  out += nlohmann::json(e.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += ",\"time\":\"";
  out += time;
  out += "\",\"type\":\"";
  out += event_type_name(e.type);
  out += "\"}\n";
}
}  // namespace

JsonFileSink::JsonFileSink(std::string path) : path_(std::move(path)) {}

void JsonFileSink::write(const Event& e) {
  std::string line;
  append_json_line(line, e, clock::now().iso());
  append(line);
}

void JsonFileSink::write_all(const std::vector<Event>& events) {
  if (events.empty()) return;
  const std::string time = clock::now().iso();
  std::string lines;
  for (const Event& e : events) append_json_line(lines, e, time);
  append(lines);
}

void JsonFileSink::append(const std::string& lines) {
  std::lock_guard lock(mu_);
  // Kept open between writes (a busy server's access log writes all the time); a failed
  // write is retried on a freshly opened file once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!out_.is_open() || !out_) {
      out_.close();
      out_.clear();
      out_.open(path_, std::ios::app);
    }
    out_ << lines;
    out_.flush();
    if (out_) return;
  }
  throw Failure(dberr::kOther, "O registro de eventos recusou a entrada: " + path_);
}

void MemorySink::write(const Event& e) {
  std::lock_guard lock(mu_);
  entries_.push_back(e);
}

std::vector<Event> MemorySink::take() {
  std::lock_guard lock(mu_);
  return std::exchange(entries_, {});
}

std::vector<Event> MemorySink::entries() {
  std::lock_guard lock(mu_);
  return entries_;
}

namespace {
std::mutex g_mu;
std::shared_ptr<EventSink>& sink_slot() {
  static std::shared_ptr<EventSink> s;
  return s;
}
}  // namespace

void set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(g_mu);
  sink_slot() = std::move(sink);
}

std::shared_ptr<EventSink> event_sink() {
  std::lock_guard lock(g_mu);
  auto& s = sink_slot();
  if (!s) s = std::make_shared<SyslogSink>();
  return s;
}

namespace {
thread_local EventCapture* t_capture = nullptr;
}  // namespace

EventCapture::EventCapture(std::vector<Event>& into) : into_(into), outer_(t_capture) {
  t_capture = this;
}

EventCapture::~EventCapture() {
  t_capture = outer_;
}

void log_event(EventType type, std::string_view text) {
  if (t_capture) {
    t_capture->into_.push_back({type, std::string(text)});
    return;
  }
  event_sink()->write({type, std::string(text)});
}

}  // namespace tessela::host
