/*
 * Checks the objects a page sees during its request, the query and form decoder that feeds them,
 * and the event log's sinks. A running PageRequest supplies Application, Session and Response
 * through object_context_item; once it has ended, handles kept from it fail with 91 while the
 * stored values stay. Calls go both by name through dispatch and through typed references, because
 * both paths must obey that rule. The event sink and the fixed clock are set outside any object,
 * so the tests that replace them put them back.
 */
#include "host/intrinsics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "component/dispatch.h"
#include "core/date.h"
#include "core/failure.h"
#include "host/event_log.h"
#include "support/temp_db.h"

namespace tessela::host {
namespace {

Variant get_value(Object& o, const char* name) {
  CallArgs a{Variant(name)};
  return invoke(o, "Value", MemberKind::Get, a);
}

// The six pairs keep the order of the text, and the repeated name a stays two entries. A % with no
// hex digits after it is kept as it is, and flag, which has no =, still gives a pair.
TEST(FormDecoding, DecodesAsBrowsersEncode) {
  ValueList v = decode_form("a=1&campo=S%C3%A3o+Jo%C3%A3o&x=%&empty=&flag&a=2");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[1].second, "São João");
  EXPECT_EQ(v[2].second, "%");
  EXPECT_EQ(v[4].first, "flag");
  // A space is written as + and & as %26, while ç becomes its two UTF-8 bytes, %C3%A7.
  EXPECT_EQ(url_encode("a&b ç"), "a%26b+%C3%A7");
  EXPECT_EQ(decode_form("k=" + url_encode("a&b ç=+%"))[0].second, "a&b ç=+%");
}

TEST(PageRequest, GivesTheIntrinsicObjectsOnlyWhileItRuns) {
  EXPECT_FALSE(in_page_request());
  try {
    object_context_item("Response");
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 91);
    EXPECT_EQ(f.description(), "Nenhuma requisição de página em andamento");
  }
  auto app = make<Application>();
  app->SetValue("dataconn_Database", 2);
  // Declared outside the block so that the handle outlives the request and can be called after it.
  Ref<Object> resp;
  {
    // Names match whatever their case, so Nome and nome are one field whose values come back
    // joined in order, as "Ana, Bia".
    PageRequest page(app, {}, decode_form("Nome=Ana&nome=Bia"));
    auto got = ref_cast<Application>(object_context_item("application"));
    EXPECT_EQ(got->Value("DATACONN_DATABASE").to_long(), 2);
    EXPECT_TRUE(got->Value("never set").is_empty());
    EXPECT_EQ(page.request()->QueryString("NOME"), "Ana, Bia");
    EXPECT_EQ(page.request()->QueryString("absent"), "");
    resp = object_context_item("Response");
    call(*resp, "write", {Variant("<b>1</b>")});
    // Null adds no text: the body that End() returns is the first and third writes put together.
    call(*resp, "Write", {Variant::null()});
    call(*resp, "Write", {Variant(" 2")});
    EXPECT_EQ(page.End(), "<b>1</b> 2");
  }
  EXPECT_FALSE(in_page_request());
  try {
    call(*resp, "Write", {Variant("late")});
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 91);
  }
}

// Gives the number of the Failure that f throws, or 0 when f returns, so a call that wrongly
// succeeds shows up as 0 against 91. Any other exception escapes and fails the test.
int failure_number(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.number();
  }
  return 0;
}

// Application and Session outlive a request in the host, but what a request handed out answers
// only while that request runs; the values themselves stay for the next request.
TEST(PageRequest, HeldApplicationAndSessionFailOnceTheirRequestEnded) {
  auto app = make<Application>();
  auto session = make<Session>("s1");
  Ref<Object> held_app, held_session;
  {
    PageRequest page(app, session, {});
    held_app = object_context_item("Application");
    held_session = object_context_item("Session");
    call(*held_app, "SetValue", {Variant("a"), Variant(1)});
    call(*held_session, "SetValue", {Variant("s"), Variant(2)});
    EXPECT_EQ(ref_cast<Session>(held_session)->SessionID(), "s1");
  }
  // The calls run after the block has closed, so each one reaches a handle whose request is over.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"Application.Value", [&] { get_value(*held_app, "a"); }},
      {"Application.SetValue",
       [&] {
         call(*held_app, "SetValue", {Variant("a"), Variant(3)});
       }},
      {"typed Application", [&] { ref_cast<Application>(held_app)->Value("a"); }},
      {"Session.Value", [&] { get_value(*held_session, "s"); }},
      {"Session.SessionID", [&] { get(*held_session, "SessionID"); }},
      {"typed Session", [&] { ref_cast<Session>(held_session)->SetValue("s", Variant(4)); }},
  };
  for (const auto& [what, f] : calls) EXPECT_EQ(failure_number(f), 91) << what;
  // The refused SetValue of 3 must not have got through: the value is still the 1 stored during
  // the request.
  EXPECT_EQ(app->Value("a").to_long(), 1);
  EXPECT_EQ(session->Value("s").to_long(), 2);
  PageRequest next(app, session, {});
  EXPECT_EQ(get_value(*object_context_item("Application"), "A").to_long(), 1);
  EXPECT_EQ(get_value(*object_context_item("Session"), "S").to_long(), 2);
}

// Requests started on one thread may end in any order; the current one is always the latest
// that still runs (under AddressSanitizer an ended request must never be read again).
TEST(PageRequest, EndingInAnyOrderLeavesTheLatestRunningRequestCurrent) {
  // All six orders of ending three requests. In {2, 0, 1}, request 1 is current after the first
  // and second endings, and none is after the third.
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2},
                                                {0, 2, 1}, {1, 2, 0}, {2, 0, 1}};
  for (const auto& order : orders) {
    std::vector<std::unique_ptr<PageRequest>> pages;
    for (int i = 0; i < 3; ++i)
      pages.push_back(std::make_unique<PageRequest>(nullptr, nullptr, ValueList{}));
    std::vector<bool> running(3, true);
    for (int k : order) {
      // Request 1 is ended by End() and then destroyed, the others by destruction alone, so both
      // ways of ending are mixed in every order.
      if (k % 2) pages[k]->End();
      pages[k].reset();
      running[k] = false;
      int latest = -1;
      for (int i = 0; i < 3; ++i)
        if (running[i]) latest = i;
      if (latest < 0) {
        EXPECT_FALSE(in_page_request());
        EXPECT_EQ(failure_number([] { object_context_item("Response"); }), 91);
      } else {
        EXPECT_EQ(object_context_item("Response"), Ref<Object>(pages[latest]->response()));
      }
    }
  }
}

TEST(EventLog, MemorySinkKeepsEntriesInOrder) {
  auto sink = std::make_shared<MemorySink>();
  auto previous = event_sink();
  set_event_sink(sink);
  log_event(EventType::Error, "um");
  log_event(EventType::Information, "dois");
  // Restored before the assertions, since a failed ASSERT leaves the test at once and would keep
  // this sink installed.
  set_event_sink(previous);
  auto e = sink->take();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].type, EventType::Error);
  EXPECT_EQ(e[1].text, "dois");
  EXPECT_TRUE(sink->take().empty());
}

// The file sink's lines are the JSON library's own writing of each entry as an object, one
// entry a line, whatever the text holds (quotes, line breaks, control bytes, invalid UTF-8).
TEST(EventLog, JsonFileSinkWritesEachEntryAsTheJsonLibraryWritesItsObject) {
  test::TempDir dir;
  const std::string path = dir.file("eventos.log");
  const Date at{2024, 2, 29, 23, 59, 58};
  // A fixed clock makes the time in every line known, so whole lines can be compared.
  clock::fix(at);
  const std::vector<Event> events = {
      {EventType::Information, "127.0.0.1 \"GET /\" 200 4000 0,1 ms"},
      {EventType::Error, "Página /x: falhou\nna linha \\2\t\x01 (referência ab12cd34)"},
      {EventType::Information, std::string("ação \xff\xfe fim")},
      {EventType::Information, ""},
  };
  {
    JsonFileSink sink(path);
    sink.write(events[0]);
    // The batch holds events[0] again, so the file must have five lines: one from write, four from
    // this call and none from the empty batch.
    sink.write_all(events);
    sink.write_all({});
  }
  clock::fix(std::nullopt);
  std::vector<std::string> expected;
  for (const Event* e : {&events[0], &events[0], &events[1], &events[2], &events[3]})
    expected.push_back(nlohmann::json{
        {"time", at.iso()},
        {"type", event_type_name(e->type)},
        {"text", e->text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(nlohmann::json::parse(lines[3])["text"], "ação \uFFFD\uFFFD fim");
}

}  // namespace
}  // namespace tessela::host
