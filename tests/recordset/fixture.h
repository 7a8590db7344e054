// A fresh SQLite file with a small schema, and short ways to run statements and open sets.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "recordset/recordset.h"
#include "support/print_variant.h"
#include "support/temp_db.h"

namespace tessela::rs::testing {

inline constexpr const char* kSchema = R"(
CREATE TABLE item (OID INTEGER PRIMARY KEY, NOME VARCHAR(60), CODIGO SMALLINT, PRECO REAL,
                   CRIADOEM DATETIME, OBS TEXT DEFAULT 'nova', VALOR NUMERIC, ATIVO BIT);
CREATE TABLE semchave (NOME VARCHAR(20), N INT);
CREATE TABLE oid_counter (v INTEGER NOT NULL);
INSERT INTO oid_counter VALUES (1000);
CREATE TABLE tessela_procedures (name TEXT PRIMARY KEY COLLATE NOCASE, body TEXT NOT NULL);
INSERT INTO tessela_procedures VALUES
  ('atualoid', 'UPDATE oid_counter SET v = v + 1 RETURNING v AS novooid'),
  ('dobro', 'SELECT @valor * 2 AS resultado, ''ok'' AS situacao');
)";

// The failure number fn throws, or 0.
template <class F>
int failure_number(F&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return f.number();
  }
  return 0;
}

template <class F>
Failure failure_of(F&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return f;
  }
  return Failure(0, "");
}

inline Ref<Connection> open_connection(const std::string& cs, int command_timeout = 30) {
  auto c = make<Connection>();
  c->CommandTimeout = command_timeout;
  c->Open(cs);
  return c;
}

inline Ref<Recordset> open_set(const Ref<Connection>& conn, const std::string& text,
                               int command_type = adCmdText, int cursor = adOpenStatic,
                               int lock = adLockReadOnly, std::vector<Variant> bind = {}) {
  auto cmd = make<Command>();
  cmd->ActiveConnection = conn;
  cmd->CommandType = command_type;
  cmd->SetCommandText(text);
  cmd->Bind = std::move(bind);
  auto rs = make<Recordset>();
  rs->CursorType = cursor;
  rs->LockType = lock;
  rs->Open(cmd);
  return rs;
}

// The first column of the first row of a query (Empty when it has no row).
inline Variant scalar_of(const Ref<Connection>& conn, const std::string& text) {
  auto rs = open_set(conn, text);
  return rs->IsEOF() ? Variant() : rs->Value(0);
}
// The same for a query in the engine's own dialect.
inline Variant native_scalar_of(const Ref<Connection>& conn, const std::string& text) {
  auto rs = conn->open_native(text);
  return rs->IsEOF() ? Variant() : rs->Value(0);
}

// Opens a whole table as OpenTable does: keyset cursor, optimistic lock.
inline Ref<Recordset> open_table(const Ref<Connection>& conn, const std::string& table) {
  return open_set(conn, table, adCmdTable, adOpenKeyset, adLockOptimistic);
}

// An updatable set over a query, as the data classes open them.
inline Ref<Recordset> open_for_update(const Ref<Connection>& conn, const std::string& text) {
  return open_set(conn, text, adCmdText, adOpenDynamic, adLockOptimistic);
}

class RecordsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = open_connection(db.connection_string());
    conn->execute_native(kSchema);
  }

  // The first column of the first row of a query.
  Variant scalar(const std::string& text) { return scalar_of(conn, text); }
  // The same for a query in SQLite's own dialect (typeof, group_concat, ||).
  Variant native_scalar(const std::string& text) { return native_scalar_of(conn, text); }

  test::TempDb db;
  Ref<Connection> conn;
};

// Forks `processes` children; each runs `body`, which hands out values through `emit`. Returns
// every value the children handed out; `all_ok` tells whether each child ended cleanly.
struct Handed {
  std::vector<std::int32_t> values;
  bool all_ok = true;
};
inline Handed values_from_processes(
    int processes, const std::function<void(const std::function<void(std::int32_t)>&)>& body) {
  Handed out;
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < processes; ++p) {
    int fds[2];
    if (pipe(fds) != 0) {
      out.all_ok = false;
      break;
    }
    pid_t pid = fork();
    if (pid < 0) {
      out.all_ok = false;
      break;
    }
    if (pid == 0) {
      close(fds[0]);
      int code = 0;
      try {
        body([&](std::int32_t v) {
          if (write(fds[1], &v, sizeof v) != sizeof v) code = 2;
        });
      } catch (...) {
        code = 1;
      }
      close(fds[1]);
      _exit(code);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  for (auto [pid, fd] : children) {
    std::int32_t v;
    while (read(fd, &v, sizeof v) == sizeof v) out.values.push_back(v);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    out.all_ok = out.all_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return out;
}

}  // namespace tessela::rs::testing
