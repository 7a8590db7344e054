#include "host/page_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/failure.h"
#include "core/text.h"
#include "host/event_log.h"

extern char** environ;

namespace tessela::host {

namespace {
using Clock = std::chrono::steady_clock;

constexpr const char* kCookie = "TESSELA_SESSION";
constexpr const char* kHtml = "text/html; charset=utf-8";
// Room for a head of kMaxHeaderBytes and the library's own bookkeeping; a head that does not
// fit is refused by the library itself (431) before more is read.
constexpr std::size_t kConnectionMemory = 64 * 1024;
// Expired sessions dropped per look at the store: expiry never walks every session at once.
constexpr int kExpiredPerLook = 16;

std::mutex g_engines_mu;
std::set<PageEngine*> g_engines;

// The access entries of a serving engine, written to the event log by a thread of its own, as
// many at once as have come meanwhile: a request only queues its entry. The writer wakes on a
// short interval, or early once a large batch waits, so that a request seldom has a thread to
// wake. finish() writes what is queued before it returns.
class AccessWriter {
 public:
  AccessWriter() = default;
  AccessWriter(const AccessWriter&) = delete;
  AccessWriter& operator=(const AccessWriter&) = delete;
  ~AccessWriter() { finish(); }

  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  void add(std::string text) {
    std::lock_guard lock(mu_);
    queued_.push_back({EventType::Information, std::move(text)});
    if (queued_.size() == kFullBatch) cv_.notify_one();
  }
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      finishing_ = true;
    }
    cv_.notify_one();
    thread_.join();
    finishing_ = false;
  }

 private:
  static constexpr std::size_t kFullBatch = 1024;
  static constexpr auto kInterval = std::chrono::milliseconds(20);

  void loop() {
    std::vector<Event> batch;
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait_for(lock, kInterval, [this] { return queued_.size() >= kFullBatch || finishing_; });
      if (queued_.empty()) {
        if (finishing_) return;
        continue;
      }
      batch.swap(queued_);
      lock.unlock();
      try {
        event_sink()->write_all(batch);
      } catch (...) {
        // The access log must never fail a request; a refused batch is lost.
      }
      batch.clear();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> queued_;
  bool finishing_ = false;
  std::thread thread_;
};

// 128 random bits in hex: the session id is the visitor's only credential.
// Drawn for every visitor without a cookie, kept or not. The bits are the kernel's generator's
// (getentropy; std::random_device cost enough per call to cap such requests near 19k/s), taken
// by each thread in blocks so that most ids cost no system call; no bit is used twice.
std::string random_id() {
  static const char* kHex = "0123456789abcdef";
  constexpr std::size_t kId = 16, kBlock = 16 * kId;
  thread_local unsigned char block[kBlock];
  thread_local std::size_t used = kBlock;
  if (used == kBlock) {
    if (getentropy(block, sizeof block) != 0)
      throw Failure(dberr::kOther, "Sem fonte de números aleatórios");
    used = 0;
  }
  std::string id(2 * kId, '0');
  for (std::size_t i = 0; i < kId; ++i) {
    const unsigned char b = block[used + i];
    id[2 * i] = kHex[b >> 4];
    id[2 * i + 1] = kHex[b & 15];
  }
  std::memset(block + used, 0, kId);
  used += kId;
  return id;
}

std::string cookie_value(const std::string& all, const std::string& name) {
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded ("+" stays: it is no blank in a path); a lone "%" stays as it is.
std::string decode_path(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const char* mime_type(const std::string& path) {
  static const std::unordered_map<std::string, const char*> kTypes = {
      {"html", kHtml},
      {"htm", kHtml},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"txt", "text/plain; charset=utf-8"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
  };
  std::size_t dot = path.rfind('.'), slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "application/octet-stream";
  auto it = kTypes.find(text::lower(path.substr(dot + 1)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// The state of one connection, for the whole-request deadline.
struct Conn {
  int fd = -1;  // a duplicate of the connection's socket: shut down to cut the connection
  std::atomic<Clock::rep> waiting_since{0};  // a request is arriving since then
  std::atomic<bool> busy{false};             // a request is being answered
  bool cut = false;
};

// One request, from its first line to its answer.
struct Exchange {
  std::string uri;  // as sent: path and query, undecoded
  std::string body;
  bool started = false, too_big = false;
  Clock::time_point since;
};
}  // namespace

struct PageEngine::Impl {
  EngineSettings settings;
  PageEngine* owner = nullptr;
  std::unordered_map<std::string, PageHandler> pages;
  ErrorPageHandler error_page;
  std::string site_root;        // canonical, no trailing slash; empty = no static files
  int site_fd = -1;             // the site folder, opened once
  std::string style_link;       // the site's style sheet, for the engine's own pages
  std::set<std::string> hosts;  // accepted Host values, lower case

  int listen_fd = -1;
  MHD_Daemon* daemon = nullptr;
  std::mutex run_mu;
  std::condition_variable run_cv;
  bool stopping = false;
  std::atomic<int> in_flight{0};
  AccessWriter access_writer;

  std::mutex conns_mu;
  std::set<Conn*> conns;

  // Sessions, the one idle longest first; every look at the store is a few steps, never a
  // walk over all of them.
  struct Kept {
    Ref<Session> session;
    Clock::time_point last;
  };
  mutable std::mutex sessions_mu;
  std::list<Kept> by_idle;
  std::unordered_map<std::string_view, std::list<Kept>::iterator> sessions;

  // Drops expired sessions from the idle end into `dropped` (released outside the lock).
  void expire(Clock::time_point now, std::vector<Ref<Session>>& dropped) {
    const auto idle = std::chrono::seconds(settings.session_idle_seconds);
    for (int i = 0; i < kExpiredPerLook && !by_idle.empty() && now - by_idle.front().last > idle;
         ++i)
      drop_oldest(dropped);
  }
  void drop_oldest(std::vector<Ref<Session>>& dropped) {
    sessions.erase(by_idle.front().session->SessionID());
    dropped.push_back(std::move(by_idle.front().session));
    by_idle.pop_front();
  }

  Ref<Session> find_session(const std::string& id) {
    std::vector<Ref<Session>> dropped;
    std::lock_guard lock(sessions_mu);
    const auto now = Clock::now();
    expire(now, dropped);
    auto it = sessions.find(id);
    if (it == sessions.end()) return {};
    if (now - it->second->last > std::chrono::seconds(settings.session_idle_seconds)) return {};
    it->second->last = now;
    by_idle.splice(by_idle.end(), by_idle, it->second);
    return it->second->session;
  }

  void keep_session(Ref<Session> session) {
    std::vector<Ref<Session>> dropped;
    std::lock_guard lock(sessions_mu);
    const auto now = Clock::now();
    expire(now, dropped);
    while (!by_idle.empty() && by_idle.size() >= std::max<std::size_t>(settings.max_sessions, 1))
      drop_oldest(dropped);
    by_idle.push_back({std::move(session), now});
    sessions.emplace(by_idle.back().session->SessionID(), std::prev(by_idle.end()));
  }

  std::string page_html(const std::string& title, const std::string& text) const {
    return "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title>" + style_link + "</head><body><main><h1>" + title + "</h1><p>" + text +
           "</p></main></body></html>";
  }

  // Queues an answer; the body is moved into the library's care.
  MHD_Result answer(MHD_Connection* c, Exchange& x, int status, std::string body, const char* type,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto* owned = new std::string(std::move(body));
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        owned->size(), owned->data(), [](void* p) { delete static_cast<std::string*>(p); }, owned);
    if (!r) {
      delete owned;
      return MHD_NO;
    }
    finish(c, x, r, status, type, headers, owned->size());
    MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
  }
  MHD_Result answer_page(MHD_Connection* c, Exchange& x, int status, const std::string& title,
                         const std::string& text) {
    return answer(c, x, status, page_html(title, text), kHtml);
  }
  void finish(MHD_Connection* c, Exchange& x, MHD_Response* r, int status, const char* type,
              const std::vector<std::pair<std::string, std::string>>& headers, std::size_t size) {
    mark_busy(c);
    if (type) MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    for (const auto& [n, v] : headers) MHD_add_response_header(r, n.c_str(), v.c_str());
    if (settings.access_log) log_access(c, x, status, size);
  }

  void log_access(MHD_Connection* c, const Exchange& x, int status, std::size_t size) {
    try {
      char addr[INET6_ADDRSTRLEN] = "?";
      if (auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        const sockaddr* sa = info->client_addr;
        if (sa && sa->sa_family == AF_INET)
          inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, addr,
                    sizeof addr);
        else if (sa && sa->sa_family == AF_INET6)
          inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, addr,
                    sizeof addr);
      }
      auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - x.since).count();
      std::string path = x.uri.substr(0, x.uri.find('?'));
      access_writer.add(std::string(addr) + " \"" + current_method + " " + decode_path(path) +
                        "\" " + std::to_string(status) + " " + std::to_string(size) + " " +
                        std::to_string(us / 1000) + "," + std::to_string(us / 100 % 10) + " ms");
    } catch (...) {
      // The access log must never fail a request.
    }
  }
  static thread_local std::string current_method;

  bool host_accepted(const char* host) const { return host && hosts.count(text::lower(host)) > 0; }

  // A form must come from a page of this site: its Origin, else its Referer, names it.
  static bool same_origin(MHD_Connection* c, const std::string& host) {
    const std::string self = "http://" + text::lower(host);
    if (const char* origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin"))
      return text::lower(origin) == self;
    const char* referer = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Referer");
    if (!referer) return false;
    std::string r = text::lower(referer);
    return r == self || r.compare(0, self.size() + 1, self + "/") == 0;
  }

  // The static file for a decoded path: a regular file whose real path is inside the site
  // folder; -1 when there is none. Every page request asks first, so the common case is one
  // walk by the kernel from the folder, refusing any way out of it; a path it will not walk
  // that way (a symbolic link, "..") is resolved in full instead.
  int open_static(const std::string& path, std::string& resolved_out, off_t& size) const {
    if (site_root.empty()) return -1;
    std::string relative = path.substr(1);
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int found = static_cast<int>(syscall(SYS_openat2, site_fd, relative.c_str(), &how, sizeof how));
    if (found < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return -1;
      return open_static_resolved(path, resolved_out, size);
    }
    struct stat st {};
    const bool regular = fstat(found, &st) == 0 && S_ISREG(st.st_mode);
    close(found);
    if (!regular) return -1;
    // Opened again to be read: without blocking, should a fifo have taken the file's place.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = static_cast<int>(syscall(SYS_openat2, site_fd, relative.c_str(), &how, sizeof how));
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return -1;
    }
    resolved_out = site_root + "/" + relative;
    size = st.st_size;
    return fd;
  }
  int open_static_resolved(const std::string& path, std::string& resolved_out, off_t& size) const {
    char real[PATH_MAX];
    std::string candidate = site_root + path;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!realpath(candidate.c_str(), real)) return -1;
      std::string resolved = real;
      if (resolved.compare(0, site_root.size() + 1, site_root + "/") != 0 && resolved != site_root)
        return -1;
      struct stat st {};
      if (stat(real, &st) != 0) return -1;
      if (S_ISDIR(st.st_mode) && attempt == 0 && !path.empty() && path.back() == '/') {
        candidate = resolved + "/index.html";
        continue;
      }
      if (!S_ISREG(st.st_mode)) return -1;
      int fd = open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return -1;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
      }
      resolved_out = resolved;
      size = st.st_size;
      return fd;
    }
    return -1;
  }

  MHD_Result serve_static(MHD_Connection* c, Exchange& x, int fd, const std::string& resolved,
                          off_t size) {
    MHD_Response* r = MHD_create_response_from_fd(static_cast<std::size_t>(size), fd);
    if (!r) {
      close(fd);
      return MHD_NO;
    }
    finish(c, x, r, 200, mime_type(resolved), {}, static_cast<std::size_t>(size));
    MHD_Result ok = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return ok;
  }

  // The visitor's session, or a fresh one (kept only once a page stores a value in it).
  Ref<Session> visitor_session(MHD_Connection* c, bool* fresh = nullptr) {
    const char* cookies = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Cookie");
    std::string id = cookies ? cookie_value(cookies, kCookie) : std::string();
    Ref<Session> session = id.empty() ? Ref<Session>() : find_session(id);
    if (fresh) *fresh = !session;
    return session ? session : make<Session>(random_id());
  }

  // The site's page for a 404 or 500 answer, else the engine's plain one. A session the
  // error page would start is not kept.
  MHD_Result answer_error(MHD_Connection* c, Exchange& x, int status, const std::string& detail,
                          const std::string& query, const std::string& title,
                          const std::string& text) {
    if (error_page) {
      try {
        std::string body, type;
        {
          PageRequest page(owner->app_, visitor_session(c), decode_form(query));
          error_page(page, status, detail);
          type = page.response()->ContentType;
          body = page.End();
        }
        return answer(c, x, status, std::move(body), type.c_str(), {{"Cache-Control", "no-store"}});
      } catch (...) {
        try {
          log_event(EventType::Error,
                    "Página de erro " + std::to_string(status) + ": " + current_failure().text());
        } catch (...) {
        }
      }
    }
    return answer_page(c, x, status, title, text);
  }

  MHD_Result serve_page(MHD_Connection* c, Exchange& x, const PageHandler& handler,
                        const std::string& path, const std::string& query) {
    bool fresh = false;
    Ref<Session> session = visitor_session(c, &fresh);
    ValueList form;
    const char* content_type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Type");
    if (current_method == "POST" && content_type &&
        std::string_view(content_type).rfind("application/x-www-form-urlencoded", 0) == 0)
      form = decode_form(x.body);
    try {
      std::string body, type, location;
      {
        // The request's objects are this thread's object context only inside this block.
        PageRequest page(owner->app_, session, decode_form(query), std::move(form));
        handler(page);
        type = page.response()->ContentType;
        location = page.response()->redirect_location();
        body = page.End();
      }
      std::vector<std::pair<std::string, std::string>> headers;
      // A session is kept only once a page has stored something in it.
      if (fresh && !session->empty()) {
        headers.emplace_back("Set-Cookie", std::string(kCookie) + "=" + session->SessionID() +
                                               "; Path=/; HttpOnly; SameSite=Lax");
        keep_session(session);
      }
      if (!location.empty()) {
        headers.emplace_back("Location", location);
        return answer(c, x, 302, {}, nullptr, headers);
      }
      headers.emplace_back("Cache-Control", "no-store");
      return answer(c, x, 200, std::move(body), type.c_str(), headers);
    } catch (...) {
      Failure f = current_failure();
      // The visitor is shown the reference; the entry carries it.
      const std::string reference = random_id().substr(0, 8);
      try {
        log_event(EventType::Error,
                  "Página " + path + ": " + f.text() + " (referência " + reference + ")");
      } catch (...) {
      }
      return answer_error(c, x, 500, reference, query, "Erro interno",
                          "A página não pôde ser gerada.");
    }
  }

  // From here to the end of its answer, a request is no longer under the deadline.
  static void mark_busy(MHD_Connection* c) {
    if (auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
      if (auto* conn = static_cast<Conn*>(info->socket_context)) conn->busy = true;
  }

  MHD_Result serve(MHD_Connection* c, Exchange& x) {
    mark_busy(c);
    std::size_t q = x.uri.find('?');
    const std::string path = decode_path(x.uri.substr(0, q));
    const std::string query = q == std::string::npos ? std::string() : x.uri.substr(q + 1);
    if (path.find('\0') != std::string::npos || path.empty() || path[0] != '/')
      return answer_page(c, x, 400, "Pedido inválido", "O endereço pedido não é válido.");
    if (x.too_big)
      return answer_page(c, x, 413, "Formulário grande demais",
                         "O formulário enviado passa do limite de " +
                             std::to_string(kMaxBodyBytes / 1024) + " KB.");
    std::string resolved;
    off_t size = 0;
    if (current_method != "POST") {
      int fd = open_static(path, resolved, size);
      if (fd >= 0) return serve_static(c, x, fd, resolved, size);
    }
    auto found = pages.find(path);
    if (found == pages.end())
      return answer_error(c, x, 404, path, query, "Página não encontrada",
                          "Não há página em " + html_escape(path) + ".");
    if (current_method == "POST" &&
        !same_origin(c, MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host")))
      return answer_page(c, x, 403, "Origem recusada",
                         "Formulários de outros sites não são aceitos.");
    return serve_page(c, x, found->second, path, query);
  }

  // The library's access handler: the first call has the head, the next ones the body in
  // pieces, the last one (no data) ends the request.
  MHD_Result access(MHD_Connection* c, const char* method, const char* upload,
                    std::size_t* upload_size, Exchange& x) {
    current_method = method;
    if (!x.started) {
      x.started = true;
      x.since = Clock::now();
      ++in_flight;

      struct Count {
        int lines = 0;
        std::size_t bytes = 0;
      } count;
      MHD_get_connection_values(
          c, MHD_HEADER_KIND,
          [](void* cls, MHD_ValueKind, const char* k, const char* v) {
            auto* n = static_cast<Count*>(cls);
            ++n->lines;
            n->bytes += std::strlen(k) + (v ? std::strlen(v) : 0) + 4;
            return MHD_YES;
          },
          &count);
      if (count.lines > kMaxHeaders || count.bytes > kMaxHeaderBytes)
        return answer_page(c, x, 431, "Cabeçalhos grandes demais",
                           "O pedido traz cabeçalhos demais ou grandes demais.");
      if (!host_accepted(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host")))
        return answer_page(c, x, 421, "Endereço desconhecido",
                           "Este servidor não atende por este nome.");
      const std::string m = method;
      if (m != "GET" && m != "HEAD" && m != "POST")
        return answer(c, x, 405, page_html("Método não permitido", "Use GET ou POST."), kHtml,
                      {{"Allow", "GET, HEAD, POST"}});
      const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
      if (length && std::strtoull(length, nullptr, 10) > kMaxBodyBytes) {
        x.too_big = true;
        return serve(c, x);  // refused before the body is read
      }
      // The answer waits for the next call: one queued from this first call would close the
      // connection instead of keeping it alive.
      return MHD_YES;
    }
    if (*upload_size > 0) {
      // Past the limit without a length given (chunked): the library cannot answer in the
      // middle of a body, so the connection is closed.
      if (x.body.size() + *upload_size > kMaxBodyBytes) return MHD_NO;
      x.body.append(upload, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    return serve(c, x);
  }

  // Cuts the connections whose request has been arriving for longer than the deadline;
  // runs until stopping.
  void reap() {
    const auto deadline = std::chrono::seconds(std::max(settings.request_deadline_seconds, 1));
    std::unique_lock lock(run_mu);
    while (!run_cv.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping; })) {
      const auto now = Clock::now().time_since_epoch().count();
      std::lock_guard conns_lock(conns_mu);
      for (Conn* conn : conns) {
        if (conn->cut || conn->busy) continue;
        if (Clock::duration(now - conn->waiting_since) > deadline) {
          conn->cut = true;
          shutdown(conn->fd, SHUT_RDWR);
        }
      }
    }
  }
};

thread_local std::string PageEngine::Impl::current_method;

PageEngine::PageEngine(EngineSettings settings)
    : impl_(std::make_unique<Impl>()), settings_(std::move(settings)), app_(make<Application>()) {
  impl_->owner = this;
  impl_->settings = settings_;
  if (!settings_.site_dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(settings_.site_dir, ec))
      throw Failure(dberr::kOther, "A pasta do site não existe: " + settings_.site_dir);
    impl_->site_root = std::filesystem::canonical(settings_.site_dir, ec).string();
    impl_->site_fd = open(impl_->site_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (impl_->site_fd < 0)
      throw Failure(dberr::kOther, "A pasta do site não existe: " + settings_.site_dir);
    if (std::filesystem::is_regular_file(impl_->site_root + "/site.css", ec))
      impl_->style_link = "<link rel=\"stylesheet\" href=\"/site.css\">";
  }
}

PageEngine::~PageEngine() {
  {
    std::lock_guard lock(g_engines_mu);
    g_engines.erase(this);
  }
  stop();
  if (impl_->listen_fd >= 0) close(impl_->listen_fd);  // bound, never run
  if (impl_->site_fd >= 0) close(impl_->site_fd);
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

void PageEngine::set_error_page(ErrorPageHandler handler) {
  impl_->error_page = std::move(handler);
}

int PageEngine::bind() {
  const std::string where = settings_.address + ":" + std::to_string(settings_.port);
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (getaddrinfo(settings_.address.c_str(), std::to_string(settings_.port).c_str(), &hints,
                  &found) != 0 ||
      !found)
    throw Failure(dberr::kOther, "Endereço inválido: " + settings_.address);
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT; without
  // SO_REUSEPORT a port that another server listens on stays refused.
  int one = 1;
  int err = 0;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0)
    err = errno;
  freeaddrinfo(found);
  if (err != 0) {
    if (fd >= 0) close(fd);
    if (err == EADDRINUSE)
      throw Failure(dberr::kOther, "A porta " + std::to_string(settings_.port) + " de " +
                                       settings_.address +
                                       " já está em uso (outro servidor já escuta nela)");
    throw Failure(dberr::kOther, "Não foi possível abrir " + where + ": " + std::strerror(err));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  const int port =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  settings_.port = port;
  impl_->listen_fd = fd;

  // The names a browser may use for this server.
  std::vector<std::string> names{settings_.address, "localhost"};
  names.insert(names.end(), settings_.host_names.begin(), settings_.host_names.end());
  for (const std::string& n : names) {
    std::string name = text::lower(n);
    if (name.find(':') != std::string::npos && name.front() != '[') {
      impl_->hosts.insert(name);
      continue;
    }
    impl_->hosts.insert(name + ":" + std::to_string(port));
    if (port == 80) impl_->hosts.insert(name);
  }
  std::lock_guard lock(g_engines_mu);
  g_engines.insert(this);
  return port;
}

void PageEngine::run() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.run_mu);
    if (im.stopping || im.listen_fd < 0) {
      if (im.listen_fd >= 0) close(im.listen_fd);
      im.listen_fd = -1;
      return;
    }
  }
  auto on_uri = [](void*, const char* uri, MHD_Connection*) -> void* {
    auto* x = new Exchange;
    x->uri = uri ? uri : "";
    return x;
  };
  // The raw path is kept (see on_uri): a %00 must be seen, not cut the name.
  auto no_unescape = [](void*, MHD_Connection*, char* s) -> std::size_t { return std::strlen(s); };
  auto on_access = [](void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                      const char* upload, std::size_t* upload_size, void** ctx) -> MHD_Result {
    if (!*ctx) *ctx = new Exchange;
    return static_cast<Impl*>(cls)->access(c, method, upload, upload_size,
                                           *static_cast<Exchange*>(*ctx));
  };
  auto on_completed = [](void* cls, MHD_Connection* c, void** ctx, MHD_RequestTerminationCode) {
    auto* im = static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*ctx);
    if (x && x->started) --im->in_flight;
    delete x;
    *ctx = nullptr;
    if (auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
      if (auto* conn = static_cast<Conn*>(info->socket_context)) {
        conn->waiting_since = Clock::now().time_since_epoch().count();
        conn->busy = false;
      }
    }
  };
  auto on_connection = [](void* cls, MHD_Connection* c, void** socket_ctx,
                          MHD_ConnectionNotificationCode code) {
    auto* im = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Conn;
      if (auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
        conn->fd = fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
      conn->waiting_since = Clock::now().time_since_epoch().count();
      std::lock_guard lock(im->conns_mu);
      im->conns.insert(conn);
      *socket_ctx = conn;
    } else if (auto* conn = static_cast<Conn*>(*socket_ctx)) {
      {
        std::lock_guard lock(im->conns_mu);
        im->conns.erase(conn);
      }
      if (conn->fd >= 0) close(conn->fd);
      delete conn;
      *socket_ctx = nullptr;
    }
  };
  using UriLog = void* (*)(void*, const char*, MHD_Connection*);
  using Unescape = std::size_t (*)(void*, MHD_Connection*, char*);
  using Completed = void (*)(void*, MHD_Connection*, void**, MHD_RequestTerminationCode);
  using Notify = void (*)(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode);
  using Access = MHD_Result (*)(void*, MHD_Connection*, const char*, const char*, const char*,
                                const char*, std::size_t*, void**);
  const unsigned threads = static_cast<unsigned>(settings_.threads > 0 ? settings_.threads : 64);
  if (settings_.access_log) im.access_writer.start();
  im.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_TURBO, 0, nullptr, nullptr,
      static_cast<Access>(on_access), &im, MHD_OPTION_LISTEN_SOCKET, im.listen_fd,
      MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(std::max(settings_.read_timeout_seconds, 1)),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(std::max(settings_.connections_per_address, 1)),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(std::max(settings_.max_connections, 1)),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_URI_LOG_CALLBACK,
      static_cast<UriLog>(on_uri), &im, MHD_OPTION_UNESCAPE_CALLBACK,
      static_cast<Unescape>(no_unescape), &im, MHD_OPTION_NOTIFY_COMPLETED,
      static_cast<Completed>(on_completed), &im, MHD_OPTION_NOTIFY_CONNECTION,
      static_cast<Notify>(on_connection), &im, MHD_OPTION_END);
  if (!im.daemon) {
    im.access_writer.finish();
    close(im.listen_fd);
    im.listen_fd = -1;
    throw Failure(dberr::kOther, "Não foi possível iniciar o servidor em " + settings_.address +
                                     ":" + std::to_string(settings_.port));
  }
  im.reap();  // until stop()
  // No new connections; the requests being answered finish (bounded), then the rest close.
  MHD_socket listening = MHD_quiesce_daemon(im.daemon);
  for (int i = 0; i < 1000 && im.in_flight > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  MHD_stop_daemon(im.daemon);
  im.daemon = nullptr;
  im.access_writer.finish();  // every request has queued its entry
  if (listening != MHD_INVALID_SOCKET) close(listening);
  im.listen_fd = -1;
}

void PageEngine::stop() {
  {
    std::lock_guard lock(impl_->run_mu);
    impl_->stopping = true;
  }
  impl_->run_cv.notify_all();
}

std::size_t PageEngine::live_sessions() const {
  std::lock_guard lock(impl_->sessions_mu);
  return impl_->by_idle.size();
}

void stop_all_engines() {
  std::lock_guard lock(g_engines_mu);
  for (auto* e : g_engines) e->stop();
}

}  // namespace tessela::host
