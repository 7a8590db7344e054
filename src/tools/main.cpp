#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/command.h"

namespace tessela::tool {
namespace {
struct Entry {
  std::string name, summary;
  CommandFn fn;
};
std::vector<Entry>& commands() {
  static std::vector<Entry> c;
  return c;
}
}  // namespace

Command::Command(const char* name, const char* summary, CommandFn fn) {
  commands().push_back({name, summary, fn});
}

std::string take_option(std::vector<std::string>& args, const std::string& name,
                        const std::string& fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      std::string v = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return v;
    }
  }
  return fallback;
}

bool take_flag(std::vector<std::string>& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

}  // namespace tessela::tool

int main(int argc, char** argv) {
  using namespace tessela::tool;
  auto& cmds = commands();
  std::sort(cmds.begin(), cmds.end(), [](auto& a, auto& b) { return a.name < b.name; });
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
    std::cout << "usage: tessela COMMAND [options]\n\ncommands:\n";
    for (auto& c : cmds) std::cout << "  " << c.name << "  " << c.summary << "\n";
    std::cout << "\n`tessela COMMAND --help` tells more.\n";
    return argc < 2 ? 2 : 0;
  }
  std::string name = argv[1];
  for (auto& c : cmds) {
    if (c.name == name) return c.fn(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::cerr << "tessela: unknown command '" << name << "' (try tessela --help)\n";
  return 2;
}
