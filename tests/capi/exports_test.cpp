// The fence in the binary: the shared library exports the C entry points and what the public
// headers mark TESSELA_API, nothing of the internals; the SQLite module holds no copy of the
// library's code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tessela {
namespace {

// `nm -C` on `file` with the given options: the symbols' demangled names.
std::vector<std::string> symbols(const std::string& options, const std::string& file) {
  std::vector<std::string> out;
  std::string command = "nm -C " + options + " '" + file + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::string line;
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    // "ADDRESS KIND NAME" (the address is blank for undefined symbols)
    if (line.size() > 19 && line[17] != ' ' && line[18] == ' ') out.push_back(line.substr(19));
    line.clear();
  }
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

// The names of the files under `dir`: the functions declared TESSELA_API, and every class
// (exported, or a template), enumeration and alias.
std::set<std::string> marked_names(const std::filesystem::path& dir) {
  static const std::regex kType(
      R"(^\s*(?:enum class|class|struct) (?:TESSELA_API )?(\w+)|^\s*using (\w+) =)");
  static const std::regex kFunction(R"(^TESSELA_API [^(]*?(\w+)\s*\()");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, kType) || std::regex_search(line, m, kFunction))
        names.insert(m[1].matched ? m[1] : m[2]);
    }
  }
  return names;
}

bool has(const std::vector<std::string>& all, const std::string& start) {
  for (const auto& s : all)
    if (s.rfind(start, 0) == 0) return true;
  return false;
}

const std::string kLibrary = TESSELA_LIBRARY;

TEST(LibraryExports, TheCEntryPointsAndThePublicApiAreThere) {
  auto exported = symbols("-D --defined-only", kLibrary);
  for (const char* name :
       {"tessela_session_new", "tessela_session_call", "tessela_session_free",
        "tessela_string_free", "tessela_version", "tessela_sqlite_functions", "DllGetClassObject",
        "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer", "tessela::CreateObject(",
        "tessela::clock::fix(", "tessela::CConn::RunSQL(", "tessela::rs::Recordset::MoveNext()",
        "tessela::host::PageRequest::PageRequest(", "tessela::Variant::to_string[",
        "typeinfo for tessela::Failure", "vtable for tessela::CBase", "tessela::Object::live_"}) {
    EXPECT_TRUE(has(exported, name)) << name;
  }
}

// Every name of the project an exported symbol mentions (tessela::X, tessela::rs::X,
// tessela::host::X, tessela::clock::X) is one a public header marks; a symbol outside C++
// is an entry point marked TESSELA_API in the sources; the rest are instantiations of the
// standard library's templates over public types.
TEST(LibraryExports, NothingInternalIsExported) {
  auto exported = symbols("-D --defined-only", kLibrary);
  ASSERT_FALSE(exported.empty());
  auto public_names = marked_names(std::filesystem::path(TESSELA_SOURCE_DIR) / "include");
  auto entry_points = marked_names(std::filesystem::path(TESSELA_SOURCE_DIR) / "src");
  entry_points.merge(std::set<std::string>(public_names));
  ASSERT_TRUE(public_names.count("CConn") && public_names.count("now") &&
              entry_points.count("tessela_sqlite_functions"));

  static const std::regex kProjectName(R"(tessela::(?:(?:rs|host|clock)::)?(\w+))");
  static const std::regex kPlainName(R"(^[A-Za-z]\w*$)");
  static const std::regex kStandard(R"((^|\W)(std|__gnu_cxx)::)");
  std::vector<std::string> internal;
  for (const auto& s : exported) {
    bool ok = true;
    if (std::regex_match(s, kPlainName)) {
      ok = entry_points.count(s) > 0;
    } else {
      for (std::sregex_iterator m(s.begin(), s.end(), kProjectName), end; m != end; ++m)
        if (!public_names.count((*m)[1])) ok = false;
      if (s.find("::Impl") != std::string::npos) ok = false;
      if (s.find("tessela") == std::string::npos && !std::regex_search(s, kStandard) && s[0] != '_')
        ok = false;
    }
    if (!ok) internal.push_back(s);
  }
  std::string list;
  for (const auto& name : internal) list += "\n  " + name;
  EXPECT_TRUE(internal.empty()) << internal.size() << " internal symbols exported:" << list;
}

// The module the SQLite ODBC driver loads calls the library's entry point: a copy of the
// dialect functions of its own would read a clock of its own.
TEST(LibraryExports, TheSqliteModuleHoldsNoCopyOfTheLibrary) {
  auto undefined = symbols("-D --undefined-only", TESSELA_SQLITE_MODULE);
  EXPECT_TRUE(has(undefined, "tessela_sqlite_functions"));
  auto defined = symbols("--defined-only", TESSELA_SQLITE_MODULE);
  ASSERT_TRUE(has(defined, "sqlite3_extension_init"));
  for (const auto& s : defined) EXPECT_EQ(s.find("tessela::"), std::string::npos) << s;
}

}  // namespace
}  // namespace tessela
