// `tessela site` as a user runs it: a real process on a free port, real HTTP requests, a
// SIGTERM to stop it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/run_tool.h"
#include "support/temp_db.h"

namespace tessela {
namespace {

// Reads the file afresh on each call, so a running site's output can be polled while it grows. A
// file that cannot be opened gives an empty string, which the searches below report as a missing
// text.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The site running in `dir` (its working folder) with the given options.
class SiteProcess {
 public:
  // Starts the tool as a child with its output sent to out_, then waits until the site's address
  // shows up there. `dir` must be an absolute path, because the child opens out_ after it has
  // changed folder. When no address comes, the constructor still returns and port_ stays 0, so
  // each test asserts on port() before it sends a request.
  SiteProcess(const std::string& dir, std::vector<std::string> options) : out_(dir + "/out.txt") {
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // output. The list is built before the fork, and the child works on its own copy of it.
    std::vector<std::string> args{TESSELA_TOOL, "site",   "--port",
                                  "0",          "--site", TESSELA_SOURCE_DIR "/site"};
    args.insert(args.end(), options.begin(), options.end());
    std::ofstream(out_, std::ios::trunc).flush();  // before the child: no old address read
    pid_ = fork();
    if (pid_ == 0) {
      // The child leaves with _exit, not exit, so that it neither runs the test program's exit
      // handlers nor flushes its copied stdio buffers a second time.
      if (chdir(dir.c_str()) != 0) _exit(126);
      // There is no O_CREAT here: the parent has already created and emptied the file.
      int fd = open(out_.c_str(), O_WRONLY | O_APPEND);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      // The pointers lead into the strings of `args`, which must stay unchanged until execv; the
      // array has to end with a null pointer.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TESSELA_TOOL, argv.data());
      _exit(127);
    }
    std::smatch m;
    // Waits at most about 15 seconds (300 turns of 50 ms) and leaves as soon as a port is found.
    for (int i = 0; i < 300 && port_ == 0; ++i) {
      std::string text = output();
      if (std::regex_search(text, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/")))
        port_ = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // A failed ASSERT leaves a test early, and this still ends its server. The check skips a process
  // already stopped, and also a failed fork, whose -1 would make kill signal every process the
  // user may reach.
  ~SiteProcess() {
    if (pid_ > 0) stop();
  }
  int port() const { return port_; }
  std::string output() const { return slurp(out_); }
  // SIGTERM, then the exit code.
  int stop() {
    // Call this at most once, since it uses pid_ unchecked. waitpid returns after the process has
    // ended, so output and log files read afterwards are complete.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal becomes 128 plus its number: a site that did not handle SIGTERM (15) would
    // give 143. A result of 0 therefore shows that it shut down by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Each call makes a new client. URL encoding is off so that paths go out exactly as written,
  // including a Location that the site itself answered.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_url_encode(false);
    return c;
  }

 private:
  std::string out_;
  // Above 0 while there is a child to stop; -1 before the fork and after stop().
  pid_t pid_ = -1;
  int port_ = 0;
};

// The inner block holds the first run, which is stopped before the second run opens the same
// database file. What the second run shows must therefore come from the disk.
TEST(SiteTool, SeedsANewDatabaseServesItsPagesAndKeepsItsDataAcrossRestarts) {
  test::TempDir dir;
  const std::string db = dir.file("demo.db"), log = dir.file("events.jsonl");
  std::string contact_page;
  {
    SiteProcess site(dir.path(), {"--db", db, "--log", log});
    ASSERT_NE(site.port(), 0) << site.output();
    EXPECT_NE(site.output().find("Banco de demonstração preparado."), std::string::npos);
    auto cli = site.client();
    auto r = cli.Get("/contatos");
    // The result is false when no answer came at all, and reading r->status would then be invalid,
    // hence ASSERT rather than EXPECT.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Maria da Silva"), std::string::npos);
    // Looking signs nobody in; recording a contact needs a chosen user.
    EXPECT_FALSE(r->has_header("Set-Cookie"));
    EXPECT_NE(r->body.find("Nenhum usuário escolhido"), std::string::npos);

    const std::string origin = "http://127.0.0.1:" + std::to_string(site.port());
    // "%2Fcontatos" is "/contatos" encoded for a form; the redirect has to carry it decoded.
    // Origin names the site's own address, as a browser does when it posts a form.
    r = cli.Post("/usuario", {{"Origin", origin}}, "usuario=20001&volta=%2Fcontatos",
                 "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/contatos");
    std::string cookie = r->get_header_value("Set-Cookie");
    // Keeps the name=value pair and drops the attributes after the first ";", since a Cookie
    // header takes the pair alone. Without a ";" the whole text is kept.
    cookie = cookie.substr(0, cookie.find(';'));
    r = cli.Post("/contatos", {{"Cookie", cookie}, {"Origin", origin}},
                 "acao=cadastrar&nome=Z%C3%A9+da+Esquina&cargo=20201&empresa=20100",
                 "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    std::smatch m;
    std::string location = r->get_header_value("Location");
    // The whole Location must match, and m[1] is the new contact's oid. `m` points into
    // `location`, so that string must not change while the checks below still use the match.
    ASSERT_TRUE(std::regex_match(location, m, std::regex("/contatos\\?destaque=(\\d+)")))
        << location;
    r = cli.Get(location, {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("Contato cadastrado: Zé da Esquina (oid " + m[1].str() + ")."),
              std::string::npos);
    EXPECT_NE(r->body.find("<tr data-oid=\"" + m[1].str() + "\" class=\"destaque\">"),
              std::string::npos);

    // A bad form loses nothing and says why.
    r = cli.Post("/contatos", {{"Cookie", cookie}, {"Origin", origin}},
                 "acao=cadastrar&nome=+&cargo=20201&empresa=20100",
                 "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    // "nome=+" decodes to a single space, so a blank name counts as missing. The answer is the
    // page itself with status 200, where a recorded contact gives a 302.
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Informe o nome do contato."), std::string::npos);

    // A path without a page: the site's own page, with its navigation.
    r = cli.Get("/nada", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find("<nav aria-label=\"Páginas do site\">"), std::string::npos);
    EXPECT_NE(r->body.find("Usuário: <b>Ana Souza</b>"), std::string::npos);

    r = cli.Get("/contas?empresa=20100&categoria=7");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("<td data-rotulo=\"Conta\">1.1.01 Caixa (oid 20911)</td>"),
              std::string::npos);

    r = cli.Get("/menu", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("HM_Array1 = ["), std::string::npos);
    EXPECT_EQ(site.stop(), 0);
    EXPECT_NE(site.output().find("Site parado."), std::string::npos);
  }
  // The log is JSON, so the quote that closes the request line is stored with a backslash before
  // it, and the search text includes that backslash.
  EXPECT_NE(slurp(log).find("\"GET /contatos\\\" 200"), std::string::npos);

  // The database again, named by a settings file this time: not seeded twice.
  std::ofstream(dir.file("site.conf"))
      << "# the demo database\n"
      << "dataconn_ConnectionString=Provider=SQLite;Data Source=" << db << "\n";
  // The constructor empties out.txt, which both runs share, so the search for "preparado" below
  // sees this run's output alone.
  SiteProcess again(dir.path(), {"--settings", dir.file("site.conf"), "--log", log});
  ASSERT_NE(again.port(), 0) << again.output();
  EXPECT_EQ(again.output().find("preparado"), std::string::npos);
  auto r = again.client().Get("/contatos");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("Zé da Esquina"), std::string::npos);
  const std::string seeded = "<td data-rotulo=\"Nome\" class=\"nome\">Maria da Silva</td>";
  EXPECT_NE(r->body.find(seeded), std::string::npos);
  // The first and the last match are at the same place, so the row appears exactly once; a second
  // seeding would add another.
  EXPECT_EQ(r->body.find(seeded), r->body.rfind(seeded));
  EXPECT_EQ(again.stop(), 0);
}

TEST(SiteTool, UsesFilesInTheWorkingFolderByDefault) {
  test::TempDir dir;
  // With no --db or --log the tool uses its default names, and the child's chdir makes them land
  // in the temporary folder.
  SiteProcess site(dir.path(), {});
  ASSERT_NE(site.port(), 0) << site.output();
  auto r = site.client().Get("/menu.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(site.stop(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("tessela-site.db")));
  EXPECT_NE(site.output().find("Registro de eventos: " + dir.file("tessela-site.log") + "\n"),
            std::string::npos)
      << site.output();
  EXPECT_NE(slurp(dir.file("tessela-site.log")).find("\"GET /menu.js\\\" 200"), std::string::npos);
}

TEST(SiteTool, AnswersOnlyToItsOwnHostNames) {
  test::TempDir dir;
  SiteProcess site(dir.path(), {"--host-name", "intranet.example", "--log", "syslog"});
  ASSERT_NE(site.port(), 0) << site.output();
  const std::string port = std::to_string(site.port());
  for (const std::string& host :
       {"127.0.0.1:" + port, "localhost:" + port, "intranet.example:" + port}) {
    auto r = site.client().Get("/", {{"Host", host}});
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 200) << host;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  auto r = site.client().Get("/", {{"Host", "rebind.example:" + port}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 421);
  EXPECT_EQ(site.stop(), 0);
}

TEST(SiteTool, ASecondSiteOnATakenPortFailsAndSaysSo) {
  test::TempDir dir, other;
  SiteProcess first(dir.path(), {"--log", "syslog"});
  ASSERT_NE(first.port(), 0) << first.output();
  // The second site gets a database of its own, so the port is the one thing the two compete for.
  // run_tool gives back an exit code, so this run has to end by itself, without a signal.
  auto r = testing::run_tool({"site", "--port", std::to_string(first.port()), "--log", "syslog",
                              "--site", TESSELA_SOURCE_DIR "/site", "--db", other.file("b.db")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("já está em uso"), std::string::npos) << r.err;
  // The first one still serves.
  auto page = first.client().Get("/menu.js");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(first.stop(), 0);
}

TEST(SiteTool, TracesTheStatementsItRuns) {
  test::TempDir dir;
  const std::string trace = dir.file("trace.jsonl");
  SiteProcess site(dir.path(), {"--db", dir.file("demo.db"), "--log", "syslog", "--trace", trace});
  ASSERT_NE(site.port(), 0) << site.output();
  auto r = site.client().Get("/contatos");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Stopped before the trace is read, so that the file is complete.
  EXPECT_EQ(site.stop(), 0);
  std::vector<std::string> texts;
  std::istringstream lines(slurp(trace));
  for (std::string line; std::getline(lines, line);) {
    texts.push_back(nlohmann::json::parse(line)["text"]);
  }
  // Preparing the database, then the page's own reads (texts as the database got them).
  auto at = [&](const std::string& part) {
    // Gives the index of the first statement holding `part`, or texts.size() if there is none.
    // "Less than size" thus means found, and comparing two indexes gives the order in which the
    // statements ran.
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i].find(part) != std::string::npos) return i;
    return texts.size();
  };
  ASSERT_LT(at("SELECT count(*) FROM usuario"), texts.size()) << slurp(trace);
  ASSERT_LT(at("SELECT OID, NOME FROM cargo_r ORDER BY NOME"), texts.size()) << slurp(trace);
  EXPECT_LT(at("SELECT count(*) FROM usuario"), at("SELECT OID, NOME FROM cargo_r ORDER BY NOME"));
}

TEST(SiteTool, RefusesBadOptions) {
  auto r = testing::run_tool({"site", "--port", "oitenta"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("uso: tessela site"), std::string::npos);
  r = testing::run_tool({"site", "--port", "0", "--site", "/nenhuma/pasta", "--log", "syslog"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("A pasta do site não existe"), std::string::npos);
  r = testing::run_tool({"site", "--port", "0", "--log", "syslog", "--site",
                         TESSELA_SOURCE_DIR "/site", "--db",
                         "Provider=SQLite;Data Source=:memory:"});
  // The exit codes differ by cause: 2 for an option value the tool refuses, as here and for the
  // port "oitenta", and 1 for a site folder that does not exist.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find(":memory:"), std::string::npos);
}

}  // namespace
}  // namespace tessela
