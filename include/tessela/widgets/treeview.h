// treeview: writes, call by call, the script text with which a client-side folder-tree
// library ("ftiens4.js", "ua.js") draws a tree of folders and documents in the browser.
// Every call writes at once through the page's Response.Write; every line ends with CR LF;
// every value is written verbatim (no trimming, no escaping, no check). Each writing member
// throws Failure 91 outside a page and passes on the response's own failure.
#pragma once
#include <string_view>

#include "component/dispatch.h"
#include "widgets/page_widget.h"

namespace tessela {

class TESSELA_API treeview : public PageWidget {
 public:
  const DispatchTable* dispatch() const override;

  // The library's settings, each written as "<NAME> = " + vNewValue, vNewValue being a script
  // expression; assigning the member of the same name writes the same.

  // "USETEXTLINKS = " + vNewValue: labels as links. Throws Failure 91 outside a page.
  void pUSETEXTLINKS(std::string_view vNewValue);
  // "STARTALLOPEN = " + vNewValue: every folder open at the start. Throws Failure 91 outside
  // a page.
  void pSTARTALLOPEN(std::string_view vNewValue);
  // "USEFRAMES = " + vNewValue: the frames switch. Throws Failure 91 outside a page.
  void pUSEFRAMES(std::string_view vNewValue);
  // "USEICONS = " + vNewValue: the icons switch. Throws Failure 91 outside a page.
  void pUSEICONS(std::string_view vNewValue);
  // "WRAPTEXT = " + vNewValue: long labels wrapped. Throws Failure 91 outside a page.
  void pWRAPTEXT(std::string_view vNewValue);
  // "PERSERVESTATE = " + vNewValue: the open folders kept from one page to the next. Throws
  // Failure 91 outside a page.
  void pPERSERVESTATE(std::string_view vNewValue);

  // The two script-include elements of the library; Dir is written directly before the file
  // names, so a folder ends in "/". Throws Failure 91 outside a page.
  void TreePath(std::string_view Dir = {});
  // ICONPATH = 'Dir'. Throws Failure 91 outside a page.
  void SetIconPath(std::string_view Dir = {});
  // The root folder, and its icons (behind ICONPATH) when given. Throws Failure 91 outside a
  // page.
  void StartRootFld(std::string_view Label = {}, std::string_view Link = {},
                    std::string_view iconOpen = {}, std::string_view iconClosed = {});
  // A folder under the folder named by the script expression LevelUp, kept in FolderID;
  // Html is markup written right before Label; icons are whole addresses. Throws Failure 91
  // outside a page.
  void AddFolder(std::string_view FolderID, std::string_view LevelUp, std::string_view Label,
                 std::string_view Html = {}, std::string_view Link = "javascript:undefined",
                 std::string_view iconOpen = {}, std::string_view iconClosed = {});
  // A document link under LevelUp, opened in the frame or window Target, kept in IDNode.
  // Throws Failure 91 outside a page.
  void AddNode(std::string_view IDNode, std::string_view LevelUp, std::string_view Label,
               std::string_view Html = {}, std::string_view Target = "S",
               std::string_view Link = "javascript:undefined", std::string_view iconOpen = {},
               std::string_view iconClosed = {});
  // Sets the built tree up in the page. Throws Failure 91 outside a page.
  void initializeDocument();

 private:
  void setting(std::string_view name, std::string_view value);
  void icon_lines(std::string_view id, std::string_view iconOpen, std::string_view iconClosed);
};

}  // namespace tessela
