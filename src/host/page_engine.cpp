#include "host/page_engine.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include "core/failure.h"
#include "host/event_log.h"

extern char** environ;

namespace tessela::host {

namespace {
constexpr const char* kCookie = "TESSELA_SESSION";

std::mutex g_engines_mu;
std::set<httplib::Server*> g_engines;

std::string random_id() {
  std::random_device rd;
  std::string id;
  static const char* kHex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) id.push_back(kHex[rd() % 16]);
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
  if (!v.empty() && v.size() < 10 &&
      v.find_first_not_of("0123456789") == std::string::npos)
    return Variant(std::stoi(v));
  return Variant(v);
}
}  // namespace

struct PageEngine::Impl {
  httplib::Server server;
  std::mutex mu;
  struct Entry {
    Ref<Session> session;
    std::chrono::steady_clock::time_point last;
  };
  std::map<std::string, Entry> sessions;

  Ref<Session> session_for(const httplib::Request& req, httplib::Response& res, int idle) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (now - it->second.last > std::chrono::seconds(idle)) it = sessions.erase(it);
      else ++it;
    }
    std::string id = cookie_value(req, kCookie);
    auto it = sessions.find(id);
    if (id.empty() || it == sessions.end()) {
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
  int threads = settings_.threads > 0 ? settings_.threads : 8;
  impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  if (!settings_.site_dir.empty()) impl_->server.set_mount_point("/", settings_.site_dir);
  if (settings_.access_log) {
    impl_->server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      try {
        log_event(EventType::Information,
                  req.remote_addr + " " + req.method + " " + req.path + " " + std::to_string(res.status));
      } catch (...) {
        // The access log must never fail a request.
      }
    });
  }
}

PageEngine::~PageEngine() {
  stop();
  std::lock_guard lock(g_engines_mu);
  g_engines.erase(&impl_->server);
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
  auto serve = [this, handler](const httplib::Request& req, httplib::Response& res) {
    Ref<Session> session = impl_->session_for(req, res, settings_.session_idle_seconds);
    std::size_t q = req.target.find('?');
    ValueList query = q == std::string::npos ? ValueList{} : decode_form(req.target.substr(q + 1));
    ValueList form;
    if (req.method == "POST" &&
        req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      form = decode_form(req.body);
    try {
      PageRequest page(app_, session, std::move(query), std::move(form));
      handler(page);
      std::string type = page.response()->ContentType;
      res.set_content(page.End(), type.c_str());
    } catch (...) {
      Failure f = current_failure();
      try {
        log_event(EventType::Error, "Página " + req.path + ": " + f.text());
      } catch (...) {
      }
      res.status = 500;
      res.set_content("<html><body><h1>Erro interno</h1><p>A página não pôde ser gerada.</p></body></html>",
                      "text/html; charset=utf-8");
    }
  };
  impl_->server.Get(path, serve);
  impl_->server.Post(path, serve);
}

int PageEngine::bind() {
  int port = settings_.port;
  if (port == 0) {
    port = impl_->server.bind_to_any_port(settings_.address);
    if (port < 0) throw Failure(dberr::kOther, "Não foi possível abrir uma porta em " + settings_.address);
  } else if (!impl_->server.bind_to_port(settings_.address, port)) {
    throw Failure(dberr::kOther, "Não foi possível abrir " + settings_.address + ":" +
                                     std::to_string(port));
  }
  settings_.port = port;
  std::lock_guard lock(g_engines_mu);
  g_engines.insert(&impl_->server);
  return port;
}

void PageEngine::run() { impl_->server.listen_after_bind(); }

void PageEngine::stop() { impl_->server.stop(); }

void stop_all_engines() {
  std::lock_guard lock(g_engines_mu);
  for (auto* s : g_engines) s->stop();
}

}  // namespace tessela::host
