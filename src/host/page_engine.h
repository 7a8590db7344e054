// The page engine: an HTTP server (127.0.0.1 by default) that serves pages — C++ handlers
// registered by path, each run on one thread inside its own page request — and the site's
// static files. Sessions ride on a cookie (HttpOnly, SameSite=Lax, random id); one is kept
// only once a page stores a value in it, and it expires after an idle time-out. A page that
// fails gets a 500 page; the failure goes to the event log and the server keeps serving.
// With the access log on, every request (pages and static files) is written to the event
// log as an information entry, by a thread of the engine in batches; all are written when
// run() returns.
//
// Against hostile clients: connections are read without holding a thread, a request must
// arrive within a deadline and without long silences, one client address holds a bounded
// number of connections, heads and bodies are bounded, only the site's own Host names are
// served, a form must come from a page of the site (Origin, else Referer; 403 without
// either), and static files are regular files inside the site folder.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/intrinsics.h"

namespace tessela::host {

// A request head of more header lines, or more bytes of them, gets 431.
constexpr int kMaxHeaders = 100;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// A request body (a posted form) of more bytes gets 413.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

struct EngineSettings {
  std::string address = "127.0.0.1";
  int port = 8080;       // 0 picks a free port
  std::string site_dir;  // static files; empty = none
  int session_idle_seconds = 1200;
  // The threads that read the connections and run the pages: this bounds the pages run at
  // once. A connection waiting for its client holds no thread.
  int threads = 64;
  bool access_log = false;
  // Host names served besides the bound address and localhost ("name" means name:port;
  // "name:port" as given). A request for any other name gets 421.
  std::vector<std::string> host_names;
  // A connection silent for this long is closed (between requests too).
  int read_timeout_seconds = 10;
  // A request (its head and body) must arrive within this, however steadily it trickles in.
  int request_deadline_seconds = 30;
  // Connections at once from one client address; more are closed as they come.
  int connections_per_address = 64;
  int max_connections = 1000;
  // Live sessions at most; a new one beyond drops the one idle the longest.
  std::size_t max_sessions = 100000;
};

// A page handler writes the page through page.response(); a Failure or any exception thrown
// gives the visitor a 500 page.
using PageHandler = std::function<void(PageRequest& page)>;
// Writes the site's own page for an answer of `status`: 404 (`detail` is the path asked
// for) or 500 (`detail` is the reference written with the failure into the event log).
// The page runs in the visitor's session; should it fail too, the engine's plain page goes
// out instead.
using ErrorPageHandler =
    std::function<void(PageRequest& page, int status, const std::string& detail)>;

class PageEngine {
 public:
  // Throws Failure when site_dir is given but is no folder.
  explicit PageEngine(EngineSettings settings);
  ~PageEngine();
  PageEngine(const PageEngine&) = delete;
  PageEngine& operator=(const PageEngine&) = delete;

  // The web application's shared values (the host fills them from its settings).
  const Ref<Application>& application() const { return app_; }
  // Reads name=value lines (blank lines and lines starting with # skipped) into the
  // Application values; a value that reads as a whole number is stored as a number.
  // Throws Failure when the file cannot be read.
  void load_settings(const std::string& path);
  // Environment variables whose names start with prefix become Application values.
  void load_environment(const std::string& prefix = "dataconn_");

  // Serves the page at exactly `path` (no pattern), for GET, HEAD and POST. A static file
  // of the same path wins. Register pages before run().
  void add_page(const std::string& path, PageHandler handler);
  // The site's 404 and 500 pages (the engine's plain ones until set). Set it before run().
  void set_error_page(ErrorPageHandler handler);

  // Binds, exclusively; throws Failure when the address or port cannot be had (a port in use
  // says so). Returns the bound port.
  int bind();
  // Serves until stop(); returns at once when stop() came first. Requests in progress are
  // finished before it returns.
  void run();
  // Ends run() (from any thread); safe before, during and after run().
  void stop();

  // The sessions kept now (expired ones may be counted until they are next looked at).
  std::size_t live_sessions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  EngineSettings settings_;
  Ref<Application> app_;
};

// Stops every bound engine; meant for the thread that waits for SIGINT/SIGTERM (not for a
// signal handler: it takes a lock).
void stop_all_engines();

}  // namespace tessela::host
