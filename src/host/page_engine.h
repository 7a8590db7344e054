// The page engine: an HTTP server (127.0.0.1 by default) that serves pages — C++ handlers
// registered by path, each run on one thread inside its own page request — and the site's
// static files. Sessions ride on a cookie (HttpOnly, SameSite=Lax, random id) and expire
// after an idle time-out. A page that fails gets a 500 page; the failure goes to the event
// log and the server keeps serving. With the access log on, every request (pages and static
// files) is written to the event log as an information entry. A form posted from a page of
// another origin is refused (403).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "host/intrinsics.h"

namespace tessela::host {

struct EngineSettings {
  std::string address = "127.0.0.1";
  int port = 8080;       // 0 picks a free port
  std::string site_dir;  // static files; empty = none
  int session_idle_seconds = 1200;
  // One connection holds one thread while it is kept alive, so this bounds the connections
  // served at once; the others wait for a free thread.
  int threads = 64;
  bool access_log = false;
};

// A page handler writes the page through page.response(); a Failure or any exception thrown
// gives the visitor a 500 page.
using PageHandler = std::function<void(PageRequest& page)>;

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

  // Binds; throws Failure when the address or port cannot be had. Returns the bound port.
  int bind();
  // Serves until stop(); returns at once when stop() came first. Requests in progress are
  // finished before it returns.
  void run();
  // Ends run() (from any thread); safe before, during and after run().
  void stop();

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
