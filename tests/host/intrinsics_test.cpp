#include "host/intrinsics.h"

#include <gtest/gtest.h>

#include "component/dispatch.h"
#include "core/failure.h"
#include "host/event_log.h"

namespace tessela::host {
namespace {

TEST(FormDecoding, DecodesAsBrowsersEncode) {
  ValueList v = decode_form("a=1&campo=S%C3%A3o+Jo%C3%A3o&x=%&empty=&flag&a=2");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[1].second, "São João");
  EXPECT_EQ(v[2].second, "%");
  EXPECT_EQ(v[4].first, "flag");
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
  Ref<Object> resp;
  {
    PageRequest page(app, {}, decode_form("Nome=Ana&nome=Bia"));
    auto got = ref_cast<Application>(object_context_item("application"));
    EXPECT_EQ(got->Value("DATACONN_DATABASE").to_long(), 2);
    EXPECT_TRUE(got->Value("never set").is_empty());
    EXPECT_EQ(page.request()->QueryString("NOME"), "Ana, Bia");
    EXPECT_EQ(page.request()->QueryString("absent"), "");
    resp = object_context_item("Response");
    call(*resp, "write", {Variant("<b>1</b>")});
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

TEST(EventLog, MemorySinkKeepsEntriesInOrder) {
  auto sink = std::make_shared<MemorySink>();
  auto previous = event_sink();
  set_event_sink(sink);
  log_event(EventType::Error, "um");
  log_event(EventType::Information, "dois");
  set_event_sink(previous);
  auto e = sink->take();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].type, EventType::Error);
  EXPECT_EQ(e[1].text, "dois");
  EXPECT_TRUE(sink->take().empty());
}

}  // namespace
}  // namespace tessela::host
