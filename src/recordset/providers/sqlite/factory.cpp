// Registers the SQLite provider under `Provider=SQLite`.
#include "recordset/providers/provider.h"
#include "recordset/providers/sqlite/session.h"

namespace tessela::rs::sqlite {
namespace {
std::unique_ptr<ProviderConnection> open(const ConnectionSettings& settings) {
  return std::make_unique<Session>(settings);
}
const ProviderRegistrar kRegistrar("SQLite", open);
}  // namespace
}  // namespace tessela::rs::sqlite
