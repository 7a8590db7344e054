// Additives and parameters: tipo_aditivo, cadastrar_aditivo, alterar_aditivo,
// fObterValorParametro, fObterRotuloCpo.
#include <string>

#include "core/text.h"
#include "records/cbase.h"

namespace tessela {

namespace {

const char kNoDefinition[] = "Aditivo inexistente.";
const char kNoAdditive[] =
    "O parêmetro CRIAR_SE_NAO_HOUVER foi configurado como FALSO e não foi encontrado o aditivo "
    "para edição.";

// The parameter of one item, with the counts that make an ambiguous name fail on every
// engine (SQLite would quietly take the first row of a scalar sub-select of several rows).
// The counts form one row even when no additive matches; the additive columns are then NULL.
// Nothing in it is rewritten by the Oracle translation.
std::string parameter_query(std::int32_t item) {
  // Categories are counted as distinct because the join repeats a category once for each of its
  // definitions: one category with two definitions gives 1 and 2. COUNT(d.oid) skips NULL, so a
  // category without definitions counts 0. MAX only serves to get the definition out of the
  // aggregate; it is meaningful when there is exactly one, which the caller checks. The item test
  // stands in the join condition, since in a WHERE it would drop the counts row when no additive
  // matches. The name is bound to the question mark.
  return "SELECT k.ncategorias, k.ndefinicoes, a.* FROM (SELECT COUNT(DISTINCT c.oid) AS "
         "ncategorias, COUNT(d.oid) AS ndefinicoes, MAX(d.oid) AS odefinicao FROM categoria c "
         "LEFT JOIN dadoadicional d ON d.rtipo = c.oid WHERE c.nomeinterno = ?) k LEFT JOIN "
         "aditivo a ON a.rdefinicao = k.odefinicao AND a.ritem = " +
         std::to_string(item);
}

// VB's Trim: blanks only.
std::string trim_blanks(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  // An early return for text of blanks only, where substr would throw.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Shared first step of both writers: the value column of definition RDEFINICAO, from its
// type; Failure 1001 when there is no such definition.
std::string definition_column(CBase& c, std::int32_t RDEFINICAO) {
  c.LastSQL = "SELECT rtipo FROM dadoadicional WHERE oid = " + std::to_string(RDEFINICAO);
  auto set = c.conn().RunSQL(c.LastSQL);
  rs::Recordset& r = CBase::rows(set);
  if (r.IsEOF()) {
    // The message goes to LastError as well as into the failure, so that it is also available to
    // code that reads only the object's state.
    c.LastError = kNoDefinition;
    throw Failure::Own(kNoDefinition);
  }
  std::string column = c.tipo_aditivo(r.Value("rtipo").to_long());
  r.Close();
  return column;
}

}  // namespace

// Picks the one column of an additive that carries its value. Both writers depend on it through
// definition_column, so a new type with a column of its own must also be added to their lists of
// columns set to NULL.
std::string CBase::tipo_aditivo(std::int32_t tipo) const {
  switch (tipo) {
    case 1014: return "NVALOR";
    case 1015: return "DTVALOR";
    case 1016: return "LSVALOR";
    default: return "SVALOR";  // 1013, text, and any other type
  }
}

// Adds a row without looking for an existing additive of the same item and definition;
// alterar_aditivo is the member that looks first. The identifier and the value column are both
// obtained before the table is opened, so an unknown definition stops the call with no row begun.
bool CBase::cadastrar_aditivo(std::int32_t RITEM, std::int32_t RDEFINICAO, const Variant& DADO) {
  return guarded("Tessela.CBase.cadastrar_aditivo", false, [&] {
    std::int32_t oid = new_oid();
    std::string column = definition_column(*this, RDEFINICAO);
    LastSQL = "aditivo";
    auto set = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rs::Recordset& r = rows(set);
    r.AddNew();
    r.SetValue("RITEM", RITEM);
    r.SetValue("RDEFINICAO", RDEFINICAO);
    // Every value column is set to NULL before the right one is filled, so that exactly one can
    // hold data. For type 1014 DADO goes to NVALOR and the other three stay NULL.
    for (const char* c : {"SVALOR", "NVALOR", "DTVALOR", "LSVALOR"}) r.SetValue(c, Variant::null());
    r.SetValue(column, DADO);
    r.SetValue("OID", oid);
    r.Update();
    r.Close();
    return true;
  });
}

// Updates the additive of this item and definition, or creates it when there is none and
// CRIAR_SE_NAO_HOUVER allows that. Both cases share the assignments and the single Update at the
// end; they differ only in AddNew and the new oid.
bool CBase::alterar_aditivo(std::int32_t RITEM, std::int32_t RDEFINICAO, const Variant& DADO,
                            bool CRIAR_SE_NAO_HOUVER) {
  return guarded("Tessela.CBase.Alterar_Aditivo", false, [&] {
    std::string column = definition_column(*this, RDEFINICAO);
    LastSQL = "SELECT * FROM aditivo WHERE ritem = " + std::to_string(RITEM) +
              " AND rdefinicao = " + std::to_string(RDEFINICAO);
    // Opened with a dynamic cursor and optimistic locking because the same set is edited or
    // extended below.
    auto set = conn().RunSQL(LastSQL, rs::adOpenDynamic, rs::adLockOptimistic, rs::adUseServer,
                             0, 1, 10);
    rs::Recordset& r = rows(set);
    if (r.IsEOF()) {
      if (!CRIAR_SE_NAO_HOUVER) {
        LastError = kNoAdditive;
        throw Failure::Own(kNoAdditive);
      }
      // An identifier is drawn only when a row is really going to be added; an existing row keeps
      // its own.
      std::int32_t oid = new_oid();
      r.AddNew();
      r.SetValue("oid", oid);
    }
    // On an existing row this also removes a value left in another column, for instance in SVALOR
    // when the definition's type has since become 1014.
    for (const char* c : {"LSVALOR", "svalor", "DTVALOR", "NVALOR"}) r.SetValue(c, Variant::null());
    r.SetValue("ritem", RITEM);
    r.SetValue("rdefinicao", RDEFINICAO);
    r.SetValue(column, DADO);
    r.Update();
    r.Close();
    return true;
  });
}

// Returns the parameter's text, an empty string when neither the item nor item 1 has it, and "-1"
// after a failure, ambiguous names included. A value of blanks only also comes back empty, but it
// still counts as found and stops the search.
std::string CBase::fObterValorParametro(const std::string& pNOMEINTERNO, std::int32_t pOidItem,
                                        const std::string& pTipo) {
  return guarded("Tessela.CBase.fObterValorParametro", std::string("-1"), [&] {
    // Upper-cased once and used both as the bound value and in the messages.
    const Variant name[] = {Variant(text::upper(pNOMEINTERNO))};
    // The item's own value, else the general one of item 1.
    for (std::int32_t item : {pOidItem, 1}) {
      LastSQL = parameter_query(item);
      auto set = conn().RunSQL(LastSQL, rs::adOpenStatic, rs::adLockReadOnly, rs::adUseServer,
                               0, 1, 10, name);
      rs::Recordset& r = rows(set);
      // This test has to come before the one on definitions: two categories with one definition
      // each also give ndefinicoes = 2, and the message would then blame a single category.
      if (r.Value("ncategorias").to_long() > 1) {
        throw Failure::Own("Parâmetro ambíguo: o nome interno " + name[0].to_string() +
                           " pertence a mais de uma categoria.");
      }
      if (r.Value("ndefinicoes").to_long() > 1) {
        throw Failure::Own("Parâmetro ambíguo: a categoria " + name[0].to_string() +
                           " tem mais de um dado adicional.");
      }
      // A NULL OID means that the join found no additive for this item, so the loop goes on to
      // item 1.
      if (!r.Value("OID").is_null()) {
        // Only an exact "D" selects the date column; any other pTipo, a lower-case "d" too, reads
        // SVALOR.
        std::string result = trim_blanks(r.Value(pTipo == "D" ? "DTVALOR" : "SVALOR").to_string());
        r.Close();
        return result;
      }
      r.Close();
    }
    return std::string();
  });
}

// The record set is handed over open, so closing it is up to the caller. A failure gives an empty
// reference, the same as when RunSQL returned none.
Ref<rs::Recordset> CBase::fObterRotuloCpo(std::int32_t RAPLICATIVO) {
  try {
    LastSQL = "SELECT controle, valor FROM rotulo WHERE raplicativo = " + std::to_string(RAPLICATIVO);
    // No record set means RunSQL has reported; the absence goes to the caller as it is.
    return conn().RunSQL(LastSQL);
  } catch (...) {
    // Reported without touching LastError.
    Failure f = current_failure();
    Tratar_Erro(LastSQL, "Tessela.CBase.fObterRotuloCpo", f.number(), f.description(), IsWeb);
    return {};
  }
}

// The defaults here serve late-bound callers: leaving out CRIAR_SE_NAO_HOUVER creates a missing
// additive, and leaving out pOidItem asks for the general value of item 1 straight away.
static const CBase::Members kAdditiveMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  b.method("tipo_aditivo", {ref("tipo", VT::Long)},
           [](CBase& c, CallArgs& a) { return Variant(c.tipo_aditivo(a[0]->to_long())); })
      .method("cadastrar_aditivo",
              {in("RITEM", VT::Long), in("RDEFINICAO", VT::Long), in("DADO", VT::Any)},
              [](CBase& c, CallArgs& a) {
                return Variant(c.cadastrar_aditivo(a[0]->to_long(), a[1]->to_long(), *a[2]));
              })
      .method("alterar_aditivo",
              {in("RITEM", VT::Long), in("RDEFINICAO", VT::Long), in("DADO", VT::Any),
               opt("CRIAR_SE_NAO_HOUVER", VT::Boolean, Variant(true))},
              [](CBase& c, CallArgs& a) {
                return Variant(c.alterar_aditivo(a[0]->to_long(), a[1]->to_long(), *a[2],
                                                 a[3]->to_bool()));
              })
      .method("fObterValorParametro",
              {ref("pNOMEINTERNO", VT::String), opt_ref("pOidItem", VT::Long, Variant(1)),
               opt_ref("pTipo", VT::String, Variant("S"))},
              [](CBase& c, CallArgs& a) {
                return Variant(
                    c.fObterValorParametro(a[0]->to_string(), a[1]->to_long(), a[2]->to_string()));
              })
      .method("fObterRotuloCpo", {ref("RAPLICATIVO", VT::Long)}, [](CBase& c, CallArgs& a) {
        return Variant(c.fObterRotuloCpo(a[0]->to_long()));
      });
});

}  // namespace tessela
