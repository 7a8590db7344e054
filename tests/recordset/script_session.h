// A script-protocol session on a database, one request a call, for the page tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "capi/session.h"

namespace tessela::rs::testing {

// Holds one session for its whole life, so object numbers from one reply can be used in later
// requests. The helpers record a test failure on an error reply and carry on.
class Script {
 public:
  explicit Script(const std::string& db)
      : s_(tessela_session_new(db.c_str()), tessela_session_free) {}
  nlohmann::json operator()(const nlohmann::json& request) {
    // The reply text belongs to the session library and goes back through tessela_string_free once
    // it has been parsed.
    std::unique_ptr<char, void (*)(char*)> r(tessela_session_call(s_.get(), request.dump().c_str()),
                                             tessela_string_free);
    nlohmann::json reply = nlohmann::json::parse(r.get());
    last_ = reply;
    return reply;
  }
  // The object number of an object reply, the value of any other.
  nlohmann::json get(int object, const std::string& name,
                     nlohmann::json args = nlohmann::json::array()) {
    nlohmann::json r = (*this)({{"object", object}, {"get", name}, {"args", args}});
    EXPECT_FALSE(r.contains("error")) << name << ": " << r;
    // An object reply such as {"$object": 5} gives 5. After an error without a value, the lookup
    // yields null, so the caller still gets a result.
    return r["value"].is_object() && r["value"].contains("$object") ? r["value"]["$object"]
                                                                    : r["value"];
  }
  void set(int object, const std::string& name, nlohmann::json value) {
    nlohmann::json r = (*this)({{"object", object}, {"set", name}, {"value", value}});
    EXPECT_FALSE(r.contains("error")) << name << ": " << r;
  }
  nlohmann::json call(int object, const std::string& name,
                      nlohmann::json args = nlohmann::json::array()) {
    nlohmann::json r = (*this)({{"object", object}, {"call", name}, {"args", args}});
    EXPECT_FALSE(r.contains("error")) << name << ": " << r;
    return r["result"].is_object() && r["result"].contains("$object") ? r["result"]["$object"]
                                                                      : r["result"];
  }
  // RunSQL with the cursor and the lock given (and where the cursor lives, when given), and
  // the bound values.
  int run_sql(int cconn, const std::string& q, int cursor, int lock,
              nlohmann::json params = nullptr, nlohmann::json location = {{"$absent", true}}) {
    const nlohmann::json absent = {{"$absent", true}};
    nlohmann::json args = {q, cursor, lock, location, absent, absent, absent};
    // Null params add no eighth argument at all, which differs from passing one that is null. A
    // location left out is still sent, as the absent marker, to keep the later positions in place.
    if (!params.is_null()) args.push_back(params);
    nlohmann::json rs = call(cconn, "RunSQL", args);
    EXPECT_TRUE(rs.is_number()) << "RunSQL " << q << ": " << last_;
    // Returns 0 when the reply is no object number, after the failure above has shown the last
    // reply.
    return rs.is_number() ? rs.get<int>() : 0;
  }

 private:
  std::unique_ptr<tessela_session, void (*)(tessela_session*)> s_;
  nlohmann::json last_;
};

}  // namespace tessela::rs::testing
