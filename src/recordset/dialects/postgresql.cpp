#include "recordset/dialects/postgresql.h"

#include "recordset/dialects/dates.h"
#include "recordset/dialects/generate.h"

namespace tessela::rs::dialect {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The text columns of the schema compare under a nondeterministic ICU collation (case
// ignored, accents not, as SQL Server's), which PostgreSQL refuses for LIKE, regular
// expressions, replace() and position(). Those forms compare case-folded operands under this
// deterministic collation instead, which folds every letter, not only ASCII ones.
constexpr std::string_view kFolding = "\"und-x-icu\"";

// That collation, as the schema script creates it. A table made through the dialect has its
// text columns under it too, as a SQL Server database's collation applies to every new table.
constexpr std::string_view kCollation = "tessela_ci_as";
constexpr std::string_view kCollationMade =
    "CREATE COLLATION IF NOT EXISTS tessela_ci_as "
    "(provider = icu, locale = 'und-u-ks-level2', deterministic = false)";

// What @@IDENTITY and SCOPE_IDENTITY() read: the last identity this session inserted, which a
// trigger on each table with an identity column notes (lastval() would give whatever sequence
// moved last, the oids' included). NULL before any.
constexpr std::string_view kIdentity =
    "CAST(NULLIF(current_setting('tessela.identity', true), '') AS bigint)";

// The trigger function that notes it, given the column's name; the schema script creates the
// same. A temporary table's is the session's own (pg_temp), which needs no right on a schema.
constexpr std::string_view kIdentityNoted = "tessela_identity_noted";
constexpr std::string_view kIdentityNotedBody =
    "() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM set_config(''tessela.identity'', "
    "to_jsonb(NEW) ->> TG_ARGV[0], false); RETURN NULL; END'";

class PostgresqlGenerator final : public Generator {
 protected:
  std::string_view engine() const override { return "PostgreSQL"; }

  // Names written bare fold to lower case, as the schema's were: a [bracketed] or "quoted" name,
  // which SQL Server reads without regard to case, is written quoted in lower case. A result
  // column's label keeps its case, as SQL Server shows it.
  void name(const Name& n, bool label) override {
    if (!n.quoted && n.text[0] != '#') {
      put(n.text);
      return;
    }
    const std::string text = label ? n.text : lower(n.text);
    put("\"");
    for (char c : text) put(c == '"' ? "\"\"" : std::string_view(&c, 1));
    put("\"");
  }

  void variable(const Expr& e) override {
    if (e.text == "@@IDENTITY") {
      put(kIdentity);
      return;
    }
    refuse(e.text);
  }

  void date_escape(const Expr& e) override {
    const std::string& s = e.args[0]->text;
    if (e.text == "t") {
      put("CAST(");
      string_literal(s);
      put(" AS time(0))");
      return;
    }
    std::optional<Date> d;
    if (s.size() > 4 && s[4] == '-') d = parse_sql_datetime(s);
    if (!d || (e.text == "d" && d->has_time()))
      refuse("{ " + e.text + " '" + s + "' }, que não é uma data válida,");
    put("CAST(");
    string_literal(d->iso());
    put(" AS timestamp(0))");
  }

  // x as text under the folding collation.
  void folding(const Expr& x) {
    put("CAST(");
    expr(x);
    put(" AS text) COLLATE ");
    put(kFolding);
  }

  void lower_folded(const Expr& x) {
    put("lower(");
    folding(x);
    put(")");
  }

  // Both sides case-folded, so that the case is ignored and accents are not; trailing blanks
  // count, as in SQL Server's LIKE on Unicode text. A pattern written in the statement is
  // translated here (PostgreSQL's own LIKE can use an index); any other, or one whose
  // [classes] come with an escape character, is read when the statement runs by the schema's
  // function.
  void like(const Expr& e) override {
    const Expr& pattern = *e.args[1];
    if (pattern.kind != Expr::Kind::kString ||
        (e.args.size() == 3 && pattern.text.find('[') != std::string::npos)) {
      put(e.negated ? "NOT tessela_like(" : "tessela_like(");
      args(e);
      put(")");
      return;
    }
    lower_folded(*e.args[0]);
    if (const Expr* p = class_pattern(e)) {
      put(e.negated ? " !~ lower(" : " ~ lower(");
      string_literal(*like_with_classes(p->text, false));
      put(")");
      return;
    }
    put(e.negated ? " NOT LIKE " : " LIKE ");
    lower_folded(*e.args[1]);
    if (e.args.size() == 3) {
      put(" ESCAPE ");
      expr(*e.args[2], kOther);
    }
  }

  // SQL Server compares texts as if the shorter were padded with blanks: 'a' = 'a  '. A text
  // operand is compared without its trailing blanks (a literal written so, anything else
  // through rtrim(), which an index on rtrim(column) serves).
  void comparison(const Expr& e) override {
    const Expr& a = *e.args[0];
    const Expr& b = *e.args[1];
    auto text = [](const Expr& x) {
      return x.value_type == ValueType::kText || x.kind == Expr::Kind::kString;
    };
    auto takes_text = [&](const Expr& x) { return text(x) || x.kind == Expr::Kind::kParam; };
    const bool typed = a.value_type == ValueType::kText || b.value_type == ValueType::kText ||
                       (a.kind == Expr::Kind::kString && b.kind == Expr::Kind::kString);
    if (!typed || !takes_text(a) || !takes_text(b)) return Generator::comparison(e);
    unpadded(a);
    put(" " + e.op + " ");
    unpadded(b);
  }

  bool trailing_blanks_count() const override { return true; }

  void unpadded(const Expr& x) {
    if (x.kind == Expr::Kind::kString) {
      std::string_view v = x.text;
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      string_literal(v);
      return;
    }
    put("rtrim(");
    expr(x);
    put(")");
  }

  // SQL Server puts NULL below every value: first ascending, last descending.
  void order_item(const OrderItem& item, const std::vector<SelectItem>*) override {
    expr(*item.expr);
    put(item.descending ? " DESC NULLS LAST" : " NULLS FIRST");
  }

  // The collation made first where a column of `s` is text.
  void collation_made(const Statement& s) {
    for (const ColumnDef& c : s.columns_def) {
      if (!text_type(c.type)) continue;
      put(kCollationMade);
      put("; ");
      return;
    }
  }

  void create_table(const Statement& s) override {
    collation_made(s);
    Generator::create_table(s);
    for (const ColumnDef& c : s.columns_def) {
      if (!c.identity) continue;
      const std::string function =
          (temporary(s.table) ? "pg_temp." : "") + std::string(kIdentityNoted);
      put("; CREATE OR REPLACE FUNCTION " + function);
      put(kIdentityNotedBody);
      put("; CREATE OR REPLACE TRIGGER tessela_identity AFTER INSERT ON ");
      table_name(s.table);
      put(" FOR EACH ROW EXECUTE FUNCTION " + function + "(");
      string_literal(lower(c.name.text));
      put(")");
    }
  }

  void limit(const Top* top, const Query& q) override {
    if (top) {
      if (top->percent) refuse("TOP ... PERCENT");
      if (top->ties) {
        if (q.order_by.empty()) refuse("TOP ... WITH TIES sem ORDER BY");
        put(" FETCH FIRST (");
        expr(*top->count);
        put(") ROWS WITH TIES");
        return;
      }
      put(" LIMIT ");
      expr(*top->count, kPrimary);
    }
    // Bounds in parentheses: before ROWS PostgreSQL takes a constant or a parenthesized
    // expression only, and psqlODBC writes a marker's value as a typed literal (5::int4).
    if (q.offset) {
      put(" OFFSET (");
      expr(*q.offset);
      put(") ROWS");
      if (q.fetch) {
        put(" FETCH NEXT (");
        expr(*q.fetch);
        put(") ROWS ONLY");
      }
    }
  }

  void isolation(const std::string& level) override {
    if (level != "READ UNCOMMITTED" && level != "READ COMMITTED" && level != "REPEATABLE READ" &&
        level != "SERIALIZABLE")
      refuse("SET TRANSACTION ISOLATION LEVEL " + level);
    // SQL Server's setting holds for the session, not for one transaction.
    put("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL " + level);
  }

  void begin() override { put("BEGIN"); }

  void exec(const Statement& s) override {
    put("CALL ");
    table_name(s.table);
    put("(");
    for (std::size_t i = 0; i < s.rows[0].size(); ++i) {
      if (i) put(", ");
      expr(*s.rows[0][i]);
    }
    put(")");
  }

  void type(const TypeName& t) {
    const std::string& n = t.name;
    auto sized = [&](std::string_view base, long long fallback) {
      put(base);
      put("(" + std::to_string(t.args.empty() ? fallback : t.args[0]) + ")");
    };
    if (n == "INT" || n == "INTEGER") {
      put("integer");
    } else if (n == "SMALLINT" || n == "TINYINT" || n == "BIT") {
      put("smallint");
    } else if (n == "BIGINT") {
      put("bigint");
    } else if (n == "DECIMAL" || n == "NUMERIC") {
      put("numeric(" + std::to_string(t.args.empty() ? 18 : t.args[0]) + "," +
          std::to_string(t.args.size() > 1 ? t.args[1] : 0) + ")");
    } else if (n == "MONEY") {
      put("numeric(19,4)");
    } else if (n == "SMALLMONEY") {
      put("numeric(10,4)");
    } else if (n == "FLOAT") {
      put(!t.args.empty() && t.args[0] <= 24 ? "real" : "double precision");
    } else if (n == "REAL") {
      put("real");
    } else if (n == "DATETIME" || n == "SMALLDATETIME") {
      put("timestamp(3)");  // told from datetime2 by it, and datetime keeps milliseconds
    } else if (n == "DATETIME2") {
      put("timestamp");
    } else if (n == "DATE") {
      put("date");
    } else if (n == "TIME") {
      put("time");
    } else if ((text_type(t) && t.max) || n == "TEXT" || n == "NTEXT") {
      put("text");
    } else if (n == "CHAR" || n == "NCHAR") {
      sized("char", 1);
    } else if (n == "VARCHAR" || n == "NVARCHAR") {
      sized("varchar", 1);
    } else if (n == "IMAGE" || n == "BINARY" || n == "VARBINARY") {
      put("bytea");
    } else if (n == "UNIQUEIDENTIFIER") {
      put("uuid");
    } else {
      refuse("O tipo " + n);
    }
  }

  void column_type(const ColumnDef& c) override {
    type(c.type);
    collated_column(c.type);
    if (c.identity) {
      if (c.type.name != "INT" && c.type.name != "INTEGER" && c.type.name != "BIGINT" &&
          c.type.name != "SMALLINT")
        refuse("IDENTITY de tipo " + c.type.name);
      put(" GENERATED BY DEFAULT AS IDENTITY");
    }
    if (c.primary_key) put(" PRIMARY KEY");
  }

  void collated_column(const TypeName& t) {
    if (!text_type(t)) return;
    put(" COLLATE ");
    put(kCollation);
  }

  void alter_table(const Statement& s) override {
    using A = Statement::Alter;
    collation_made(s);
    put("ALTER TABLE ");
    table_name(s.table);
    if (s.alter == A::kAlterColumn) {
      // SQL Server's ALTER COLUMN also sets whether the column takes NULL.
      const ColumnDef& c = s.columns_def[0];
      put(" ALTER COLUMN ");
      name(c.name, false);
      put(" TYPE ");
      type(c.type);
      collated_column(c.type);
      put(", ALTER COLUMN ");
      name(c.name, false);
      put(c.not_null ? " SET NOT NULL" : " DROP NOT NULL");
      return;
    }
    bool first = true;
    auto sep = [&] {
      put(first ? " " : ", ");
      first = false;
    };
    if (s.alter == A::kDropColumn) {
      for (const Name& n : s.columns) {
        sep();
        put("DROP COLUMN ");
        name(n, false);
      }
      return;
    }
    for (const ColumnDef& c : s.columns_def) {
      sep();
      put("ADD COLUMN ");
      column_def(c);
    }
    if (!s.constraints.empty()) refuse("ALTER TABLE ... ADD CONSTRAINT");
  }

  void truncate(const Statement& s) override {
    put("TRUNCATE TABLE ");
    table_name(s.table);
  }

  void create_view(const Statement& s) override {
    put(s.or_alter ? "CREATE OR REPLACE VIEW " : "CREATE VIEW ");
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

  static std::string_view char_format(int style) {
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

  void convert(const Expr& x, ValueType to) override {
    if (to == ValueType::kText && x.value_type != ValueType::kInteger &&
        x.value_type != ValueType::kNumber)
      refuse("A conversão implícita em texto de um valor que não é um número");
    const bool cut = to == ValueType::kInteger && x.value_type == ValueType::kNumber;
    put(cut ? "CAST(trunc(" : "CAST(");
    expr(x);
    if (cut) put(")");
    put(to == ValueType::kInteger  ? " AS integer)"
        : to == ValueType::kNumber ? " AS numeric)"
        : to == ValueType::kText   ? " AS text)"
                                   : " AS timestamp(0))");
  }

  void date_literal(const Date& d) override {
    put("CAST(");
    string_literal(d.iso());
    put(" AS timestamp(0))");
  }

  void add_days(const Expr& date, const Expr& days, bool minus) override {
    put("(");
    expr(date, kAdditive);
    put(minus ? " - CAST(" : " + CAST(");
    expr(days);
    put(" AS double precision) * INTERVAL '1 day')");
  }

  void cast(const Expr& e) override {
    const TypeName& t = *e.type;
    const std::string& n = t.name;
    const Expr& x = *e.args[0];
    const int style = convert_style(e);
    auto styles = [&](std::initializer_list<int> ok) { check_style(style, ok, n); };
    auto as = [&](std::string_view type) {
      put("CAST(");
      expr(x);
      put(" AS ");
      put(type);
      put(")");
    };
    if (t.max && !text_type(t)) refuse("O tipo " + n + "(MAX)");
    if (n == "INT" || n == "INTEGER" || n == "SMALLINT" || n == "BIGINT") {
      styles({});
      const char* to = n == "SMALLINT" ? "smallint" : n == "BIGINT" ? "bigint" : "integer";
      if (x.value_type == ValueType::kNumber) {  // SQL Server cuts the fraction; a cast rounds
        put("CAST(trunc(");
        expr(x);
        put(") AS ");
        put(to);
        put(")");
      } else {
        as(to);
      }
    } else if (n == "MONEY" || n == "FLOAT" || n == "REAL" || n == "DECIMAL" || n == "NUMERIC") {
      styles({});
      put("CAST(");
      expr(x);
      put(" AS ");
      type(t);
      put(")");
    } else if (n == "DATETIME") {
      styles({103, 113, 120, 121});
      if (style == 103 && !(x.kind == Expr::Kind::kString && x.value_type != ValueType::kText)) {
        put("CAST(to_timestamp(");
        expr(x);
        put(", 'DD/MM/YYYY HH24:MI:SS') AS timestamp(0))");
      } else {
        as("timestamp(0)");
      }
    } else if (n == "DATE") {
      styles({120, 121});
      as("date");
    } else if (text_type(t)) {
      styles({103, 108, 112, 120});
      const long long length = t.max ? -1 : t.args.empty() ? 30 : t.args[0];
      if (length == 0) refuse("O tipo " + n + "(0)");
      const std::string type = length < 0 ? "text" : "varchar(" + std::to_string(length) + ")";
      if ((n == "CHAR" || n == "NCHAR") && length > 0) {
        // A bpchar would lose its blanks in ||: rpad pads and cuts to the length.
        put("rpad(");
        if (style) {
          put("to_char(");
          expr(x);
          put(", '");
          put(char_format(style));
          put("')");
        } else {
          put("CAST(");
          expr(x);
          put(" AS text)");
        }
        put(", " + std::to_string(length) + ")");
      } else if (style) {
        put("CAST(to_char(");
        expr(x);
        put(", '");
        put(char_format(style));
        put("') AS " + type + ")");
      } else {
        as(type);
      }
    } else {
      refuse(std::string(e.convert ? "CONVERT" : "CAST") + " para " + n);
    }
  }

  // DATEDIFF(part, a, b): boundaries of `part` crossed from a to b, each argument written once
  // and in its place.
  void datediff(std::string_view part, const Expr& e) {
    static constexpr std::string_view kCount[][2] = {
        {"year", "EXTRACT(year FROM d.b) - EXTRACT(year FROM d.a)"},
        {"quarter",
         "(EXTRACT(year FROM d.b) - EXTRACT(year FROM d.a)) * 4 + EXTRACT(quarter FROM d.b) - "
         "EXTRACT(quarter FROM d.a)"},
        {"month",
         "(EXTRACT(year FROM d.b) - EXTRACT(year FROM d.a)) * 12 + EXTRACT(month FROM d.b) - "
         "EXTRACT(month FROM d.a)"},
        {"day", "CAST(d.b AS date) - CAST(d.a AS date)"},
        {"week",
         "((CAST(d.b AS date) - CAST(EXTRACT(dow FROM d.b) AS integer)) - (CAST(d.a AS date) - "
         "CAST(EXTRACT(dow FROM d.a) AS integer))) / 7"},
        {"hour", "EXTRACT(epoch FROM date_trunc('hour', d.b) - date_trunc('hour', d.a)) / 3600"},
        {"minute",
         "EXTRACT(epoch FROM date_trunc('minute', d.b) - date_trunc('minute', d.a)) / 60"},
        {"second", "EXTRACT(epoch FROM date_trunc('second', d.b) - date_trunc('second', d.a))"},
    };
    for (const auto& c : kCount) {
      if (c[0] != part) continue;
      put("(SELECT CAST(");
      put(c[1]);
      put(" AS integer) FROM (SELECT CAST(");
      expr(*e.args[1]);
      put(" AS timestamp) AS a, CAST(");
      expr(*e.args[2]);
      put(" AS timestamp) AS b) AS d)");
      return;
    }
  }

  // Functions that are the engine's own under another name, with the arguments they take.
  static constexpr Renamed kRenamed[] = {
      {"ISNULL", 2, 2, "COALESCE"},  {"SUBSTRING", 3, 3, "substring"},
      {"REPLICATE", 2, 2, "repeat"}, {"CEILING", 1, 1, "ceil"},
      {"LOG", 1, 1, "ln"},           {"LOG10", 1, 1, "log"},
      {"POWER", 2, 2, "power"},      {"PI", 0, 0, "pi"},
      {"ASCII", 1, 1, "ascii"},      {"UNICODE", 1, 1, "ascii"},
      {"CHAR", 1, 1, "chr"},         {"NCHAR", 1, 1, "chr"},
      {"CONCAT", 2, 254, "concat"},
  };

  void call(const Expr& e) override {
    std::string f = call_name(e);
    if (e.odbc) f = odbc_name(f);
    auto want = [&](std::size_t lo, std::size_t hi) { want_args(e, f, lo, hi); };
    auto plain = [&](std::string_view to) { plain_call(e, to); };
    if (f == "ISNULL") {
      want(2, 2);
      if (converted_isnull(e, "COALESCE")) return;
    }
    for (const Renamed& r : kRenamed) {
      if (f != r.name) continue;
      want(r.lo, r.hi);
      return plain(r.to);
    }
    auto extract = [&](std::string_view part, const Expr& x) {
      put("CAST(EXTRACT(");
      put(part);
      put(" FROM CAST(");
      expr(x);
      put(" AS timestamp)) AS integer)");
    };
    if (aggregate(f)) {
      want((f == "COUNT" || f == "COUNT_BIG") && e.star ? 0 : 1, 1);
      // The average of whole numbers is a whole number cut toward zero.
      const bool whole = f == "AVG" && !e.over && e.value_type == ValueType::kInteger;
      if (whole) put("CAST(trunc(");
      plain(f == "COUNT_BIG" ? "count" : lower(f));
      if (whole) put(") AS bigint)");
    } else if (window_function(f)) {
      want(0, 0);
      if (!e.over) refuse(f + " sem OVER");
      plain(lower(f));
    } else if (f == "COALESCE" || f == "NULLIF") {
      want(2, f == "NULLIF" ? 2 : 1000);
      plain(f);
    } else if (f == "LEN") {
      want(1, 1);
      put("length(rtrim(CAST(");
      expr(*e.args[0]);
      put(" AS text)))");
    } else if (f == "GETDATE" || f == "SYSDATETIME") {
      want(0, 0);
      put("COALESCE(CAST(NULLIF(current_setting('" + std::string(kClockSetting) +
          "', true), '') AS timestamp(0)), LOCALTIMESTAMP(0))");
    } else if (f == "SCOPE_IDENTITY") {
      want(0, 0);
      put(inserted_ ? kIdentity : "CAST(NULL AS bigint)");
    } else if (f == "IDENT_CURRENT") {
      want(1, 1);
      // The last value of the table's identity (or serial) column, whoever took it; NULL for a
      // table without one.
      Names t = ident_table(e);
      if (t.size() > 2 || (t.size() == 2 && lower(t[0].text) != "dbo"))
        refuse("IDENT_CURRENT de outro esquema");
      std::string table = lower(t.back().text);
      std::string quoted = "'" + (t.back().quoted ? "\"" + table + "\"" : table) + "'";
      put("(SELECT pg_sequence_last_value(CAST(pg_get_serial_sequence(" + quoted +
          ", a.attname) AS regclass)) FROM pg_attribute a WHERE a.attrelid = CAST(" + quoted +
          " AS regclass) AND a.attnum > 0 AND NOT a.attisdropped AND pg_get_serial_sequence(" +
          quoted + ", a.attname) IS NOT NULL LIMIT 1)");
    } else if (f == "LEFT" || f == "RIGHT") {
      want(2, 2);
      plain(lower(f));
    } else if (f == "SPACE") {
      want(1, 1);
      put("repeat(' ', ");
      expr(*e.args[0]);
      put(")");
    } else if (f == "CHARINDEX") {
      want(2, 2);
      put("position(");
      lower_folded(*e.args[0]);
      put(" IN ");
      lower_folded(*e.args[1]);
      put(")");
    } else if (f == "REPLACE") {
      // Every occurrence found without regard to case: the searched text as a literal
      // expression (its special characters escaped; an empty one matches nothing, as SQL
      // Server finds nothing to replace), the replacement with its backslashes doubled.
      want(3, 3);
      put("regexp_replace(");
      folding(*e.args[0]);
      put(", COALESCE(NULLIF(regexp_replace(");
      folding(*e.args[1]);
      put(", '([]\\\\.^$*+?(){}|[])', '\\\\\\1', 'g'), ''), '(?!)'), replace(");
      folding(*e.args[2]);
      put(", '\\', '\\\\'), 'gi')");
    } else if (f == "UPPER" || f == "LOWER" || f == "LTRIM" || f == "RTRIM" || f == "TRIM" ||
               f == "ABS" || f == "SIGN" || f == "FLOOR" || f == "SQRT" || f == "EXP" ||
               f == "REVERSE") {
      want(1, 1);
      plain(lower(f));
    } else if (f == "ROUND") {
      want(2, 2);
      put("round(CAST(");
      expr(*e.args[0]);
      put(" AS numeric), ");
      expr(*e.args[1]);
      put(")");
    } else if (f == "DATEPART") {
      want(2, 2);
      std::string_view part = date_part(*e.args[0]);
      if (part.empty() || part == "week") refuse("DATEPART(" + part_text(*e.args[0]) + ", ...)");
      extract(part, *e.args[1]);
    } else if (f == "YEAR" || f == "MONTH" || f == "DAY") {
      want(1, 1);
      extract(lower(f), *e.args[0]);
    } else if (f == "DATEADD") {
      want(3, 3);
      std::string_view part = date_part(*e.args[0]);
      if (part.empty()) refuse("DATEADD(" + part_text(*e.args[0]) + ", ...)");
      const std::string unit = part == "quarter" ? "3 months"
                               : part == "week"  ? "7 days"
                                                 : "1 " + std::string(part);
      // The count is cut to a whole number, as SQL Server does; the markers keep their order.
      put("(CAST(trunc(");
      expr(*e.args[1]);
      put(") AS integer) * INTERVAL '" + unit + "' + CAST(");
      expr(*e.args[2]);
      put(" AS timestamp(0)))");
    } else if (f == "DATEDIFF") {
      want(3, 3);
      std::string_view part = date_part(*e.args[0]);
      if (part.empty()) refuse("DATEDIFF(" + part_text(*e.args[0]) + ", ...)");
      datediff(part, e);
    } else if (f == "IIF") {
      want(3, 3);
      put("CASE WHEN ");
      expr(*e.args[0]);
      put(" THEN ");
      expr(*e.args[1]);
      put(" ELSE ");
      expr(*e.args[2]);
      put(" END");
    } else {
      refuse(f + "()");
    }
  }
};

}  // namespace

std::string generate_postgresql(const Script& script, std::vector<Lift>* lifts) {
  PostgresqlGenerator g;
  return g.run(script, lifts);
}

}  // namespace tessela::rs::dialect
