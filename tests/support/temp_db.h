// Temporary folders and SQLite databases for tests: each test gets fresh files, removed
// when it ends.
#pragma once
#include <string>
#include <string_view>

namespace tessela::test {

// A new folder under the system's temporary folder ($TMPDIR or /tmp), removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// The embedded provider's connection string for a database file (or ":memory:").
std::string sqlite_connection_string(std::string_view path);

// A database file, not yet created, in a folder of its own.
class TempDb {
 public:
  explicit TempDb(std::string_view name = "test.db") : path_(dir_.file(name)) {}
  const std::string& path() const { return path_; }
  std::string connection_string() const { return sqlite_connection_string(path_); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace tessela::test
