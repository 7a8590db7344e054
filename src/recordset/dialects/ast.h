// The tree of a statement in the SQL Server dialect, as the parser reads it and the engine
// generators write it. Small on purpose: one node type for expressions and one per statement
// form; names keep how they were written (quoted or not), literals keep their text.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessela::rs::dialect {

// One part of a name: `nome`, [Nome] or "Nome" (quoted: written with brackets or quotes).
struct Name {
  std::string text;
  bool quoted = false;
};
// a, t.a, dbo.t ...: the parts in order.
using Names = std::vector<Name>;

// A type as written in CAST, CONVERT and column definitions: VARCHAR(50), DECIMAL(10, 2),
// NVARCHAR(MAX). `args` holds the numbers; `max` the MAX form.
struct TypeName {
  std::string name;  // in capitals
  std::vector<long long> args;
  bool max = false;
};

// What an expression holds once its type is known (binder.h); kUnknown until something types
// it. kNumber is a number with a fraction (decimal, money, float); kDateTime is SQL Server's
// datetime and smalldatetime, kDateTime2 its date and datetime2 (they read literals otherwise).
enum class ValueType : unsigned char { kUnknown, kText, kInteger, kNumber, kDateTime, kDateTime2 };

struct Query;
struct Expr;
struct OrderItem;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind : unsigned char {
    kNumber,  // text: as written
    kString,  // text: the value, quotes undone; national: N'...'
    kNull,
    kDefault,     // DEFAULT in VALUES or SET
    kParam,       // ? (index: its place among the markers); text: @name, :name or $name if named
    kVariable,    // @@IDENTITY ...; text in capitals
    kColumn,      // names
    kStar,        // * or t.* (names: the qualifier)
    kUnary,       // op: "-", "+", "~", "NOT"; args[0]
    kBinary,      // op: + - * / % & | ^ = <> < > <= >= AND OR; args[0], args[1]
    kCall,        // names: the function; args; distinct; star: COUNT(*); over: window
    kCase,        // args: [operand] (when, then)... [else]; has_operand, has_else
    kCast,        // CAST(args[0] AS type) and CONVERT(type, args[0][, args[1] style])
    kIn,          // args[0] [NOT] IN (args[1..]) or (query)
    kBetween,     // args[0] [NOT] BETWEEN args[1] AND args[2]
    kLike,        // args[0] [NOT] LIKE args[1] [ESCAPE args[2]]
    kIsNull,      // args[0] IS [NOT] NULL
    kExists,      // [NOT] EXISTS (query)
    kSubquery,    // (query)
    kQuantified,  // args[0] op ANY|ALL|SOME (query); text: the quantifier
    kDate,        // { d '...' } / { ts '...' } / { t '...' }; text: d, ts or t; args[0] the literal
  };
  Kind kind;
  std::string text;
  std::string op;
  Names names;
  std::vector<ExprPtr> args;
  std::unique_ptr<Query> query;
  std::optional<TypeName> type;  // kCast
  bool national = false;
  bool negated = false;
  bool distinct = false;
  bool star = false;
  bool has_operand = false;
  bool has_else = false;
  bool convert = false;  // kCast written as CONVERT
  bool odbc = false;     // kCall written as { fn ... }
  int index = 0;         // kParam; kNumber: its place among the numbers of the text
  struct Window {
    std::vector<ExprPtr> partition;
    std::vector<OrderItem> order;
  };
  std::unique_ptr<Window> over;
  ValueType value_type = ValueType::kUnknown;
  // A column whose values show a fixed number of decimals as text (DECIMAL(p, s), MONEY): that
  // number; -1 for anything else.
  int decimals = -1;

  explicit Expr(Kind k) : kind(k) {}
};

struct OrderItem {
  ExprPtr expr;
  bool descending = false;
};

struct SelectItem {
  ExprPtr expr;
  std::optional<Name> alias;
};

struct TableRef;
using TableRefPtr = std::unique_ptr<TableRef>;

struct TableRef {
  enum class Kind : unsigned char { kTable, kDerived, kJoin } kind;
  Names name;                    // kTable
  std::unique_ptr<Query> query;  // kDerived
  std::optional<Name> alias;
  std::vector<Name> column_aliases;  // kDerived: AS d (a, b)
  enum class Join : unsigned char { kInner, kLeft, kRight, kFull, kCross } join = Join::kInner;
  TableRefPtr left, right;  // kJoin
  ExprPtr on;               // kJoin, not for kCross

  explicit TableRef(Kind k) : kind(k) {}
};

struct Top {
  ExprPtr count;
  bool percent = false;
  bool ties = false;
};

struct Select {
  bool distinct = false;
  std::optional<Top> top;
  std::vector<SelectItem> items;
  std::vector<TableRefPtr> from;  // comma-separated: a cross join
  ExprPtr where;
  std::vector<ExprPtr> group_by;
  ExprPtr having;
};

struct Cte {
  Name name;
  std::vector<Name> columns;
  std::unique_ptr<Query> query;
};

// A query: one SELECT, a set operation of two, or a query in parentheses, with what may follow
// the whole (ORDER BY, OFFSET ... FETCH).
struct Query {
  enum class Kind : unsigned char { kSelect, kSetOp, kNested } kind = Kind::kSelect;
  std::vector<Cte> ctes;
  std::unique_ptr<Select> select;      // kSelect
  std::string set_op;                  // kSetOp: UNION, EXCEPT, INTERSECT
  bool all = false;                    // UNION ALL
  std::unique_ptr<Query> left, right;  // kSetOp; kNested: left
  std::vector<OrderItem> order_by;
  ExprPtr offset, fetch;
};

struct ColumnDef {
  Name name;
  TypeName type;
  bool not_null = false;
  bool null = false;
  bool primary_key = false;
  bool unique = false;
  bool identity = false;  // IDENTITY(1, 1)
  ExprPtr default_value;
  ExprPtr check;
  Names references;
  std::vector<Name> references_columns;
};

struct TableConstraint {
  enum class Kind : unsigned char {
    kPrimaryKey,
    kUnique,
    kForeignKey,
    kCheck
  } kind = Kind::kPrimaryKey;
  std::optional<Name> name;
  std::vector<Name> columns;
  Names references;
  std::vector<Name> references_columns;
  ExprPtr check;
};

struct Assignment {
  Names column;
  ExprPtr value;
};

struct Statement {
  enum class Kind : unsigned char {
    kSelect,  // query
    kInsert,  // table, columns, rows | query | default_values
    kUpdate,  // table, alias, sets, from, where
    kDelete,  // table, where
    kExec,    // table: the procedure; rows[0]: the arguments
    kSet,     // words: the option and its value, in capitals
    kBegin,
    kCommit,
    kRollback,
    kSavepoint,    // SAVE TRAN name
    kCreateTable,  // table, columns_def, constraints, if_not_exists, temporary
    kCreateView,   // table, columns, query, or_alter
    kCreateIndex,  // index, table, index_columns, unique, if_not_exists, where
    kAlterTable,   // table; alter: what
    kDrop,         // object: TABLE VIEW INDEX; names; if_exists; table (DROP INDEX i ON t)
    kTruncate,     // table
  };
  Kind kind;
  Names table;
  std::optional<Name> alias;
  std::vector<Name> columns;
  std::vector<std::vector<ExprPtr>> rows;
  std::unique_ptr<Query> query;
  bool default_values = false;
  std::vector<Assignment> sets;
  std::vector<TableRefPtr> from;
  ExprPtr where;
  std::vector<SelectItem> returning;  // RETURNING of the stored procedures' bodies
  std::vector<std::string> words;
  Name savepoint;
  std::vector<ColumnDef> columns_def;
  std::vector<TableConstraint> constraints;
  bool if_not_exists = false;
  bool if_exists = false;
  bool or_alter = false;
  bool unique = false;
  Name index;
  std::vector<OrderItem> index_columns;
  std::string object;
  std::vector<Names> names;
  // ALTER TABLE: ADD columns_def / constraints, DROP COLUMN columns, ALTER COLUMN columns_def[0]
  enum class Alter : unsigned char { kAdd, kDropColumn, kAlterColumn } alter = Alter::kAdd;

  explicit Statement(Kind k) : kind(k) {}
};

// A text's statements in order (several when separated by ";").
struct Script {
  std::vector<Statement> statements;
  int markers = 0;  // the ? markers, in the order they stand
};

}  // namespace tessela::rs::dialect
