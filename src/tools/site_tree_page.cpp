// The folder-tree page: the options of the main menu as folders and documents, written by
// the library's treeview and drawn by the site's ftiens4.js and ua.js. treeview writes every
// value verbatim into single-quoted script strings, so this page escapes what it hands over.
#include <map>
#include <set>

#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// A label for the tree: HTML text (the tree shows labels as markup) inside a script string.
std::string label(std::string_view text) {
  return js_quoted(h(text));
}

// Only the site's own addresses and web addresses become links.
std::string link(const std::string& target) {
  if (target.rfind("/", 0) == 0 || target.rfind("http://", 0) == 0 ||
      target.rfind("https://", 0) == 0)
    return js_quoted(target);
  return "javascript:undefined";
}

struct Option {
  std::int32_t id;
  std::string name, link;
};

class TreeWriter {
 public:
  TreeWriter(Object& tree, std::map<std::int32_t, std::vector<Option>> children)
      : tree_(tree), children_(std::move(children)) {}

  // Folders for options with sub-options, documents for the others, depth first; an option
  // met twice (a cycle in the table) is written once.
  void write(std::int32_t parent, const std::string& parent_name) {
    for (const Option& o : children_[parent]) {
      if (!seen_.insert(o.id).second) continue;
      const bool folder = children_.count(o.id) > 0;
      if (folder) {
        std::string id = "f" + std::to_string(o.id);
        call(tree_, "AddFolder", {Variant(id), Variant(parent_name), Variant(label(o.name))});
        write(o.id, id);
      } else {
        call(tree_, "AddNode",
             {Variant("d" + std::to_string(o.id)), Variant(parent_name), Variant(label(o.name)),
              Variant(""), Variant("S"), Variant(link(o.link))});
      }
    }
  }

 private:
  Object& tree_;
  std::map<std::int32_t, std::vector<Option>> children_;
  std::set<std::int32_t> seen_;
};

void tree_page(host::PageRequest& page) {
  const std::string title = "Árvore de pastas";
  auto& out = *page.response();
  Ref<CConn> db = open_database(page);
  if (!db) return finish(page, "/arvore", title);

  std::map<std::int32_t, std::vector<Option>> children;
  for (const Row& r : query(*db,
                            "SELECT id, Nome, Link, rEscopo FROM VX_Menu "
                            "WHERE id > 7 AND rEscopo IS NOT NULL ORDER BY rEscopo, Ordem, id"))
    children[r[3].to_long()].push_back({r[0].to_long(), r[1].text(), r[2].text()});

  out.Write(
      "<p>As opções do menu principal, sem filtro de acesso. Clique numa pasta para "
      "abri-la ou fechá-la.</p>\n<div class=\"arvore\">\n");
  Ref<Object> tree = page.CreateObject("Tessela.treeview");
  call(*tree, "TreePath", {Variant("/")});
  out.Write("<script>\n");
  call(*tree, "pUSETEXTLINKS", {Variant("1")});
  call(*tree, "pSTARTALLOPEN", {Variant("0")});
  call(*tree, "pUSEFRAMES", {Variant("0")});
  call(*tree, "pUSEICONS", {Variant("1")});
  call(*tree, "pWRAPTEXT", {Variant("1")});
  call(*tree, "pPERSERVESTATE", {Variant("1")});
  call(*tree, "SetIconPath", {Variant("/icones/")});
  call(*tree, "StartRootFld",
       {Variant("Menu principal"), Variant("javascript:undefined"), Variant("pasta-aberta.svg"),
        Variant("pasta-fechada.svg")});
  TreeWriter(*tree, std::move(children)).write(1, "foldersTree");

  call(*tree, "initializeDocument");
  out.Write("</script>\n</div>\n");
  finish(page, "/arvore", title);
}

const SitePage kPage("/arvore", "Árvore", 20, tree_page);

}  // namespace
}  // namespace tessela::tool::site
