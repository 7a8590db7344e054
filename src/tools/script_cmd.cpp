// `tessela script [--db CONNECTION]`: the script protocol (tools/script_protocol.h) over
// standard input and output, one request and one reply a line.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "tools/command.h"
#include "tools/script_protocol.h"

namespace tessela::tool {
namespace {

int run(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  if (take_flag(args, "--help")) {
    std::cout << "usage: tessela script [--db CONNECTION]\n"
                 "Reads one JSON request a line and writes one JSON reply a line.\n"
                 "With --db, every CConn created (and the oConn of each CBase and Menu) gets\n"
                 "that connection string, and every CConn, CBase and Menu gets IsWeb false\n"
                 "unless the create request says \"web\": true.\n";
    return 0;
  }
  std::string db = take_option(args, "--db");
  auto sink = std::make_shared<host::MemorySink>();
  host::set_event_sink(sink);
  ScriptSession script(db);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << script.reply(line, *sink) << "\n" << std::flush;
  }
  return 0;
}

const Command kCommand("script", "drive the classes by name: one JSON request a line", run);

}  // namespace
}  // namespace tessela::tool
