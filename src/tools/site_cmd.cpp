// `tessela site [--db CONNECTION] [--port N] [--host-name NAME]... [--settings FILE]
// [--site DIR] [--log FILE]`:
// the sample site. It prepares the database (the schema, and the demonstration rows on a
// database that has no user yet), serves the pages and the site folder's static files on
// 127.0.0.1, and stops cleanly on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/failure.h"
#include "host/event_log.h"
#include "host/page_engine.h"
#include "recordset/connection_string.h"
#include "recordset/providers/provider.h"
#include "recordset/recordset.h"
#include "recordset/schema.h"
#include "recordset/transaction.h"
#include "tools/command.h"
#include "tools/site_pages.h"

namespace tessela::tool {
namespace {

namespace fs = std::filesystem;

// Runs the sample site from start to stop. It reads the options, builds a PageEngine, settles the
// connection string in the application values, prepares the database, registers the pages and
// serves until told to stop. SIGINT and SIGTERM are blocked before the engine is built; one waiter
// thread receives them and stops the engine, and run joins it before leaving. The exit code is 0
// after a normal stop, 1 for a Failure or no site folder, and 2 for an in-memory database.
constexpr const char* kHelp =
    "uso: tessela site [--db BANCO] [--port N] [--host-name NOME]... [--settings ARQUIVO]\n"
    "                  [--site PASTA] [--log ARQUIVO] [--trace ARQUIVO]\n"
    "\n"
    "Serve o site de exemplo em 127.0.0.1 (porta 8080; 0 escolhe uma livre) e mostra seu\n"
    "endereço. O banco é BANCO (uma string de conexão, ou o caminho de um arquivo SQLite;\n"
    "um servidor compartilhado é \"Provider=PostgreSQL;Host=...;Port=...;Database=...;\n"
    "User ID=...;Password=...\"),\n"
    "senão o dataconn_ConnectionString das configurações ou do ambiente, senão o arquivo\n"
    "SQLite tessela-site.db na pasta de trabalho. O esquema é criado quando falta, e um\n"
    "banco sem usuários recebe as linhas de demonstração.\n"
    "\n"
    "  --host-name NOME    outro nome a que o site responde (NOME ou NOME:PORTA; pode vir\n"
    "                      mais de uma vez); além dele, só 127.0.0.1 e localhost com a\n"
    "                      porta são servidos\n"
    "  --settings ARQUIVO  linhas nome=valor com os valores da aplicação web (dataconn_...)\n"
    "  --site PASTA        os arquivos estáticos (padrão: share/tessela/site junto da\n"
    "                      ferramenta, ou a pasta site/ do código-fonte)\n"
    "  --log ARQUIVO       o registro de eventos, em linhas JSON (padrão tessela-site.log;\n"
    "                      \"syslog\" para o registro do sistema); toda requisição vai\n"
    "                      para ele\n";
// Kept apart from kHelp so that the trace option's text can be printed between the two.
constexpr const char* kHelpEnd =
    "\n"
    "Ctrl+C (SIGINT) ou SIGTERM para o servidor depois das requisições em andamento.\n";

// A folder given with --site is returned as it stands, without a check. Otherwise the first
// candidate that holds menu.js wins: for a tool in /opt/t/bin that means
// /opt/t/share/tessela/site, then /opt/t/site, then site under the working folder. An empty result
// makes run stop with code 1.
std::string find_site_dir(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (const fs::path& p : {exe / "../share/tessela/site", exe / "../site", fs::path("site")})
    if (fs::is_regular_file(p / "menu.js", ec)) return fs::weakly_canonical(p).string();
  return {};
}

// The schema, then the demonstration rows when the database has no user.
void prepare_database(const std::string& cs) {
  auto conn = make<rs::Connection>();
  conn->Open(cs);
  rs::create_schema(*conn);
  auto users = make<rs::Recordset>();
  // The engine's name picks the script. When no entry matches, script stays null, which matters
  // only for a database without users.
  std::string script_name = "demo_" + conn->provider().engine() + ".sql";
  const std::string* script = nullptr;
  for (const auto& [name, body] : schema_data::scripts())
    if (name == script_name) script = &body;
  long existing = 0;
  {
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conn;
    cmd->SetCommandText("SELECT COUNT(*) FROM usuario");
    users->Open(cmd);
    existing = users->Value(0).to_long();
    users->Close();
  }
  // One user is enough to skip the seeding, so a restart does not insert the demonstration rows
  // again.
  if (existing > 0) return;
  if (!script) {
    std::cout << "Sem dados de demonstração para este banco (" << script_name << ").\n";
    return;
  }
  // The commit comes after the last statement, so a statement that throws leaves this transaction
  // uncommitted.
  rs::Transaction seeding(conn->provider());
  for (const std::string& statement : rs::split_script(*script)) conn->execute_native(statement);
  seeding.commit();
  std::cout << "Banco de demonstração preparado.\n";
}

int run(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (take_help(args)) {
    std::cout << kHelp << kTraceUsage << kHelpEnd;
    return 0;
  }
  std::string db = take_option(args, "--db");
  std::string port_text = take_option(args, "--port", "8080");
  std::string settings_file = take_option(args, "--settings");
  std::string site_dir = find_site_dir(take_option(args, "--site"));
  std::string log = take_option(args, "--log", "tessela-site.log");
  std::string trace = take_option(args, "--trace");
  std::vector<std::string> host_names;
  // Stops at the first empty answer, which relies on take_option removing each option it returns.
  for (std::string n; !(n = take_option(args, "--host-name")).empty();) host_names.push_back(n);
  no_more(args);
  auto port = site::whole(port_text);
  // whole has already refused text such as 80a; the range is checked here. 0 is accepted and means
  // any free port.
  if (!port || *port < 0 || *port > 65535)
    throw UsageError{"a porta deve ser um número de 0 a 65535: " + port_text};
  if (site_dir.empty()) {
    std::cerr << "tessela site: a pasta do site não foi encontrada (use --site DIR)\n";
    return 1;
  }
  start_trace(trace);
  if (log != "syslog") host::set_event_sink(std::make_shared<host::JsonFileSink>(log));

  // The signals go to one waiting thread, not to whichever thread the kernel picks.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A new thread inherits the mask of the one that creates it, so this must come before the engine
  // and the waiter. A thread with the signals unblocked could receive one, and its default action
  // ends the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  host::EngineSettings settings;
  settings.port = *port;
  settings.site_dir = site_dir;
  settings.access_log = true;
  settings.host_names = host_names;
  try {
    host::PageEngine engine(settings);
    auto& app = *engine.application();
    // The order of these steps sets the precedence for the connection string: this default, then
    // the environment, then the settings file, then --db. It is read back into cs only after all
    // of them.
    app.SetValue("dataconn_ConnectionString", connection_string("tessela-site.db"));
    app.SetValue("dataconn_ConnectionTimeout", 15);
    app.SetValue("dataconn_CommandTimeout", 30);
    app.SetValue("dataconn_Database", 1);
    const std::string log_place =
        log == "syslog" ? "registro do sistema (syslog)" : fs::absolute(log).string();
    app.SetValue(site::kEventLogValue, log_place);
    engine.load_environment("dataconn_");
    if (!settings_file.empty()) engine.load_settings(settings_file);
    if (!db.empty()) app.SetValue("dataconn_ConnectionString", connection_string(db));
    const std::string cs = app.Value("dataconn_ConnectionString").text();
    // Every page opens a connection of its own: each would get an empty database of its own.
    if (rs::connection_attribute(cs, "Data Source").value_or("") == ":memory:") {
      std::cerr << "tessela site: um banco em memória (:memory:) não serve ao site; use um "
                   "arquivo\n";
      return 2;
    }
    // Done before bind, so no request meets a database without its schema.
    prepare_database(cs);
    for (const auto& page : site::site_pages()) engine.add_page(page.path, page.fn);
    engine.set_error_page(site::error_answer);

    // Separate from run so that the real port is known for the address printed below, even when 0
    // was asked for.
    int bound = engine.bind();
    std::atomic<bool> signalled{false};
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      // Set before the engines are stopped, so the flag is already true when run returns because
      // of a signal, and no second SIGTERM is sent.
      signalled = true;
      host::stop_all_engines();
    });
    std::cout << "Site Tessela em http://127.0.0.1:" << bound << "/\n"
              << "Banco: " << rs::mask_connection_string(cs) << "\n"
              << "Arquivos: " << site_dir << "\n"
              << "Registro de eventos: " << log_place << "\n"
              << "Ctrl+C para parar." << std::endl;
    engine.run();
    // A stop that came from elsewhere leaves the waiter waiting: wake it (the signal is
    // blocked everywhere, so it only reaches sigwait).
    if (!signalled) kill(getpid(), SIGTERM);
    // The waiter uses signalled by reference, so it must end before this block does.
    waiter.join();
  } catch (const Failure& f) {
    std::cerr << "tessela site: erro " << f.text() << "\n";
    return 1;
  }
  std::cout << "Site parado." << std::endl;
  return 0;
}

const Command kCommand("site", "serve o site de exemplo em 127.0.0.1 (--port, --db)", run);

}  // namespace
}  // namespace tessela::tool
