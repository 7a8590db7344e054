/*
 * Writes a parsed and bound script as SQL text for another engine, appending piece by piece to one
 * output, so the order of calls is the order of the text. Statements lead to queries and these to
 * expressions, where parentheses are put back by precedence. The types left by bind() decide
 * whether + adds, joins texts or moves a date, and where a text is converted, so binding must come
 * first. Parameters and lifted numbers share one count of ? markers, and forms that cannot be
 * carried over go to refuse().
 */
#include "recordset/dialects/generate.h"

#include "recordset/dialect_tokens.h"
#include "recordset/dialects/binder.h"

namespace tessela::rs::dialect {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Ignores ASCII case and also the quoted flag, so [Total] and total are the same name.
bool same_name(const Name& a, const Name& b) {
  if (a.text.size() != b.text.size()) return false;
  for (std::size_t i = 0; i < a.text.size(); ++i) {
    char x = a.text[i], y = b.text[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// A literal's text that reads as a number, so that "+" next to it may be an addition.
bool numeric_text(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Accepts an optional sign, digits with an optional point, and an exponent. At least one digit
  // is required and nothing may be left over, so "-1.5e3" passes while "." and "12a" do not.
  std::size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (digits && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // `i` moves past the e only when a digit follows; "1e+" therefore stops short of the end and
    // is not a number.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9')
      for (i = j; i < s.size() && s[i] >= '0' && s[i] <= '9';) ++i;
  }
  return digits > 0 && i == s.size();
}

bool texty(const Expr& e);

bool number_type(ValueType t) {
  return t == ValueType::kInteger || t == ValueType::kNumber;
}

bool date_type(ValueType t) {
  return t == ValueType::kDateTime || t == ValueType::kDateTime2;
}

// Uses the bound type first and the shape of the expression when there is none. An untyped column
// is neither numbery nor texty, so it leaves the choice to the other operands.
bool numbery(const Expr& e) {
  if (e.kind != Expr::Kind::kString && number_type(e.value_type)) return true;
  switch (e.kind) {
    case Expr::Kind::kNumber:
      return true;
    case Expr::Kind::kUnary:
      return e.op == "-" || e.op == "+";
    case Expr::Kind::kBinary:  // a + inside parentheses may be either: it decides nothing
      return e.op == "-" || e.op == "*" || e.op == "/" || e.op == "%";
    default:
      return false;
  }
}

bool texty(const Expr& e) {
  if (e.kind != Expr::Kind::kString && e.value_type == ValueType::kText) return true;
  switch (e.kind) {
    case Expr::Kind::kString:
      // A text such as '5' does not count as a text here, because beside an untyped operand it may
      // be meant as a number.
      return !numeric_text(e.text);
    case Expr::Kind::kCall: {
      static constexpr std::string_view kText[] = {"LTRIM",     "RTRIM",     "UPPER", "LOWER",
                                                   "SUBSTRING", "LEFT",      "RIGHT", "REPLACE",
                                                   "SPACE",     "REPLICATE", "TRIM",  "CONCAT"};
      const std::string& n = e.names.back().text;
      for (std::string_view w : kText)
        if (iequals_ascii(n, w)) return true;
      return false;
    }
    case Expr::Kind::kCast:
      return Generator::text_type(*e.type);
    case Expr::Kind::kBinary:
      return e.op == "+" && Generator::concatenation(e);
    default:
      return false;
  }
}

// Sets a flag for a scope, restoring it after.
struct Flag {
  // Restoring in the destructor also covers the exits by exception, so an outer caller finds its
  // flag unchanged.
  Flag(bool& flag, bool value) : flag_(flag), saved_(flag) { flag = value; }
  ~Flag() { flag_ = saved_; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// The operands of a chain of + that join texts (a + typed otherwise is one operand).
void plus_operands(const Expr& e, std::vector<const Expr*>& out) {
  // The chain is followed down the left side, since a + b + c is held as (a + b) + c, and comes
  // out in written order. A + on the right stays one operand: a + (b + c) gives a and (b + c).
  if (e.kind == Expr::Kind::kBinary && e.op == "+" &&
      (e.value_type == ValueType::kText || e.value_type == ValueType::kUnknown)) {
    plus_operands(*e.args[0], out);
    out.push_back(e.args[1].get());
  } else {
    out.push_back(&e);
  }
}

// A number as written, with or without its minus sign.
bool number_literal(const Expr& e) {
  // -5 counts, but a minus before anything other than a plain number does not.
  return e.kind == Expr::Kind::kNumber ||
         (e.kind == Expr::Kind::kUnary && e.op == "-" && e.args[0]->kind == Expr::Kind::kNumber);
}

}  // namespace

std::optional<std::int32_t> liftable_number(std::string_view text, bool negated) {
  // Written as the engine would write its value back (no 007, no -0): the engine text with the
  // values in their markers is the text with the literals.
  if (text.empty() || text.size() > 10 || (text[0] == '0' && (text.size() > 1 || negated)))
    return std::nullopt;
  // At most 10 characters get this far, so 64 bits hold the value without overflow.
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // The limit applies before the sign, so 2147483648 is turned down in its negative form too,
  // although -2147483648 would fit.
  if (v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(negated ? -v : v);
}

// One operand that is a number rules out joining, and at least one must be a text. With untyped
// columns, a + ' ' + b joins because of the blank, while a + '5' has no sure text and stays an
// addition.
bool Generator::concatenation(const Expr& e) {
  std::vector<const Expr*> operands;
  plus_operands(e, operands);
  bool text = false;
  for (const Expr* o : operands) {
    if (numbery(*o)) return false;
    text = text || texty(*o);
  }
  return text;
}

// The binder's type settles the matter when there is one; the guess from the operands serves
// kUnknown alone.
bool Generator::text_plus(const Expr& e) {
  if (e.value_type == ValueType::kText) return true;
  if (e.value_type != ValueType::kUnknown) return false;
  return concatenation(e);
}

// The operand is recognised by its address, so `x` must be the parent's own argument and not a
// copy.
ValueType Generator::other_type(const Expr& parent, const Expr& x) {
  if (parent.args.size() != 2) return ValueType::kUnknown;
  return (parent.args[0].get() == &x ? parent.args[1] : parent.args[0])->value_type;
}

// True for a text beside a number. The parent is a number type in arithmetic and kUnknown in a
// comparison, and both are accepted.
bool Generator::converts(const Expr& parent, const Expr& x) {
  return x.value_type == ValueType::kText && number_type(other_type(parent, x)) &&
         (number_type(parent.value_type) || parent.value_type == ValueType::kUnknown);
}

void Generator::operand(const Expr& parent, const Expr& x, int min_precedence) {
  // A text met by a number in arithmetic or a comparison is converted to that number.
  if (converts(parent, x)) {
    // Arithmetic converts to the type of the result and a comparison to the type of the other
    // operand, so '2' + 1.5 converts to kNumber.
    convert(x, number_type(parent.value_type) ? parent.value_type : other_type(parent, x));
    return;
  }
  expr(x, min_precedence);
}

void Generator::tested(const Expr& e, int min_precedence) {
  // A text tested against numbers only (IN, BETWEEN) is converted to a number, as for =.
  const Expr& x = *e.args[0];
  // Each tested value must be a number, and one kNumber among them settles the target: a text
  // against (1, 2.5) converts to kNumber, against (1, 2) to kInteger. With a subquery there are no
  // values in args, and no conversion happens.
  ValueType to = ValueType::kUnknown;
  bool numbers = e.args.size() > 1;
  for (std::size_t i = 1; i < e.args.size(); ++i) {
    numbers = numbers && number_type(e.args[i]->value_type);
    if (numbers && (to == ValueType::kUnknown || e.args[i]->value_type == ValueType::kNumber))
      to = e.args[i]->value_type;
  }
  if (x.value_type == ValueType::kText && numbers) {
    convert(x, to);
    return;
  }
  collated(x, min_precedence, e.query ? kNone : e.args, 1);
}

// Returns true when it has written the whole call, and false with nothing written, so that the
// caller writes it its own way.
bool Generator::converted_isnull(const Expr& e, std::string_view fn) {
  if (e.args.size() != 2) return false;
  const ValueType a = e.args[0]->value_type, b = e.args[1]->value_type;
  if (a == ValueType::kUnknown || b == ValueType::kUnknown || a == b) return false;
  if (a == ValueType::kNumber && b == ValueType::kInteger) return false;  // nothing is lost
  put(fn);
  put("(");
  expr(*e.args[0]);
  put(", ");
  // The second argument takes the first one's type, because that is the type of ISNULL's result:
  // for an integer column, ISNULL(n, 1.5) converts the 1.5 to an integer.
  convert(*e.args[1], a);
  put(")");
  return true;
}

std::string_view Generator::date_part(const Expr& e) {
  // The parser gives a date part as a bare column name. A qualified or quoted one is no part, and
  // an empty answer tells the caller so.
  if (e.kind != Expr::Kind::kColumn || e.names.size() != 1 || e.names[0].quoted) return {};
  const std::string p = upper(e.names[0].text);
  struct Part {
    std::string_view name;
    std::initializer_list<std::string_view> words;
  };
  static const Part kParts[] = {
      {"year", {"YY", "YYYY", "YEAR"}},  {"quarter", {"QQ", "Q", "QUARTER"}},
      {"month", {"MM", "M", "MONTH"}},   {"day", {"DD", "D", "DAY"}},
      {"week", {"WK", "WW", "WEEK"}},    {"hour", {"HH", "HOUR"}},
      {"minute", {"MI", "N", "MINUTE"}}, {"second", {"SS", "S", "SECOND"}},
  };
  for (const Part& part : kParts)
    for (std::string_view w : part.words)
      if (p == w) return part.name;
  return {};
}

std::string Generator::call_name(const Expr& call) {
  if (call.names.size() > 1) {
    const Name& schema = call.names[call.names.size() - 2];
    refuse(schema.text + "." + call.names.back().text + "()");  // a function of the database's own
  }
  // In capitals, so that callers can compare it directly with the function names they know.
  return upper(call.names.back().text);
}

std::string Generator::run(const Script& script, std::vector<Lift>* lifts) {
  // All per-run state is set afresh, so one generator can serve several scripts. A null `lifts`
  // keeps the literals in the text.
  out_.clear();
  // One below the first parameter index, so that index 0 passes the order test in expr().
  last_marker_ = -1;
  markers_ = 0;
  lifts_ = lifts;
  lifting_ = false;
  inserted_ = false;
  bool first = true;
  for (const Statement& s : script.statements) {
    if (!first) put("; ");
    first = false;
    statement(s);
  }
  return std::move(out_);
}

void Generator::string_literal(std::string_view value) {
  // A quote inside the value is doubled: O'Neil becomes 'O''Neil'.
  out_ += '\'';
  for (char c : value) {
    out_ += c;
    if (c == '\'') out_ += '\'';
  }
  out_ += '\'';
}

void Generator::names(const Names& n) {
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (i) put(".");
    name(n[i], false);
  }
}

void Generator::name_list(const std::vector<Name>& n) {
  put("(");
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (i) put(", ");
    name(n[i], false);
  }
  put(")");
}

// Only the last part is written: dbo.t becomes t. Another schema or a database name is refused, as
// dropping it could reach a different table.
void Generator::table_name(const Names& n) {
  if (n.size() > 2) refuse("O nome de tabela com banco de dados (" + n.front().text + ")");
  if (n.size() == 2 && !iequals_ascii(n[0].text, "DBO")) refuse("O esquema " + n[0].text);
  name(n.back(), false);
}

// ---- Statements.

void Generator::statement(const Statement& s) {
  using K = Statement::Kind;
  // Numbers may become markers in these four kinds alone; lifted() checks the flag.
  dml_ =
      s.kind == K::kSelect || s.kind == K::kInsert || s.kind == K::kUpdate || s.kind == K::kDelete;
  switch (s.kind) {
    case K::kSelect:
      query(*s.query);
      return;
    case K::kInsert:
      insert(s);
      // Set after the text of the INSERT is written, so while a statement is being written the
      // flag speaks of the statements before it.
      inserted_ = true;
      return;
    case K::kUpdate:
      update(s);
      return;
    case K::kDelete:
      put("DELETE FROM ");
      table_name(s.table);
      if (s.where) {
        put(" WHERE ");
        condition(*s.where);
      }
      break;
    case K::kExec:
      exec(s);
      return;
    case K::kSet:
      set(s);
      return;
    case K::kBegin:
      begin();
      return;
    case K::kCommit:
      put("COMMIT");
      return;
    case K::kRollback:
      if (!s.savepoint.text.empty()) {
        put("ROLLBACK TO SAVEPOINT ");
        name(s.savepoint, false);
      } else {
        put("ROLLBACK");
      }
      return;
    case K::kSavepoint:
      put("SAVEPOINT ");
      name(s.savepoint, false);
      return;
    case K::kCreateTable:
      create_table(s);
      return;
    case K::kCreateView:
      create_view(s);
      return;
    case K::kCreateIndex:
      put(s.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
      if (s.if_not_exists) put("IF NOT EXISTS ");
      name(s.index, false);
      put(" ON ");
      table_name(s.table);
      put(" (");
      order_items(s.index_columns);
      put(")");
      if (s.where) {
        put(" WHERE ");
        expr(*s.where);
      }
      return;
    case K::kAlterTable:
      alter_table(s);
      return;
    case K::kDrop:
      if (s.object == "INDEX") {
        drop_index(s);
        return;
      }
      put("DROP " + s.object + " ");
      if (s.if_exists) put("IF EXISTS ");
      for (std::size_t i = 0; i < s.names.size(); ++i) {
        if (i) put(", ");
        table_name(s.names[i]);
      }
      return;
    case K::kTruncate:
      truncate(s);
      return;
  }
  // DELETE continues here.
  if (!s.returning.empty()) {
    put(" RETURNING ");
    select_items(s.returning);
  }
}

void Generator::insert(const Statement& s) {
  put("INSERT INTO ");
  table_name(s.table);
  if (!s.columns.empty()) {
    put(" ");
    name_list(s.columns);
  }
  if (s.default_values) {
    put(" DEFAULT VALUES");
  } else if (s.query) {
    put(" ");
    query(*s.query);
  } else {
    put(" VALUES ");
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
      if (r) put(", ");
      put("(");
      for (std::size_t i = 0; i < s.rows[r].size(); ++i) {
        if (i) put(", ");
        if (s.rows[r][i]->kind == Expr::Kind::kDefault) {
          if (s.rows.size() > 1) refuse("DEFAULT numa lista de várias linhas de VALUES");
          put("DEFAULT");
        } else {
          // Goes through expr() and not compared(), so numbers in a VALUES list stay in the text.
          expr(*s.rows[r][i]);
        }
      }
      put(")");
    }
  }
  if (!s.returning.empty()) {
    put(" RETURNING ");
    select_items(s.returning);
  }
}

namespace {

// The left-most table of a FROM item, through its inner joins.
const TableRef* leftmost(const TableRef& t) {
  // In (t JOIN u) JOIN v this steps from the outer join to the inner one and ends at t.
  const TableRef* p = &t;
  while (p->kind == TableRef::Kind::kJoin) p = p->left.get();
  return p;
}

}  // namespace

// UPDATE t SET ... FROM t JOIN u ON c WHERE w names the updated table again in its FROM, as
// SQL Server reads it; the engines would join t with itself. Written UPDATE t SET ... FROM u
// WHERE c AND w.
void Generator::update(const Statement& s) {
  put("UPDATE ");
  const TableRef* target = nullptr;
  std::vector<const TableRef*> rest;
  std::vector<const Expr*> conditions;
  // The target must have a one-part name here, since it is compared with a single alias or table
  // name below; otherwise FROM is written as it stands.
  if (!s.from.empty() && s.table.size() == 1) {
    const TableRef* first = leftmost(*s.from[0]);
    auto names_target = [&](const TableRef& t) {
      if (t.kind != TableRef::Kind::kTable) return false;
      // An alias hides the table's own name, so when there is one it alone is compared.
      if (t.alias) return same_name(*t.alias, s.table[0]);
      return same_name(t.name.back(), s.table[0]);
    };
    if (names_target(*first)) {
      target = first;
      // Walks from the outermost join inward and inserts at the front, which restores the written
      // order. FROM t JOIN u ON c1 JOIN v ON c2 meets v and c2 first, then u and c1, and ends with
      // u, v and c1, c2.
      for (const TableRef* p = s.from[0].get(); p != first; p = p->left.get()) {
        // The ON of an inner join may move to WHERE with the same result. That of an outer join
        // may not, because it also decides which rows are kept without a partner.
        if (p->join != TableRef::Join::kInner && p->join != TableRef::Join::kCross)
          refuse("UPDATE ... FROM com junção externa da tabela alterada");
        rest.insert(rest.begin(), p->right.get());
        if (p->on) conditions.insert(conditions.begin(), p->on.get());
      }
      for (std::size_t i = 1; i < s.from.size(); ++i) rest.push_back(s.from[i].get());
    }
  }
  if (target) {
    // Takes the name from the FROM item, since the statement may give only the alias: UPDATE o ...
    // FROM orders AS o is written with orders and its alias.
    table_name(target->name);
    if (target->alias) {
      put(" AS ");
      name(*target->alias, false);
    }
  } else {
    table_name(s.table);
    for (const auto& f : s.from) rest.push_back(f.get());
  }
  put(" SET ");
  for (std::size_t i = 0; i < s.sets.size(); ++i) {
    if (i) put(", ");
    // Drops any qualifier, so SET t.a = 1 becomes a = 1.
    name(s.sets[i].column.back(), false);
    put(" = ");
    if (s.sets[i].value->kind == Expr::Kind::kDefault) {
      put("DEFAULT");
    } else {
      // Lifting is on for the assigned value, so a whole number set to a column can go as a
      // marker.
      Flag lifting(lifting_, true);
      compared(*s.sets[i].value, 0);
    }
  }
  if (!rest.empty()) {
    put(" FROM ");
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (i) put(", ");
      table_ref(*rest[i]);
    }
  }
  if (s.where) conditions.push_back(s.where.get());
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    put(i ? " AND " : " WHERE ");
    // Where several conditions are joined, the minimum lies above AND, so an OR inside one of them
    // keeps its parentheses and cannot absorb its neighbours.
    condition(*conditions[i], conditions.size() > 1 ? kAnd + 1 : 0);
  }
  if (!s.returning.empty()) {
    put(" RETURNING ");
    select_items(s.returning);
  }
}

void Generator::create_table(const Statement& s) {
  put(temporary(s.table) ? "CREATE TEMP TABLE " : "CREATE TABLE ");
  if (s.if_not_exists) put("IF NOT EXISTS ");
  table_name(s.table);
  put(" (");
  // Shared by both loops, so the comma between the last column and the first constraint comes out
  // right.
  bool first = true;
  for (const ColumnDef& c : s.columns_def) {
    if (!first) put(", ");
    first = false;
    column_def(c);
  }
  for (const TableConstraint& c : s.constraints) {
    if (!first) put(", ");
    first = false;
    constraint(c);
  }
  put(")");
}

bool Generator::text_type(const TypeName& t) {
  return t.name == "CHAR" || t.name == "VARCHAR" || t.name == "NCHAR" || t.name == "NVARCHAR";
}

bool Generator::aggregate(const std::string& f) {
  return f == "COUNT" || f == "COUNT_BIG" || f == "SUM" || f == "AVG" || f == "MIN" || f == "MAX";
}

// Checks a call before it is written: how many arguments it has, and whether *, DISTINCT and OVER
// suit the function. The star is kept apart from `args`, so the lower bound for COUNT must admit
// 0.
void Generator::want_args(const Expr& e, const std::string& f, std::size_t lo, std::size_t hi) {
  const std::size_t n = e.args.size();
  if (e.star && f != "COUNT" && f != "COUNT_BIG") refuse(f + "(*)");
  if (n < lo || n > hi) refuse(f + " com " + std::to_string(n) + " argumento(s)");
  if (e.distinct && !aggregate(f)) refuse(f + "(DISTINCT ...)");
  if (e.over && !window_function(f) && !aggregate(f)) refuse(f + " OVER (...)");
}

void Generator::plain_call(const Expr& e, std::string_view to) {
  put(to);
  put("(");
  if (e.distinct) put("DISTINCT ");
  if (e.star) put("*");
  args(e);
  put(")");
}

bool Generator::window_function(const std::string& f) {
  return f == "ROW_NUMBER" || f == "RANK" || f == "DENSE_RANK";
}

std::string Generator::part_text(const Expr& e) {
  return e.kind == Expr::Kind::kColumn ? e.names.back().text : "...";
}

// Maps an ODBC function to its SQL Server name, so that { fn NOW() } can follow the same path as
// GETDATE(). Names that are the same in both pass unchanged, and the rest are refused.
std::string Generator::odbc_name(const std::string& f) {
  if (f == "UCASE") return "UPPER";
  if (f == "LCASE") return "LOWER";
  if (f == "NOW") return "GETDATE";
  if (f == "LENGTH") return "LEN";
  for (std::string_view same : {"CONCAT", "LTRIM", "RTRIM", "LEFT", "RIGHT", "SUBSTRING", "ABS",
                                "FLOOR", "CEILING", "ROUND", "REPLACE", "POWER", "SQRT"})
    if (f == same) return f;
  refuse("{ fn " + f + "(...) }");
}

Names Generator::ident_table(const Expr& call) {
  if (call.args[0]->kind != Expr::Kind::kString)
    refuse("IDENT_CURRENT de um nome que não é um texto");
  const std::string& text = call.args[0]->text;
  Names n;
  std::string_view s = text;
  // Cuts the text at each dot: 'dbo.[My Table]' gives dbo, then My Table without its brackets and
  // marked as quoted. The last part has no dot after it and ends the loop.
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    Name p;
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') {
      p = Name{std::string(part.substr(1, part.size() - 2)), true};
    } else {
      p = Name{std::string(part), false};
      // A part with a character outside ordinary words is marked as quoted, since it could not
      // stand bare in SQL.
      for (char c : part)
        if (!lex::has(c, lex::kWordChar)) p.quoted = true;
    }
    // Catches an empty text and two dots in a row, as in 'dbo..t'.
    if (p.text.empty()) refuse("IDENT_CURRENT('" + text + "')");
    n.push_back(std::move(p));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return n;
}

bool Generator::temporary(const Names& table) {
  // A quoted name such as [#t] does not count as temporary.
  return !table.empty() && !table.back().quoted && table.back().text[0] == '#';
}

void Generator::drop_index(const Statement& s) {
  put("DROP INDEX ");
  if (s.if_exists) put("IF EXISTS ");
  if (s.names.size() != 1) refuse("DROP INDEX de vários índices");
  // Of a name like t.ix only the index is written; the table in front is dropped.
  name(s.names[0].back(), false);
}

// The session settings that change nothing here (what the engines do already), and the
// isolation level, which each engine sets its own way.
void Generator::set(const Statement& s) {
  const std::vector<std::string>& w = s.words;
  // Compares the whole statement, so a setting with an extra word does not match and is refused
  // below.
  auto is = [&](std::initializer_list<std::string_view> words) {
    if (w.size() != words.size()) return false;
    std::size_t i = 0;
    for (std::string_view x : words)
      if (w[i++] != x) return false;
    return true;
  };
  // The two accented spellings differ in the case of ê alone, which a change to capitals confined
  // to ASCII leaves small.
  const bool portuguese =
      w.size() == 2 && w[0] == "LANGUAGE" &&
      (w[1] == "PORTUGUESE" || w[1] == "PORTUGUÊS" || w[1] == "BRAZILIAN" || w[1] == "PORTUGUêS");
  if (portuguese || is({"DATEFORMAT", "DMY"}) || is({"NOCOUNT", "ON"}) || is({"NOCOUNT", "OFF"}) ||
      is({"ANSI_NULLS", "ON"}) || is({"QUOTED_IDENTIFIER", "ON"}) || is({"ANSI_WARNINGS", "ON"}) ||
      is({"ANSI_PADDING", "ON"}) || is({"CONCAT_NULL_YIELDS_NULL", "ON"}) ||
      is({"ARITHABORT", "ON"}) || is({"ANSI_NULL_DFLT_ON", "ON"})) {
    // Something is still written, so the statement keeps its place between the separators that
    // run() puts in.
    put(kNoOp);
    return;
  }
  if (w.size() >= 4 && w[0] == "TRANSACTION" && w[1] == "ISOLATION" && w[2] == "LEVEL") {
    std::string level;
    // Joins the remaining words with single blanks, as in READ COMMITTED, before handing them on.
    for (std::size_t i = 3; i < w.size(); ++i) level += (i > 3 ? " " : "") + w[i];
    isolation(level);
    return;
  }
  std::string text = "SET";
  for (const std::string& x : w) text += " " + x;
  refuse(text);
}

void Generator::column_def(const ColumnDef& c) {
  name(c.name, false);
  put(" ");
  // Receives the whole definition and not just the type name, so the type can depend on the
  // column's other properties.
  column_type(c);
  if (c.not_null) put(" NOT NULL");
  if (c.null) put(" NULL");
  if (c.unique) put(" UNIQUE");
  if (c.default_value) {
    put(" DEFAULT (");
    expr(*c.default_value);
    put(")");
  }
  if (c.check) {
    put(" CHECK (");
    expr(*c.check);
    put(")");
  }
  if (!c.references.empty()) {
    put(" REFERENCES ");
    table_name(c.references);
    if (!c.references_columns.empty()) {
      put(" ");
      name_list(c.references_columns);
    }
  }
}

void Generator::constraint(const TableConstraint& c) {
  if (c.name) {
    put("CONSTRAINT ");
    name(*c.name, false);
    put(" ");
  }
  switch (c.kind) {
    case TableConstraint::Kind::kPrimaryKey:
      put("PRIMARY KEY ");
      name_list(c.columns);
      return;
    case TableConstraint::Kind::kUnique:
      put("UNIQUE ");
      name_list(c.columns);
      return;
    case TableConstraint::Kind::kForeignKey:
      put("FOREIGN KEY ");
      name_list(c.columns);
      put(" REFERENCES ");
      table_name(c.references);
      if (!c.references_columns.empty()) {
        put(" ");
        name_list(c.references_columns);
      }
      return;
    case TableConstraint::Kind::kCheck:
      put("CHECK (");
      expr(*c.check);
      put(")");
      return;
  }
}

// ---- Queries.

void Generator::query(const Query& q) {
  if (!q.ctes.empty()) {
    put("WITH ");
    for (std::size_t i = 0; i < q.ctes.size(); ++i) {
      if (i) put(", ");
      name(q.ctes[i].name, false);
      if (!q.ctes[i].columns.empty()) {
        put(" ");
        name_list(q.ctes[i].columns);
      }
      put(" AS (");
      query(*q.ctes[i].query);
      put(")");
    }
    put(" ");
  }
  // A plain SELECT writes its own ORDER BY and limit. For the other kinds they belong to the whole
  // result and follow the body below.
  if (q.kind == Query::Kind::kSelect) {
    select(*q.select, q, true);
    return;
  }
  query_body(q);
  if (!q.order_by.empty()) {
    put(" ORDER BY ");
    order_items(q.order_by);
  }
  // TOP belongs to a single SELECT, so there is none to pass here.
  limit(nullptr, q);
}

// A member of a set operation, or a query in parentheses.
void Generator::query_body(const Query& q) {
  switch (q.kind) {
    case Query::Kind::kSelect: {
      // A member with a TOP (or an ORDER BY, which only a TOP allows) keeps its rows to
      // itself: a derived table, since neither engine limits one member of a UNION.
      const bool own = q.select->top || !q.order_by.empty() || q.offset;
      if (own) put("SELECT * FROM (");
      // `own` is passed as `last`: inside the derived table the member writes its order and limit,
      // and without one select() stops before them.
      select(*q.select, q, own);
      if (own) put(") AS tessela_part");
      return;
    }
    case Query::Kind::kNested:
      put("SELECT * FROM (");
      query(*q.left);
      put(") AS tessela_part");
      return;
    case Query::Kind::kSetOp:
      query_body(*q.left);
      put(" " + q.set_op + (q.all ? " ALL " : " "));
      query_body(*q.right);
      return;
  }
}

namespace {
bool same_names(const Names& a, const Names& b) {
  // The number of parts has to agree, so t.a and a are not taken for the same column.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_name(a[i], b[i])) return false;
  return true;
}

// The position (from 1) of the select item an ORDER BY item of a SELECT DISTINCT names: by
// label, position or the same column; 0: none.
std::size_t item_position(const Expr& e, const std::vector<SelectItem>& items) {
  // The first matching item wins. A position is compared as text: 2 matches the second item, 02
  // matches none.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SelectItem& item = items[i];
    if (e.kind == Expr::Kind::kNumber && e.text == std::to_string(i + 1)) return i + 1;
    if (e.kind != Expr::Kind::kColumn) continue;
    // An item with a label is matched by the label alone; its column is compared only when it has
    // none.
    if (item.alias && e.names.size() == 1 && same_name(*item.alias, e.names[0])) return i + 1;
    if (!item.alias && same_names(item.expr->names, e.names)) return i + 1;
  }
  return 0;
}

// A SELECT DISTINCT of columns, some of them texts, whose ORDER BY names its items.
bool distinct_of_columns(const Select& s, const Query& q) {
  // All items must be plain columns and each ORDER BY entry one of them, because the grouped form
  // sorts by position. Without a text column there are no blanks to fold, and the usual DISTINCT
  // is kept.
  if (!s.distinct || !s.group_by.empty() || s.having) return false;
  bool text = false;
  for (const SelectItem& item : s.items) {
    if (item.expr->kind != Expr::Kind::kColumn) return false;
    text = text || item.expr->value_type == ValueType::kText;
  }
  for (const OrderItem& o : q.order_by)
    if (!item_position(*o.expr, s.items)) return false;
  return text;
}
}  // namespace

void Generator::select(const Select& s, const Query& q, bool last) {
  // A subquery in a WHERE arrives with lifting on, which its select list must not inherit.
  // condition() turns it on again for this query's own tests.
  Flag lifting(lifting_, false);
  // Where the engine's texts differ by trailing blanks, which SQL Server's do not, a SELECT
  // DISTINCT of columns groups each text without them, a group showing one of its values.
  const bool grouped = trailing_blanks_count() && distinct_of_columns(s, q);
  put("SELECT ");
  if (s.distinct && !grouped) put("DISTINCT ");
  if (grouped) {
    for (std::size_t i = 0; i < s.items.size(); ++i) {
      const Expr& x = *s.items[i].expr;
      const bool text = x.value_type == ValueType::kText;
      if (i) put(", ");
      // With a text column a and a number b, SELECT DISTINCT a, b becomes SELECT min(a) AS a, b
      // ... GROUP BY rtrim(a), b. The AS keeps the column name that min() would hide.
      if (text) put("min(");
      expr(x);
      if (text) put(")");
      if (s.items[i].alias || text) {
        put(" AS ");
        name(s.items[i].alias ? *s.items[i].alias : x.names.back(), true);
      }
    }
  } else {
    select_items(s.items);
  }
  if (!s.from.empty()) {
    put(" FROM ");
    for (std::size_t i = 0; i < s.from.size(); ++i) {
      if (i) put(", ");
      table_ref(*s.from[i]);
    }
  }
  if (s.where) {
    put(" WHERE ");
    condition(*s.where);
  }
  if (grouped) {
    put(" GROUP BY ");
    for (std::size_t i = 0; i < s.items.size(); ++i) {
      const Expr& x = *s.items[i].expr;
      if (i) put(", ");
      if (x.value_type == ValueType::kText) put("rtrim(");
      expr(x);
      if (x.value_type == ValueType::kText) put(")");
    }
  }
  if (!s.group_by.empty()) {
    put(" GROUP BY ");
    for (std::size_t i = 0; i < s.group_by.size(); ++i) {
      if (i) put(", ");
      // Grouping by an expression names the collation, so that texts it holds equal fall into one
      // group.
      collated(*s.group_by[i], 0, kNone);
    }
  }
  if (s.having) {
    put(" HAVING ");
    condition(*s.having);
  }
  // A member of a set operation ends here; the order and limit of the whole are written by
  // query().
  if (!last) return;
  if (!q.order_by.empty()) {
    put(" ORDER BY ");
    if (grouped) {
      // By position: the grouped rows no longer have the columns an item names.
      for (std::size_t i = 0; i < q.order_by.size(); ++i) {
        if (i) put(", ");
        OrderItem by;
        by.expr = std::make_unique<Expr>(Expr::Kind::kNumber);
        by.expr->text = std::to_string(item_position(*q.order_by[i].expr, s.items));
        by.descending = q.order_by[i].descending;
        // No result list is passed, since the entry is already a position and needs no lookup.
        order_item(by, nullptr);
      }
    } else {
      order_items(q.order_by, &s.items);
    }
  }
  if (s.top && q.offset) refuse("TOP com OFFSET");
  limit(s.top ? &*s.top : nullptr, q);
}

void Generator::select_items(const std::vector<SelectItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) put(", ");
    expr(*items[i].expr);
    if (items[i].alias) {
      put(" AS ");
      name(*items[i].alias, true);
    }
  }
}

namespace {
// The result column an ORDER BY item names by its label or its position, or null.
const Expr* selected(const Expr& e, const std::vector<SelectItem>& items) {
  // The number is checked against the list at each digit, so a long one is turned down before it
  // can overflow. Position 0 gives null as well.
  if (e.kind == Expr::Kind::kNumber) {
    std::size_t n = 0;
    for (char c : e.text) {
      if (c < '0' || c > '9' || (n = n * 10 + static_cast<std::size_t>(c - '0')) > items.size())
        return nullptr;
    }
    return n ? items[n - 1].expr.get() : nullptr;
  }
  if (e.kind == Expr::Kind::kColumn && e.names.size() == 1) {
    for (const SelectItem& item : items)
      if (item.alias && same_name(*item.alias, e.names[0])) return item.expr.get();
  }
  return nullptr;
}
}  // namespace

void Generator::order_items(const std::vector<OrderItem>& items,
                            const std::vector<SelectItem>* result) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) put(", ");
    order_item(items[i], result);
  }
}

void Generator::order_item(const OrderItem& item, const std::vector<SelectItem>* result) {
  const Expr& e = *item.expr;
  // A label or a position that stands for an expression sorts as the expression would.
  const Expr* named = result ? selected(e, *result) : nullptr;
  // The label itself is written and given the collation. A label for a plain column goes the other
  // way, where the column's own collation holds.
  if (named && !collation().empty() && named->kind != Expr::Kind::kColumn &&
      named->kind != Expr::Kind::kNumber) {
    expr(e);
    put(" COLLATE ");
    put(collation());
  } else {
    collated(e, 0, kNone);
  }
  if (item.descending) put(" DESC");
}

void Generator::table_ref(const TableRef& t) {
  switch (t.kind) {
    case TableRef::Kind::kTable:
      table_name(t.name);
      break;
    case TableRef::Kind::kDerived:
      put("(");
      query(*t.query);
      put(")");
      break;
    case TableRef::Kind::kJoin: {
      table_ref(*t.left);
      static constexpr std::string_view kJoins[] = {" INNER JOIN ", " LEFT JOIN ", " RIGHT JOIN ",
                                                    " FULL JOIN ", " CROSS JOIN "};
      // Indexed by the value of TableRef::Join, so this list must keep the order of that enum.
      put(kJoins[static_cast<int>(t.join)]);
      // A join on the right is put in parentheses, or its tables would attach to the left side: a
      // JOIN (b JOIN c ON x) ON y.
      const bool group = t.right->kind == TableRef::Kind::kJoin;
      if (group) put("(");
      table_ref(*t.right);
      if (group) put(")");
      if (t.on) {
        put(" ON ");
        condition(*t.on);
      }
      // Leaves before the alias code below, which serves tables and derived tables.
      return;
    }
  }
  if (t.alias) {
    put(" AS ");
    name(*t.alias, false);
  }
  if (!t.column_aliases.empty()) {
    put(" ");
    name_list(t.column_aliases);
  }
}

// ---- Expressions.

int Generator::precedence(const Expr& e) const {
  // Gives the precedence of the form that will be written: a + that joins texts becomes || and
  // ranks as kOther. binary() chooses its branch by this value, so the two must change together.
  switch (e.kind) {
    case Expr::Kind::kBinary:
      if (e.op == "OR") return kOr;
      if (e.op == "AND") return kAnd;
      if (e.op == "*" || e.op == "/" || e.op == "%") return kMultiplicative;
      if (e.op == "+") return text_plus(e) ? kOther : kAdditive;
      if (e.op == "-") return kAdditive;
      if (e.op == "&" || e.op == "|" || e.op == "^") return kOther;
      return kComparison;
    case Expr::Kind::kUnary:
      return e.op == "NOT" ? kNot : kUnary;
    case Expr::Kind::kIn:
    case Expr::Kind::kBetween:
    case Expr::Kind::kLike:
    case Expr::Kind::kIsNull:
    case Expr::Kind::kQuantified:
      return kComparison;
    case Expr::Kind::kExists:
      return e.negated ? kNot : kPrimary;
    default:
      return kPrimary;
  }
}

void Generator::expr(const Expr& e, int min_precedence) {
  // The needed parentheses are worked out from the tree: an operand that binds more loosely than
  // its place demands is wrapped, as b + c is in a * (b + c).
  const int p = precedence(e);
  const bool group = p < min_precedence;
  if (group) put("(");
  switch (e.kind) {
    case Expr::Kind::kNumber:
      put(e.text);
      break;
    case Expr::Kind::kString:
      if (date_type(e.value_type)) {
        // A literal met by a date-time, read as SQL Server reads it for that type.
        std::optional<Date> d = read_datetime_literal(e.text, e.value_type);
        // '30/02/2024' has only digits and separators, so it fails as SQL Server fails it. '3 mar
        // 2024' might be a date there, so it is refused instead of being called invalid.
        if (!d && surely_no_date(e.text)) date_conversion_failed();
        if (!d) refuse("A data '" + e.text + "' neste formato");
        date_literal(*d);
      } else {
        string_literal(e.text);
      }
      break;
    case Expr::Kind::kNull:
      put("NULL");
      break;
    case Expr::Kind::kDefault:
      refuse("DEFAULT fora de VALUES e SET");
    case Expr::Kind::kParam:
      // An index below 0 marks a parameter that is not a ? by position and is written as a
      // variable.
      if (e.index >= 0) {
        // The markers are bound in the order they stand: a form that moved one would bind
        // another value to it.
        if (e.index <= last_marker_) refuse("O marcador ? fora de ordem");
        // update() can cause such a move: with a marker in the first ON and another in a later
        // derived table, the ON goes to WHERE behind that table, and its lower index is refused.
        last_marker_ = e.index;
        // Counts the lifted numbers too, since both kinds share the ? positions of the text.
        ++markers_;
        put("?");
      } else {
        variable(e);
      }
      break;
    case Expr::Kind::kVariable:
      variable(e);
      break;
    case Expr::Kind::kColumn:
      if (e.names.size() > 3) refuse("O nome de coluna com banco de dados");
      if (e.names.size() == 3 && !iequals_ascii(e.names[0].text, "DBO"))
        refuse("O esquema " + e.names[0].text);
      // For three parts the schema is skipped, and the part at index 1 goes out without a leading
      // dot: dbo.t.a gives t.a.
      for (std::size_t i = e.names.size() == 3 ? 1 : 0; i < e.names.size(); ++i) {
        if (i && !(e.names.size() == 3 && i == 1)) put(".");
        name(e.names[i], false);
      }
      break;
    case Expr::Kind::kStar:
      if (!e.names.empty()) {
        if (e.names.size() > 1) {
          // Through table_name(), so a schema here meets the same rules as in FROM.
          Names table(e.names.begin(), e.names.end());
          table_name(table);
        } else {
          name(e.names[0], false);
        }
        put(".");
      }
      put("*");
      break;
    case Expr::Kind::kUnary:
      if (e.op == "NOT") {
        put("NOT ");
        expr(*e.args[0], kNot);
      } else {
        put(e.op);
        // Wraps a nested sign, so minus minus 5 is written -(-5); two dashes side by side would
        // start a comment.
        expr(*e.args[0], kPrimary);
      }
      break;
    case Expr::Kind::kBinary:
      binary(e, p);
      break;
    case Expr::Kind::kCall:
      if (e.over) {
        call(e);
        put(" OVER (");
        if (!e.over->partition.empty()) {
          put("PARTITION BY ");
          for (std::size_t i = 0; i < e.over->partition.size(); ++i) {
            if (i) put(", ");
            expr(*e.over->partition[i]);
          }
          if (!e.over->order.empty()) put(" ");
        }
        if (!e.over->order.empty()) {
          put("ORDER BY ");
          order_items(e.over->order);
        }
        put(")");
      } else {
        call(e);
      }
      break;
    case Expr::Kind::kCase: {
      put("CASE");
      std::size_t i = 0;
      if (e.has_operand) {
        put(" ");
        expr(*e.args[i++]);
      }
      // Same layout as the binder reads: an optional operand, pairs of WHEN and THEN, and an
      // optional ELSE in last place.
      const std::size_t end = e.args.size() - (e.has_else ? 1 : 0);
      for (; i < end; i += 2) {
        put(" WHEN ");
        expr(*e.args[i]);
        put(" THEN ");
        expr(*e.args[i + 1]);
      }
      if (e.has_else) {
        put(" ELSE ");
        expr(*e.args.back());
      }
      put(" END");
      break;
    }
    case Expr::Kind::kCast:
      cast(e);
      break;
    case Expr::Kind::kIn:
      tested(e, kOther);
      put(e.negated ? " NOT IN (" : " IN (");
      if (e.query) {
        query(*e.query);
      } else {
        for (std::size_t i = 1; i < e.args.size(); ++i) {
          if (i > 1) put(", ");
          // Each number of the list may be lifted on its own, so a IN (1, 2) can become a IN (?,
          // ?).
          compared(*e.args[i], 0);
        }
      }
      put(")");
      break;
    case Expr::Kind::kBetween:
      tested(e, kOther);
      put(e.negated ? " NOT BETWEEN " : " BETWEEN ");
      // The bounds must bind tighter than a comparison, so an AND inside one is wrapped and not
      // taken for the AND of BETWEEN.
      compared(*e.args[1], kOther);
      put(" AND ");
      compared(*e.args[2], kOther);
      break;
    case Expr::Kind::kLike:
      like(e);
      break;
    case Expr::Kind::kIsNull:
      expr(*e.args[0], kOther);
      put(e.negated ? " IS NOT NULL" : " IS NULL");
      break;
    case Expr::Kind::kExists:
      put(e.negated ? "NOT EXISTS (" : "EXISTS (");
      query(*e.query);
      put(")");
      break;
    case Expr::Kind::kSubquery:
      put("(");
      query(*e.query);
      put(")");
      break;
    case Expr::Kind::kQuantified:
      quantified(e);
      break;
    case Expr::Kind::kDate:
      date_escape(e);
      break;
  }
  if (group) put(")");
}

void Generator::binary(const Expr& e, int p) {
  if (p == kOther && e.op == "+") {
    concat(e);
    return;
  }
  if (p == kOther) {  // bitwise: each operand on its own
    if (e.op == "^") refuse("O operador ^ (ou exclusivo)");
    // Any compound operand gets parentheses, so the text does not depend on how an engine ranks
    // these operators.
    expr(*e.args[0], kPrimary);
    put(" " + e.op + " ");
    expr(*e.args[1], kPrimary);
    return;
  }
  if (p == kComparison) {
    comparison(e);
    return;
  }
  const Expr& l = *e.args[0];
  const Expr& r = *e.args[1];
  if ((e.op == "+" || e.op == "-") && (date_type(l.value_type) || date_type(r.value_type))) {
    if (date_type(l.value_type) && date_type(r.value_type))
      refuse("O operador " + e.op + " entre duas datas");
    // The date may stand on either side of +, so d + 1 and 1 + d both give `d` as the date. For
    // minus it must be on the left.
    const Expr& date = date_type(l.value_type) ? l : r;
    const Expr& days = date_type(l.value_type) ? r : l;
    if (e.op == "-" && &date == &r) refuse("Um número menos uma data");
    // Only datetime and smalldatetime count days so: SQL Server refuses date and datetime2.
    if (date.value_type != ValueType::kDateTime)
      refuse("O operador " + e.op + " entre date ou datetime2 e um número");
    if (days.value_type == ValueType::kText)
      refuse("O operador " + e.op + " entre uma data e um valor que não é um número");
    add_days(date, days, e.op == "-");
    return;
  }
  // The right operand needs one level more than the left: a - b - c stays bare while a - (b - c)
  // keeps its parentheses.
  operand(e, l, p);
  put(" " + e.op + " ");
  operand(e, r, p + 1);
}

void Generator::comparison(const Expr& e) {
  // A text met by a number is converted to it; a number may go as a bound value; otherwise
  // the collation decides.
  const Expr& a = *e.args[0];
  const Expr& b = *e.args[1];
  // The left side is written in full before the right, so that lifted numbers and parameters take
  // their markers in reading order. With a text column a, a = 5 converts a and then writes 5 or a
  // marker.
  if (converts(e, a))
    operand(e, a, kOther);
  else if (!lifted(a))
    collated(a, kOther, e.args, 1);
  // A collation named on the left governs the whole comparison, so the right side goes out without
  // one.
  put(" " + e.op + " ");
  if (converts(e, b))
    operand(e, b, kOther);
  else
    compared(b, kOther);
}

// A column compares by its own declared collation; a number written as an ORDER BY item is a
// column's position. Where e meets only numbers (`against`), no collation can apply.
void Generator::collated(const Expr& e, int min_precedence,
                         const std::vector<std::unique_ptr<Expr>>& against, std::size_t from) {
  const std::string_view c = collation();
  // Starts true when there is something to compare with or `e` is itself a number. UPPER(a)
  // against 'X' gets the collation; LEN(a) against 5 does not.
  bool numbers = from < against.size() || number_literal(e);
  for (std::size_t i = from; i < against.size(); ++i)
    numbers = numbers && number_literal(*against[i]);
  // A number literal compares as a number, or takes the column's collation it meets: naming
  // one on it changes nothing, and it is then written alike whether it goes as a bound value
  // or as written.
  if (c.empty() || numbers || e.kind == Expr::Kind::kColumn || number_literal(e))
    return expr(e, min_precedence);
  // COLLATE binds tightly, so a compound expression is wrapped first; otherwise it would apply to
  // the last operand alone.
  expr(e, kPrimary);
  put(" COLLATE ");
  put(c);
}

// Only where the meaning cannot change: a number compared or set as a whole (not a TOP, an
// ordinal, a select-list item, a CASE result or a function's argument), in a statement that
// takes markers.
bool Generator::lifted(const Expr& e) {
  // Has an effect beyond its answer: on true the marker is already written and recorded, so it
  // must be called once and exactly where the operand belongs.
  if (!lifts_ || !lifting_ || !dml_) return false;
  const bool negated = number_literal(e) && e.kind == Expr::Kind::kUnary;
  const Expr& number = negated ? *e.args[0] : e;
  if (number.kind != Expr::Kind::kNumber || !liftable_number(number.text, negated)) return false;
  // Records the marker's position among all markers, the literal's index and its sign. In a = ?
  // AND b = 5 the parameter is marker 0 and the 5 becomes marker 1. For -5 the minus goes into the
  // record and not into the text.
  lifts_->push_back({markers_++, number.index, negated});
  put("?");
  return true;
}

void Generator::compared(const Expr& e, int min_precedence) {
  if (!lifted(e)) expr(e, min_precedence);
}

void Generator::condition(const Expr& e, int min_precedence) {
  // Turns lifting on for WHERE, ON and HAVING; the former value returns when the condition is
  // done.
  Flag lifting(lifting_, true);
  expr(e, min_precedence);
}

void Generator::concat(const Expr& e) {
  std::vector<const Expr*> operands;
  // Splits the chain just as concatenation() does when it decides, so what is written matches what
  // was judged.
  plus_operands(e, operands);
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (i) put(" || ");
    // Compound operands are wrapped, since || need not rank like + in the target engine: a + (b *
    // 2) must not lose its grouping.
    expr(*operands[i], kPrimary);
  }
}

void Generator::args(const Expr& call, std::size_t from) {
  for (std::size_t i = from; i < call.args.size(); ++i) {
    if (i > from) put(", ");
    expr(*call.args[i]);
  }
}

void Generator::quantified(const Expr& e) {
  expr(*e.args[0], kOther);
  // The text field holds the word that stands between the operator and the subquery.
  put(" " + e.op + " " + e.text + " (");
  query(*e.query);
  put(")");
}

namespace {
bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char other_case(char c) {
  // Flips the one bit that separates ASCII capitals from small letters; valid for letters only, so
  // callers test ascii_letter() first.
  return static_cast<char>(c ^ 0x20);
}
}  // namespace

const Expr* Generator::class_pattern(const Expr& like) {
  // A pattern with an ESCAPE has a third argument and is left out, as is one that is not a
  // literal.
  if (like.args.size() != 2 || like.args[1]->kind != Expr::Kind::kString) return nullptr;
  // The translation is used as a test and its text is dropped: it succeeds when the pattern has at
  // least one well-formed class.
  return like_with_classes(like.args[1]->text, true) ? like.args[1].get() : nullptr;
}

std::optional<std::string> Generator::like_with_classes(std::string_view p, bool glob) {
  // A glob covers the whole text by itself, whereas a regular expression needs ^ here and $ at the
  // end. The pattern [a-c]% becomes [a-cA-C]* as a glob and ^[a-c].*$ as a regular expression.
  std::string out = glob ? "" : "^";
  bool classes = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '%') {
      out += glob ? "*" : ".*";
    } else if (c == '_') {
      out += glob ? "?" : ".";
    } else if (c == '[') {
      std::size_t close = p.find(']', i + 1);
      // No translation for a class left open, nor for an empty one below.
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view members = p.substr(i + 1, close - i - 1);
      const bool negated = !members.empty() && members[0] == '^';
      if (negated) members.remove_prefix(1);
      if (members.empty()) return std::nullopt;
      // A '-' goes first and a '^' last, where both targets read them as themselves.
      std::string body, tail;
      // A lone dash is noted and written in front later, where it cannot form a range by accident.
      // With the members _^- the class becomes [-_^] as a glob.
      bool dash = false;
      auto member = [&](char m) {
        if (!glob && (m == '\\' || m == '[')) body += '\\';
        body += m;
      };
      for (std::size_t k = 0; k < members.size(); ++k) {
        const char m = members[k];
        // A range needs a character on each side of the dash. For a-c this writes a-c and, as a
        // glob, A-C as well.
        if (k + 2 < members.size() && members[k + 1] == '-') {
          const char hi = members[k + 2];
          member(m);
          body += '-';
          member(hi);
          // Both ends must be letters of the same case; flipping a mixed range such as A-z would
          // turn its bounds around.
          if (glob && ascii_letter(m) && ascii_letter(hi) && (m < 'a') == (hi < 'a')) {
            body += other_case(m);
            body += '-';
            body += other_case(hi);
          }
          // Together with the loop's own step this passes all three characters of the range.
          k += 2;
        } else if (m == '-') {
          dash = true;
        } else if (m == '^') {
          tail = glob ? "^" : "\\^";
        } else {
          member(m);
          if (glob && ascii_letter(m)) body += other_case(m);
        }
      }
      out += negated ? "[^" : "[";
      if (dash) out += '-';
      out += body + tail + "]";
      classes = true;
      // Goes on after the closing bracket.
      i = close;
    } else if (glob) {
      // These two are wildcards in a glob, so each is put in a class of its own to stand for
      // itself.
      if (c == '*' || c == '?') {
        out += '[';
        out += c;
        out += ']';
      } else if (ascii_letter(c)) {
        // GLOB tells capitals from small letters, so a letter becomes a class of both: a turns
        // into [aA].
        out += '[';
        out += c;
        out += other_case(c);
        out += ']';
      } else {
        out += c;
      }
    } else {
      // Characters with a meaning in a regular expression are escaped, so a.b matches a real dot.
      if (std::string_view(".^$*+?()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  // Without a class there is nothing that an ordinary LIKE cannot express, so no translation is
  // given.
  if (!classes) return std::nullopt;
  if (!glob) out += '$';
  return out;
}

}  // namespace tessela::rs::dialect
