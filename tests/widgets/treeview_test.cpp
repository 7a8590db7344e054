/*
 * Checks, call by call, the script lines that the tree component writes into a page. A table of
 * calls runs through written, which gives each one a fresh page and object and returns the exact
 * text, CRLF included. The remaining tests hold the page or object themselves, to cover assignment
 * to settings, untouched caller arguments, refused arguments and calls made before, between or
 * after the page's start and end.
 */
#include "widgets/treeview.h"

#include <gtest/gtest.h>

#include "component/dispatch.h"
#include "component/registry.h"
#include "core/failure.h"
#include "host/intrinsics.h"

namespace tessela {
namespace {

// Runs one call by name inside a page and returns the text it wrote.
std::string written(std::string_view member, CallArgs args) {
  host::PageRequest page(nullptr, nullptr, {});
  Ref<Object> tree = CreateObject("Tessela.treeview");
  call(*tree, "OnStartPage", {Variant(page.context())});
  // The arguments came in by value, so the table's own entries stay as they are whatever the call
  // does to this list.
  invoke(*tree, member, MemberKind::Method, args);
  call(*tree, "OnEndPage");
  return page.End();
}

TEST(Treeview, WritesEachCallsLinesExactly) {
  // Marks an argument left out in the middle of a list. It differs from an empty string: an
  // omitted link becomes 'javascript:undefined', while "" is written as ''.
  const std::nullopt_t absent = std::nullopt;
  // One call and all the text it must write. The rows show that the fourth argument goes in front
  // of the title ('<b>' and 'Manual' give '<b>Manual'), that an icon line appears only when its
  // argument is given, and that root icons are prefixed with ICONPATH while those of nodes and
  // folders are not.
  struct Case {
    const char* member;
    CallArgs args;
    const char* text;
  } cases[] = {
      {"AddNode", {"doc", "foldersTree", "Guide"},
       "doc = insDoc(foldersTree, gLnk('S', 'Guide', 'javascript:undefined'))\r\n"},
      {"AddNode", {"d2", "f1", "Manual", "<b>", "main", "man.htm", "open.gif", "closed.gif"},
       "d2 = insDoc(f1, gLnk('main', '<b>Manual', 'man.htm'))\r\n"
       "d2.iconSrc = 'open.gif'\r\n"
       "d2.iconSrcClosed = 'closed.gif'\r\n"},
      {"AddNode", {"d3", "foldersTree", "O'Brien's"},
       "d3 = insDoc(foldersTree, gLnk('S', 'O'Brien's', 'javascript:undefined'))\r\n"},
      {"AddFolder", {"f1", "foldersTree", "Docs", absent, absent, absent, "closed.gif"},
       "f1 = insFld(foldersTree, gFld('Docs', 'javascript:undefined'))\r\n"
       "f1.iconSrcClosed = 'closed.gif'\r\n"},
      {"AddFolder", {"f2", "f1", "Sub", "<i>", "", "open.gif"},
       "f2 = insFld(f1, gFld('<i>Sub', ''))\r\nf2.iconSrc = 'open.gif'\r\n"},
      {"StartRootFld", {}, "foldersTree = gFld('', '')\r\n"},
      {"StartRootFld", {"Raiz", "index.htm", "open.gif", "closed.gif"},
       "foldersTree = gFld('Raiz', 'index.htm')\r\n"
       "foldersTree.iconSrc = ICONPATH + 'open.gif'\r\n"
       "foldersTree.iconSrcClosed = ICONPATH + 'closed.gif'\r\n"},
      {"TreePath", {"js/"},
       "<script src=js/ftiens4.js></script>\r\n<script src=js/ua.js></script>\r\n"},
      {"TreePath", {}, "<script src=ftiens4.js></script>\r\n<script src=ua.js></script>\r\n"},
      {"TreePath", {Variant::null()},
       "<script src=ftiens4.js></script>\r\n<script src=ua.js></script>\r\n"},
      {"SetIconPath", {}, "ICONPATH = ''\r\n"},
      {"SetIconPath", {"img/"}, "ICONPATH = 'img/'\r\n"},
      {"initializeDocument", {}, "initializeDocument()\r\n"},
      {"pUSETEXTLINKS", {1}, "USETEXTLINKS = 1\r\n"},
      {"pSTARTALLOPEN", {"0"}, "STARTALLOPEN = 0\r\n"},
      {"pUSEFRAMES", {"0"}, "USEFRAMES = 0\r\n"},
      {"pUSEICONS", {"1"}, "USEICONS = 1\r\n"},
      {"pWRAPTEXT", {" 1 "}, "WRAPTEXT =  1 \r\n"},
      {"pPERSERVESTATE", {"1"}, "PERSERVESTATE = 1\r\n"},
  };
  for (auto& c : cases) EXPECT_EQ(written(c.member, c.args), c.text) << c.member;
}

TEST(Treeview, SettingsAlsoTakeAssignment) {
  host::PageRequest page(nullptr, nullptr, {});
  Ref<Object> tree = CreateObject("Tessela.treeview");
  call(*tree, "OnStartPage", {Variant(page.context())});
  // Assignment writes its line at once, just as the method call does, and takes a number or a
  // string.
  put(*tree, "pUSEICONS", 0);
  put(*tree, "pwraptext", "1");
  EXPECT_EQ(page.End(), "USEICONS = 0\r\nWRAPTEXT = 1\r\n");
}

TEST(Treeview, LeavesTheCallersArgumentsAsTheyWere) {
  host::PageRequest page(nullptr, nullptr, {});
  Ref<Object> tree = CreateObject("Tessela.treeview");
  call(*tree, "OnStartPage", {Variant(page.context())});
  // Numbers stand in the title and icon places, with gaps between them, so both text conversion
  // and filling in of defaults would show if they were done in the caller's list.
  CallArgs args{"n", "foldersTree", 42, std::nullopt, std::nullopt, std::nullopt, 7};
  invoke(*tree, "AddNode", MemberKind::Method, args);
  EXPECT_EQ(args[2], Variant(42));
  // The default target was written to the page, yet the omitted entry is still empty.
  EXPECT_FALSE(args[3].has_value());
  EXPECT_EQ(args[6], Variant(7));
  EXPECT_EQ(page.End(),
            "n = insDoc(foldersTree, gLnk('S', '42', 'javascript:undefined'))\r\n"
            "n.iconSrc = '7'\r\n");
}

TEST(Treeview, RefusesArgumentsThatAreNoText) {
  host::PageRequest page(nullptr, nullptr, {});
  treeview tree;
  tree.OnStartPage(page.context());
  // Null and an array are refused as a title with 13, whereas the number 42 is accepted in the
  // test above.
  for (CallArgs args : {CallArgs{"n", "foldersTree", Variant::null()},
                        CallArgs{"n", "foldersTree", Variant(Variant::Array{})}}) {
    try {
      invoke(tree, "AddNode", MemberKind::Method, args);
      ADD_FAILURE();
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), 13);
    }
  }
  try {
    // The title is required: leaving it out altogether gives 450 instead of 13.
    call(tree, "AddNode", {"n", "foldersTree"});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 450);
  }
  // Refusal comes before any output, so no partial line reaches the page.
  EXPECT_EQ(page.End(), "");
}

// Runs fn and expects a failure numbered 91. The missing object and the ended request share that
// number, so callers pass the description that tells them apart.
void expect_failure(const std::function<void()>& fn, const std::string& description) {
  try {
    fn();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 91);
    EXPECT_EQ(f.description(), description);
  }
}

TEST(Treeview, FailsOutsideAPage) {
  const std::string no_object = Failure::NoObject().description();
  const std::string no_request = Failure::NoRequest().description();
  treeview tree;
  // Never started, started with a null pointer and started by name with an empty value all count
  // as having no object.
  expect_failure([&] { tree.initializeDocument(); }, no_object);
  expect_failure([&] { tree.OnStartPage(nullptr); }, no_object);
  expect_failure([&] { call(tree, "OnStartPage", {Variant()}); }, no_object);

  host::PageRequest page(nullptr, nullptr, {});
  tree.OnStartPage(page.context());
  tree.SetIconPath("a/");
  tree.OnEndPage();
  // OnEndPage lets go of the context, so writing fails even though the page itself is still open.
  expect_failure([&] { tree.SetIconPath("b/"); }, no_object);

  // The same object may be started again on a page that has not ended.
  tree.OnStartPage(page.context());
  // Only the first path was written; the refused 'b/' left nothing behind.
  EXPECT_EQ(page.End(), "ICONPATH = 'a/'\r\n");
  // Here the object still holds its context but the request is over, which gives the other
  // description. Starting again with that context is refused in the same way.
  expect_failure([&] { tree.SetIconPath("c/"); }, no_request);
  expect_failure([&] { tree.OnStartPage(page.context()); }, no_request);
}

}  // namespace
}  // namespace tessela
