// `tessela script [--db CONNECTION]`: the script protocol (capi/session.h) over standard input
// and output, one request and one reply a line.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "capi/session.h"
#include "tools/command.h"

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
  std::unique_ptr<tessela_session, void (*)(tessela_session*)> session(
      tessela_session_new(db.c_str()), tessela_session_free);
  if (!session) throw std::bad_alloc();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::unique_ptr<char, void (*)(char*)> reply(tessela_session_call(session.get(), line.c_str()),
                                                 tessela_string_free);
    if (!reply) throw std::bad_alloc();
    std::cout << reply.get() << "\n" << std::flush;
  }
  return 0;
}

const Command kCommand("script", "drive the classes by name: one JSON request a line", run);

}  // namespace
}  // namespace tessela::tool
