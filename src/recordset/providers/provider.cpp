#include "recordset/providers/provider.h"

#include <utility>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/connection_string.h"

namespace tessela::rs {

namespace {
struct Entry {
  std::string word;
  ProviderFactory factory;
};
std::vector<Entry>& providers() {
  static std::vector<Entry> p;
  return p;
}
ProviderFactory find(std::string_view word) {
  for (auto& e : providers())
    if (text::iequals(e.word, word)) return e.factory;
  return nullptr;
}
}  // namespace

void register_provider(std::string word, ProviderFactory factory) {
  for (auto& e : providers()) {
    if (text::iequals(e.word, word)) {
      e.factory = factory;
      return;
    }
  }
  providers().push_back({std::move(word), factory});
}

std::unique_ptr<ProviderConnection> open_provider(const ConnectionSettings& settings) {
  auto word = connection_attribute(settings.connection_string, "Provider");
  ProviderFactory f = word ? find(*word) : nullptr;
  if (!f) f = find("ODBC");  // anything else goes to the driver manager as it stands
  if (!f) {
    throw Failure(dberr::kOther, "Nenhum provedor de banco de dados atende a conexão \"" +
                                     mask_connection_string(settings.connection_string) + "\"");
  }
  return f(settings);
}

}  // namespace tessela::rs
