/*
 * Turns SQL Server calls into PostgreSQL ones through two tables, one for function calls and one
 * for bare words, which the shared rewriter applies to a statement. Each function rule checks the
 * call's arguments and then writes the replacement from literal pieces and argument positions
 * counted from 0. A rule that returns false declines the call.
 */
#include "recordset/providers/odbc/dialect_postgresql.h"

#include "recordset/dialect_rewrite.h"

namespace tessela::rs::odbc {

namespace {

using dialect::CallSite;
using dialect::ConvertForm;

bool isnull_rule(CallSite& c) {
  return c.count() == 2 && c.write("COALESCE(", 0, ", ", 1, ")");
}
// The cast lets rtrim take a number or date too; 'ab  ' gives 2.
bool len_rule(CallSite& c) {
  return c.count() == 1 && c.write("length(rtrim(CAST(", 0, " AS text)))");
}
// PostgreSQL holds this value at the start of the transaction, so repeated calls within one
// transaction give the same time.
bool getdate_rule(CallSite& c) {
  return c.count() == 0 && c.write("LOCALTIMESTAMP(0)");
}
bool identity_rule(CallSite& c) {
  return c.count() == 0 && c.write("lastval()");
}
bool space_rule(CallSite& c) {
  return c.count() == 1 && c.write("repeat(' ', ", 0, ")");
}
// Argument 0 is the part's name, replaced by the translated word; only argument 1 is copied.
bool datepart_rule(CallSite& c) {
  std::string_view part = c.date_part();
  return !part.empty() &&
         c.write("CAST(EXTRACT(", part, " FROM CAST(", 1, " AS timestamp)) AS integer)");
}

// An unlisted style gives an empty format, which convert_rule would write as '', so a newly
// accepted style needs a case here.
std::string_view char_format(int style) {
  switch (style) {
    case 103:
      return "DD/MM/YYYY";
    case 108:
      return "HH24:MI:SS";
    case 112:
      return "YYYYMMDD";
    case 120:
      return "YYYY-MM-DD HH24:MI:SS";
    default:
      return {};
  }
}

bool convert_rule(CallSite& c) {
  std::optional<ConvertForm> f = c.convert_form();
  if (!f) return false;
  switch (f->kind) {
    case ConvertForm::Int:
      return c.write("CAST(", 1, " AS integer)");
    case ConvertForm::SmallInt:
      return c.write("CAST(", 1, " AS smallint)");
    case ConvertForm::BigInt:
      return c.write("CAST(", 1, " AS bigint)");
    case ConvertForm::Float:
      return c.write("CAST(", 1, " AS double precision)");
    case ConvertForm::Real:
      return c.write("CAST(", 1, " AS real)");
    case ConvertForm::Money:
      return c.write("CAST(", 1, " AS numeric(19,4))");
    case ConvertForm::DateTime:
      // Day-first text needs an explicit format, since a plain cast reads 05/03/2024 by the
      // session's DateStyle.
      if (f->style == 103)
        return c.write("CAST(to_timestamp(", 1, ", 'DD/MM/YYYY HH24:MI:SS') AS timestamp(0))");
      return c.write("CAST(", 1, " AS timestamp(0))");
    case ConvertForm::Text: {
      // A negative length means unbounded; 10 with style 103 ends as CAST(to_char(x, 'DD/MM/YYYY')
      // AS varchar(10)).
      std::string type =
          f->length < 0 ? std::string("text") : "varchar(" + std::to_string(f->length) + ")";
      if (f->style)
        return c.write("CAST(to_char(", 1, ", '", char_format(f->style), "') AS ", type, ")");
      return c.write("CAST(", 1, " AS ", type, ")");
    }
  }
  return false;
}

constexpr dialect::FunctionRule kFunctions[] = {
    {"ISNULL", isnull_rule},           {"LEN", len_rule},     {"GETDATE", getdate_rule},
    {"SCOPE_IDENTITY", identity_rule}, {"SPACE", space_rule}, {"DATEPART", datepart_rule},
    {"CONVERT", convert_rule},
};
// Written without parentheses, so it is matched as a word, not as a call.
constexpr dialect::WordRule kWords[] = {{"@@IDENTITY", "lastval()"}};
constexpr dialect::Dialect kPostgresql{kFunctions, kWords, /*escapes_to_literals=*/false,
                                       /*plain_strings=*/false,
                                       dialect::Dialect::LikeClasses::Regex};

}  // namespace

std::string rewrite_for_postgresql(std::string_view sql) {
  return dialect::rewrite(sql, kPostgresql);
}

}  // namespace tessela::rs::odbc
