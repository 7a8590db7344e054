// Registers the ODBC provider under `Provider=ODBC`; it also takes every connection string
// that names no other provider (`Driver=...;`, `DSN=...;`).
#include "recordset/providers/odbc/session.h"
#include "recordset/providers/provider.h"

namespace tessela::rs::odbc {
namespace {
std::unique_ptr<ProviderConnection> open(const ConnectionSettings& settings) {
  return std::make_unique<Session>(settings);
}
const ProviderRegistrar kRegistrar("ODBC", open);
}  // namespace
}  // namespace tessela::rs::odbc
