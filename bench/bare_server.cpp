// The floor of the page engine: the same HTTP library with the engine's daemon settings,
// answering every request with bytes captured once from the site's home page, and nothing else.
//   bench_bare_server PORT WITHOUT_COOKIE WITH_COOKIE     (PORT 0 picks a free one)
// It prints "http://127.0.0.1:PORT/" once listening.
// Each capture is `curl -D -` output: the status line and headers, a blank line, the body. A
// request that carries a Cookie header gets the second; any other the first. Runs until killed.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Answer load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  std::size_t end = text.find("\r\n\r\n");
  std::istringstream head(text.substr(0, end));
  std::string line, version;
  Answer a;
  if (!in || end == std::string::npos || !std::getline(head, line) ||
      !(std::istringstream(line) >> version >> a.status)) {
    std::fprintf(stderr, "bench_bare_server: %s is not a captured answer\n", path);
    std::exit(2);
  }
  a.body = text.substr(end + 4);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // The library writes these itself, as it does for the engine.
    if (name == "Content-Length" || name == "Date" || name == "Keep-Alive" || name == "Connection")
      continue;
    a.headers.emplace_back(name, value);
  }
  return a;
}

struct Bare {
  Answer plain, cookie;
};

// As the engine does: the first call only marks the request, and the answer is queued on the
// next one (queued from the first, the library closes the connection after it). The body is
// the fixed capture, handed over without a copy; the headers are added per answer, as the
// engine adds its own.
MHD_Result on_access(void* cls, MHD_Connection* c, const char*, const char*, const char*,
                     const char*, std::size_t* upload_size, void** ctx) {
  static int started;
  if (!*ctx) {
    *ctx = &started;
    return MHD_YES;
  }
  if (*upload_size > 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  const Bare& bare = *static_cast<const Bare*>(cls);
  const Answer& a =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Cookie") ? bare.cookie : bare.plain;
  MHD_Response* r = MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()),
                                                    MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  for (const auto& [name, value] : a.headers)
    MHD_add_response_header(r, name.c_str(), value.c_str());
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(a.status), r);
  MHD_destroy_response(r);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_bare_server PORT WITHOUT_COOKIE WITH_COOKIE\n");
    return 2;
  }
  Bare bare{load(argv[2]), load(argv[3])};
  const int port = std::atoi(argv[1]);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The page engine's daemon settings (host/page_engine.cpp, with the defaults of the site).
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_TURBO, static_cast<std::uint16_t>(port),
      nullptr, nullptr, on_access, &bare, MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_THREAD_POOL_SIZE, 64u, MHD_OPTION_CONNECTION_TIMEOUT, 10u,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, 64u, MHD_OPTION_CONNECTION_LIMIT, 1000u,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(64 * 1024), MHD_OPTION_END);
  const MHD_DaemonInfo* bound =
      daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  if (!bound || bound->port == 0) {
    std::fprintf(stderr, "bench_bare_server: cannot listen on 127.0.0.1:%s\n", argv[1]);
    return 1;
  }
  std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(bound->port));
  std::fflush(stdout);
  for (;;) pause();
}
