// The rewriter shared by the dialect adapters: one pass over the tokens of a statement
// in the SQL Server dialect, with a table of function rules per target engine. Literals, quoted
// names and comments are never changed (except what a rule says about a whole literal).
//
// Forms the rewriter handles itself, the same for every dialect:
//   SELECT [DISTINCT|ALL] TOP n ...   the TOP is dropped and " LIMIT n" is put after the last
//                                     token of that SELECT (before a closing parenthesis of a
//                                     subquery, a ";" or trailing comments). n is a whole
//                                     number, bare or in parentheses. Left as written (so the
//                                     engine refuses it) for TOP n PERCENT, WITH TIES, an
//                                     expression or "?" as n (moving a marker would change the
//                                     binding order) and a TOP in a UNION/EXCEPT/INTERSECT.
//   SET LANGUAGE name                 a statement of its own becomes kNoOp: the session language
//                                     decides nothing here (dates are always read day first).
//   a + b + ...                       a chain of operands joined by "+" becomes a || b || ...
//                                     when (1) one operand is a string literal that is no number
//                                     ('', ' ' and 'abc' are text, '12' is not) or a call of a
//                                     text function (LTRIM RTRIM UPPER LOWER SUBSTRING LEFT RIGHT
//                                     REPLACE SPACE REPLICATE, CONVERT to CHAR/VARCHAR/NCHAR/
//                                     NVARCHAR), (2) no operand is a number literal, and (3) no
//                                     arithmetic operator stands next to the chain (only a
//                                     comparison, a comma, a keyword, another operand or the
//                                     edge of its parentheses), since || binds differently.
//                                     Operands are literals, names (also a.b), calls, groups in
//                                     parentheses (neither text nor number) and "?". Anything
//                                     else keeps its "+".
//   x [NOT] LIKE 'pattern'            when the dialect asks for it (like_classes) and the
//                                     literal holds a [class] or [^class]: the same match as a
//                                     GLOB ('%' '*', '_' '?', ASCII letters in both cases, as
//                                     LIKE compares them) or as a POSIX regular expression
//                                     anchored at both ends (x ~ '^...$', NOT LIKE !~), the
//                                     characters the target reads as special escaped. Left as
//                                     written when ESCAPE follows, when the literal is not the
//                                     whole right operand, or for an unclosed or empty class.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recordset/dialects/dates.h"
#include "recordset/dialects/generate.h"

namespace tessela::rs::dialect {

// What CONVERT(type, x[, style]) asks for, among the supported types and styles.
struct ConvertForm {
  enum Kind { Int, SmallInt, BigInt, Float, Real, Money, DateTime, Text } kind;
  int length = 0;  // Text: characters kept, 30 when not written, -1 for MAX
  int style = 0;   // 0 when none; DateTime: 103 113 120 121; Text: 103 108 112 120
};

class Rewriter;

// One call of a mapped function, as a rule sees it: the arguments as written and a way to
// write the rewritten form.
class CallSite {
 public:
  std::size_t count() const { return args_.size(); }
  // Argument i as written, blanks around it left out.
  std::string_view raw(std::size_t i) const;
  // Appends text to the output.
  void put(std::string_view text);
  // Appends argument i, itself rewritten.
  void arg(std::size_t i);
  // Appends each part in order: a text as it is, a number as that argument rewritten.
  // Returns true, so that a rule can end with `return c.write(...)`.
  template <class... Parts>
  bool write(const Parts&... parts) {
    (write_part(parts), ...);
    return true;
  }

  // CONVERT's form; empty when the type or style is not one of the supported ones.
  std::optional<ConvertForm> convert_form() const;
  // DATEPART's first argument as "year", "month", "day", "hour", "minute" or "second";
  // empty when it is none of YY YYYY YEAR, MM M MONTH, DD D DAY, HH HOUR, MI N MINUTE, SS S SECOND.
  std::string_view date_part() const;

 private:
  void write_part(std::string_view text) { put(text); }
  void write_part(int i) { arg(static_cast<std::size_t>(i)); }

  friend class Rewriter;
  CallSite(Rewriter& e, int depth) : rewriter_(e), depth_(depth) {}
  Rewriter& rewriter_;
  int depth_;
  std::vector<std::pair<std::size_t, std::size_t>> args_;  // token ranges [first, end)
};

// Writes the dialect's form of one call and returns true, or writes nothing and returns false
// to leave the call as written (its arguments are still rewritten).
using CallRule = bool (*)(CallSite&);

struct FunctionRule {
  std::string_view name;  // in capitals
  CallRule rule;
};
struct WordRule {
  std::string_view name;  // in capitals
  std::string_view text;  // written in its place
};

struct Dialect {
  std::span<const FunctionRule> functions;
  std::span<const WordRule> words;
  // { d 'yyyy-mm-dd' } and { ts 'yyyy-mm-dd hh:mm:ss[.fff]' } become the stored text
  // 'yyyy-mm-dd hh:mm:ss' (an escape whose text is no such date is left as written).
  bool escapes_to_literals = false;
  // N'...' loses its N (engines without national literals).
  bool plain_strings = false;
  // How a LIKE whose pattern literal holds a [class] is written (see the header).
  enum class LikeClasses : unsigned char { Keep, Glob, Regex } like_classes = LikeClasses::Keep;
};

// The statement with the dialect's rewrites applied. Never fails: a form it cannot map is left
// as written for the engine to refuse. A text with none of the forms costs one scan and comes
// back unchanged; otherwise the work stays linear in the length of the text.
std::string rewrite(std::string_view sql, const Dialect& dialect);

}  // namespace tessela::rs::dialect
