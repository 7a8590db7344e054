// The C entry points: sessions in one process keep their objects and their event-log entries
// apart, and a session refuses the threads it does not belong to.
#include "capi/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace tessela {
namespace {

using nlohmann::json;

// Sends JSON requests through the C entry points and checks what each session answers. The helper
// owns one tessela_session, serializes a request, passes it to tessela_session_call and parses the
// reply, so the tests work on json values alone. A test first creates a CConn, which its session
// numbers from 1, and then sets, gets or calls on that number. Broken statements carrying a tag
// produce event entries, and searching their text shows which session received them. The session
// belongs to the thread that created it, so the threaded test constructs its Session inside each
// thread.
struct Session {
  std::unique_ptr<tessela_session, void (*)(tessela_session*)> s{tessela_session_new(nullptr),
                                                                 tessela_session_free};
  json call(const json& request) {
    // The reply text must go back through tessela_string_free, so the pointer owns it before
    // json::parse gets a chance to throw.
    std::unique_ptr<char, void (*)(char*)> r(tessela_session_call(s.get(), request.dump().c_str()),
                                             tessela_string_free);
    // A null reply becomes a null json value, on which the expectations fail instead of
    // dereferencing nothing.
    return r ? json::parse(r.get()) : json();
  }
};

void open_memory_db(Session& s, int object) {
  s.call(
      {{"object", object}, {"set", "ODBC_STR"}, {"value", "Provider=SQLite;Data Source=:memory:"}});
  s.call({{"object", object}, {"call", "OpenConn"}});
}

// A failing statement whose text names the session: its error entry carries it.
json failing_call(Session& s, const std::string& tag) {
  // The inner braces make args an array of one text. Object 1 must already be an open CConn in
  // this session.
  return s.call({{"object", 1}, {"call", "RunSQL"}, {"args", {"selec " + tag}}});
}

// The reply must hold "events": a const json cannot be indexed by a key that is absent.
std::string events_text(const json& reply) {
  std::string all;
  for (auto& e : reply["events"]) all += e["text"].get<std::string>() + "\n";
  return all;
}

TEST(CSession, TwoSessionsOnTwoThreadsGetOnlyTheirOwnEvents) {
  constexpr int kRounds = 20;
  auto run = [](const std::string& tag, std::string& mixed, int& seen) {
    Session s;
    s.call({{"create", "Tessela.CConn"}});
    s.call({{"object", 1}, {"set", "IsWeb"}, {"value", false}});
    open_memory_db(s, 1);
    for (int i = 0; i < kRounds; ++i) {
      json r = failing_call(s, tag);
      std::string text = events_text(r);
      // A round counts only with exactly one entry that holds its own tag, so a lost, doubled or
      // foreign entry leaves seen below 20.
      if (r["events"].size() == 1 && text.find(tag) != std::string::npos) ++seen;
      if (text.find(tag == "alpha_one" ? "beta_two" : "alpha_one") != std::string::npos)
        mixed += text;
    }
  };
  std::string mixed_a, mixed_b;
  int seen_a = 0, seen_b = 0;
  // Each thread writes its own string and counter, and they are read after both joins, so no lock
  // is needed.
  std::thread a([&] { run("alpha_one", mixed_a, seen_a); });
  std::thread b([&] { run("beta_two", mixed_b, seen_b); });
  a.join();
  b.join();
  EXPECT_EQ(seen_a, kRounds);
  EXPECT_EQ(seen_b, kRounds);
  EXPECT_EQ(mixed_a, "");
  EXPECT_EQ(mixed_b, "");
}

TEST(CSession, TwoSessionsOnOneThreadKeepObjectsAndEventsApart) {
  Session a, b;
  EXPECT_EQ(a.call({{"create", "Tessela.CConn"}})["object"], 1);
  EXPECT_EQ(a.call({{"create", "Tessela.CConn"}})["object"], 2);
  EXPECT_EQ(b.call({{"create", "Tessela.CConn"}})["object"], 1);
  a.call({{"object", 2}, {"set", "IsWeb"}, {"value", false}});
  EXPECT_EQ(a.call({{"object", 2}, {"get", "IsWeb"}})["value"], false);
  // IsWeb starts out true, so this would read false if the change made to a's object had reached
  // b.
  EXPECT_EQ(b.call({{"object", 1}, {"get", "IsWeb"}})["value"], true);
  EXPECT_EQ(b.call({{"object", 2}, {"get", "IsWeb"}})["error"]["number"], 5);
  b.call({{"object", 1}, {"set", "IsWeb"}, {"value", false}});
  open_memory_db(a, 2);
  open_memory_db(b, 1);
  json ra = a.call({{"object", 2}, {"call", "RunSQL"}, {"args", {"selec a_side"}}});
  json rb = b.call({{"object", 1}, {"call", "RunSQL"}, {"args", {"selec b_side"}}});
  EXPECT_NE(events_text(ra).find("a_side"), std::string::npos);
  EXPECT_EQ(events_text(ra).find("b_side"), std::string::npos);
  EXPECT_NE(events_text(rb).find("b_side"), std::string::npos);
  EXPECT_EQ(events_text(rb).find("a_side"), std::string::npos);
  // The failure's entry already went out with ra, so a later plain read must return an empty list.
  EXPECT_EQ(a.call({{"object", 1}, {"get", "IsWeb"}})["events"], json::array());
}

TEST(CSession, RefusesAnotherThreadAndNullArguments) {
  Session s;
  s.call({{"create", "Tessela.CConn"}});
  json from_other;
  std::thread([&] {
    from_other = s.call({{"object", 1}, {"set", "IsWeb"}, {"value", false}});
  }).join();
  EXPECT_EQ(from_other["error"]["number"], 5);
  EXPECT_EQ(s.call({{"object", 1}, {"get", "IsWeb"}})["value"], true);  // nothing changed
  EXPECT_EQ(tessela_session_call(nullptr, "{}"), nullptr);
  // These calls bypass the helper, which cannot send a null session or a null request.
  EXPECT_EQ(tessela_session_call(s.s.get(), nullptr), nullptr);
  tessela_session_free(nullptr);
}

TEST(CSession, MembersTellPropertiesFromMethodsAndByReferenceArguments) {
  Session s;
  s.call({{"create", "Tessela.CConn"}});
  json r = s.call({{"object", 1}, {"members", true}});
  EXPECT_EQ(r["class"], "Tessela.CConn");
  bool is_web_get = false, run_sql_ref = false;
  for (auto& m : r["members"]) {
    if (m["name"] == "IsWeb" && m["kind"] == "get") is_web_get = true;
    if (m["name"] == "RunSQL" && m["kind"] == "method") {
      // One by-reference parameter is enough to set the flag; later by-value ones do not clear it.
      for (auto& p : m["params"]) run_sql_ref = run_sql_ref || p["byref"].get<bool>();
    }
  }
  EXPECT_TRUE(is_web_get);
  EXPECT_TRUE(run_sql_ref);
}

}  // namespace
}  // namespace tessela
