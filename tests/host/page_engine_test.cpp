/*
 * Runs a real PageEngine on its own thread and checks it from outside with an HTTP client. The
 * fixture registers small pages, binds to a free port and then starts run(); each test sends
 * requests and compares the replies and the event log. Error entries can be read while the engine
 * runs, but access entries are complete only after stop() and the join, so tests stop the engine
 * before looking for them. Later tests build their own engine to cover custom error pages and the
 * ways of stopping.
 */
#include "host/page_engine.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <regex>
#include <thread>

#include "component/dispatch.h"
#include "core/failure.h"
#include "host/event_log.h"
#include "support/temp_db.h"

namespace tessela::host {
namespace {

// A real engine on a free port of 127.0.0.1, serving a few test pages and a static folder,
// its event log in memory.
class PageEngineTest : public ::testing::Test {
 protected:
  // The order matters: the sink is in place before the engine exists, the pages are added before
  // it serves, and bind() returns before the thread starts, so port_ is known and the tests can
  // connect.
  void SetUp() override {
    previous_sink_ = event_sink();
    set_event_sink(log_);
    std::ofstream(site_.file("ola.js")) << "// olá\nvar x = 1;\n";
    EngineSettings s;
    // Port 0 lets the system pick a free port, which bind() returns; test runs side by side do not
    // collide.
    s.port = 0;
    s.site_dir = site_.path();
    s.access_log = true;
    engine_ = std::make_unique<PageEngine>(s);
    engine_->application()->SetValue("dataconn_Database", 1);
    // Four fields parted by bars, two from the query and two from the form, so a missing or
    // misplaced value shows by its position. With no fields at all the body is "|||".
    engine_->add_page("/eco", [](PageRequest& p) {
      auto& r = *p.request();
      p.response()->Write(r.QueryString("nome") + "|" + r.QueryString("x") + "|" + r.Form("nome") +
                          "|" + r.Form("cidade"));
    });
    // Counts the visits of one session: an empty value means a first visit and gives 1, so a reply
    // of 1 also tells that the session is new.
    engine_->add_page("/contador", [](PageRequest& p) {
      int n = p.session()->Value("n").is_empty() ? 1 : p.session()->Value("n").to_long() + 1;
      p.session()->SetValue("n", n);
      p.response()->Write(std::to_string(n));
    });
    // Writes before it throws, so that a test can tell whether the unfinished output reaches the
    // client.
    engine_->add_page("/falha", [](PageRequest& p) {
      p.response()->Write("meia página");
      throw Failure(1001, "Falha de teste");
    });
    // Keeps this request's Response; the next request on the thread calls it.
    engine_->add_page("/guarda", [this](PageRequest& p) { kept_ = p.response(); });
    engine_->add_page("/tarde", [this](PageRequest& p) {
      // kept_ still owns the old Response, so its address cannot have been reused and the
      // comparison really tells the two objects apart.
      std::string out = object_context_item("Response") == Ref<Object>(kept_) ? "mesma" : "outra";
      try {
        call(*kept_, "Write", {Variant("tarde")});
        out += " escreveu";
      } catch (const Failure& f) {
        out += " " + std::to_string(f.number());
      }
      p.response()->Write(out);
    });
    engine_->add_page("/calendario", [](PageRequest& p) {
      Ref<Object> cal = p.CreateObject("Tessela.Calendar");
      put(*cal, "ScriptName", Variant("/calendario"));
      call(*cal, "ShowCalendar");
    });
    engine_->add_page("/vai", [](PageRequest& p) { p.response()->Redirect("/eco?nome=ok"); });
    engine_->add_page("/vai-mal",
                      [](PageRequest& p) { p.response()->Redirect("/eco\r\nSet-Cookie: x=1"); });
    port_ = engine_->bind();
    thread_ = std::thread([this] { engine_->run(); });
  }
  // The thread is joined before the engine it runs is destroyed. The earlier sink comes back last,
  // so whatever the engine logs while ending still goes to the test's sink.
  void TearDown() override {
    stop_engine();
    engine_.reset();
    kept_.reset();
    set_event_sink(previous_sink_);
  }
  // Access entries are all written once run() has returned.
  void stop_engine() {
    engine_->stop();
    // Some tests stop the engine themselves and TearDown does it again; joining a thread twice
    // would throw, hence the test of joinable().
    if (thread_.joinable()) thread_.join();
  }
  // Sends paths as written, as a browser does (the client would turn "+" into %2B).
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_url_encode(false);
    return c;
  }
  // Looks for a part of the text, since an access entry also holds details that a test cannot
  // foresee, such as the time taken.
  bool logged(EventType type, const std::string& text) {
    for (const auto& e : log_->entries())
      if (e.type == type && e.text.find(text) != std::string::npos) return true;
    return false;
  }

  test::TempDir site_;
  std::shared_ptr<MemorySink> log_ = std::make_shared<MemorySink>();
  std::shared_ptr<EventSink> previous_sink_;
  std::unique_ptr<PageEngine> engine_;
  std::thread thread_;
  int port_ = 0;
  Ref<Response> kept_;
};

TEST_F(PageEngineTest, DecodesQueryAndFormAsBrowsersEncode) {
  auto cli = client();
  // %2B must stay a plus while a bare + becomes a space, so x reads "a+b c".
  auto r = cli.Get("/eco?nome=Concei%C3%A7%C3%A3o+Ara%C3%BAjo&x=a%2Bb+c");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "Conceição Araújo|a+b c||");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");

  // Forms come from a page of the site: the browser names its origin.
  const httplib::Headers own = {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  // The query and the form are kept apart: nome comes in the body alone, so the first field, read
  // from the query, stays empty.
  r = cli.Post("/eco?x=1", own, "nome=Jo%C3%A3o+da+Silva&cidade=S%C3%A3o+Paulo",
               "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "|1|João da Silva|São Paulo");
  // A form posted from another site's page is refused before the page runs.
  const std::string body = "nome=x";
  auto from = [&](const std::string& origin) {
    return cli.Post("/eco", {{"Origin", origin}}, body, "application/x-www-form-urlencoded");
  };
  r = from("http://127.0.0.1:" + std::to_string(port_));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "||x|");
  // Another host, the opaque origin "null", and the engine's own address with another scheme and
  // no port: a matching host name alone is not enough.
  for (const char* other : {"http://evil.example", "null", "https://127.0.0.1"}) {
    r = from(other);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << other;
    // The status alone would not prove that the page was kept from writing, so its output is
    // looked for too.
    EXPECT_EQ(r->body.find("||x|"), std::string::npos);
  }
  // A body of another kind is no form.
  r = cli.Post("/eco", own, "nome=x", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "|||");
}

TEST_F(PageEngineTest, SessionCookieIsHttpOnlyLaxAndKeepsValues) {
  auto cli = client();
  auto first = cli.Get("/contador");
  ASSERT_TRUE(first);
  std::string cookie = first->get_header_value("Set-Cookie");
  std::smatch m;
  // The whole header must match, so an extra or missing attribute fails; the group captures the 32
  // hex digits for the next request.
  ASSERT_TRUE(std::regex_match(
      cookie, m, std::regex("TESSELA_SESSION=([0-9a-f]{32}); Path=/; HttpOnly; SameSite=Lax")))
      << cookie;
  EXPECT_EQ(first->body, "1");

  // The session cookie comes second, after a foreign one, so the engine has to find it by name
  // within the header.
  httplib::Headers with_cookie = {{"Cookie", "outro=1; TESSELA_SESSION=" + m[1].str()}};
  auto second = cli.Get("/contador", with_cookie);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "2");
  EXPECT_FALSE(second->has_header("Set-Cookie"));

  // No cookie, or one the engine never gave: a new session.
  for (const httplib::Headers& h :
       {httplib::Headers{}, httplib::Headers{{"Cookie", "TESSELA_SESSION=forjado"}}}) {
    auto other = cli.Get("/contador", h);
    ASSERT_TRUE(other);
    // The count starts again at 1, which shows that an unknown identifier is not adopted and does
    // not reach the first visitor's values.
    EXPECT_EQ(other->body, "1");
    EXPECT_NE(other->get_header_value("Set-Cookie"), cookie);
  }
}

TEST_F(PageEngineTest, FailingPageGives500AndALogEntryAndTheServerGoesOn) {
  auto cli = client();
  auto r = cli.Get("/falha");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("Erro interno"), std::string::npos);
  // What the page wrote before failing is dropped, not sent ahead of the error text.
  EXPECT_EQ(r->body.find("meia página"), std::string::npos);
  EXPECT_TRUE(logged(EventType::Error, "Página /falha: 1001 - Falha de teste"));
  r = cli.Get("/eco?nome=depois");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "depois|||");
  // The error entry above was found while the engine ran; the access entry is looked for after the
  // stop, when all of them have been written.
  stop_engine();
  EXPECT_TRUE(logged(EventType::Information, "\"GET /falha\" 500"));
}

TEST_F(PageEngineTest, IntrinsicObjectsOfAnEndedRequestFailWith91) {
  auto cli = client();
  cli.set_keep_alive(true);  // same connection, so the same pooled thread
  ASSERT_TRUE(cli.Get("/guarda"));
  auto r = cli.Get("/tarde");
  ASSERT_TRUE(r);
  // The second request has a Response of its own, and the one kept from the first refuses the
  // write with 91.
  EXPECT_EQ(r->body, "outra 91");
}

TEST_F(PageEngineTest, WidgetsGetTheRequestsScriptingContext) {
  auto r = client().Get("/calendario?campo=data+de+entrega&date=31/01/2004");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // One month after 31/01/2004 is cut to the last day of February, the 29th in a leap year. The
  // field name from the query is carried into the link with its spaces as +.
  EXPECT_NE(r->body.find("HREF=/calendario?campo=data+de+entrega&date=29/02/2004>"),
            std::string::npos);
  EXPECT_NE(r->body.find("Choose('31/01/2004')"), std::string::npos);
}

TEST_F(PageEngineTest, ServesStaticFilesRedirectsAndUnknownPaths) {
  auto cli = client();
  auto r = cli.Get("/ola.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "// olá\nvar x = 1;\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_FALSE(r->has_header("Set-Cookie"));  // static files open no session

  r = cli.Get("/nada");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // The file exists inside the site folder, but this path climbs above it first and must not be
  // served.
  r = cli.Get("/../ola.js");
  ASSERT_TRUE(r);
  EXPECT_NE(r->status, 200);

  r = cli.Get("/vai");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/eco?nome=ok");
  // A line break would start a header of its own.
  r = cli.Get("/vai-mal");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_FALSE(r->has_header("Location"));
  EXPECT_TRUE(logged(EventType::Error, "Página /vai-mal: 5 - Argumento inválido"));
  stop_engine();
  // 19 is the size in bytes, not characters: á takes two in UTF-8, so the lines are 8 and 11 bytes
  // long.
  EXPECT_TRUE(logged(EventType::Information, "\"GET /ola.js\" 200 19 "));
}

// The access log goes to its file in batches, the errors at once: after a normal stop every
// request's entry is there, in the order the requests were answered.
TEST_F(PageEngineTest, AccessEntriesAreAllInTheFileAfterStopAndErrorsAtOnce) {
  const std::string path = site_.file("eventos.log");
  // Replaces the fixture's sink while the engine is already running but before any request, so
  // every entry of this test goes to the file.
  set_event_sink(std::make_shared<JsonFileSink>(path));
  // Opens the file afresh on each call, so it sees what has been written up to that moment.
  auto lines = [&] {
    std::vector<std::string> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  auto cli = client();
  // One client sends the requests one after another, each waiting for its reply, so the order of
  // sending is also the order of answering.
  cli.set_keep_alive(true);
  constexpr int kRequests = 300;
  for (int k = 0; k < kRequests; ++k) {
    auto r = cli.Get("/nada/" + std::to_string(k));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 404);
    // Halfway, after request 150, an error is provoked and must be in the file already, though
    // access entries may still be waiting.
    if (k == kRequests / 2) {
      r = cli.Get("/falha");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 500);
      int errors = 0;
      for (const auto& line : lines())
        errors += line.find("\"type\":\"error\"") != std::string::npos &&
                  line.find("Página /falha: 1001 - Falha de teste") != std::string::npos;
      EXPECT_EQ(errors, 1);
    }
  }
  stop_engine();

  std::vector<int> answered;
  for (const auto& line : lines()) {
    const std::size_t at = line.find("GET /nada/");
    // "GET /nada/" is 10 characters long, so the number starts there, and stoi stops at the first
    // character that is not a digit.
    if (at != std::string::npos) answered.push_back(std::stoi(line.substr(at + 10)));
  }
  std::vector<int> expected(kRequests);
  for (int k = 0; k < kRequests; ++k) expected[k] = k;
  // Comparing the whole list rules out lost, repeated and reordered entries at once.
  EXPECT_EQ(answered, expected);
}

// The site's own 404 and 500 pages: written in the visitor's session, the 500 one with the
// reference that its event-log entry carries; a failing error page falls back to the plain one.
TEST(PageEngineErrorPages, TheSitesPagesAnswer404And500WithTheLogReference) {
  auto log = std::make_shared<MemorySink>();
  auto previous = event_sink();
  set_event_sink(log);
  EngineSettings s;
  s.port = 0;
  PageEngine engine(s);
  engine.add_page("/entra", [](PageRequest& p) { p.session()->SetValue("quem", "Ana"); });
  engine.add_page("/falha", [](PageRequest&) { throw Failure(1001, "Falha de teste"); });
  // The detail is the path for a 404 and the log reference for a 500. The page can be made to fail
  // itself with quebra=1, which exercises the fallback.
  engine.set_error_page([](PageRequest& p, int status, const std::string& detail) {
    if (p.request()->QueryString("quebra") == "1") throw Failure(1001, "A página de erro falhou");
    p.response()->Write(std::to_string(status) + "|" + detail + "|" +
                        p.session()->Value("quem").text());
  });
  const int port = engine.bind();
  std::thread t([&] { engine.run(); });
  httplib::Client cli("127.0.0.1", port);
  cli.set_url_encode(false);

  auto r = cli.Get("/entra");
  ASSERT_TRUE(r);
  std::string cookie = r->get_header_value("Set-Cookie");
  // Cut at the first semicolon, leaving the name and value, which is the part a browser sends
  // back.
  cookie = cookie.substr(0, cookie.find(';'));
  r = cli.Get("/nada/aqui?x=1", {{"Cookie", cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // Ana comes from the visitor's session, and the detail is the path without its query.
  EXPECT_EQ(r->body, "404|/nada/aqui|Ana");
  EXPECT_FALSE(r->has_header("Set-Cookie"));

  r = cli.Get("/falha");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  std::smatch m;
  // This request sends no cookie, so the last field is empty and the body ends at the bar after
  // the eight hex digits.
  ASSERT_TRUE(std::regex_match(r->body, m, std::regex("500\\|([0-9a-f]{8})\\|"))) << r->body;
  int with_reference = 0;
  for (const auto& e : log->entries())
    with_reference +=
        e.type == EventType::Error &&
        e.text == "Página /falha: 1001 - Falha de teste (referência " + m[1].str() + ")";
  // Exactly one entry carries the reference shown to the visitor, so the reference leads to a
  // single failure.
  EXPECT_EQ(with_reference, 1);
  EXPECT_FALSE(r->has_header("Set-Cookie"));  // the error page started no session

  r = cli.Get("/nada?quebra=1");
  ASSERT_TRUE(r);
  // A failing error page does not turn the 404 into a 500; the visitor gets the plain text and the
  // failure goes to the log.
  EXPECT_EQ(r->status, 404);
  EXPECT_NE(r->body.find("Página não encontrada"), std::string::npos);
  int fallback = 0;
  for (const auto& e : log->entries())
    fallback += e.text == "Página de erro 404: 1001 - A página de erro falhou";
  EXPECT_EQ(fallback, 1);

  engine.stop();
  t.join();
  set_event_sink(previous);
}

TEST(PageEngineStop, StopBeforeRunEndsRunAtOnce) {
  EngineSettings s;
  s.port = 0;
  PageEngine engine(s);
  engine.bind();
  engine.stop();
  // Called on the test's own thread, so a stop that was forgotten would leave the test hanging
  // here.
  engine.run();  // returns: the stop came first
  SUCCEED();
}

TEST(PageEngineStop, StopAllEnginesEndsARunningEngine) {
  EngineSettings s;
  s.port = 0;
  PageEngine engine(s);
  int port = engine.bind();
  std::thread t([&] { engine.run(); });
  // The new thread may not have reached run() yet, so the stop can come before or during it; the
  // join must return either way.
  stop_all_engines();
  t.join();
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(1);
  // No reply at all, not an error status: nothing accepts connections on the port any more.
  EXPECT_FALSE(cli.Get("/"));
}

}  // namespace
}  // namespace tessela::host
