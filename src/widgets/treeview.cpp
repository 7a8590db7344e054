/*
 * Writes the script statements that build a folder tree in the browser. Each method sends its
 * lines to the page at once and keeps nothing, so the order of calls is the order of the script.
 * TreePath writes complete script elements and belongs outside the caller's own script block; the
 * other calls belong inside it. There the settings and icon path come first, then the root, then
 * each folder before whatever hangs from it, and initializeDocument last. The dispatch table at
 * the end makes these methods callable by name and supplies the defaults for omitted arguments.
 */
#include "widgets/treeview.h"

#include <string>

#include "component/registry.h"

namespace tessela {

namespace {
constexpr std::string_view kCrLf = "\r\n";

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}
}  // namespace

// The value goes out without quotes, as a script expression: "1" for USETEXTLINKS gives
// USETEXTLINKS = 1.
void treeview::setting(std::string_view name, std::string_view value) {
  write(join({name, " = ", value, kCrLf}));
}

void treeview::pUSETEXTLINKS(std::string_view v) { setting("USETEXTLINKS", v); }
void treeview::pSTARTALLOPEN(std::string_view v) { setting("STARTALLOPEN", v); }
void treeview::pUSEFRAMES(std::string_view v) { setting("USEFRAMES", v); }
void treeview::pUSEICONS(std::string_view v) { setting("USEICONS", v); }
void treeview::pWRAPTEXT(std::string_view v) { setting("WRAPTEXT", v); }
// Callers reach this by name, and the page script gets the same spelling, so both have to keep it.
void treeview::pPERSERVESTATE(std::string_view v) { setting("PERSERVESTATE", v); }

// Dir is joined directly to the file names, so it needs its closing slash: "/" gives /ftiens4.js,
// while an empty Dir gives an address relative to the page.
void treeview::TreePath(std::string_view Dir) {
  write(join({"<script src=", Dir, "ftiens4.js></script>", kCrLf}));
  write(join({"<script src=", Dir, "ua.js></script>", kCrLf}));
}

// The root's icon lines read ICONPATH when the script runs, so this has to be written before
// StartRootFld if that is given icons.
void treeview::SetIconPath(std::string_view Dir) {
  write(join({"ICONPATH = '", Dir, "'", kCrLf}));
}

void treeview::StartRootFld(std::string_view Label, std::string_view Link,
                            std::string_view iconOpen, std::string_view iconClosed) {
  // The root is stored in the script variable foldersTree, the name that first-level folders and
  // documents pass as LevelUp.
  write(join({"foldersTree = gFld('", Label, "', '", Link, "')", kCrLf}));
  if (!iconOpen.empty())
    write(join({"foldersTree.iconSrc = ICONPATH + '", iconOpen, "'", kCrLf}));
  if (!iconClosed.empty())
    write(join({"foldersTree.iconSrcClosed = ICONPATH + '", iconClosed, "'", kCrLf}));
}

// Unlike the root's icons, these are written without ICONPATH in front, so the caller gives the
// full address. An empty name writes no line and leaves the script's own icon in place.
void treeview::icon_lines(std::string_view id, std::string_view iconOpen,
                          std::string_view iconClosed) {
  if (!iconOpen.empty()) write(join({id, ".iconSrc = '", iconOpen, "'", kCrLf}));
  if (!iconClosed.empty()) write(join({id, ".iconSrcClosed = '", iconClosed, "'", kCrLf}));
}

void treeview::AddFolder(std::string_view FolderID, std::string_view LevelUp,
                         std::string_view Label, std::string_view Html, std::string_view Link,
                         std::string_view iconOpen, std::string_view iconClosed) {
  // FolderID and LevelUp are written bare, as script variables, so they must be valid identifiers
  // and the parent must have been assigned earlier. "f12" under "foldersTree" gives f12 =
  // insFld(foldersTree, gFld(...)). Html and Label share one string, with Html in front.
  write(join({FolderID, " = insFld(", LevelUp, ", gFld('", Html, Label, "', '", Link, "'))",
              kCrLf}));
  icon_lines(FolderID, iconOpen, iconClosed);
}

void treeview::AddNode(std::string_view IDNode, std::string_view LevelUp, std::string_view Label,
                       std::string_view Html, std::string_view Target, std::string_view Link,
                       std::string_view iconOpen, std::string_view iconClosed) {
  // gLnk takes the target first, although Label and Html precede it in this method's parameters.
  // The document is assigned to IDNode so that the icon lines can refer to it.
  write(join({IDNode, " = insDoc(", LevelUp, ", gLnk('", Target, "', '", Html, Label, "', '",
              Link, "'))", kCrLf}));
  icon_lines(IDNode, iconOpen, iconClosed);
}

void treeview::initializeDocument() { write(join({"initializeDocument()", kCrLf})); }

namespace {
const ClassRegistrar<treeview> kRegistrar("Tessela.treeview");

// A String argument. The by-reference ones are declared Any and converted here, so that the
// caller's variable is left exactly as it was (a declared String would be written back
// converted).
std::string s(const CallArgs& a, std::size_t i) { return a[i]->to_string(); }
}  // namespace

const DispatchTable* treeview::dispatch() const {
  static const DispatchTable t = [] {
    using T = treeview;
    // Any, despite the name: these arguments are passed by reference and are turned into text by
    // s().
    constexpr VarType kStr = VarType::Any;
    const Variant none("");
    // A folder or document added without a link gets this address, which leads nowhere when
    // clicked.
    const Variant no_link("javascript:undefined");
    DispatchTable t("treeview");
    TableBuilder<T> b(t);
    b.method("OnStartPage", {ref("ASPScriptingContext", VarType::Object)},
             [](T& o, CallArgs& a) { o.OnStartPage(a[0]->to_object()); return Variant(); });
    b.method("OnEndPage", {}, [](T& o, CallArgs&) { o.OnEndPage(); return Variant(); });

    // The settings are reached both as methods and as assignments.
    using Setter = void (T::*)(std::string_view);
    const std::pair<const char*, Setter> settings[] = {
        {"pUSETEXTLINKS", &T::pUSETEXTLINKS}, {"pSTARTALLOPEN", &T::pSTARTALLOPEN},
        {"pUSEFRAMES", &T::pUSEFRAMES},       {"pUSEICONS", &T::pUSEICONS},
        {"pWRAPTEXT", &T::pWRAPTEXT},         {"pPERSERVESTATE", &T::pPERSERVESTATE}};
    // Enters each setting twice under one name, as a method and as an assignment, with the same
    // body behind both.
    for (const auto& setting : settings) {
      const char* name = setting.first;
      // fn is captured by value because the table outlives the settings array, which is gone once
      // this initializer returns.
      auto body = [fn = setting.second](Object& o, CallArgs& a) {
        (static_cast<T&>(o).*fn)(s(a, 0));
        return Variant();
      };
      // Passed by value, so it can be declared String: the conversion does not reach the caller's
      // variable.
      t.add({name, MemberKind::Method, {in("vNewValue", VarType::String)}, body});
      t.add({name, MemberKind::Set, {in("vNewValue", VarType::String)}, body});
    }

    // Dir takes any value that converts to text; Null adds nothing, as in a text join.
    b.method("TreePath", {opt_ref("Dir", VarType::Any, none)},
             [](T& o, CallArgs& a) { o.TreePath(a[0]->text()); return Variant(); });
    b.method("SetIconPath", {opt_ref("Dir", VarType::Any, none)},
             [](T& o, CallArgs& a) { o.SetIconPath(a[0]->text()); return Variant(); });
    b.method("StartRootFld",
             {opt_ref("Label", kStr, none), opt_ref("Link", kStr, none),
              opt_ref("iconOpen", kStr, none), opt_ref("iconClosed", kStr, none)},
             [](T& o, CallArgs& a) {
               o.StartRootFld(s(a, 0), s(a, 1), s(a, 2), s(a, 3));
               return Variant();
             });
    // The first three arguments are required. A call with just those writes no Html, links to
    // no_link and adds no icon lines.
    b.method("AddFolder",
             {ref("FolderID", kStr), ref("LevelUp", kStr), ref("Label", kStr),
              opt_ref("Html", kStr, none), opt_ref("Link", kStr, no_link),
              opt_ref("iconOpen", kStr, none), opt_ref("iconClosed", kStr, none)},
             [](T& o, CallArgs& a) {
               // Arguments are read by position, so these indexes have to follow the order of the
               // parameter list above.
               o.AddFolder(s(a, 0), s(a, 1), s(a, 2), s(a, 3), s(a, 4), s(a, 5), s(a, 6));
               return Variant();
             });
    b.method("AddNode",
             {ref("IDNode", kStr), ref("LevelUp", kStr), ref("Label", kStr),
              opt_ref("Html", kStr, none), opt_ref("Target", kStr, Variant("S")),
              opt_ref("Link", kStr, no_link), opt_ref("iconOpen", kStr, none),
              opt_ref("iconClosed", kStr, none)},
             [](T& o, CallArgs& a) {
               o.AddNode(s(a, 0), s(a, 1), s(a, 2), s(a, 3), s(a, 4), s(a, 5), s(a, 6), s(a, 7));
               return Variant();
             });
    b.method("initializeDocument", {},
             [](T& o, CallArgs&) { o.initializeDocument(); return Variant(); });
    return t;
  }();
  return &t;
}

}  // namespace tessela
