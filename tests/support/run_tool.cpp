/*
 * Starts the tool as a child process, hands it its input through a file and collects its exit code
 * and both outputs the same way. With files instead of pipes, the parent can wait for the child to
 * end before it reads anything, however much the child writes. The script runner builds on this,
 * one line per request and one per reply.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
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
  // The temporary stream closes at the end of this statement, so the input is on disk before the
  // child opens it.
  std::ofstream(in) << input;
  // posix_spawn, not fork: a test process holding large texts is not copied for each run.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<char*> argv{const_cast<char*>(TESSELA_TOOL)};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Passing environ lets variables that a test set with setenv reach the tool.
  int spawned = posix_spawn(&pid, TESSELA_TOOL, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) throw std::runtime_error("cannot start " + std::string(TESSELA_TOOL));
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal becomes 128 plus its number, as in a shell: signal 11 gives 139.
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
  // A string request goes out as it stands, so a test can send a line that is not valid JSON.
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
