// Subcommands of the `tessela` tool register themselves by name.
#pragma once
#include <string>
#include <vector>

namespace tessela::tool {

// A subcommand gets its own arguments (after the subcommand's name) and returns the exit code.
// `--help` (or `-h`) prints its usage on standard output.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  Command(const char* name, const char* summary, CommandFn fn);
};

// A command line the subcommand cannot use: main prints the message and the subcommand's
// usage on standard error and exits 2.
struct UsageError {
  std::string message;
};

// Value of `--name VALUE` or `--name=VALUE` in args (removed from args), or `fallback`.
// Throws UsageError when the option is the last argument, without its value.
std::string take_option(std::vector<std::string>& args, const std::string& name,
                        const std::string& fallback = "");
bool take_flag(std::vector<std::string>& args, const std::string& name);
// `--help` or `-h`.
bool take_help(std::vector<std::string>& args);
// Throws UsageError when arguments are left that the subcommand did not take.
void no_more(const std::vector<std::string>& args);

// Starts the statement trace (recordset/trace.h) in `file`, the value of `--trace`, else in
// the file of the TESSELA_TRACE environment variable; neither given, nothing is traced.
// Called once the command line is known good, so that a usage error leaves no file.
// Throws Failure when the file cannot be opened.
void start_trace(const std::string& file);
// The usage lines of `--trace`, alike in every subcommand that takes it.
inline constexpr const char* kTraceUsage =
    "  --trace ARQUIVO     escreve cada comando executado no ARQUIVO, uma linha JSON cada\n"
    "                      (sem valores nem senhas); sem ele, o arquivo de TESSELA_TRACE\n";

// The database of `--db`: a connection string as given (it holds "="), else the path of a
// SQLite file.
std::string connection_string(const std::string& db);

// True, after saying so on standard error, when `cs` names a SQLite file that does not exist:
// a command that only reads or changes a database leaves no empty file behind for a mistyped
// name (it exits 1 unless given --create).
bool missing_database(const std::string& command, const std::string& cs);

}  // namespace tessela::tool
