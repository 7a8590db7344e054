#include "host/page_engine.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/failure.h"
#include "host/event_log.h"

extern char** environ;

namespace tessela::host {

namespace {
constexpr const char* kCookie = "TESSELA_SESSION";
constexpr const char* kHtml = "text/html; charset=utf-8";

std::mutex g_engines_mu;
std::set<PageEngine*> g_engines;

// 128 random bits in hex: the session id is the visitor's only credential.
std::string random_id() {
  static thread_local std::random_device rd;
  static const char* kHex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t r = rd();
    for (int j = 0; j < 8; ++j, r >>= 4) id.push_back(kHex[r & 15]);
  }
  return id;
}

std::string cookie_value(const httplib::Request& req, const std::string& name) {
  std::string all = req.get_header_value("Cookie");
  std::size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && (all[i] == ' ' || all[i] == ';')) ++i;
    std::size_t eq = all.find('=', i), end = all.find(';', i);
    if (end == std::string::npos) end = all.size();
    if (eq != std::string::npos && eq < end && all.compare(i, eq - i, name) == 0)
      return all.substr(eq + 1, end - eq - 1);
    i = end + 1;
  }
  return {};
}

Variant setting_value(const std::string& v) {
  if (!v.empty() && v.size() < 10 && v.find_first_not_of("0123456789") == std::string::npos)
    return Variant(std::stoi(v));
  return Variant(v);
}

std::string simple_page(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1><p>" + text + "</p></body></html>";
}

// When the request being served on this thread started (for the access log).
thread_local std::chrono::steady_clock::time_point t_started;
}  // namespace

struct PageEngine::Impl {
  httplib::Server server;
  std::unordered_map<std::string, PageHandler> pages;
  std::atomic<bool> stopping{false}, in_run{false};
  bool bound = false, ran = false;

  std::mutex mu;  // guards the sessions
  struct Entry {
    Ref<Session> session;
    std::chrono::steady_clock::time_point last;
  };
  std::map<std::string, Entry> sessions;
  std::chrono::steady_clock::time_point last_sweep;

  Ref<Session> session_for(const httplib::Request& req, httplib::Response& res, int idle) {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(idle);
    std::lock_guard lock(mu);
    // Sweep now and then, not on every request: the sweep walks every session.
    if (now - last_sweep > limit / 10) {
      for (auto it = sessions.begin(); it != sessions.end();)
        it = now - it->second.last > limit ? sessions.erase(it) : std::next(it);
      last_sweep = now;
    }
    std::string id = cookie_value(req, kCookie);
    auto it = id.empty() ? sessions.end() : sessions.find(id);
    if (it != sessions.end() && now - it->second.last > limit) {
      sessions.erase(it);
      it = sessions.end();
    }
    if (it == sessions.end()) {
      id = random_id();
      it = sessions.emplace(id, Entry{make<Session>(id), now}).first;
      res.set_header("Set-Cookie",
                     std::string(kCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax");
    }
    it->second.last = now;
    return it->second.session;
  }
};

PageEngine::PageEngine(EngineSettings settings)
    : impl_(std::make_unique<Impl>()), settings_(std::move(settings)), app_(make<Application>()) {
  auto& server = impl_->server;
  int threads = settings_.threads > 0 ? settings_.threads : 64;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_max_count(1000);
  // The server sends the head and the body of an answer in separate writes; with Nagle's
  // algorithm on, the body then waits for the client's delayed acknowledgement (~40 ms).
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(1 << 20);
  server.set_file_extension_and_mimetype_mapping("html", kHtml);
  server.set_file_extension_and_mimetype_mapping("js", "text/javascript; charset=utf-8");
  server.set_file_extension_and_mimetype_mapping("css", "text/css; charset=utf-8");
  server.set_file_extension_and_mimetype_mapping("svg", "image/svg+xml");
  if (!settings_.site_dir.empty() && !server.set_mount_point("/", settings_.site_dir))
    throw Failure(dberr::kOther, "A pasta do site não existe: " + settings_.site_dir);

  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_started = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (settings_.access_log) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - t_started)
                    .count();
      try {
        log_event(EventType::Information,
                  req.remote_addr + " \"" + req.method + " " + req.path + "\" " +
                      std::to_string(res.status) + " " + std::to_string(res.body.size()) + " " +
                      std::to_string(us / 1000) + "," + std::to_string(us / 100 % 10) + " ms");
      } catch (...) {
        // The access log must never fail a request.
      }
    });
  }

  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    auto found = impl_->pages.find(req.path);
    if (found == impl_->pages.end()) {
      res.status = 404;
      res.set_content(
          simple_page("Página não encontrada", "Não há página em " + html_escape(req.path) + "."),
          kHtml);
      return;
    }
    // A form posted from another site's page (the browser names that page's origin) is
    // refused: it would act with this visitor's session.
    const std::string origin = req.get_header_value("Origin");
    if (req.method == "POST" && !origin.empty() &&
        origin != "http://" + req.get_header_value("Host")) {
      res.status = 403;
      res.set_content(
          simple_page("Origem recusada", "Formulários de outros sites não são aceitos."), kHtml);
      return;
    }
    Ref<Session> session = impl_->session_for(req, res, settings_.session_idle_seconds);
    std::size_t q = req.target.find('?');
    ValueList query = q == std::string::npos ? ValueList{} : decode_form(req.target.substr(q + 1));
    ValueList form;
    if (req.method == "POST" &&
        req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      form = decode_form(req.body);
    try {
      std::string body, type, location;
      {
        // The request's objects are this thread's object context only inside this block.
        PageRequest page(app_, session, std::move(query), std::move(form));
        found->second(page);
        type = page.response()->ContentType;
        location = page.response()->redirect_location();
        body = page.End();
      }
      if (!location.empty()) {
        res.set_redirect(location);
      } else {
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(body), type.c_str());
      }
    } catch (...) {
      Failure f = current_failure();
      try {
        log_event(EventType::Error, "Página " + req.path + ": " + f.text());
      } catch (...) {
      }
      res.status = 500;
      res.set_content(simple_page("Erro interno", "A página não pôde ser gerada."), kHtml);
    }
  };
  server.Get(".*", serve);
  server.Post(".*", serve);
}

PageEngine::~PageEngine() {
  {
    std::lock_guard lock(g_engines_mu);
    g_engines.erase(this);
  }
  stop();
  if (impl_->bound && !impl_->ran) run();  // closes the socket bind() opened
}

void PageEngine::load_settings(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Failure(dberr::kOther, "Não foi possível ler as configurações: " + path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    app_->SetValue(line.substr(0, eq), setting_value(line.substr(eq + 1)));
  }
}

void PageEngine::load_environment(const std::string& prefix) {
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::size_t eq = kv.find('=');
    if (eq != std::string::npos && kv.compare(0, prefix.size(), prefix) == 0)
      app_->SetValue(kv.substr(0, eq), setting_value(kv.substr(eq + 1)));
  }
}

void PageEngine::add_page(const std::string& path, PageHandler handler) {
  impl_->pages[path] = std::move(handler);
}

int PageEngine::bind() {
  int port = settings_.port;
  if (port == 0) {
    port = impl_->server.bind_to_any_port(settings_.address);
    if (port < 0)
      throw Failure(dberr::kOther, "Não foi possível abrir uma porta em " + settings_.address);
  } else if (!impl_->server.bind_to_port(settings_.address, port)) {
    throw Failure(dberr::kOther,
                  "Não foi possível abrir " + settings_.address + ":" + std::to_string(port));
  }
  settings_.port = port;
  impl_->bound = true;
  std::lock_guard lock(g_engines_mu);
  g_engines.insert(this);
  return port;
}

void PageEngine::run() {
  impl_->ran = true;
  impl_->in_run = true;
  // Stopped already: listen all the same, and stop at once, so that the listening socket is
  // closed as after any run.
  std::thread late_stop;
  if (impl_->stopping) late_stop = std::thread([this] { stop(); });
  impl_->server.listen_after_bind();
  impl_->in_run = false;
  if (late_stop.joinable()) late_stop.join();
}

void PageEngine::stop() {
  impl_->stopping = true;
  // The server ignores a stop that comes before it is listening: wait until run() either
  // listens or has seen the flag.
  while (impl_->in_run && !impl_->server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
}

void stop_all_engines() {
  std::lock_guard lock(g_engines_mu);
  for (auto* e : g_engines) e->stop();
}

}  // namespace tessela::host
