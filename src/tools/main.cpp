/*
 * Runs the tool's command line: subcommands register in one shared list, and main finds the one
 * named by the first argument and returns its exit code. The helpers let a subcommand take its
 * options out of the argument vector one by one, so that whatever is left when no_more() runs is
 * an error. A UsageError ends in exit code 2 with the subcommand's usage, a Failure in 1.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/connection_string.h"
#include "recordset/trace.h"
#include "tessela/version.h"
#include "tools/command.h"

namespace tessela::tool {
namespace {
struct Entry {
  std::string name, summary;
  CommandFn fn;
};
// A function-local static is built on first use, so Command objects constructed during static
// initialization find the list ready whatever their order.
std::vector<Entry>& commands() {
  static std::vector<Entry> c;
  return c;
}

void print_usage(std::ostream& out) {
  out << "uso: tessela COMANDO [opções]\n\ncomandos:\n";
  for (auto& c : commands()) out << "  " << c.name << "  " << c.summary << "\n";
  out << "\n`tessela COMANDO --help` diz mais; `tessela --version` dá a versão.\n";
}

// The subcommand's usage on standard error, for a command line it cannot use.
int usage_error(const Entry& c, const std::string& message) {
  std::cerr << "tessela " << c.name << ": " << message << "\n";
  // Subcommands print their help on std::cout, so its buffer is swapped for that of std::cerr
  // during the call and put back after.
  std::streambuf* out = std::cout.rdbuf(std::cerr.rdbuf());
  c.fn({"--help"});
  std::cout.rdbuf(out);
  return 2;
}
}  // namespace

Command::Command(const char* name, const char* summary, CommandFn fn) {
  commands().push_back({name, summary, fn});
}

std::string take_option(std::vector<std::string>& args, const std::string& name,
                        const std::string& fallback) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto at = args.begin() + static_cast<long>(i);
    if (args[i] == name) {
      if (i + 1 == args.size()) throw UsageError{"falta o valor de " + name};
      std::string v = args[i + 1];
      args.erase(at, at + 2);
      return v;
    }
    // With the name `--db`, `--db=a=b` gives `a=b`, and `--db=` gives an empty value, not the
    // fallback.
    if (args[i].starts_with(name + "=")) {
      std::string v = args[i].substr(name.size() + 1);
      args.erase(at);
      return v;
    }
  }
  return fallback;
}

bool take_flag(std::vector<std::string>& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  // Only the first occurrence goes; a repeated flag stays in args for no_more() to report.
  args.erase(it);
  return true;
}

bool take_help(std::vector<std::string>& args) {
  bool help = take_flag(args, "--help");
  // take_flag stands before the || so that -h is removed even when --help was found.
  return take_flag(args, "-h") || help;
}

void no_more(const std::vector<std::string>& args) {
  if (args.empty()) return;
  if (args[0].starts_with("-")) throw UsageError{"opção desconhecida: " + args[0]};
  throw UsageError{"argumento a mais: " + args[0]};
}

void start_trace(const std::string& file) {
  const char* env = std::getenv("TESSELA_TRACE");
  // A variable that is set but empty counts as not given.
  std::string path = !file.empty() ? file : env ? env : "";
  if (!path.empty()) rs::trace::set_file(path);
}

std::string connection_string(const std::string& db) {
  if (db.find('=') != std::string::npos) return db;
  return "Provider=SQLite;Data Source=" + std::filesystem::absolute(db).string();
}

bool missing_database(const std::string& command, const std::string& cs) {
  auto provider = rs::connection_attribute(cs, "Provider");
  if (!provider || !text::iequals(*provider, "SQLite")) return false;
  std::string path = rs::connection_attribute(cs, "Data Source").value_or("");
  std::error_code ec;
  // An empty path, an in-memory database and a URI are not plain file paths to look up, so they
  // are never reported missing.
  if (path.empty() || path == ":memory:" || path.starts_with("file:") ||
      std::filesystem::exists(path, ec))
    return false;
  std::cerr << "tessela " << command << ": o banco SQLite " << path
            << " não existe (--create o cria vazio)\n";
  return true;
}

}  // namespace tessela::tool

int main(int argc, char** argv) {
  using namespace tessela::tool;
  auto& cmds = commands();
  // Sorted for the usage listing, since registration order carries no meaning.
  std::sort(cmds.begin(), cmds.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::string first = argc < 2 ? "" : argv[1];
  if (argc < 2 || first == "--help" || first == "-h" || first == "help") {
    print_usage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? 2 : 0;
  }
  if (first == "--version" || first == "-V") {
    std::cout << "tessela " << TESSELA_VERSION_STRING << "\n";
    return 0;
  }
  for (auto& c : cmds) {
    if (c.name != first) continue;
    try {
      // argc is at least 2 here, so a subcommand without arguments gets an empty vector.
      return c.fn(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const UsageError& e) {
      return usage_error(c, e.message);
    } catch (const tessela::Failure& f) {
      std::cerr << "tessela " << c.name << ": erro " << f.text() << "\n";
      return 1;
    }
  }
  std::cerr << "tessela: comando desconhecido '" << first << "' (veja tessela --help)\n";
  return 2;
}
