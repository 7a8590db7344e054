#include "support/run_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessela::testing {
namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

ToolResult run_tool(const std::vector<std::string>& args, const std::string& input) {
  char dir_template[] = "/tmp/tessela-tool-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
  std::ofstream(in) << input;
  pid_t pid = fork();
  if (pid == 0) {
    int fi = open(in.c_str(), O_RDONLY), fo = open(out.c_str(), O_WRONLY | O_CREAT, 0600),
        fe = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(fi, 0);
    dup2(fo, 1);
    dup2(fe, 2);
    std::vector<char*> argv{const_cast<char*>(TESSELA_TOOL)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TESSELA_TOOL, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out),
               slurp(err)};
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  rmdir(dir.c_str());
  return r;
}

std::vector<nlohmann::json> run_script(const std::vector<nlohmann::json>& requests,
                                       const std::string& db) {
  std::string input;
  for (auto& r : requests) input += (r.is_string() ? r.get<std::string>() : r.dump()) + "\n";
  std::vector<std::string> args{"script"};
  if (!db.empty()) {
    args.push_back("--db");
    args.push_back(db);
  }
  ToolResult res = run_tool(args, input);
  if (res.exit_code != 0) throw std::runtime_error("tessela script failed: " + res.err);
  std::vector<nlohmann::json> replies;
  std::istringstream lines(res.out);
  std::string line;
  while (std::getline(lines, line)) replies.push_back(nlohmann::json::parse(line));
  return replies;
}

}  // namespace tessela::testing
