// The page engine: an HTTP server (127.0.0.1 by default) that serves pages — C++ handlers
// registered by path, each run on one thread inside its own page request — and the site's
// static files. Sessions ride on a cookie (HttpOnly, SameSite=Lax, random id) and expire
// after an idle time-out. A page that fails gets a 500 page; the failure goes to the event
// log and the server keeps serving. Every request is written to the event log as an
// information entry when the access log is on.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/intrinsics.h"

namespace tessela::host {

struct EngineSettings {
  std::string address = "127.0.0.1";
  int port = 8080;              // 0 picks a free port
  std::string site_dir;         // static files; empty = none
  int session_idle_seconds = 1200;
  int threads = 8;
  bool access_log = false;
};

// A page handler writes the page through page.response(); a Failure or any exception thrown
// gives the visitor a 500 page.
using PageHandler = std::function<void(PageRequest& page)>;

class PageEngine {
 public:
  explicit PageEngine(EngineSettings settings);
  ~PageEngine();

  // The web application's shared values (the host fills them from its settings).
  const Ref<Application>& application() const { return app_; }
  // Reads name=value lines (blank lines and lines starting with # skipped) into the
  // Application values; a value that reads as a whole number is stored as a number.
  // Throws Failure when the file cannot be read.
  void load_settings(const std::string& path);
  // Environment variables named like dataconn_* (or given names) become Application values.
  void load_environment(const std::string& prefix = "dataconn_");

  void add_page(const std::string& path, PageHandler handler);

  // Binds; throws Failure when the address or port cannot be had. Returns the bound port.
  int bind();
  // Serves until stop() (from any thread or a signal handler through stop_all()).
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  EngineSettings settings_;
  Ref<Application> app_;
};

// Stops every running engine (safe to call from a SIGINT/SIGTERM handler thread).
void stop_all_engines();

}  // namespace tessela::host
