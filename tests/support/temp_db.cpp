/*
 * Ties a uniquely named folder to an object's lifetime and forms the paths and connection strings
 * used with it.
 */
#include "support/temp_db.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace tessela::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessela-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string sqlite_connection_string(std::string_view path) {
  return "Provider=SQLite;Data Source=" + std::string(path);
}

}  // namespace tessela::test
