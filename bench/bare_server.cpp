// The floor of the page engine: the same HTTP library with the engine's server settings,
// answering every GET with bytes captured once from the site's home page, and nothing else.
//   bench_bare_server PORT WITHOUT_COOKIE WITH_COOKIE     (PORT 0 picks a free one)
// It prints "http://127.0.0.1:PORT/" once listening.
// Each capture is `curl -D -` output: the status line and headers, a blank line, the body. A
// request that carries a Cookie header gets the second; any other the first. Runs until killed.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Answer {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type, body;
};

Answer load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  std::size_t end = text.find("\r\n\r\n");
  if (!in || end == std::string::npos) {
    std::fprintf(stderr, "bench_bare_server: %s is not a captured answer\n", path);
    std::exit(2);
  }
  Answer a;
  a.body = text.substr(end + 4);
  std::istringstream head(text.substr(0, end));
  std::string line;
  std::getline(head, line);  // the status line
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // The library writes these itself, as it does for the engine.
    if (name == "Content-Length" || name == "Keep-Alive" || name == "Connection") continue;
    if (name == "Content-Type") a.content_type = value;
    else a.headers.emplace_back(name, value);
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_bare_server PORT WITHOUT_COOKIE WITH_COOKIE\n");
    return 2;
  }
  const Answer plain = load(argv[2]), cookie = load(argv[3]);
  httplib::Server server;
  // The page engine's settings (host/page_engine.cpp).
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const Answer& a = req.has_header("Cookie") ? cookie : plain;
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    res.set_content(a.body, a.content_type);
  });
  int port = std::atoi(argv[1]);
  if (port == 0) port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", port)) port = -1;
  if (port <= 0) {
    std::fprintf(stderr, "bench_bare_server: cannot listen on 127.0.0.1:%s\n", argv[1]);
    return 1;
  }
  std::printf("http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
