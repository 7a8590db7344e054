// Writing a parsed statement in an engine's own dialect. Generator writes what every engine
// shares (clauses, operators with their precedence made explicit by parentheses, literals,
// markers in their order); each engine's generator (sqlite.cpp, postgresql.cpp) writes its
// names, functions, types and the forms it maps otherwise, and refuses by name what it does
// not carry (throwing Unsupported).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "recordset/dialects/ast.h"
#include "recordset/dialects/parser.h"

namespace tessela::rs::dialect {

// What a session setting that changes nothing here becomes: valid everywhere, no rows.
inline constexpr std::string_view kNoOp = "SELECT 1 WHERE 1 = 0";

// A number written as a marker: the marker's place among all the markers of the engine text,
// the number's among the numbers of the statement text, and whether a minus stood before it.
struct Lift {
  std::size_t marker;
  int number;
  bool negated;
};

// The value of a number literal that may stand as a bound value: a whole number that every
// engine reads as a 32-bit integer (a decimal is an exact number to some engines and would
// compare otherwise as a bound double), written as its value is (no leading zero, no -0).
std::optional<std::int32_t> liftable_number(std::string_view text, bool negated);

class Generator {
 public:
  virtual ~Generator() = default;
  // The engine text of the statements, separated by "; ". With `lifts`, the numbers compared in
  // a statement's conditions (WHERE, ON, HAVING: either side of a comparison, an IN member, a
  // BETWEEN bound) and the numbers set by UPDATE become markers, noted in `lifts`.
  std::string run(const Script& script, std::vector<Lift>* lifts = nullptr);

  // A + chain read as text concatenation (a text literal or a text function among its
  // operands, no number, no arithmetic).
  static bool concatenation(const Expr& e);
  // A + that joins texts: typed text by the binder, or, untyped, read as concatenation.
  static bool text_plus(const Expr& e);
  static bool text_type(const TypeName& t);  // CHAR VARCHAR NCHAR NVARCHAR

 protected:
  // ---- For the engines.
  void put(std::string_view s) { out_ += s; }
  void expr(const Expr& e, int min_precedence = 0);
  void args(const Expr& call, std::size_t from = 0);  // a, b, c
  void query(const Query& q);
  void string_literal(std::string_view value);
  void names(const Names& n);
  [[noreturn]] static void refuse(std::string construct) {
    throw Unsupported{std::move(construct)};
  }
  // CONVERT's style (its third argument; 0 when none), refused when it is no number.
  static int convert_style(const Expr& e) {
    if (e.args.size() != 2) return 0;
    const std::string& t = e.args[1]->text;
    // A whole number of at most four digits ("1.5" and "1e3" are numbers too, but no style).
    bool digits = e.args[1]->kind == Expr::Kind::kNumber && !t.empty() && t.size() <= 4;
    for (char c : t) digits = digits && c >= '0' && c <= '9';
    if (!digits) refuse("CONVERT com estilo que não é um número inteiro");
    return std::stoi(t);
  }
  // Refuses a style of CONVERT to `type` that is not among `accepted`.
  static void check_style(int style, std::initializer_list<int> accepted, const std::string& type) {
    if (style == 0) return;
    for (int s : accepted)
      if (s == style) return;
    refuse("CONVERT(" + type + ", ..., " + std::to_string(style) + ")");
  }
  // A call's name in capitals (the last part; a schema before it is refused).
  static std::string call_name(const Expr& call);
  // The date part named by a DATEPART/DATEADD/DATEDIFF argument: "year", "quarter", "month",
  // "day", "week", "hour", "minute" or "second"; empty when none.
  static std::string_view date_part(const Expr& e);
  // A LIKE pattern holding [classes] as a GLOB (`glob`) or as a POSIX regular expression
  // anchored at both ends; empty when it holds no class, or one not closed or empty.
  static std::optional<std::string> like_with_classes(std::string_view pattern, bool glob);
  // The literal pattern of a LIKE that the engine's LIKE cannot read (it holds a class), or
  // null: no ESCAPE, a string literal as the pattern.
  static const Expr* class_pattern(const Expr& like);
  static bool aggregate(const std::string& f);        // COUNT SUM AVG MIN MAX COUNT_BIG
  static bool window_function(const std::string& f);  // ROW_NUMBER RANK DENSE_RANK
  // A function the engine has under another name.
  struct Renamed {
    std::string_view name;  // as SQL Server writes it, in capitals
    std::size_t lo, hi;     // the arguments it takes
    std::string_view to;
  };
  // Refuses a call of `f` with fewer than `lo` or more than `hi` arguments, or a `*`,
  // DISTINCT or OVER that `f` does not take.
  static void want_args(const Expr& call, const std::string& f, std::size_t lo, std::size_t hi);
  // `to(...)` with the call's arguments (and its DISTINCT or `*`).
  void plain_call(const Expr& call, std::string_view to);
  // A date part argument as written, for a refusal's text.
  static std::string part_text(const Expr& e);  // CHAR VARCHAR NCHAR NVARCHAR
  // The ODBC scalar functions of { fn ... } that have a SQL Server name, by that name.
  static std::string odbc_name(const std::string& f);
  // The table IDENT_CURRENT('t') names, read from its text.
  static Names ident_table(const Expr& call);
  void column_def(const ColumnDef& c);
  // A #temp table's name.
  static bool temporary(const Names& table);

  // Precedences of the written text, loosest first.
  enum : int {
    kOr = 1,
    kAnd,
    kNot,
    kComparison,
    kOther,  // || and the bitwise operators: their operands always in parentheses
    kAdditive,
    kMultiplicative,
    kUnary,
    kPrimary
  };

  // ---- What each engine writes.
  virtual std::string_view engine() const = 0;
  // One part of a name; `label` for a result column's alias, whose letter case shows.
  virtual void name(const Name& n, bool label) = 0;
  // A function call (also CURRENT_TIMESTAMP and { fn ... }).
  virtual void call(const Expr& e) = 0;
  // CAST and CONVERT.
  virtual void cast(const Expr& e) = 0;
  virtual void variable(const Expr& e) = 0;
  virtual void date_escape(const Expr& e) = 0;
  // x [NOT] LIKE y [ESCAPE z].
  virtual void like(const Expr& e) = 0;
  // The row limit after a SELECT's clauses (TOP n) and the OFFSET/FETCH of a query.
  virtual void limit(const Top* top, const Query& q) = 0;
  virtual void quantified(const Expr& e);
  virtual void isolation(const std::string& level) = 0;  // READ COMMITTED ...
  virtual void begin() = 0;
  virtual void exec(const Statement& s) = 0;
  virtual void column_type(const ColumnDef& c) = 0;
  virtual void create_table(const Statement& s);
  virtual void alter_table(const Statement& s) = 0;
  virtual void truncate(const Statement& s) = 0;
  virtual void create_view(const Statement& s) = 0;
  // A table's name in FROM, INSERT, UPDATE ... (dbo. dropped, #temp tables).
  virtual void table_name(const Names& n);
  virtual void concat(const Expr& e);
  // One item of ORDER BY (of a query, OVER or CREATE INDEX): the expression and its direction.
  // `result`: the query's select items, for an item that names one by label or position.
  virtual void order_item(const OrderItem& item, const std::vector<SelectItem>* result);
  // a = b, a < b ...: the operands and the operator.
  virtual void comparison(const Expr& e);
  // The collation that comparisons, IN, BETWEEN, ORDER BY and GROUP BY name on a compared
  // operand that is no column, so that expressions compare as the columns declared with it
  // do; empty: none named.
  virtual std::string_view collation() const { return {}; }
  // Whether texts that differ only by trailing blanks are distinct values for the engine.
  virtual bool trailing_blanks_count() const { return false; }
  // `x` converted to `to` as SQL Server converts implicitly (a text to a number fails where it
  // holds none).
  virtual void convert(const Expr& x, ValueType to) = 0;
  // A date-time literal in the engine's stored form.
  virtual void date_literal(const Date& d) = 0;
  // A datetime plus (or minus) a number of days, fractions included.
  virtual void add_days(const Expr& date, const Expr& days, bool minus) = 0;
  // An operand of an arithmetic operator or a comparison, converted where SQL Server converts
  // it (a text met by a number).
  virtual void operand(const Expr& parent, const Expr& x, int min_precedence);
  // Whether operand() converts x (a text met by a number).
  static bool converts(const Expr& parent, const Expr& x);
  // ISNULL(a, b) written `fn(a, b)` with b converted to a's type where they differ; false
  // (nothing written) where no conversion is needed.
  bool converted_isnull(const Expr& call, std::string_view fn);
  // The tested operand of IN (...) or BETWEEN, converted as operand() converts.
  void tested(const Expr& e, int min_precedence);
  // The type the other operand of a binary `parent` has.
  static ValueType other_type(const Expr& parent, const Expr& x);

  std::string out_;
  // An INSERT came before in the text: SCOPE_IDENTITY()'s scope is the batch, and one text is
  // one batch, so before any INSERT of its own it is NULL whatever the session inserted.
  bool inserted_ = false;

 private:
  void statement(const Statement& s);
  void set(const Statement& s);
  void drop_index(const Statement& s);
  void select(const Select& s, const Query& q, bool last);
  void query_body(const Query& q);
  void table_ref(const TableRef& t);
  // `result`: the select items that a label or a position in `items` may name.
  void order_items(const std::vector<OrderItem>& items,
                   const std::vector<SelectItem>* result = nullptr);
  void select_items(const std::vector<SelectItem>& items);
  void insert(const Statement& s);
  void update(const Statement& s);
  void constraint(const TableConstraint& c);
  void name_list(const std::vector<Name>& n);
  void concat_operands(const Expr& e);
  int precedence(const Expr& e) const;
  void binary(const Expr& e, int p);
  void collated(const Expr& e, int min_precedence,
                const std::vector<std::unique_ptr<Expr>>& against, std::size_t from = 0);
  static inline const std::vector<std::unique_ptr<Expr>> kNone;

  // A number written as a marker where numbers are lifted (noted in lifts_); false: nothing
  // written.
  bool lifted(const Expr& e);
  // A compared operand: a marker for a number where numbers are lifted.
  void compared(const Expr& e, int min_precedence);
  // A WHERE, ON or HAVING condition, whose compared numbers are lifted.
  void condition(const Expr& e, int min_precedence = 0);

  int last_marker_ = -1;
  std::size_t markers_ = 0;  // written so far
  std::vector<Lift>* lifts_ = nullptr;
  bool dml_ = false;      // a statement that takes markers (no view, index or table definition)
  bool lifting_ = false;  // within a condition or a SET value
};

}  // namespace tessela::rs::dialect
