/*
 * Types the expressions of a parsed script from the bottom up: a node's arguments and subqueries
 * are typed first, then the node from their types. Column names are looked up in a chain of
 * scopes, one per query, whose sources come from the catalog, from derived tables or from a stack
 * of CTEs. A string literal starts as text and is retyped when its parent sets it against a
 * date-time, so that retyping has to follow the typing. The functions after the binder read
 * declared types and date-time literals.
 */
#include "recordset/dialects/binder.h"

#include "core/failure.h"
#include "recordset/dialect_tokens.h"
#include "recordset/dialects/dates.h"

namespace tessela::rs::dialect {

namespace {

using Column = Catalog::Column;
using K = Expr::Kind;

bool date_type(ValueType t) {
  return t == ValueType::kDateTime || t == ValueType::kDateTime2;
}

// SQL Server's data-type precedence among the kinds told apart here: the higher wins.
int rank(ValueType t) {
  // Relies on the order in which ValueType declares its enumerators: moving one there changes the
  // precedence here.
  return static_cast<int>(t);  // kUnknown < kText < kInteger < kNumber < kDateTime < kDateTime2
}

// kUnknown ranks lowest, so it gives way to any known type: higher(kUnknown, kInteger) is
// kInteger.
ValueType higher(ValueType a, ValueType b) {
  return rank(a) >= rank(b) ? a : b;
}

// Names are compared in capitals as they stand in the type. DATE goes with DATETIME2 because both
// read yyyy-mm-dd the ISO way; a name not listed stays kUnknown.
ValueType cast_type(const TypeName& t) {
  const std::string& n = t.name;
  if (n == "CHAR" || n == "VARCHAR" || n == "NCHAR" || n == "NVARCHAR" || n == "TEXT" ||
      n == "NTEXT")
    return ValueType::kText;
  if (n == "INT" || n == "INTEGER" || n == "SMALLINT" || n == "BIGINT" || n == "TINYINT" ||
      n == "BIT")
    return ValueType::kInteger;
  if (n == "DECIMAL" || n == "NUMERIC" || n == "MONEY" || n == "SMALLMONEY" || n == "FLOAT" ||
      n == "REAL")
    return ValueType::kNumber;
  if (n == "DATETIME" || n == "SMALLDATETIME") return ValueType::kDateTime;
  if (n == "DATETIME2" || n == "DATE") return ValueType::kDateTime2;
  return ValueType::kUnknown;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A string literal that meets a date-time is read as one of that type.
void meet(Expr& e, ValueType t) {
  // The kind stays kString and the type alone changes; the generator later sees a date type on a
  // string and writes a date literal. Any other expression is left as it is.
  if (e.kind == K::kString && date_type(t)) e.value_type = t;
}

// One table in a FROM. Its columns are either borrowed from the catalog or held in `own`, and
// `derived` says which.
struct Source {
  std::string name;  // alias or table name, in capitals
  const std::vector<Column>* catalog = nullptr;
  std::vector<Column> own;  // a derived table's or CTE's
  bool derived = false;
  // Null for a table the catalog does not know, but an empty list for a derived table without
  // columns; find() takes both as no match.
  const std::vector<Column>* columns() const { return derived ? &own : catalog; }
};

// The sources one query sees, linked to those of the query around it so that a correlated subquery
// can reach outer columns. Scopes live on the call stack, so `outer` holds only while the
// enclosing call runs.
struct Scope {
  std::vector<Source> sources;
  const Scope* outer = nullptr;
};

class Binder {
 public:
  explicit Binder(Catalog* catalog) : catalog_(catalog) {}

  void statement(Statement& s) {
    using SK = Statement::Kind;
    Scope scope;
    switch (s.kind) {
      case SK::kSelect:
      case SK::kCreateView:
        if (s.query) query(*s.query, nullptr);
        return;
      case SK::kInsert: {
        add_table(scope, s.table, std::nullopt);
        // Points into the scope's only source. It stays valid through the loop because typing a
        // value opens scopes of its own and adds nothing to this one.
        const std::vector<Column>* cols = scope.sources.back().columns();
        if (s.query) query(*s.query, nullptr);
        for (auto& row : s.rows) {
          for (std::size_t i = 0; i < row.size(); ++i) {
            expr(*row[i], scope);
            const Column* c = nullptr;
            if (!s.columns.empty()) {
              // With a column list value i belongs to the i-th listed name; without one, to the
              // table's i-th column. In INSERT INTO t (b, a) VALUES (1, '01/02/2024') the text
              // meets column a, wherever the table declares it.
              if (i < s.columns.size()) c = find(cols, s.columns[i].text);
            } else if (cols && i < cols->size()) {
              c = &(*cols)[i];
            }
            if (c) meet(*row[i], c->type);
          }
        }
        return;
      }
      case SK::kUpdate:
      case SK::kDelete: {
        // The target goes in first, so sources.front() below is the target and the FROM tables
        // follow it.
        add_table(scope, s.table, s.alias);
        for (auto& f : s.from) table_ref(*f, scope);
        // The target named again in FROM (by its name or an alias) is that table, not another.
        const std::string& target = scope.sources.front().name;
        // Kept twice, the table would make each of its unqualified columns match twice and so
        // resolve to none. The first entry is the one dropped: in UPDATE o ... FROM orders AS o it
        // was looked up as "o", while the later entry carries the columns of orders.
        for (std::size_t i = 1; i < scope.sources.size(); ++i) {
          if (!target.empty() && scope.sources[i].name == target) {
            // `target` refers into the vector being erased from, so the loop must end here.
            scope.sources.erase(scope.sources.begin());
            break;
          }
        }
        for (auto& a : s.sets) {
          expr(*a.value, scope);
          // Has to follow expr(), which types a string literal as text and would undo the date
          // type given here.
          meet(*a.value, column(a.column, scope));
        }
        if (s.where) expr(*s.where, scope);
        return;
      }
      case SK::kExec:
        for (auto& row : s.rows)
          for (auto& e : row) expr(*e, scope);
        return;
      default:
        return;
    }
  }

 private:
  // The first column of that name wins; a null list counts as no match.
  const Column* find(const std::vector<Column>* cols, std::string_view name) {
    if (!cols) return nullptr;
    for (const Column& c : *cols)
      if (iequals_ascii(c.name, upper(name))) return &c;
    return nullptr;
  }

  void add_table(Scope& scope, const Names& table, const std::optional<Name>& alias) {
    // The source is added even when the name is empty, so callers may use front() or back() right
    // after.
    Source& src = scope.sources.emplace_back();
    if (table.empty()) return;
    src.name = upper(alias ? alias->text : table.back().text);
    if (table.size() == 1) {
      // A CTE can be meant by a one-part name alone. The search runs from the newest, so an inner
      // CTE hides an outer one of the same name, and any CTE hides a catalog table.
      for (auto it = ctes_.rbegin(); it != ctes_.rend(); ++it) {
        if (it->first == upper(table.back().text)) {
          src.own = it->second;
          src.derived = true;
          return;
        }
      }
    }
    // The lookup uses the last part of the name. A table the catalog does not know stays as a
    // source without columns.
    if (catalog_) src.catalog = catalog_->columns(table.back().text);
  }

  ValueType column(const Names& n, const Scope& scope) {
    const Column* c = resolve(n, scope);
    return c ? c->type : ValueType::kUnknown;
  }

  // The one column `n` names, null when none or several.
  const Column* resolve(const Names& n, const Scope& scope) {
    if (n.empty()) return nullptr;
    const std::string& col = n.back().text;
    // Goes from the innermost query outward and stops at the first scope with a match. Two matches
    // in one scope give null at once: going further out would bind an ambiguous name to an
    // unrelated outer column.
    for (const Scope* s = &scope; s; s = s->outer) {
      const Column* found = nullptr;
      int matches = 0;
      for (const Source& src : s->sources) {
        // A qualifier is compared with the source's name, which is the alias when there is one; in
        // dbo.t.a the part used is t.
        if (n.size() >= 2 && src.name != upper(n[n.size() - 2].text)) continue;
        if (const Column* c = find(src.columns(), col)) {
          found = c;
          ++matches;
        }
      }
      if (matches == 1) return found;
      if (matches > 1) return nullptr;
    }
    return nullptr;
  }

  void table_ref(TableRef& t, Scope& scope) {
    switch (t.kind) {
      case TableRef::Kind::kTable:
        add_table(scope, t.name, t.alias);
        return;
      case TableRef::Kind::kDerived: {
        // The derived table gets the outer scope and not this one, so it cannot see the tables
        // beside it in the same FROM.
        std::vector<Column> cols = query(*t.query, scope.outer);
        for (std::size_t i = 0; i < t.column_aliases.size() && i < cols.size(); ++i)
          cols[i].name = t.column_aliases[i].text;
        Source& src = scope.sources.emplace_back();
        src.name = t.alias ? upper(t.alias->text) : "";
        src.own = std::move(cols);
        src.derived = true;
        return;
      }
      // Both sides are added before ON is typed, since the condition names columns of either.
      case TableRef::Kind::kJoin:
        table_ref(*t.left, scope);
        table_ref(*t.right, scope);
        if (t.on) expr(*t.on, scope);
        return;
    }
  }

  // The columns the query gives, named and typed.
  std::vector<Column> query(Query& q, const Scope* outer) {
    // Remembers the height of the CTE stack, so that the CTEs of this query are dropped at the end
    // and those of the queries around it remain.
    const std::size_t ctes = ctes_.size();
    for (Cte& c : q.ctes) {
      std::vector<Column> cols = query(*c.query, outer);
      for (std::size_t i = 0; i < c.columns.size() && i < cols.size(); ++i)
        cols[i].name = c.columns[i].text;
      // Pushed after its own query is typed: later CTEs and the body see it, while its own name
      // inside itself is looked up elsewhere.
      ctes_.emplace_back(upper(c.name.text), std::move(cols));
    }
    std::vector<Column> out;
    switch (q.kind) {
      case Query::Kind::kSelect:
        out = select(*q.select, q, outer);
        break;
      case Query::Kind::kNested:
        out = query(*q.left, outer);
        break;
      case Query::Kind::kSetOp: {
        out = query(*q.left, outer);
        std::vector<Column> right = query(*q.right, outer);
        // Names come from the left side. A type survives when both sides agree; kInteger against
        // kNumber becomes kUnknown.
        for (std::size_t i = 0; i < out.size() && i < right.size(); ++i)
          if (out[i].type != right[i].type) out[i].type = ValueType::kUnknown;
        break;
      }
    }
    ctes_.resize(ctes);
    return out;
  }

  std::vector<Column> select(Select& s, Query& q, const Scope* outer) {
    Scope scope;
    scope.outer = outer;
    // FROM comes first, whatever the clause order in the text, because the select list needs its
    // sources.
    for (auto& f : s.from) table_ref(*f, scope);
    std::vector<Column> out;
    for (SelectItem& item : s.items) {
      ValueType t = expr(*item.expr, scope);
      std::string name = item.alias                      ? item.alias->text
                         : item.expr->kind == K::kColumn ? item.expr->names.back().text
                                                         : "";
      // `decimals` is read here, after expr() has filled it in for a column.
      out.push_back({std::move(name), t, item.expr->decimals});
    }
    if (s.where) expr(*s.where, scope);
    for (auto& g : s.group_by) expr(*g, scope);
    if (s.having) expr(*s.having, scope);
    if (s.top) expr(*s.top->count, scope);
    for (OrderItem& o : q.order_by) expr(*o.expr, scope);
    if (q.offset) expr(*q.offset, scope);
    if (q.fetch) expr(*q.fetch, scope);
    return out;
  }

  // Runs after expr() has typed the arguments. Literal arguments that the function reads as dates
  // are retyped on the way, then the type of the result is returned.
  ValueType call(Expr& e, const Scope& scope) {
    const std::string f = upper(e.names.back().text);
    auto arg = [&](std::size_t i) {
      return i < e.args.size() ? e.args[i]->value_type : ValueType::kUnknown;
    };
    for (std::string_view w :
         {"LTRIM", "RTRIM", "UPPER", "LOWER", "SUBSTRING", "LEFT", "RIGHT", "REPLACE", "SPACE",
          "REPLICATE", "TRIM", "CONCAT", "CHAR", "NCHAR", "REVERSE", "UCASE", "LCASE"})
      if (f == w) return ValueType::kText;
    for (std::string_view w : {"LEN", "LENGTH", "CHARINDEX", "DATEPART", "YEAR", "MONTH", "DAY",
                               "DATEDIFF", "COUNT", "COUNT_BIG", "ASCII", "UNICODE", "ROW_NUMBER",
                               "RANK", "DENSE_RANK", "SCOPE_IDENTITY", "IDENT_CURRENT"})
      if (f == w) {
        // These read a literal date-time as datetime2 does.
        if (f == "DATEDIFF") {
          // Argument 0 is the date part, so the two dates are arguments 1 and 2.
          if (e.args.size() == 3) meet(*e.args[1], ValueType::kDateTime2);
          if (e.args.size() == 3) meet(*e.args[2], ValueType::kDateTime2);
        } else if (f == "DATEPART" || f == "YEAR" || f == "MONTH" || f == "DAY") {
          // The date stands last in both forms: DATEPART(part, d) and YEAR(d).
          if (!e.args.empty()) meet(*e.args.back(), ValueType::kDateTime2);
        }
        return ValueType::kInteger;
      }
    if (f == "GETDATE" || f == "NOW" || f == "SYSDATETIME" || f == "CURRENT_TIMESTAMP")
      return f == "SYSDATETIME" ? ValueType::kDateTime2 : ValueType::kDateTime;
    if (f == "DATEADD") {
      if (e.args.size() != 3) return ValueType::kUnknown;
      // A literal date is read as datetime, and the sum is one.
      meet(*e.args[2], ValueType::kDateTime);
      if (e.args[2]->kind == K::kString) return ValueType::kDateTime;
      return date_type(arg(2)) ? arg(2) : ValueType::kUnknown;
    }
    // The result takes the argument's type, except that a text gives kUnknown, for MIN and MAX as
    // for SUM.
    if (f == "SUM" || f == "MIN" || f == "MAX" || f == "AVG" || f == "ABS" || f == "ROUND" ||
        f == "FLOOR" || f == "CEILING" || f == "SIGN")
      return arg(0) == ValueType::kText ? ValueType::kUnknown : arg(0);
    if (f == "POWER" || f == "SQRT" || f == "EXP" || f == "LOG" || f == "LOG10" || f == "PI")
      return ValueType::kNumber;
    // The first argument alone decides the type, without precedence, and a literal in second place
    // is read as that type.
    if (f == "ISNULL" || f == "NULLIF") {
      if (e.args.size() != 2) return ValueType::kUnknown;
      meet(*e.args[1], arg(0));
      return arg(0);
    }
    if (f == "COALESCE" || f == "IIF") {
      ValueType t = ValueType::kUnknown;
      // IIF starts at 1 because argument 0 is its condition. Two passes are needed, as the common
      // type must be known before a literal can meet it: in COALESCE('01/02/2024', d) the datetime
      // d comes second, yet the text becomes a datetime.
      for (std::size_t i = f == "IIF" ? 1 : 0; i < e.args.size(); ++i) t = higher(t, arg(i));
      for (std::size_t i = f == "IIF" ? 1 : 0; i < e.args.size(); ++i) meet(*e.args[i], t);
      return t;
    }
    (void)scope;
    return ValueType::kUnknown;
  }

  ValueType binary(Expr& e) {
    Expr& l = *e.args[0];
    Expr& r = *e.args[1];
    const ValueType a = l.value_type, b = r.value_type;
    const std::string& op = e.op;
    if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%") {
      // Tested before the unknown case, so a date plus an untyped operand still counts as a date.
      if ((op == "+" || op == "-") && (date_type(a) || date_type(b))) return date_type(a) ? a : b;
      if (a == ValueType::kUnknown || b == ValueType::kUnknown) return ValueType::kUnknown;
      if (a == ValueType::kText && b == ValueType::kText)
        return op == "+" ? ValueType::kText : ValueType::kUnknown;
      // Reached with two known types that are not both texts: '5' + 1 is higher(kText, kInteger),
      // an integer addition and not a joining of texts.
      return higher(a, b);
    }
    if (op == "&" || op == "|" || op == "^") return ValueType::kInteger;
    if (op == "AND" || op == "OR") return ValueType::kUnknown;
    // A comparison: a literal compared with a date-time is read as one.
    meet(l, b);
    meet(r, a);
    return ValueType::kUnknown;
  }

  // Children come before the node, because type_of() and its helpers read their stored types.
  // Subqueries get this scope as their outer one.
  ValueType expr(Expr& e, const Scope& scope) {
    for (auto& a : e.args) expr(*a, scope);
    if (e.query) query(*e.query, &scope);
    if (e.over) {
      for (auto& p : e.over->partition) expr(*p, scope);
      for (auto& o : e.over->order) expr(*o.expr, scope);
    }
    e.value_type = type_of(e, scope);
    return e.value_type;
  }

  ValueType type_of(Expr& e, const Scope& scope) {
    switch (e.kind) {
      case K::kNumber: {
        // 10 is an integer, while 10.0 and 1e3 are numbers.
        const bool fraction = e.text.find_first_of(".eE") != std::string::npos;
        return fraction ? ValueType::kNumber : ValueType::kInteger;
      }
      case K::kString:
        return ValueType::kText;
      case K::kVariable:
        return e.text == "@@IDENTITY" || e.text == "@@ROWCOUNT" ? ValueType::kInteger
                                                                : ValueType::kUnknown;
      case K::kColumn: {
        const Column* c = resolve(e.names, scope);
        e.decimals = c ? c->decimals : -1;
        return c ? c->type : ValueType::kUnknown;
      }
      case K::kUnary:
        if (e.op == "NOT") return ValueType::kUnknown;
        if (e.op == "~") return ValueType::kInteger;
        return e.args[0]->value_type == ValueType::kText ? ValueType::kUnknown
                                                         : e.args[0]->value_type;
      case K::kBinary:
        return binary(e);
      case K::kCall:
        return call(e, scope);
      case K::kCast: {
        const ValueType t = cast_type(*e.type);
        // CONVERT's canonical styles read yyyy-mm-dd the ISO way for any date type.
        const bool canonical =
            e.args.size() == 2 && (e.args[1]->text == "120" || e.args[1]->text == "121");
        // Takes effect for a literal operand. CONVERT(datetime, '2024-03-05', 120) is 5 March;
        // without the style, datetime would read the same text as 3 May.
        meet(*e.args[0], canonical && date_type(t) ? ValueType::kDateTime2 : t);
        return t;
      }
      case K::kCase: {
        // The arguments lie as [operand] when then when then ... [else]. With an operand, two
        // pairs and an ELSE there are 6, `end` is 5, and the pairs start at 1 and 3.
        std::size_t i = e.has_operand ? 1 : 0;
        std::vector<Expr*> results;
        const std::size_t end = e.args.size() - (e.has_else ? 1 : 0);
        for (; i + 1 < end; i += 2) {
          if (e.has_operand) {
            // Both directions are tried, since either the operand or the WHEN value may be the
            // literal that has to become a date.
            meet(*e.args[i], e.args[0]->value_type);
            meet(*e.args[0], e.args[i]->value_type);
          }
          results.push_back(e.args[i + 1].get());
        }
        if (e.has_else) results.push_back(e.args.back().get());
        ValueType t = ValueType::kUnknown;
        // As in COALESCE, the common type of all results is found first and literals meet it
        // afterwards.
        for (Expr* r : results) t = higher(t, r->value_type);
        for (Expr* r : results) meet(*r, t);
        return t;
      }
      case K::kIn:
      case K::kBetween:
        for (std::size_t i = 1; i < e.args.size(); ++i) meet(*e.args[i], e.args[0]->value_type);
        return ValueType::kUnknown;
      case K::kSubquery: {
        if (!e.query || e.query->kind != Query::Kind::kSelect) return ValueType::kUnknown;
        // The items are typed already, because expr() binds the subquery before it calls
        // type_of().
        const auto& items = e.query->select->items;
        return items.size() == 1 ? items[0].expr->value_type : ValueType::kUnknown;
      }
      case K::kDate:
        return ValueType::kDateTime;
      default:
        return ValueType::kUnknown;
    }
  }

  Catalog* catalog_;
  // A stack of the CTEs in view, newest last, each with its name in capitals and its columns;
  // query() puts it back to its former height, so it is empty between statements.
  std::vector<std::pair<std::string, std::vector<Column>>> ctes_;
};

}  // namespace

void bind(Script& script, Catalog* catalog) {
  Binder b(catalog);
  for (Statement& s : script.statements) b.statement(s);
}

int declared_decimals(std::string_view declared) {
  const std::string t = upper(declared);
  const std::size_t open = t.find('(');
  // Without a parenthesis `open` is npos and the whole text is taken as the name.
  std::string_view name = std::string_view(t).substr(0, open);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name == "MONEY" || name == "SMALLMONEY") return 2;
  // A bare DECIMAL may be a table's made natively, holding fractions: its decimals are unknown.
  if ((name != "DECIMAL" && name != "NUMERIC") || open == std::string::npos) return -1;
  const std::size_t comma = t.find(',', open);
  if (comma == std::string::npos) return 0;  // DECIMAL(p): scale 0
  int scale = 0;
  std::size_t i = comma + 1;
  while (i < t.size() && t[i] == ' ') ++i;
  // Stops once the scale passes 38, so a long run of digits cannot overflow the int; such a scale
  // then gives -1.
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && scale <= 38; ++i)
    scale = scale * 10 + (t[i] - '0');
  return scale <= 38 ? scale : -1;
}

std::optional<Date> read_datetime_literal(std::string_view s, ValueType type) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return Date{1900, 1, 1, 0, 0, 0};
  // dd.mm.yyyy and dd-mm-yyyy are day first like dd/mm/yyyy, for every type.
  const std::size_t first = s.find_first_of(".-");
  // A first separator at index 1 or 2 means that a day of one or two digits leads; in yyyy-mm-dd
  // it stands at 4 and this branch is skipped.
  if (first == 1 || first == 2) {
    const char sep = s[first];
    const std::size_t second = s.find(sep, first + 1);
    const std::size_t end = s.find(' ');
    // Without a time part `end` is npos, the largest value, so the comparisons with it still hold.
    // "5-3-2024 10:20" has dashes at 1 and 3, its blank at 8 and no third dash, and is parsed as
    // "5/3/2024 10:20".
    if (second != std::string_view::npos && second < end && s.find('/') == std::string_view::npos &&
        s.find(sep, second + 1) >= end) {
      std::string slashed(s);
      slashed[first] = slashed[second] = '/';
      return parse_sql_datetime(slashed);
    }
  }
  // yyyy-mm-dd without T: datetime reads it year, day, month in a dmy session.
  const bool iso_dashes = s.size() >= 10 && s[4] == '-' && s[7] == '-';
  const bool with_t = s.size() > 10 && s[10] == 'T';
  if (type == ValueType::kDateTime && iso_dashes && !with_t) {
    // Day and month change places so that the ISO parser gives the datetime reading: "2024-05-03"
    // becomes "2024-03-05", which is 5 March. The digits are read from `s`, which stays unchanged.
    std::string swapped(s);
    swapped[5] = s[8];
    swapped[6] = s[9];
    swapped[8] = s[5];
    swapped[9] = s[6];
    return parse_sql_datetime(swapped);
  }
  return parse_sql_datetime(s);
}

// "abc" and "30/02/2024" give true; "3 mar 2024" gives false, having both digits and letters. The
// T between date and time counts as a separator.
bool surely_no_date(std::string_view text) {
  // SQL Server reads month names too: a text with digits and other letters may be a date.
  bool digits = false, letters = false;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits = true;
    else if (std::string_view(" /-.:T").find(c) == std::string_view::npos)
      letters = true;
  }
  return !(digits && letters);
}

void date_conversion_failed() {
  throw Failure(dberr::kOther,
                "Conversion failed when converting date and/or time from character string.");
}

}  // namespace tessela::rs::dialect
