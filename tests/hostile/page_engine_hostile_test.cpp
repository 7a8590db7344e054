// The page engine against hostile clients, over real sockets on 127.0.0.1: slow senders,
// header floods, cookie-less floods, foreign Host names and origins, odd static paths, big
// bodies, a second server on a taken port. Bounded in count and time; the assertions are on
// order and counts, never on how fast.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/failure.h"
#include "host/event_log.h"
#include "host/page_engine.h"
#include "support/temp_db.h"

namespace tessela::host {
namespace {

using Clock = std::chrono::steady_clock;

// A client socket bound to a loopback source address of its own (127.0.0.x), so that one
// test can stand for many client addresses.
int connect_from(const std::string& source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

// One answer read off a socket: status, head and body (by Content-Length, or to the end).
struct Answer {
  int status = 0;
  std::string head, body;
  bool has(const std::string& header_line) const {
    return head.find("\r\n" + header_line + "\r\n") != std::string::npos;
  }
  std::string header(const std::string& name) const {
    std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// Waits up to `seconds` for a whole answer; status 0 when none came.
Answer read_answer(int fd, int seconds = 20) {
  Answer a;
  std::string in;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::size_t head_end = std::string::npos, want = std::string::npos;
  char buf[65536];
  while (Clock::now() < until) {
    if (head_end != std::string::npos && want != std::string::npos && in.size() >= want) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, n);
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      a.head = in.substr(0, head_end + 2);
      std::string length = a.header("Content-Length");
      if (!length.empty()) want = head_end + 4 + std::stoul(length);
    }
  }
  if (head_end == std::string::npos) return {};
  if (in.compare(0, 9, "HTTP/1.1 ") == 0 || in.compare(0, 9, "HTTP/1.0 ") == 0)
    a.status = std::stoi(in.substr(9, 3));
  a.body = in.substr(head_end + 4, want == std::string::npos ? std::string::npos : want);
  return a;
}

// True once the server has closed the connection (within `seconds`).
bool closed_by_server(int fd, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// Still open: nothing to read and no end of stream.
bool still_open(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class PageEngineHostile : public ::testing::Test {
 protected:
  void start(EngineSettings s = {}) {
    previous_sink_ = event_sink();
    set_event_sink(std::make_shared<MemorySink>());
    std::ofstream(site_.file("ola.js")) << "var x = 1;\n";
    s.port = 0;
    if (s.site_dir.empty()) s.site_dir = site_.path();
    engine_ = std::make_unique<PageEngine>(s);
    engine_->add_page("/", [](PageRequest& p) {
      // Reads the session, as the site's pages do, but stores nothing.
      p.response()->Write("inicio " + p.session()->Value("usuario").text());
    });
    engine_->add_page("/contador", [](PageRequest& p) {
      int n = p.session()->Value("n").is_empty() ? 1 : p.session()->Value("n").to_long() + 1;
      p.session()->SetValue("n", n);
      p.response()->Write(std::to_string(n));
    });
    engine_->add_page("/form", [](PageRequest& p) {
      p.response()->Write(std::to_string(p.request()->Form("campo").size()));
    });
    port_ = engine_->bind();
    host_ = "127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([this] { engine_->run(); });
  }
  void TearDown() override {
    if (engine_) {
      engine_->stop();
      thread_.join();
      engine_.reset();
      set_event_sink(previous_sink_);
    }
  }
  // One request on a new connection from `source`; the answer.
  Answer ask(const std::string& request, const std::string& source = "127.0.0.1") {
    int fd = connect_from(source, port_);
    if (fd < 0) return {};
    send_all(fd, request);
    Answer a = read_answer(fd);
    close(fd);
    return a;
  }
  std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra +
           "Connection: close\r\n\r\n";
  }
  std::string post(const std::string& path, const std::string& body, const std::string& extra) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  std::string origin() const { return "Origin: http://" + host_ + "\r\n"; }

  test::TempDir site_;
  std::shared_ptr<EventSink> previous_sink_;
  std::unique_ptr<PageEngine> engine_;
  std::thread thread_;
  int port_ = 0;
  std::string host_;
};

TEST_F(PageEngineHostile, SlowClientsAreCutWhileOthersAreServed) {
  EngineSettings s;
  s.read_timeout_seconds = 4;
  s.request_deadline_seconds = 6;
  s.connections_per_address = 25;
  start(s);
  // 200 clients from eight addresses, each sending its head a byte at a time, never idle for
  // as long as the read time-out: only the whole-request deadline can cut them.
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_from("127.0.0." + std::to_string(2 + i / 25), port_);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n"));
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  Answer normal = ask(get("/"));
  int open_when_answered = 0;
  for (int fd : slow) open_when_answered += still_open(fd);
  EXPECT_EQ(normal.status, 200);
  EXPECT_EQ(open_when_answered, 200)
      << "slow clients were cut before the normal request was answered";

  int cut = 0;
  for (int fd : slow) cut += closed_by_server(fd, 30);
  done = true;
  trickle.join();
  EXPECT_EQ(cut, 200);
  for (int fd : slow) close(fd);
  // And the server still serves.
  EXPECT_EQ(ask(get("/")).status, 200);
}

TEST_F(PageEngineHostile, OneAddressGetsNoMoreThanItsConnections) {
  EngineSettings s;
  s.connections_per_address = 10;
  s.read_timeout_seconds = 60;
  start(s);
  // Eleven at once: the threads take them in any order, so any one of them is the one
  // closed.
  std::vector<int> fds;
  for (int i = 0; i < 11; ++i) {
    fds.push_back(connect_from("127.0.0.20", port_));
    ASSERT_GE(fds.back(), 0) << strerror(errno);
  }
  int closed = 0;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (closed == 0 && Clock::now() < until) {
    for (int fd : fds) closed += !still_open(fd);
    if (closed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(closed, 1);
  // Another address is served meanwhile, and the ten stay.
  EXPECT_EQ(ask(get("/"), "127.0.0.21").status, 200);
  int open = 0;
  for (int fd : fds) open += still_open(fd);
  EXPECT_EQ(open, 10);
  for (int fd : fds) close(fd);
}

TEST_F(PageEngineHostile, TooManyOrTooLargeHeadersGet431) {
  start();
  auto with_headers = [&](int count, std::size_t value_size) {
    std::string extra;
    for (int i = 0; i < count; ++i)
      extra += "X-H" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return get("/", extra);
  };
  // Host and Connection count too: 98 of ours make 100.
  EXPECT_EQ(ask(with_headers(98, 10)).status, 200);
  EXPECT_EQ(ask(with_headers(101, 10)).status, 431);
  EXPECT_EQ(ask(with_headers(2, 9000)).status, 431);
  EXPECT_EQ(ask(with_headers(1, 15000)).status, 200);

  // A flood: the answer comes before the client has sent it all, and the server goes on.
  int fd = connect_from("127.0.0.1", port_);
  ASSERT_GE(fd, 0);
  send_all(fd, "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n");
  const std::string line = "X-A: b\r\n";
  std::string chunk;
  for (int i = 0; i < 8192; ++i) chunk += line;
  std::size_t sent = 0;
  for (int i = 0; i < 200 && send_all(fd, chunk); ++i) {
    sent += chunk.size();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) break;
  }
  EXPECT_LT(sent, 200 * chunk.size());
  Answer flood = read_answer(fd);
  EXPECT_EQ(flood.status, 431);
  close(fd);
  EXPECT_EQ(ask(get("/")).status, 200);
}

TEST_F(PageEngineHostile, CookielessRequestsCreateNoSession) {
  start();
  // Four keep-alive connections, one request after another; bounded in count and time.
  constexpr int kRequests = 100000, kConnections = 4;
  std::atomic<int> answered{0};
  const auto until = Clock::now() + std::chrono::seconds(15);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&] {
      int fd = connect_from("127.0.0.1", port_);
      if (fd < 0) return;
      const std::string request = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
      for (int i = 0; i < kRequests / kConnections && Clock::now() < until; ++i) {
        if (!send_all(fd, request)) break;
        Answer a = read_answer(fd);
        if (a.status != 200 || a.has("Set-Cookie")) break;
        ++answered;
      }
      close(fd);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_GT(answered.load(), 1000);
  EXPECT_EQ(engine_->live_sessions(), 0u);
}

// Session ids come from blocks of random bytes each thread draws: every id is new, on every
// thread of the engine, however many are handed out.
TEST_F(PageEngineHostile, EverySessionIdIsNewAcrossTheEnginesThreads) {
  start();
  constexpr int kClients = 4, kEach = 150;
  std::mutex mu;
  std::vector<std::string> ids;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const std::string cookie = ask(get("/contador")).header("Set-Cookie");
        std::lock_guard lock(mu);
        ids.push_back(cookie.substr(0, cookie.find(';')));
      }
    });
  for (auto& t : clients) t.join();
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kClients * kEach));
  for (const std::string& id : ids)
    ASSERT_TRUE(id.size() == 16 + 32 && id.rfind("TESSELA_SESSION=", 0) == 0 &&
                id.find_first_not_of("0123456789abcdef", 16) == std::string::npos)
        << id;
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// A file put at a page's path wins over the page from the next request on, and the page is
// back as soon as the file is gone.
TEST_F(PageEngineHostile, AFilePutAtAPagesPathIsServedInsteadOfThePage) {
  start();
  EXPECT_EQ(ask(get("/")).body, "inicio ");
  std::ofstream(site_.file("index.html")) << "<p>estático</p>";
  Answer a = ask(get("/"));
  EXPECT_EQ(a.body, "<p>estático</p>");
  EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
  std::filesystem::remove(site_.file("index.html"));
  EXPECT_EQ(ask(get("/")).body, "inicio ");
}

TEST_F(PageEngineHostile, ASessionFloodStopsAtTheCapDroppingTheOldestIdle) {
  EngineSettings s;
  s.max_sessions = 50;
  start(s);
  auto cookie_of = [](const Answer& a) {
    std::string c = a.header("Set-Cookie");
    return c.substr(0, c.find(';'));
  };
  const std::string first = cookie_of(ask(get("/contador")));
  const std::string second = cookie_of(ask(get("/contador")));
  ASSERT_FALSE(first.empty());
  // The second visitor comes back: the first is now the oldest idle.
  EXPECT_EQ(ask(get("/contador", "Cookie: " + second + "\r\n")).body, "2");
  for (int i = 0; i < 200; ++i) ask(get("/contador"));
  EXPECT_EQ(engine_->live_sessions(), 50u);
  EXPECT_EQ(ask(get("/contador", "Cookie: " + first + "\r\n")).body, "1");  // dropped
}

TEST_F(PageEngineHostile, OnlyTheSitesHostNamesAndOriginsAreServed) {
  EngineSettings s;
  s.host_names = {"site.example"};
  start(s);
  const std::string port = std::to_string(port_);
  auto with_host = [&](const std::string& host) {
    return ask("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n").status;
  };
  for (const std::string& host : std::vector<std::string>{
           host_, "localhost:" + port, "site.example:" + port, "SITE.example:" + port})
    EXPECT_EQ(with_host(host), 200) << host;
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "127.0.0.1:1" + port,
                                "site.example.evil:" + port, std::string("evil.example")})
    EXPECT_EQ(with_host(host), 421) << host;

  // A post names its page's origin, or at least a same-origin referring page.
  const std::string body = "campo=abc";
  EXPECT_EQ(ask(post("/form", body, origin())).body, "3");
  EXPECT_EQ(ask(post("/form", body, "Referer: http://" + host_ + "/form?x=1\r\n")).body, "3");
  for (const std::string& from : std::vector<std::string>{
           "", "Referer: http://evil.example/form\r\n",
           "Referer: http://" + host_ + ".evil.example/\r\n", "Origin: null\r\n",
           "Origin: http://evil.example\r\nReferer: http://" + host_ + "/\r\n"})
    EXPECT_EQ(ask(post("/form", body, from)).status, 403) << from;
}

TEST_F(PageEngineHostile, StaticFilesStayInsideTheSiteFolder) {
  test::TempDir outside;
  std::ofstream(outside.file("segredo.txt")) << "segredo";
  std::filesystem::create_symlink(outside.file("segredo.txt"), site_.file("fora.txt"));
  std::filesystem::create_symlink(site_.file("ola.js"), site_.file("dentro.js"));
  std::filesystem::create_directory(site_.file("pasta"));
  start();
  Answer a = ask(get("/ola.js%00.html"));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body.find("var x"), std::string::npos);
  EXPECT_EQ(ask(get("/fora.txt")).status, 404);
  EXPECT_EQ(ask(get("/%2e%2e/" + std::filesystem::path(outside.path()).filename().string() +
                    "/segredo.txt"))
                .status,
            404);
  a = ask(get("/dentro.js"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "var x = 1;\n");
  EXPECT_EQ(ask(get("/pasta")).status, 404);

  // nosniff on every kind of answer.
  for (const std::string& request : std::vector<std::string>{
           get("/ola.js"), get("/"), get("/nada"), get("/ola.js%00.html"),
           post("/form", "campo=1", ""),
           std::string("GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n")}) {
    a = ask(request);
    EXPECT_NE(a.status, 0) << request;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << request;
  }
}

// Static paths resolve as their real files do: a folder's index.html only with the slash,
// ".." and relative links followed while they stay inside, the type from the real file's
// name, and nothing but regular files (a fifo is not opened, so nothing waits on it).
TEST_F(PageEngineHostile, StaticPathsResolveAsTheirRealFiles) {
  test::TempDir outside;
  std::ofstream(outside.file("segredo.txt")) << "segredo";
  namespace fs = std::filesystem;
  fs::create_directory(site_.file("pasta"));
  std::ofstream(site_.file("pasta/index.html")) << "<p>pasta</p>";
  fs::create_symlink("ola.js", site_.file("perto.js"));
  fs::create_symlink("ola.js", site_.file("texto.txt"));
  fs::create_symlink("pasta", site_.file("atalho"));
  fs::create_symlink("../" + fs::path(outside.path()).filename().string() + "/segredo.txt",
                     site_.file("longe.txt"));
  ASSERT_EQ(mkfifo(site_.file("fila").c_str(), 0600), 0);
  start();
  struct Case {
    const char* path;
    int status;
    const char* body;  // the whole body of a 200
    const char* type;
  };
  for (const Case& c : std::vector<Case>{
           {"/pasta/", 200, "<p>pasta</p>", "text/html; charset=utf-8"},
           {"/atalho/", 200, "<p>pasta</p>", "text/html; charset=utf-8"},
           {"/pasta/../ola.js", 200, "var x = 1;\n", "text/javascript; charset=utf-8"},
           {"/perto.js", 200, "var x = 1;\n", "text/javascript; charset=utf-8"},
           {"/texto.txt", 200, "var x = 1;\n", "text/javascript; charset=utf-8"},
           {"/", 200, "inicio ", "text/html; charset=utf-8"},
           {"/pasta", 404, nullptr, nullptr},
           {"/ola.js/", 404, nullptr, nullptr},
           {"/nada/", 404, nullptr, nullptr},
           {"/longe.txt", 404, nullptr, nullptr},
           {"/fila", 404, nullptr, nullptr},
       }) {
    Answer a = ask(get(c.path));
    EXPECT_EQ(a.status, c.status) << c.path;
    if (c.status != 200) continue;
    EXPECT_EQ(a.body, c.body) << c.path;
    EXPECT_EQ(a.header("Content-Type"), c.type) << c.path;
  }
}

TEST_F(PageEngineHostile, OneBodyLimitWithAPageOfItsOwn) {
  start();
  const std::string field = "campo=";
  EXPECT_EQ(ask(post("/form", field + std::string(100000, 'a'), origin())).body, "100000");
  const std::size_t limit = kMaxBodyBytes;
  EXPECT_EQ(ask(post("/form", field + std::string(limit - field.size(), 'a'), origin())).body,
            std::to_string(limit - field.size()));
  Answer a = ask(post("/form", field + std::string(limit, 'a'), origin()));
  EXPECT_EQ(a.status, 413);
  EXPECT_NE(a.body.find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_NE(a.body.find("Formulário grande demais"), std::string::npos);

  // Chunked, with no length given: the connection is cut once past the limit, and the page
  // never runs.
  int fd = connect_from("127.0.0.1", port_);
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /form HTTP/1.1\r\nHost: " + host_ + "\r\n" + origin() +
                   "Content-Type: application/x-www-form-urlencoded\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n");
  char size_line[32];
  snprintf(size_line, sizeof size_line, "%x\r\n", 65536);
  const std::string chunk = std::string(size_line) + std::string(65536, 'a') + "\r\n";
  for (int i = 0; i < 40 && send_all(fd, chunk); ++i) {
  }
  Answer cut = read_answer(fd);
  EXPECT_EQ(cut.body.find("1048"), std::string::npos);
  EXPECT_TRUE(cut.status == 0 || cut.status == 413) << cut.status;
  close(fd);
}

TEST_F(PageEngineHostile, ASecondServerOnATakenPortFails) {
  start();
  EngineSettings s;
  s.port = port_;
  PageEngine second(s);
  try {
    second.bind();
    ADD_FAILURE() << "a second server bound port " << port_;
  } catch (const Failure& f) {
    EXPECT_NE(f.text().find("já está em uso"), std::string::npos) << f.text();
  }
  EXPECT_EQ(ask(get("/")).status, 200);
}

}  // namespace
}  // namespace tessela::host
