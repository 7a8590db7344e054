// `tessela script [--db DATABASE] [--create]`: the script protocol (capi/session.h) over standard
// input and output, one request and one reply a line.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "capi/session.h"
#include "tools/command.h"

namespace tessela::tool {
namespace {

// Answers requests read from standard input through a single tessela_session that lives for the
// whole run. Options are first taken out of a copy of the arguments, then the database is checked,
// tracing starts and the session is created. The loop ends at end of input, with exit code 0.
int run(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  if (take_help(args)) {
    std::cout << "uso: tessela script [--db BANCO] [--create] [--trace ARQUIVO]\n\n"
                 "Lê uma requisição JSON por linha e escreve uma resposta JSON por linha\n"
                 "(docs/protocol.md). Com --db (uma string de conexão, ou o caminho de um arquivo\n"
                 "SQLite; um servidor compartilhado é \"Provider=PostgreSQL;Host=...;Port=...;\n"
                 "Database=...;User ID=...;Password=...\"), todo CConn criado (e o oConn de cada "
                 "CBase e Menu) recebe esse banco,\n"
                 "e todo CConn, CBase e Menu recebe IsWeb falso, a menos que a requisição de\n"
                 "criação diga \"web\": true. Um arquivo SQLite que não existe só é criado com\n"
                 "--create.\n\n"
              << kTraceUsage;
    return 0;
  }
  std::string db = take_option(args, "--db");
  std::string trace = take_option(args, "--trace");
  bool create = take_flag(args, "--create");
  no_more(args);
  if (!db.empty()) {
    db = connection_string(db);
    // Without --create, a database that missing_database reports ends the run with code 1 before
    // any session exists.
    if (!create && missing_database("script", db)) return 1;
  }
  start_trace(trace);
  std::unique_ptr<tessela_session, void (*)(tessela_session*)> session(
      tessela_session_new(db.c_str()), tessela_session_free);
  if (!session) throw std::bad_alloc();
  std::string line;
  while (std::getline(std::cin, line)) {
    // A line of only spaces, tabs or carriage returns gets no reply, so a client that pairs
    // replies with lines must not count it.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::unique_ptr<char, void (*)(char*)> reply(tessela_session_call(session.get(), line.c_str()),
                                                 tessela_string_free);
    if (!reply) throw std::bad_alloc();
    // Flushed for each reply, since a client on a pipe may wait for this answer before it sends
    // its next request.
    std::cout << reply.get() << "\n" << std::flush;
  }
  return 0;
}

const Command kCommand("script", "usa as classes pelo nome: uma requisição JSON por linha", run);

}  // namespace
}  // namespace tessela::tool
