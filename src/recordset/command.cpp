/*
 * Runs a command against its connection's provider, as a stored procedure, a table check or plain
 * SQL, according to CommandType. Execute wraps run, which demands a connection and a non-blank
 * text before it dispatches. For a procedure, input values are converted to their declared types
 * before the call and parameter values again after it, so callers holding a Parameter read a typed
 * result from it. The statement checks rely on the dialect lexer rather than on raw characters to
 * find where statements begin and end.
 */
#include "core/text.h"
#include "recordset/dialect_tokens.h"
#include "recordset/failures.h"
#include "recordset/providers/provider.h"
#include "recordset/recordset.h"

namespace tessela::rs {

// The cases are ADO data type numbers. Several widths share one variant type, so 4 (single) and
// 131 (numeric) both become Double.
VarType parameter_value_type(int type) {
  switch (type) {
    case 2:
    case 16:
    case 17:
      return VarType::Integer;  // small integers
    case 3:
    case 18:
    case 19:
      return VarType::Long;  // integers
    case 4:
    case 5:
    case 6:
    case 14:
    case 131:
      return VarType::Double;  // single .. numeric
    case 7:
    case 133:
    case 135:
      return VarType::Date;
    case 11:
      return VarType::Boolean;
    case 8:
    case 129:
    case 130:
    case 200:
    case 201:
    case 202:
    case 203:
      return VarType::String;
    // A number not listed, such as 20 (adBigInt), is no error here; it gives Any.
    default:
      return VarType::Any;
  }
}

// Returns at the first significant token that isn't a semicolon, so ";;" or blank text reaches the
// throw below. A NUL character is refused before lexing.
void check_statement_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw Failure::InvalidArgument();
  dialect::Lexer lexer(text);
  dialect::Token t;
  while (lexer.next(t))
    if (t.significant() && !t.is(';')) return;
  throw Failure(dberr::kSyntax, "O comando SQL está vazio");
}

bool several_statements(std::string_view text) {
  // Statements part at a ';' token: a text without the byte is one, and needs no lexing.
  if (text.find(';') == std::string_view::npos) return false;
  dialect::Lexer lexer(text);
  dialect::Token t;
  int statements = 0;
  bool in_statement = false;
  while (lexer.next(t)) {
    if (!t.significant()) continue;
    // A semicolon only closes a statement; the count rises at the next significant token. So
    // "SELECT 1;;" counts one, while "SELECT 1; SELECT 2" returns true at the second SELECT.
    if (t.is(';')) {
      in_statement = false;
    } else if (!in_statement) {
      in_statement = true;
      if (++statements > 1) return true;
    }
  }
  return false;
}

namespace {
// Drops one leading @, so that "@id" and "id" name the same parameter in the lookup.
std::string_view bare_name(std::string_view name) {
  if (!name.empty() && name[0] == '@') name.remove_prefix(1);
  return name;
}

bool is_input(const Parameter& p) {
  return p.Direction == adParamInput || p.Direction == adParamInputOutput;
}
}  // namespace

Ref<Parameter> Command::CreateParameter(const std::string& name, int type, int direction,
                                        Variant value) {
  return make<Parameter>(name, type, direction, std::move(value));
}

// Ignores case, and the first match in order of appending wins when names repeat. An unknown name
// throws instead of giving an empty Ref.
Ref<Parameter> Command::Parameters(std::string_view name) const {
  for (const auto& p : params_)
    if (text::iequals(bare_name(p->Name), bare_name(name))) return p;
  throw not_found_failure(std::string(name));
}

void Command::Execute() {
  noting(ActiveConnection.get(), "Tessela.Command", [&] { run(); });
}

void Command::run() {
  if (!ActiveConnection) throw Failure::NoObject();
  check_statement_text(text_);
  ProviderConnection& db = ActiveConnection->provider();
  switch (CommandType) {
    case adCmdStoredProc: {
      // Inputs take their declared types before anything runs.
      for (const auto& p : params_) {
        if (!p) throw Failure::NoObject();
        // Pure outputs are skipped because their value isn't set by the caller; Null and Empty
        // inputs go through unconverted.
        if (is_input(*p) && !p->Value.is_null() && !p->Value.is_empty())
          p->Value = p->Value.convert(parameter_value_type(p->Type));
      }
      db.call_procedure(text_, params_);
      // Covers outputs as well this time: an adInteger output ends up as Long whatever numeric
      // type the provider left in it. Null stays Null.
      for (const auto& p : params_)
        if (!p->Value.is_null()) p->Value = p->Value.convert(parameter_value_type(p->Type));
      break;
    }
    case adCmdTable: {  // nothing to run; the table must exist
      ResultSet shape;
      db.describe_table(text_, shape);
      break;
    }
    // Values for this path come from Bind; parameters appended to params_ are not passed on.
    default:
      db.execute(text_, Bind, false);
  }
}

}  // namespace tessela::rs
