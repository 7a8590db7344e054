/*
 * Turns a parsed SQL Server script into SQLite text through hooks that the shared Generator calls
 * as it walks the tree. Each hook writes its piece with put() and hands nested parts back to
 * expr(), args() or query(), so the text grows from left to right. Where SQLite would answer
 * differently, the text calls tessela_* functions, so the connection needs
 * register_dialect_functions before such text runs. A construct with no SQLite form ends in
 * refuse(), and code after a refuse() counts on it not returning.
 */
#include "recordset/dialects/sqlite.h"

#include "recordset/dialects/dates.h"
#include "recordset/dialects/generate.h"
#include "recordset/dialects/sqlite_functions.h"

namespace tessela::rs::dialect {

namespace {

// @@IDENTITY and SCOPE_IDENTITY(): the connection's last rowid inserted, NULL (as SQL Server
// answers) before any, when SQLite gives 0.
constexpr std::string_view kIdentity = "NULLIF(last_insert_rowid(), 0)";

class SqliteGenerator final : public Generator {
 protected:
  std::string_view engine() const override { return "SQLite"; }
  std::string_view collation() const override { return sqlite::kCollation; }

  // A bare name goes out as written. A quoted one, or one starting with '#', which SQLite does not
  // take bare, is put in double quotes with inner quotes doubled: a"b becomes "a""b".
  void name(const Name& n, bool) override {
    if (!n.quoted && n.text[0] != '#') {
      put(n.text);
      return;
    }
    put("\"");
    for (char c : n.text) put(c == '"' ? "\"\"" : std::string_view(&c, 1));
    put("\"");
  }

  void variable(const Expr& e) override {
    if (e.kind == Expr::Kind::kParam) {  // @name, :name, $name of a stored procedure's body
      put(e.text);
    } else if (e.text == "@@IDENTITY") {
      put(kIdentity);
    } else if (e.text == "@@ROWCOUNT") {
      put("changes()");
    } else {
      refuse(e.text);
    }
  }

  // Only a text with '-' as its fifth character reaches the parser, so '2024-05-01' can pass while
  // '01/05/2024' is refused whatever the parser accepts. The d form also refuses a time part.
  void date_escape(const Expr& e) override {
    const std::string& s = e.args[0]->text;
    std::optional<Date> d;
    if (e.text != "t" && s.size() > 4 && s[4] == '-') d = parse_sql_datetime(s);
    if (e.text == "t") refuse("{ t '...' }");
    if (!d || (e.text == "d" && d->has_time()))
      refuse("{ " + e.text + " '" + s + "' }, que não é uma data válida,");
    string_literal(d->iso());
  }

  // SQLite's LIKE ignores the case of ASCII letters only and has no [classes].
  void like(const Expr& e) override {
    // tessela_like gives NULL when an argument is NULL, and NOT NULL is still NULL, so such a row
    // passes neither LIKE nor NOT LIKE.
    put(e.negated ? "NOT tessela_like(" : "tessela_like(");
    args(e);
    put(")");
  }

  // SQLite has no ANY, SOME or ALL comparison with a subquery.
  void quantified(const Expr& e) override { refuse(e.op + " " + e.text + " (...)"); }

  void limit(const Top* top, const Query& q) override {
    if (top) {
      if (top->percent) refuse("TOP ... PERCENT");
      if (top->ties) refuse("TOP ... WITH TIES");
      put(" LIMIT ");
      expr(*top->count);
    }
    if (q.offset) {  // LIMIT offset, count keeps the markers in their order
      put(" LIMIT ");
      expr(*q.offset);
      put(", ");
      // SQLite's grammar has no offset without a count, and a negative count means no limit:
      // OFFSET 20 ROWS alone becomes LIMIT 20, -1.
      if (q.fetch)
        expr(*q.fetch);
      else
        put("-1");
    }
  }

  void isolation(const std::string& level) override {
    // SQLite's transactions are serializable: a stricter level is never weaker than asked.
    if (level == "SERIALIZABLE" || level == "REPEATABLE READ" || level == "READ COMMITTED") {
      put(kNoOp);
      return;
    }
    refuse("SET TRANSACTION ISOLATION LEVEL " + level);
  }

  void begin() override { put(sqlite::kTransactionTexts.begin); }

  void exec(const Statement&) override { refuse("EXEC de procedimento armazenado"); }

  // Writes what follows the column's name: type, collation and key. The type is checked against
  // the list first because SQLite itself accepts almost any word as a type.
  void column_type(const ColumnDef& c) override {
    const TypeName& t = c.type;
    static constexpr std::string_view kTypes[] = {
        "INT",      "INTEGER",       "SMALLINT",        "BIGINT",     "TINYINT", "BIT",
        "DECIMAL",  "NUMERIC",       "MONEY",           "SMALLMONEY", "FLOAT",   "REAL",
        "DATETIME", "SMALLDATETIME", "DATETIME2",       "DATE",       "TIME",    "CHAR",
        "VARCHAR",  "NCHAR",         "NVARCHAR",        "TEXT",       "NTEXT",   "IMAGE",
        "BINARY",   "VARBINARY",     "UNIQUEIDENTIFIER"};
    bool known = false;
    for (std::string_view k : kTypes) known = known || t.name == k;
    if (!known) refuse("O tipo " + t.name);
    if (c.identity) {
      // Only SQLite's own key counts up: INTEGER PRIMARY KEY AUTOINCREMENT.
      if (!c.primary_key) refuse("IDENTITY numa coluna que não é a chave primária");
      // SQLite takes AUTOINCREMENT only on a column declared exactly INTEGER, so the accepted
      // whole types all become that word. The early return matters too: the text already holds
      // PRIMARY KEY, which must not be written twice.
      if (t.name != "INT" && t.name != "INTEGER" && t.name != "BIGINT" && t.name != "SMALLINT")
        refuse("IDENTITY de tipo " + t.name);
      put("INTEGER PRIMARY KEY AUTOINCREMENT");
      return;
    }
    if (t.max) {
      put(t.name == "VARBINARY" ? "BLOB" : "TEXT");
    } else if (t.name == "DATETIME") {
      put("DATETIME(3)");  // told from the system's own DATETIME columns, which are datetime2
    } else {
      // SQLite does not enforce these sizes. DECIMAL(10, 2) gives the column NUMERIC affinity,
      // which stores 5.00 as the integer 5; operand() and char_of() make up for that.
      put(t.name);
      if (!t.args.empty()) {
        put("(");
        for (std::size_t i = 0; i < t.args.size(); ++i) {
          if (i) put(", ");
          put(std::to_string(t.args[i]));
        }
        put(")");
      }
    }
    // Declared on the column, the collation applies to its comparisons, sorting and indexes
    // without being named in each statement.
    if (text_type(t) || t.name == "TEXT" || t.name == "NTEXT") {
      put(" COLLATE ");
      put(sqlite::kCollation);
    }
    if (c.primary_key) put(" PRIMARY KEY");
  }

  void alter_table(const Statement& s) override {
    using A = Statement::Alter;
    if (s.alter == A::kAlterColumn) refuse("ALTER TABLE ... ALTER COLUMN");
    if (!s.constraints.empty()) refuse("ALTER TABLE ... ADD CONSTRAINT");
    // One column per statement: SQLite alters a table one column at a time.
    const std::size_t n = s.alter == A::kAdd ? s.columns_def.size() : s.columns.size();
    // Adding columns a and b gives two statements joined by "; ", so whoever runs the text must
    // run them all. Outside a transaction, a failure in the second leaves the first one done.
    for (std::size_t i = 0; i < n; ++i) {
      if (i) put("; ");
      put("ALTER TABLE ");
      table_name(s.table);
      if (s.alter == A::kAdd) {
        put(" ADD COLUMN ");
        column_def(s.columns_def[i]);
      } else {
        put(" DROP COLUMN ");
        name(s.columns[i], false);
      }
    }
  }

  void truncate(const Statement& s) override {
    // SQLite has no TRUNCATE; a DELETE with no WHERE empties the table.
    put("DELETE FROM ");
    table_name(s.table);
  }

  void create_view(const Statement& s) override {
    // SQLite cannot replace a view in place, so CREATE OR ALTER becomes two statements. IF EXISTS
    // covers the view's first creation.
    if (s.or_alter) {
      put("DROP VIEW IF EXISTS ");
      table_name(s.table);
      put("; ");
    }
    put("CREATE VIEW ");
    table_name(s.table);
    if (!s.columns.empty()) {
      put(" (");
      for (std::size_t i = 0; i < s.columns.size(); ++i) {
        if (i) put(", ");
        name(s.columns[i], false);
      }
      put(")");
    }
    put(" AS ");
    query(*s.query);
  }

  void convert(const Expr& x, ValueType to) override {
    const char* f = to == ValueType::kInteger  ? "tessela_int("
                    : to == ValueType::kNumber ? "tessela_float("
                    : to == ValueType::kText   ? "CAST("
                                               : "tessela_datetime(";
    if (to == ValueType::kText && x.value_type != ValueType::kInteger &&
        x.value_type != ValueType::kNumber)
      refuse("A conversão implícita em texto de um valor que não é um número");
    // Fixed decimals must go through tessela_char: a DECIMAL(10, 2) value stored as the integer 5
    // has to read '5.00', where CAST would give '5'. The length -1 means no cut.
    if (to == ValueType::kText && x.decimals >= 0) return char_of(x, -1, 0, false);
    put(f);
    expr(x);
    put(to == ValueType::kText ? " AS TEXT)" : ")");
  }

  // x as text of at most `length` characters (-1: any), padded to it for CHAR and NCHAR; a
  // column of fixed decimals keeps them, as SQL Server writes its stored value.
  void char_of(const Expr& x, long long length, int style, bool padded) {
    // The optional arguments are positional, so a later one forces those before it to be written.
    // With length 30, no style and no padding, x alone gives tessela_char(x, 30), and x with two
    // decimals gives tessela_char(x, 30, 0, 0, 2).
    put("tessela_char(");
    expr(x);
    put(", " + std::to_string(length));
    if (style || padded || x.decimals >= 0) put(", " + std::to_string(style));
    if (padded || x.decimals >= 0) put(padded ? ", 1" : ", 0");
    if (x.decimals >= 0) put(", " + std::to_string(x.decimals));
    put(")");
  }

  void date_literal(const Date& d) override { string_literal(d.iso()); }

  void add_days(const Expr& date, const Expr& days, bool minus) override {
    // The sum is done in Julian days, so fractions count: adding 0.5 moves twelve hours. The inner
    // parentheses keep d - (a - b) from being read as d - a - b.
    put("datetime(julianday(");
    expr(date);
    put(minus ? ") - (" : ") + (");
    expr(days);
    put("))");
  }

  // A division with a fraction on either side divides with one: a DECIMAL column keeps whole
  // values as integers, which SQLite would divide as integers.
  void operand(const Expr& parent, const Expr& x, int min_precedence) override {
    // SQLite's % cuts both operands to whole numbers first.
    if (parent.op == "%" && parent.value_type == ValueType::kNumber)
      refuse("O operador % entre números com fração");
    // Comparing addresses tells which side x is. One REAL side is enough: a stored 7 divided by a
    // stored 2 would give 3 as integers, and gives 3.5 once the left is cast.
    if (parent.op == "/" && parent.value_type == ValueType::kNumber && parent.args[0].get() == &x &&
        x.kind != Expr::Kind::kNumber) {
      put("CAST(");
      // The base version is named explicitly because a plain operand() call would land here again
      // without end. Precedence 0 is enough, as CAST( already encloses the operand.
      Generator::operand(parent, x, 0);
      put(" AS REAL)");
      return;
    }
    // SQLite divides by zero into NULL, SQL Server fails: a divisor that may be zero is checked.
    if ((parent.op == "/" || parent.op == "%") && parent.args[1].get() == &x &&
        !(x.kind == Expr::Kind::kNumber && x.text.find_first_not_of("0.") != std::string::npos)) {
      // A literal with a nonzero digit, such as 2.50, skips this check, while 0.00 and everything
      // that is not a literal get it. A NULL divisor passes through and the result is NULL.
      put("tessela_divisor(");
      Generator::operand(parent, x, 0);
      put(")");
      return;
    }
    Generator::operand(parent, x, min_precedence);
  }

  void cast(const Expr& e) override {
    const TypeName& t = *e.type;
    const std::string& n = t.name;
    const Expr& x = *e.args[0];
    const int style = convert_style(e);
    auto styles = [&](std::initializer_list<int> ok) { check_style(style, ok, n); };
    auto fn = [&](std::string_view f) {
      put(f);
      put("(");
      expr(x);
      put(")");
    };
    if (t.max && !text_type(t)) refuse("O tipo " + n + "(MAX)");
    if (n == "INT" || n == "INTEGER" || n == "SMALLINT" || n == "BIGINT" || n == "MONEY") {
      styles({});
      if (!t.args.empty()) refuse("O tipo " + n + " com tamanho");
      fn(n == "SMALLINT" ? "tessela_smallint"
         : n == "BIGINT" ? "tessela_bigint"
         : n == "MONEY"  ? "tessela_money"
                         : "tessela_int");
    } else if (n == "FLOAT" || n == "REAL") {
      styles({});
      fn(n == "REAL" ? "tessela_real" : "tessela_float");
    } else if (n == "DECIMAL" || n == "NUMERIC") {
      styles({});
      // Without a second argument the scale is 0, so 2.7 as DECIMAL(10) becomes
      // round(tessela_float(2.7), 0), which is 3.
      const long long scale = t.args.size() == 2 ? t.args[1] : 0;
      put("round(");
      fn("tessela_float");
      put(", " + std::to_string(scale) + ")");
    } else if (n == "DATETIME") {  // DATETIME(n): the length means nothing
      styles({103, 113, 120, 121});
      fn("tessela_datetime");
    } else if (n == "DATE") {
      styles({103, 113, 120, 121});
      // A DATE keeps the shape of a DATETIME so that the two compare as text: '2024-05-01
      // 13:45:00' becomes '2024-05-01 00:00:00'. NULL stays NULL through substr and ||.
      put("(substr(");
      fn("tessela_datetime");
      put(", 1, 10) || ' 00:00:00')");
    } else if (text_type(t)) {
      styles({103, 108, 112, 120});
      // -1 lifts the limit for MAX, and 30 is SQL Server's own default length in CAST and CONVERT.
      long long length = t.max ? -1 : t.args.empty() ? 30 : t.args[0];
      if (length == 0) refuse("O tipo " + n + "(0)");
      char_of(x, length, style, n == "CHAR" || n == "NCHAR");
    } else {
      refuse(std::string(e.convert ? "CONVERT" : "CAST") + " para " + n);
    }
  }

  // Functions that are the engine's own under another name, with the arguments they take.
  static constexpr Renamed kRenamed[] = {
      {"ISNULL", 2, 2, "ifnull"},
      {"SUBSTRING", 3, 3, "tessela_substring"},
      {"REPLACE", 3, 3, "tessela_replace"},
      {"UPPER", 1, 1, "tessela_upper"},
      {"LOWER", 1, 1, "tessela_lower"},
      {"ROUND", 2, 2, "round"},
      {"CEILING", 1, 1, "ceil"},
      {"LOG", 1, 1, "ln"},
      {"POWER", 2, 2, "pow"},
      {"PI", 0, 0, "pi"},
      {"ASCII", 1, 1, "unicode"},
      {"UNICODE", 1, 1, "unicode"},
      {"CHAR", 1, 1, "char"},
      {"NCHAR", 1, 1, "char"},
  };

  // Checks the number of arguments, then writes the call. Names in kRenamed return early, the rest
  // go through the chain below, and an unknown name is refused here instead of failing when the
  // text runs.
  void call(const Expr& e) override {
    std::string f = call_name(e);
    const std::size_t n = e.args.size();
    if (e.odbc) f = odbc_name(f);
    auto want = [&](std::size_t lo, std::size_t hi) { want_args(e, f, lo, hi); };
    auto plain = [&](std::string_view to) { plain_call(e, to); };
    // This comes before the table because converted_isnull may write the whole call itself. When
    // it returns false, the ISNULL row of kRenamed writes a plain ifnull.
    if (f == "ISNULL") {
      want(2, 2);
      if (converted_isnull(e, "ifnull")) return;
    }
    for (const Renamed& r : kRenamed) {
      if (f != r.name) continue;
      want(r.lo, r.hi);
      return plain(r.to);
    }
    // Passes the date part as text and the remaining arguments as they are: DATEPART(month, d)
    // becomes tessela_datepart('month', d).
    auto helper = [&](std::string_view to, std::string_view first_arg) {
      put(to);
      put("('");
      put(first_arg);
      put("', ");
      args(e, 1);
      put(")");
    };
    if (aggregate(f)) {
      want(f == "COUNT" && e.star ? 0 : 1, 1);
      // The average of whole numbers is a whole number cut toward zero.
      const bool whole = f == "AVG" && !e.over && e.value_type == ValueType::kInteger;
      // SQLite's avg always gives a float: 1 and 2 average to 1.5, which the CAST cuts to 1.
      if (whole) put("CAST(");
      plain(f == "COUNT_BIG" ? "count" : f == "COUNT" ? "count" : lower(f));
      if (whole) put(" AS INTEGER)");
    } else if (window_function(f)) {
      want(0, 0);
      if (!e.over) refuse(f + " sem OVER");
      plain(lower(f));
    } else if (f == "COALESCE" || f == "NULLIF") {
      want(2, f == "NULLIF" ? 2 : 1000);
      plain(lower(f));
    } else if (f == "LEN") {
      want(1, 1);
      // LEN leaves trailing blanks out but counts leading ones: ' ab  ' has length 3.
      put("length(rtrim(");
      expr(*e.args[0]);
      put(", ' '))");
    } else if (f == "GETDATE" || f == "SYSDATETIME") {
      want(0, 0);
      // Reads clock::now() instead of SQLite's own time, so a clock fixed for tests is seen here
      // too.
      put("tessela_getdate()");
    } else if (f == "SCOPE_IDENTITY") {
      want(0, 0);
      // last_insert_rowid() belongs to the whole connection and could report an insert made by an
      // earlier script, so without inserted_ a plain NULL is written.
      put(inserted_ ? kIdentity : "NULL");
    } else if (f == "IDENT_CURRENT") {
      want(1, 1);
      // A table without AUTOINCREMENT (made natively) counts to its greatest rowid.
      const Names t = ident_table(e);
      // tessela_ident_current gives NULL for a table without a counter, and only then does the
      // greatest rowid count. It gets the bare last part of the name, as sqlite_sequence holds no
      // schema.
      put("coalesce(tessela_ident_current(");
      string_literal(t.back().text);
      put("), (SELECT max(rowid) FROM ");
      table_name(t);
      put("))");
    } else if (f == "LEFT") {
      want(2, 2);
      // LEFT('abc', 2) becomes tessela_substring('abc', 1, 2), which also raises an error for a
      // negative length.
      put("tessela_substring(");
      expr(*e.args[0]);
      put(", 1, ");
      expr(*e.args[1]);
      put(")");
    } else if (f == "RIGHT" || f == "REPLICATE" || f == "SPACE" || f == "CHARINDEX") {
      want(f == "SPACE" ? 1 : 2, f == "CHARINDEX" ? 3 : f == "SPACE" ? 1 : 2);
      plain("tessela_" + lower(f));
    } else if (f == "LTRIM" || f == "RTRIM" || f == "TRIM" || f == "ABS" || f == "SIGN" ||
               f == "FLOOR" || f == "SQRT" || f == "EXP" || f == "LOG10") {
      want(1, 1);
      // FLOOR, SQRT, EXP and LOG10, like ceil, ln, pow and pi in kRenamed, need a SQLite built
      // with its math functions.
      plain(lower(f));
    } else if (f == "DATEPART") {
      want(2, 2);
      std::string_view part = date_part(*e.args[0]);
      // tessela_datepart knows neither quarter nor week, so they are refused here. DATEADD and
      // DATEDIFF below accept both because their helpers compute them.
      if (part.empty() || part == "quarter" || part == "week")
        refuse("DATEPART(" + part_text(*e.args[0]) + ", ...)");
      helper("tessela_datepart", part);
    } else if (f == "YEAR" || f == "MONTH" || f == "DAY") {
      want(1, 1);
      put("tessela_datepart('" + lower(f) + "', ");
      expr(*e.args[0]);
      put(")");
    } else if (f == "DATEADD" || f == "DATEDIFF") {
      want(3, 3);
      std::string_view part = date_part(*e.args[0]);
      if (part.empty()) refuse(f + "(" + part_text(*e.args[0]) + ", ...)");
      helper(f == "DATEADD" ? "tessela_dateadd" : "tessela_datediff", part);
    } else if (f == "IIF") {
      want(3, 3);
      // A NULL condition takes the ELSE branch, and only the chosen branch is evaluated: IIF(b =
      // 0, 0, a / b) does not fail on a row where b is zero.
      put("CASE WHEN ");
      expr(*e.args[0]);
      put(" THEN ");
      expr(*e.args[1]);
      put(" ELSE ");
      expr(*e.args[2]);
      put(" END");
    } else if (f == "CONCAT") {
      want(2, 254);
      put("(");
      for (std::size_t i = 0; i < n; ++i) {
        if (i) put(" || ");
        // CONCAT treats NULL as empty text, but a single NULL makes a whole || chain NULL, so each
        // argument is wrapped on its own.
        put("ifnull(");
        expr(*e.args[i]);
        put(", '')");
      }
      put(")");
    } else {
      refuse(f + "()");
    }
  }

  // Changes ASCII letters only, whatever the locale, which is enough for the function names it is
  // given.
  static std::string lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
};

}  // namespace

std::string generate_sqlite(const Script& script, std::vector<Lift>* lifts) {
  // A new generator for each call keeps state such as inserted_ from carrying over between
  // scripts.
  SqliteGenerator g;
  return g.run(script, lifts);
}

}  // namespace tessela::rs::dialect
