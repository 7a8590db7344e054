// Subcommands of the `tessela` tool register themselves by name.
#pragma once
#include <string>
#include <vector>

namespace tessela::tool {

// A subcommand gets its own arguments (after the subcommand's name) and returns the exit code.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  Command(const char* name, const char* summary, CommandFn fn);
};

// Value of `--name VALUE` in args (removed from args), or `fallback`.
std::string take_option(std::vector<std::string>& args, const std::string& name,
                        const std::string& fallback = "");
bool take_flag(std::vector<std::string>& args, const std::string& name);

}  // namespace tessela::tool
