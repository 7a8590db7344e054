/*
 * Wraps a ScriptSession in a C handle and keeps C++ exceptions from crossing into C callers, who
 * see a null pointer instead.
 */
#include "capi/session.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "capi/script_protocol.h"
#include "tessela/version.h"

struct tessela_session {
  tessela::capi::ScriptSession script;
};

extern "C" {

tessela_session* tessela_session_new(const char* db) {
  try {
    // A null db counts as an empty one, which leaves connections unconfigured.
    return new tessela_session{tessela::capi::ScriptSession(db ? db : "")};
  } catch (...) {
    return nullptr;
  }
}

char* tessela_session_call(tessela_session* session, const char* request_utf8) {
  if (!session || !request_utf8) return nullptr;
  try {
    std::string reply = session->script.reply(request_utf8);
    // Allocated with malloc to match the free in tessela_string_free; the extra byte holds the
    // terminating NUL.
    char* out = static_cast<char*>(std::malloc(reply.size() + 1));
    if (out) std::memcpy(out, reply.c_str(), reply.size() + 1);
    return out;
  } catch (...) {
    return nullptr;
  }
}

void tessela_string_free(char* reply) {
  std::free(reply);
}

void tessela_session_free(tessela_session* session) {
  delete session;
}

const char* tessela_version(void) {
  return TESSELA_VERSION_STRING;
}
}
