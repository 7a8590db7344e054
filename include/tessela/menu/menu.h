// Menu: the applications' menus. The options form a tree in VX_Menu (each row names its
// parent in rEscopo and its place among its siblings in Ordem); this class creates, changes,
// reorders and deletes options, writes the client-side script arrays of a menu through the
// page's Response, and answers whether a user may use an option.
//
// Failures are results: each routine returns its own failure value (an error text, or
// nothing for the builder) and, where it reports, calls Tratar_Erro with its label. LastError
// is set by Excluir_Opcao alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "component/dispatch.h"
#include "conn/cconn.h"
#include "conn/data_object.h"
#include "core/variant.h"
#include "recordset/recordset.h"

namespace tessela {

class TESSELA_API Menu : public DataObject {
 public:
  Menu();            // creates its own unopened CConn in oConn
  ~Menu() override;  // releases oConn without closing it
  const DispatchTable* dispatch() const override;

  // ---- Members, in declaration order (LastError, LastSQL and IsWeb come from DataObject;
  // the held Response is response() / set_response()) ----

  // The CConn used for all SQL; callers may replace it with an opened one of their own.
  // Setting fails with 13 for a value that is no CConn.
  Ref<CConn> oConn;

  // The display settings Montar_Menu writes into each menu's header, in this order.

  // The frame or window the menu's links open in, written quoted as HM_NovaPagina. Setting
  // fails with 13 for a value that is no text.
  std::string MENU_TARGET;
  // The menu's width and its left and top position, written in decimal. Setting fails with
  // 13 for a value that is no number, 6 past 16 bits.
  std::int16_t MENU_width = 0, MENU_left_position = 0, MENU_top_position = 0;
  // The colours of the text and the background (each also under the mouse), the border and
  // the separators, written quoted. Setting fails with 13 for a value that is no text.
  std::string MENU_font_color, MENU_mouseover_font_color, MENU_background_color,
      MENU_mouseover_background_color, MENU_border_color, MENU_separator_color;
  // Switches of the menu's layout (top level permanent or horizontal, sub-levels horizontal
  // or placed under their entry, more-options images on either), written in decimal. Setting
  // fails with 13 for a value that is no number, 6 past 16 bits.
  std::int16_t MENU_top_is_permanent = 0, MENU_top_is_horizontal = 0, MENU_tree_is_horizontal = 0,
               MENU_position_under = 0, MENU_top_more_images_visible = 0,
               MENU_tree_more_images_visible = 0;
  // Whether the top level and the sub-levels take their entries' width: script values
  // written as given, unquoted. Setting fails with 13 for a value that is no text.
  std::string MENU_top_is_variable_width, MENU_tree_is_variable_width;
  // Script code the browser runs when a sub-level shows or hides, written quoted (a number
  // with a decimal point, an empty value as nothing). Setting fails with 13 for an object or
  // an array.
  Variant MENU_evaluate_upon_tree_show, MENU_evaluate_upon_tree_hide;
  // Whether the menu reads right to left and opens on a click, written unquoted (a number
  // with a decimal point, an empty value as nothing). Setting fails with 13 for an object or
  // an array.
  Variant MENU_right_to_left, MENU_display_on_click;

  // The user whose access filters the menu builder; 0 writes every option. Setting fails
  // with 13 for a value that is no number, 6 past 32 bits.
  std::int32_t OIDFuncionario = 0;

  // ---- Option store ----

  // Changes an option's fields, then places it at Ordem among the options of its (new)
  // parent. An option moved to another parent is first stored with Ordem 0 (no place) and
  // closes its gap in the old level, so a refused or failing ordering leaves both levels
  // numbered without a repeat. A parent that is the option itself or one below it is refused
  // with the cycle text before anything is written. "0" on success, the ordering's answer
  // when it is not 1 (the fields stay written), or "Um erro ocorreu : " + the error
  // description (not reported).
  std::string Alterar_Opcao(std::int32_t IDOpcao, const std::string& Nome, const std::string& Link,
                            std::int32_t rEscopo, const Variant& rListadeObjetos,
                            std::int32_t Ordem);

  // Inserts an option (stored with the Ordem given) and places it at Ordem among its
  // siblings. "0" on success, the ordering's answer when it is not 1 (the row stays), or
  // "number - description" after a failure reported as "Tessela.Menu.Cadastrar_Opcao". The
  // new id comes from "select @@identity ID_OP"; on Oracle (Database 2) from
  // VX_MENU_SEQ.CURRVAL, read on the same session as the insert, so a concurrent insert
  // elsewhere cannot be taken for ours.
  std::string Cadastrar_Opcao(const std::string& Nome, const std::string& Link,
                              std::int32_t rEscopo, const Variant& rListadeObjetos,
                              std::int32_t Ordem);

  // Deletes an option and, depth first, every option below it; its siblings are renumbered
  // without gaps. Options 1 to 7 are refused. "0" on success, else "number - description"
  // (not reported; the refusals of the first two steps are also left in LastError). A
  // sub-option that fails stops the deletion; rows deleted before it stay deleted.
  std::string Excluir_Opcao(std::int32_t IDOpcao);

  // Renumbers the options of ID's level, putting ID at Ordem (at the end of its level when
  // Excluir is true). The Integer 1 on success, with Ordem holding the place given; a refusal
  // text (Ordem 0 or less, an unknown ID) unreported; or "number - description" after a
  // failure reported as "Tessela.Menu.Ordena_Opcoes".
  Variant Ordena_Opcoes(std::int32_t ID, std::int16_t& Ordem, bool Excluir = false);

  // ---- Script builder ----

  // Writes the script arrays of menu IDMenu as array "HM_Array" + Numero, with one array per
  // accessible entry that has sub-options, at any depth. A menu with no written entry writes
  // nothing. A failure ends the call, reported as "Tessela.Menu.Montar_Menu"; what was
  // written stays.
  void Montar_Menu(std::int32_t IDMenu, std::int16_t Numero);

  // ---- Access checks ----

  // Whether OIDFuncionario (a user, or an item tied to a user) may use option IDOpcao: the
  // Integer 1 or 0, the missing-option text, or a failure text.
  Variant AcessoOpcao(std::int32_t OIDFuncionario, std::int32_t IDOpcao);
  // The same, also checking each object list's domain list and every parent option up to
  // the first whose parent is 7 (or NULL); the same results, a failure text after a failure.
  Variant AcessoTotalOpcao(std::int32_t OIDFuncionario, std::int32_t IDOpcao);

 private:
  // Whether the option leaves the place it holds in its level before the ordering places it
  // (a new option stored with the wanted number holds none yet).
  enum class Leaving { OwnLevel, Nowhere };
  // Ids of the options passed on the way to the current one (cycle and depth guard).
  using Path = std::vector<std::int32_t>;

  Variant ordena(std::int32_t ID, std::int16_t& Ordem, bool Excluir, Leaving leaving);
  // Closes the gap that option `id` leaves at `place` in the level of `parent`.
  void close_gap(std::int32_t id, std::int32_t place, const std::string& parent);
  // The recursive bodies, given the options passed on the way down (or up).
  std::string excluir(std::int32_t IDOpcao, const Path& path);
  // Writes the sub-menu arrays below option `id`; errors are reported, not passed on.
  void Montar_Menu_Opcao(std::int32_t id, const std::string& name, const Path& path);
  Variant acesso_total(std::int32_t OIDFuncionario, std::int32_t IDOpcao, const Path& path);
  // The user's permission on an object list, alone or with the list's domain list first.
  Variant AcessoListadeObjetos(std::int32_t person, std::int32_t list);
  Variant AcessoTotalrListadeObjetos(std::int32_t person, std::int32_t list);

  // Whether the builder writes the current row of an option set (its access is 1).
  bool allowed(rs::Recordset& row);
  // The menu array header: the target line, the array's first line and the display settings.
  std::string menu_header(const std::string& name) const;
  // Whether an ordering answer is the whole number 1.
  static bool is_one(const Variant& v);

  // Query: LastSQL becomes `text`, oConn->RunSQL runs it; a set RunSQL could not give fails
  // with 91, as its first use would.
  Ref<rs::Recordset> query(std::string text, int cursor_type = rs::adOpenStatic,
                           int lock_type = rs::adLockReadOnly);
  // Direct statement on oConn's connection, untranslated; sets LastSQL first when asked.
  void direct(const std::string& text, bool set_last_sql = true);
  // Fails with 1001 when id is already on the path or the path is 64 options deep.
  static void guard_path(const Path& path, std::int32_t id);
  // Fails as guard_path does when `parent`, or an option above it, is option `id` (the move
  // would make a cycle) or when the options above `parent` are 64 deep.
  void guard_parent(std::int32_t id, std::int32_t parent);
  // Reports a failure caught by a routine's error path (without touching LastError).
  void report(const char* label, const Failure& f);
};

// A text made safe inside a double-quoted script string: backslash, double quote, CR and LF
// escaped, "</" written "<\/" and "<!" written "<\!" (the page's parser would end the script
// element at "</script", or after "<!--<script" no longer end it at its own end tag); markup
// is left as it is.
TESSELA_API std::string script_string(const std::string& s);

}  // namespace tessela
