// The script protocol's line handling: every line of the input is one request to one session;
// each gets exactly one reply, a JSON object with "events". Nothing reaches a database: every
// provider is replaced by one that refuses to open, so that no request can touch a file or
// the network.
#include "capi/script_protocol.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/failure.h"
#include "fuzz_check.h"
#include "host/event_log.h"
#include "recordset/providers/provider.h"

using namespace tessela;

namespace {
std::unique_ptr<rs::ProviderConnection> refuse(const rs::ConnectionSettings&) {
  throw Failure(dberr::kOther, "sem banco de dados durante o fuzzing");
}

bool setup() {
  rs::register_provider("SQLite", refuse);
  rs::register_provider("ODBC", refuse);
  host::set_event_sink(std::make_shared<host::MemorySink>());
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = setup();
  (void)ready;
  std::string rest(reinterpret_cast<const char*>(data), size);
  capi::ScriptSession session("");
  while (!rest.empty()) {
    std::string line = fuzz::take_line(rest);
    nlohmann::json reply = nlohmann::json::parse(session.reply(line));
    FUZZ_CHECK(reply.is_object() && reply.contains("events"));
  }
  return 0;
}
