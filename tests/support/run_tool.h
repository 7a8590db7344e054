// Runs the `tessela` tool as a process, for tests that drive it as a user would.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessela::testing {

struct ToolResult {
  int exit_code = 0;
  std::string out, err;
};

// Runs `tessela ARGS...` with `input` on standard input.
ToolResult run_tool(const std::vector<std::string>& args, const std::string& input = "");

// Runs `tessela script [--db DB]` over the requests and parses one reply a line.
std::vector<nlohmann::json> run_script(const std::vector<nlohmann::json>& requests,
                                       const std::string& db = "");

}  // namespace tessela::testing
