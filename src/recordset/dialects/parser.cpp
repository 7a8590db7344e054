/*
 * Turns the text of one or more SQL statements into a Script of syntax trees by recursive descent.
 * The constructor cuts the whole text into tokens and refuses an unclosed literal, name or
 * comment. After that the parsing methods share one cursor, pos_, which only moves forward.
 * Statement methods call query methods, those call the expression methods, and an expression
 * returns to query() for a subquery. Because reading follows the text, the ? markers are numbered
 * in the order they are written. A construct that is not carried throws Unsupported with its name,
 * so a caller gets a whole Script or an exception.
 */
#include "recordset/dialects/parser.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "recordset/dialect_tokens.h"

namespace tessela::rs::dialect {

namespace {

// Deeper nesting than any real statement is refused rather than risk the stack.
constexpr int kMaxDepth = 200;

// Changes only the ASCII letters a to z and consults no locale, so the bytes of accented letters
// pass through as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Words that end an expression or a clause: never read as a name or an implicit alias.
bool reserved(const Token& t) {
  // A word listed here can no longer be a bare column name, table name or alias, though [order] in
  // brackets still can. Entries must be capitals starting with a letter, because the first letter
  // becomes an index below. LEFT, RIGHT, CAST and CONVERT are listed too, which is why primary()
  // looks for them before it asks for a name.
  static constexpr std::string_view kWords[] = {
      "SELECT",    "FROM",   "WHERE",    "GROUP",   "ORDER",   "HAVING",   "UNION",     "EXCEPT",
      "INTERSECT", "ON",     "JOIN",     "INNER",   "LEFT",    "RIGHT",    "FULL",      "OUTER",
      "CROSS",     "AS",     "AND",      "OR",      "NOT",     "IN",       "IS",        "LIKE",
      "BETWEEN",   "CASE",   "WHEN",     "THEN",    "ELSE",    "END",      "INTO",      "VALUES",
      "SET",       "TOP",    "DISTINCT", "ALL",     "NULL",    "EXISTS",   "WITH",      "OFFSET",
      "FETCH",     "OPTION", "FOR",      "UPDATE",  "DELETE",  "INSERT",   "CREATE",    "DROP",
      "ALTER",     "EXEC",   "EXECUTE",  "BEGIN",   "COMMIT",  "ROLLBACK", "RETURNING", "BY",
      "ASC",       "DESC",   "ESCAPE",   "DEFAULT", "PIVOT",   "UNPIVOT",  "APPLY",     "COLLATE",
      "OVER",      "GO",     "DECLARE",  "IF",      "WHILE",   "PRINT",    "TRUNCATE",  "MERGE",
      "USING",     "OUTPUT", "SAVE",     "WITHIN",  "PERCENT", "TIES",     "ANY",       "SOME",
      "CONVERT",   "CAST"};
  // Asked of nearly every token: the words are looked up by first letter and length.
  constexpr std::size_t kLongest = [] {
    std::size_t n = 0;
    for (std::string_view w : kWords) n = std::max(n, w.size());
    return n;
  }();
  // One slot for each pair of first letter and length, built once on the first call. The longest
  // word has 9 letters, so a row is 10 wide: ON and OR both land in slot 14 * 10 + 2 = 142, and
  // only those two are compared with a two-letter word in O.
  static const auto kByStart = [] {
    std::array<std::vector<std::string_view>, 26 * (kLongest + 1)> by{};
    for (std::string_view w : kWords) by[(w[0] - 'A') * (kLongest + 1) + w.size()].push_back(w);
    return by;
  }();
  // The length test must come before the lookup: a longer word would index into the row of the
  // next letter, or past the end of the table for Z.
  if (t.kind != TokenKind::Word || t.text.size() > kLongest) return false;
  // Clearing this bit leaves capitals alone and raises small letters. Other first characters, such
  // as @, # or _, fall outside A to Z and leave at the next test.
  const char first = static_cast<char>(t.text[0] & ~0x20);  // a letter's upper case
  if (first < 'A' || first > 'Z') return false;
  for (std::string_view w : kByStart[(first - 'A') * (kLongest + 1) + t.text.size()])
    if (t.is_word(w)) return true;
  return false;
}

// Decides two things: which words hints() accepts, and whether a parenthesis straight after a
// table name opens an old-style hint list or the arguments of a function.
bool is_hint(const Token& t) {
  static constexpr std::string_view kHints[] = {
      "NOLOCK",    "READUNCOMMITTED", "UPDLOCK",          "ROWLOCK", "HOLDLOCK",
      "PAGLOCK",   "TABLOCK",         "TABLOCKX",         "XLOCK",   "READCOMMITTED",
      "READPAST",  "REPEATABLEREAD",  "SERIALIZABLE",     "NOWAIT",  "INDEX",
      "FORCESEEK", "NOEXPAND",        "READCOMMITTEDLOCK"};
  for (std::string_view w : kHints)
    if (t.is_word(w)) return true;
  return false;
}

// The value of a string literal: N and quotes off, doubled quotes single.
std::string literal_value(const Token& t) {
  std::string_view s = t.text.substr(t.national() ? 2 : 1);
  if (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  std::string out;
  // N'it''s' arrives here as it''s. The first quote of the pair is copied and the second skipped,
  // giving it's.
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return out;
}

// A quoted name's text: [a]]b] is a]b, "a""b" is a"b.
std::string quoted_value(const Token& t) {
  std::string_view s = t.text;
  // Only the closing delimiter is doubled inside a name, so in [a[b] the inner opening bracket is
  // an ordinary character. Quotation marks and backticks close with the character that opened
  // them.
  const char close = s[0] == '[' ? ']' : s[0];
  s.remove_prefix(1);
  if (!s.empty() && s.back() == close) s.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == close && i + 1 < s.size() && s[i + 1] == close) ++i;
  }
  return out;
}

// Judges a token by its own text: whether it really ends with its closing delimiter, or merely
// stopped where the text did.
bool unterminated(const Token& t) {
  if (t.kind == TokenKind::String) {
    std::string_view s = t.text.substr(t.national() ? 1 : 0);
    // A lone quote would otherwise pass as its own closing quote.
    if (s.size() < 2 || s.back() != '\'') return true;
    // An odd run of quotes at the end closes the literal.
    std::size_t run = 0;
    // The loop stops before the opening quote, so it is never counted. 'a'' ends in a run of 2,
    // one escaped quote and no close, so it is open. 'a''' ends in a run of 3, one escaped quote
    // and the close. The empty literal '' has a run of 1 and is closed.
    for (std::size_t i = s.size(); i > 1 && s[i - 1] == '\''; --i) ++run;
    return run % 2 == 0;
  }
  if (t.kind == TokenKind::QuotedName) {
    const char close = t.text[0] == '[' ? ']' : t.text[0];
    if (t.text.size() < 2 || t.text.back() != close) return true;
    // The same parity rule for names: [a]] ends in a doubled bracket and is still open, while
    // [a]]] is closed.
    std::size_t run = 0;
    for (std::size_t i = t.text.size(); i > 1 && t.text[i - 1] == close; --i) ++run;
    return run % 2 == 0;
  }
  if (t.kind == TokenKind::Comment && t.text.substr(0, 2) == "/*")
    return t.text.size() < 4 || t.text.substr(t.text.size() - 2) != "*/";
  return false;
}

// Parses one text once. The methods named at... only look, accept... moves the cursor on a match
// and reports it, and expect... throws when there is no match. Most grammar methods start with the
// cursor on their first token and leave it just after their last, so the caller decides what may
// follow.
class Parser {
 public:
  // Reading all tokens before parsing lets the methods look ahead any distance, and refuses an
  // unclosed literal at the end of the text before any statement is built.
  explicit Parser(std::string_view sql) {
    Lexer lex(sql);
    Token t;
    while (lex.next(t)) {
      if (unterminated(t)) {
        throw Unsupported{t.kind == TokenKind::Comment  ? "Um comentário sem fim"
                          : t.kind == TokenKind::String ? "Um texto entre aspas sem fim"
                                                        : "Um nome entre delimitadores sem fim"};
      }
      // Spaces and comments are dropped only after the check above. From here on, neighbours in t_
      // may have been apart in the text, so the code that cares compares the addresses of the
      // token texts.
      if (t.significant()) t_.push_back(t);
    }
  }

  // Statements may be separated by one or more semicolons or by nothing. Empty text, or semicolons
  // alone, gives a Script without statements.
  Script run() {
    Script s;
    while (true) {
      while (accept(';')) {
      }
      if (at_end()) break;
      s.statements.push_back(statement());
      // Catches what a statement left unread. In SELECT a FROM t x y, x is taken as the alias of
      // t, and y is neither a separator nor the start of a statement, so the text is refused near
      // y.
      if (!at_end() && !at(';') && !starts_statement()) fail();
    }
    // Counts the ? markers only; named parameters are not included.
    s.markers = markers_;
    return s;
  }

 private:
  // ---- Tokens.
  bool at_end() const { return pos_ >= t_.size(); }
  const Token& peek(std::size_t k = 0) const {
    // Past the end, callers get an empty token of a kind the parser never tests for, so lookahead
    // needs no bounds check. The text is empty, so test the kind before reading text[0], as the
    // checks for @ do.
    static const Token kEnd{TokenKind::Space, {}};
    return pos_ + k < t_.size() ? t_[pos_ + k] : kEnd;
  }
  bool at(char c, std::size_t k = 0) const { return peek(k).is(c); }
  // The place among the text's numbers of the token at `at`.
  int number_index(std::size_t at) {
    // numbers_ holds how many number tokens stand before counted_, and the loops slide that
    // boundary forward or back to `at`. Tokens are counted, not expressions, so a type's length
    // takes a place too: in CAST(a AS VARCHAR(10)) = 7 the 7 has place 1. Starting from the last
    // position avoids recounting the text for each number.
    for (; counted_ < at; ++counted_) numbers_ += t_[counted_].kind == TokenKind::Number;
    for (; counted_ > at; --counted_) numbers_ -= t_[counted_ - 1].kind == TokenKind::Number;
    return numbers_;
  }
  bool at_punct(std::string_view p) const {
    return peek().kind == TokenKind::Punct && peek().text == p;
  }
  bool at_word(std::string_view w, std::size_t k = 0) const { return peek(k).is_word(w); }
  bool accept(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  // The cursor stays put on a mismatch, so alternatives can be tried in turn. Where a word is
  // optional and changes nothing, such as INTO after INSERT, the result is simply ignored.
  bool accept_word(std::string_view w) {
    if (!at_word(w)) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!accept(c)) fail();
  }
  void expect_word(std::string_view w) {
    if (!accept_word(w)) fail();
  }
  // Quotes the token under the cursor, at most 40 bytes of it, so call it before stepping past the
  // token at fault.
  [[noreturn]] void fail() const {
    if (at_end()) throw Unsupported{"Um comando incompleto"};
    std::string near(peek().text.substr(0, 40));
    throw Unsupported{"O texto perto de \"" + near + "\""};
  }
  [[noreturn]] static void refuse(std::string construct) {
    throw Unsupported{std::move(construct)};
  }

  // Marks where a statement may begin when no semicolon separates it from the one before. Each
  // word here is also in reserved(), so an alias cannot swallow it: in SELECT a FROM t UPDATE u
  // SET b = 1, UPDATE is not read as the alias of t. A statement opening with a parenthesis is not
  // recognised here and needs the semicolon.
  bool starts_statement() const {
    for (std::string_view w :
         {"SELECT", "INSERT",   "UPDATE",  "DELETE",   "WITH",  "EXEC",   "EXECUTE",
          "SET",    "BEGIN",    "COMMIT",  "ROLLBACK", "SAVE",  "CREATE", "ALTER",
          "DROP",   "TRUNCATE", "DECLARE", "IF",       "WHILE", "PRINT",  "MERGE"})
      if (at_word(w)) return true;
    return false;
  }

  // Held as a local by the methods through which the grammar recurses, and it gives its level back
  // on every way out. The limit counts guarded calls, not parentheses: each parenthesis around an
  // expression costs two, one in expr() and one in primary(). A new recursive path needs its own
  // guard.
  struct Depth {
    explicit Depth(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth) refuse("Um comando aninhado a mais de 200 níveis");
    }
    ~Depth() { --p_.depth_; }
    Parser& p_;
  };

  // ---- Names.
  bool at_name(std::size_t k = 0) const {
    // A quoted name skips the reserved test, which is the point of quoting it. Variables are Word
    // tokens as well, hence the test for @.
    const Token& t = peek(k);
    return t.kind == TokenKind::QuotedName ||
           (t.kind == TokenKind::Word && !reserved(t) && t.text[0] != '@');
  }
  Name name() {
    if (!at_name()) fail();
    const Token& t = t_[pos_++];
    if (t.kind == TokenKind::QuotedName) {
      if (t.text[0] == '`') refuse("O nome entre crases " + std::string(t.text));
      return Name{quoted_value(t), true};
    }
    return Name{std::string(t.text), false};
  }
  Names multipart() {
    Names n{name()};
    // A dot is taken only when a name or a second dot follows. In t.* the dot stays unread, and
    // primary() then finds .* and builds a qualified star.
    while (at('.') && (at_name(1) || peek(1).is('.'))) {
      ++pos_;
      // For db..t the first dot has been passed and the cursor is on the second. The schema is
      // filled in and the loop reads t after that dot, giving db, dbo, t.
      if (at('.')) {  // db..t: the schema left out
        n.push_back(Name{"dbo", false});
        continue;
      }
      n.push_back(name());
    }
    return n;
  }
  std::vector<Name> name_list() {
    expect('(');
    std::vector<Name> out{name()};
    while (accept(',')) out.push_back(name());
    expect(')');
    return out;
  }
  std::optional<Name> alias() {
    if (accept_word("AS")) {
      // A string counts as an alias only after AS here. A select item also takes one without AS,
      // which select_items() handles itself.
      if (peek().kind == TokenKind::String) return Name{literal_value(t_[pos_++]), true};
      return name();
    }
    // Without AS a reserved word means that no alias was written, so FROM t WHERE ... leaves WHERE
    // for the caller. After AS the same word is an error.
    if (at_name()) return name();
    return std::nullopt;
  }

  // ---- Statements.
  Statement statement() {
    Depth d(*this);
    // A WITH at the start of a statement can only open common table expressions; table hints are
    // read by hints() after a table name.
    if (at_word("SELECT") || at_word("WITH") || at('(')) {
      Statement s(Statement::Kind::kSelect);
      s.query = query();
      return s;
    }
    if (accept_word("INSERT")) return insert();
    if (accept_word("UPDATE")) return update();
    if (accept_word("DELETE")) return remove();
    if (accept_word("EXEC") || accept_word("EXECUTE")) return exec();
    if (accept_word("SET")) return set();
    if (at_word("BEGIN")) {
      ++pos_;
      // The words after BEGIN are what separate a transaction from a block of statements, and only
      // the transaction is carried.
      if (!accept_word("TRAN") && !accept_word("TRANSACTION")) refuse("O bloco BEGIN ... END");
      Statement s(Statement::Kind::kBegin);
      if (at_name()) name();
      return s;
    }
    if (accept_word("COMMIT")) {
      Statement s(Statement::Kind::kCommit);
      if (accept_word("TRAN") || accept_word("TRANSACTION") || accept_word("WORK")) {
      }
      if (at_name()) name();  // ignored, as the server ignores it
      return s;
    }
    if (accept_word("ROLLBACK")) {
      Statement s(Statement::Kind::kRollback);
      if (accept_word("TRAN") || accept_word("TRANSACTION") || accept_word("WORK")) {
      }
      // Unlike the name after COMMIT, this one is kept, because a rollback to a savepoint undoes
      // only the work done since it.
      if (at_name()) s.savepoint = name();
      return s;
    }
    if (accept_word("SAVE")) {
      if (!accept_word("TRAN") && !accept_word("TRANSACTION")) fail();
      Statement s(Statement::Kind::kSavepoint);
      s.savepoint = name();
      return s;
    }
    if (accept_word("CREATE")) return create();
    if (accept_word("ALTER")) return alter();
    if (accept_word("DROP")) return drop();
    if (accept_word("TRUNCATE")) {
      expect_word("TABLE");
      Statement s(Statement::Kind::kTruncate);
      s.table = multipart();
      return s;
    }
    // Some words of starts_statement(), such as DECLARE, WHILE or MERGE, have no branch above.
    // They count as the start of a statement, so the refusal can name the command instead of
    // quoting stray text.
    if (peek().kind == TokenKind::Word) refuse("O comando " + upper(peek().text));
    fail();
  }

  Statement insert() {
    Statement s(Statement::Kind::kInsert);
    if (at_word("TOP")) refuse("INSERT TOP");
    accept_word("INTO");
    s.table = multipart();
    hints();
    // A parenthesis after the table opens a column list unless SELECT or WITH comes right after
    // it, as in INSERT INTO t (SELECT a FROM u). Hints are read first because their old form also
    // starts with a parenthesis.
    if (at('(') && !at_word("SELECT", 1) && !at_word("WITH", 1)) s.columns = name_list();
    if (at_word("OUTPUT")) refuse("OUTPUT");
    if (accept_word("DEFAULT")) {
      expect_word("VALUES");
      s.default_values = true;
    } else if (accept_word("VALUES")) {
      do {
        expect('(');
        std::vector<ExprPtr> row;
        // DEFAULT may stand as a value in a row, since primary() reads it as an expression of its
        // own kind.
        do row.push_back(expr());
        while (accept(','));
        expect(')');
        s.rows.push_back(std::move(row));
      } while (accept(','));
    } else if (at_word("EXEC") || at_word("EXECUTE")) {
      refuse("INSERT ... EXEC");
    } else {
      s.query = query();
    }
    returning(s);
    return s;
  }

  Statement update() {
    Statement s(Statement::Kind::kUpdate);
    if (at_word("TOP")) refuse("UPDATE TOP");
    s.table = multipart();
    hints();
    expect_word("SET");
    do {
      Assignment a;
      if (peek().kind == TokenKind::Word && peek().text[0] == '@') refuse("SET de uma variável");
      a.column = multipart();
      std::string compound;
      // The operator of n += 2 arrives as two tokens, + and =. find() also matches longer runs of
      // the listed characters, so the length test holds this to single-character operators.
      if (peek().kind == TokenKind::Punct && at('=', 1) &&
          std::string_view("+-*/%&|^").find(peek().text) != std::string_view::npos &&
          peek().text.size() == 1) {
        compound = std::string(peek().text);
        ++pos_;
      }
      expect('=');
      a.value = expr();
      // n *= 2 + 1 is rewritten as n = n * (2 + 1). The whole right side is already one subtree,
      // so it stays grouped whatever the precedence of the operator.
      if (!compound.empty()) {
        auto column = std::make_unique<Expr>(Expr::Kind::kColumn);
        column->names = a.column;
        a.value = binary(compound, std::move(column), std::move(a.value));
      }
      s.sets.push_back(std::move(a));
    } while (accept(','));
    if (at_word("OUTPUT")) refuse("OUTPUT");
    if (accept_word("FROM")) s.from = table_refs();
    where(s);
    returning(s);
    return s;
  }

  Statement remove() {
    Statement s(Statement::Kind::kDelete);
    if (at_word("TOP")) refuse("DELETE TOP");
    accept_word("FROM");
    s.table = multipart();
    hints();
    if (at_word("OUTPUT")) refuse("OUTPUT");
    // The first FROM is optional and already consumed, so one found here would bring in a second
    // table to join against.
    if (at_word("FROM")) refuse("DELETE ... FROM com outra tabela");
    where(s);
    returning(s);
    return s;
  }

  void where(Statement& s) {
    if (!accept_word("WHERE")) return;
    if (at_word("CURRENT") && at_word("OF", 1)) refuse("WHERE CURRENT OF");
    s.where = expr();
  }

  // RETURNING takes the same list as SELECT, stars and aliases included. It is a reserved word, so
  // in INSERT INTO t SELECT a FROM u RETURNING a it is not read as the alias of u.
  void returning(Statement& s) {
    if (!accept_word("RETURNING")) return;
    s.returning = select_items();
  }

  Statement exec() {
    Statement s(Statement::Kind::kExec);
    if (at('(') || peek().kind == TokenKind::String) refuse("EXEC de um texto");
    if (peek().kind == TokenKind::Word && peek().text[0] == '@')
      refuse("EXEC com valor de retorno em variável");
    s.table = multipart();
    std::vector<ExprPtr> args;
    // A procedure may be called without arguments. Only the end, a semicolon or the start of
    // another statement shows that none were written.
    if (!at_end() && !at(';') && !starts_statement()) {
      do {
        // Must be tested before expr(), which would read @p = 1 as a comparison of a parameter
        // with 1.
        if (peek().kind == TokenKind::Word && peek().text[0] == '@' && at('=', 1))
          refuse("EXEC com parâmetros por nome");
        args.push_back(expr());
        if (at_word("OUTPUT") || at_word("OUT")) refuse("EXEC com parâmetros OUTPUT");
      } while (accept(','));
    }
    // The arguments are always the single entry of rows, and that entry is empty for a call
    // without arguments.
    s.rows.push_back(std::move(args));
    return s;
  }

  Statement set() {
    Statement s(Statement::Kind::kSet);
    if (peek().kind == TokenKind::Word && peek().text[0] == '@') refuse("SET de uma variável");
    // Gathers the setting as a flat list of words in capitals, dropping commas and equals signs.
    // SET TRANSACTION ISOLATION LEVEL READ COMMITTED becomes six words after SET.
    while (!at_end() && !at(';')) {
      const Token& t = peek();
      if (t.kind == TokenKind::String) {
        s.words.push_back(upper(literal_value(t)));
      } else if (t.kind == TokenKind::Word || t.kind == TokenKind::Number ||
                 t.kind == TokenKind::QuotedName) {
        // Ends the setting where the next statement begins without a semicolon: SET NOCOUNT ON
        // SELECT 1 keeps NOCOUNT and ON and leaves SELECT for run().
        if (!s.words.empty() && starts_statement()) break;
        s.words.push_back(upper(t.kind == TokenKind::QuotedName ? quoted_value(t) : t.text));
      } else if (!t.is(',') && !t.is('=')) {
        fail();
      }
      ++pos_;
    }
    if (s.words.empty()) fail();
    return s;
  }

  Statement create() {
    bool unique = accept_word("UNIQUE");
    // The || tries the two words in turn and takes at most one. Neither is required and the choice
    // is not recorded.
    accept_word("CLUSTERED") || accept_word("NONCLUSTERED");
    if (accept_word("INDEX")) {
      Statement s(Statement::Kind::kCreateIndex);
      s.unique = unique;
      if_not_exists(s);
      s.index = name();
      expect_word("ON");
      s.table = multipart();
      expect('(');
      do {
        OrderItem item;
        // Index columns are stored as order items over plain column expressions, the same form
        // ORDER BY uses, so their direction is carried in the same way.
        auto column = std::make_unique<Expr>(Expr::Kind::kColumn);
        column->names = {name()};
        item.expr = std::move(column);
        if (accept_word("DESC"))
          item.descending = true;
        else
          accept_word("ASC");
        s.index_columns.push_back(std::move(item));
      } while (accept(','));
      expect(')');
      if (at_word("INCLUDE")) refuse("CREATE INDEX ... INCLUDE");
      if (accept_word("WHERE")) s.where = expr();
      if (at_word("WITH")) refuse("CREATE INDEX ... WITH");
      return s;
    }
    if (unique) fail();
    if (accept_word("TABLE")) {
      Statement s(Statement::Kind::kCreateTable);
      if_not_exists(s);
      s.table = multipart();
      expect('(');
      do table_element(s);
      while (accept(','));
      expect(')');
      if (at_word("ON") || at_word("WITH") || at_word("TEXTIMAGE_ON"))
        refuse("CREATE TABLE com opções de armazenamento");
      return s;
    }
    bool or_alter = false;
    if (accept_word("OR")) {
      expect_word("ALTER");
      or_alter = true;
    }
    // OR ALTER is accepted before VIEW only; any other word after it falls through to the refusal
    // below.
    if (accept_word("VIEW")) return view(or_alter);
    if (peek().kind == TokenKind::Word) refuse("CREATE " + upper(peek().text));
    fail();
  }

  void if_not_exists(Statement& s) {
    if (!at_word("IF")) return;
    ++pos_;
    expect_word("NOT");
    expect_word("EXISTS");
    s.if_not_exists = true;
  }

  Statement view(bool or_alter) {
    Statement s(Statement::Kind::kCreateView);
    s.or_alter = or_alter;
    s.table = multipart();
    if (at('(')) s.columns = name_list();
    if (at_word("WITH")) refuse("CREATE VIEW ... WITH");
    expect_word("AS");
    s.query = query();
    // query() leaves a trailing WITH unread, and hints() takes WITH only when a parenthesis
    // follows, so the check option of a view is still here to be refused by name.
    if (at_word("WITH")) refuse("CREATE VIEW ... WITH CHECK OPTION");
    return s;
  }

  Statement alter() {
    // ALTER VIEW yields the same statement as CREATE OR ALTER VIEW, with or_alter set.
    if (accept_word("VIEW")) return view(true);
    if (!accept_word("TABLE")) {
      if (peek().kind == TokenKind::Word) refuse("ALTER " + upper(peek().text));
      fail();
    }
    Statement s(Statement::Kind::kAlterTable);
    s.table = multipart();
    if (accept_word("ADD")) {
      s.alter = Statement::Alter::kAdd;
      do table_element(s);
      while (accept(','));
    } else if (accept_word("DROP")) {
      if (!accept_word("COLUMN")) refuse("ALTER TABLE ... DROP CONSTRAINT");
      // Dropped columns are bare names and go to columns, while added and altered ones carry a
      // full definition in columns_def.
      s.alter = Statement::Alter::kDropColumn;
      do s.columns.push_back(name());
      while (accept(','));
    } else if (accept_word("ALTER")) {
      expect_word("COLUMN");
      s.alter = Statement::Alter::kAlterColumn;
      s.columns_def.push_back(column_def());
    } else {
      if (peek().kind == TokenKind::Word) refuse("ALTER TABLE ... " + upper(peek().text));
      fail();
    }
    return s;
  }

  Statement drop() {
    Statement s(Statement::Kind::kDrop);
    if (accept_word("TABLE"))
      s.object = "TABLE";
    else if (accept_word("VIEW"))
      s.object = "VIEW";
    else if (accept_word("INDEX"))
      s.object = "INDEX";
    else if (peek().kind == TokenKind::Word)
      refuse("DROP " + upper(peek().text));
    else
      fail();
    if (at_word("IF")) {
      ++pos_;
      expect_word("EXISTS");
      s.if_exists = true;
    }
    do {
      Names n = multipart();
      // An index can be named as i ON t or as t.i. Both end with the table in s.table and the bare
      // index name in names.
      if (s.object == "INDEX" && accept_word("ON")) {
        s.table = multipart();
      } else if (s.object == "INDEX" && n.size() >= 2) {
        // For dbo.t.i the table becomes dbo.t and n keeps only i. The copy has to come before the
        // erase, which removes those same parts.
        s.table.assign(n.begin(), n.end() - 1);  // t.i: the index i of table t
        n.erase(n.begin(), n.end() - 1);
      }
      s.names.push_back(std::move(n));
    } while (accept(','));
    return s;
  }

  // Reads one entry of a table's definition, for CREATE TABLE and for ALTER TABLE ... ADD. The
  // first word tells a table constraint from a column, and the entry goes to constraints or to
  // columns_def accordingly.
  void table_element(Statement& s) {
    std::optional<Name> constraint;
    if (accept_word("CONSTRAINT")) constraint = name();
    TableConstraint c;
    c.name = constraint;
    // A primary key sets no kind and relies on the default of TableConstraint; the other branches
    // set theirs.
    if (accept_word("PRIMARY")) {
      expect_word("KEY");
      accept_word("CLUSTERED") || accept_word("NONCLUSTERED");
      c.columns = ordered_name_list();
    } else if (accept_word("UNIQUE")) {
      accept_word("CLUSTERED") || accept_word("NONCLUSTERED");
      c.kind = TableConstraint::Kind::kUnique;
      c.columns = ordered_name_list();
    } else if (accept_word("FOREIGN")) {
      expect_word("KEY");
      c.kind = TableConstraint::Kind::kForeignKey;
      c.columns = name_list();
      expect_word("REFERENCES");
      c.references = multipart();
      if (at('(')) c.references_columns = name_list();
      references_actions();
    } else if (accept_word("CHECK")) {
      c.kind = TableConstraint::Kind::kCheck;
      expect('(');
      c.check = expr();
      expect(')');
    } else {
      // After CONSTRAINT and a name, one of the kinds above must follow. A column definition there
      // is an error.
      if (constraint) fail();
      s.columns_def.push_back(column_def());
      return;
    }
    s.constraints.push_back(std::move(c));
  }

  // The key columns come back as bare names with no room for a direction. ASC changes nothing and
  // is dropped, while DESC would be lost and is refused.
  std::vector<Name> ordered_name_list() {
    expect('(');
    std::vector<Name> out;
    do {
      out.push_back(name());
      if (at_word("DESC")) refuse("DESC numa chave");
      accept_word("ASC");
    } while (accept(','));
    expect(')');
    return out;
  }

  void references_actions() {
    while (at_word("ON")) refuse("REFERENCES ... ON DELETE/UPDATE");
  }

  ColumnDef column_def() {
    ColumnDef c;
    c.name = name();
    if (at_word("AS")) refuse("AS numa coluna (coluna calculada)");
    if (!at_name()) refuse("O tipo de coluna omitido");
    c.type = type_name();
    // Column options may come in any order. The loop ends at the first token that starts none of
    // them, normally the comma or parenthesis the caller expects.
    while (true) {
      // The name of a column's constraint is read and dropped; the constraint itself is read by
      // the branches below or on the next turn.
      if (accept_word("CONSTRAINT")) name();
      if (accept_word("NOT")) {
        expect_word("NULL");
        c.not_null = true;
      } else if (accept_word("NULL")) {
        // Kept apart from not_null, so that a written NULL can be told from a column that says
        // nothing about nulls.
        c.null = true;
      } else if (accept_word("PRIMARY")) {
        expect_word("KEY");
        accept_word("CLUSTERED") || accept_word("NONCLUSTERED");
        c.primary_key = true;
      } else if (accept_word("UNIQUE")) {
        c.unique = true;
      } else if (accept_word("IDENTITY")) {
        c.identity = true;
        if (accept('(')) {
          // The text is compared before expect_number() steps past it. IDENTITY(1,1) means the
          // same as IDENTITY alone; IDENTITY(100,1) is read to its end and then refused.
          bool ones = peek().text == "1";
          expect_number();
          expect(',');
          ones = ones && peek().text == "1";
          expect_number();
          expect(')');
          if (!ones) refuse("IDENTITY com início ou passo diferente de 1");
        }
      } else if (accept_word("DEFAULT")) {
        // Reads a single operand with its sign, not a whole expression: DEFAULT -1 NOT NULL takes
        // -1 and leaves NOT NULL to this loop. A sum has to be in parentheses.
        c.default_value = primary_or_group();
      } else if (accept_word("CHECK")) {
        expect('(');
        c.check = expr();
        expect(')');
      } else if (accept_word("REFERENCES")) {
        c.references = multipart();
        if (at('(')) c.references_columns = name_list();
        references_actions();
      } else if (at_word("COLLATE")) {
        refuse("COLLATE");
      } else {
        break;
      }
    }
    return c;
  }

  void expect_number() {
    if (peek().kind != TokenKind::Number) fail();
    ++pos_;
  }

  TypeName type_name() {
    TypeName t;
    t.name = upper(name().text);
    // DOUBLE PRECISION is reduced to FLOAT, so later code meets one name for the type.
    if (t.name == "DOUBLE" && accept_word("PRECISION")) t.name = "FLOAT";
    if (accept('(')) {
      do {
        // MAX sets a flag and adds no argument: VARCHAR(MAX) has empty args, while DECIMAL(10,2)
        // has 10 and 2.
        if (accept_word("MAX")) {
          t.max = true;
        } else {
          const Token& n = peek();
          // Only plain digits pass, so 1.5 and 1e3 are refused, and nine digits at most keep
          // std::stoll far from overflow.
          if (n.kind != TokenKind::Number || n.text.size() > 9 ||
              n.text.find_first_not_of("0123456789") != std::string_view::npos)
            fail();
          t.args.push_back(std::stoll(std::string(n.text)));
          ++pos_;
        }
      } while (accept(','));
      expect(')');
    }
    return t;
  }

  void hints() {
    // WITH (NOLOCK, ...), and the old form (NOLOCK): locking hints mean nothing here.
    std::size_t open = at_word("WITH") && at('(', 1) ? 1 : at('(') && is_hint(peek(1)) ? 0 : 2;
    // `open` is how far ahead the parenthesis stands: 1 after WITH, 0 for the old form, and 2 when
    // there is no hint list. The old form needs a known hint as its first word, since a bare
    // parenthesis may open a column list. After WITH, an unknown word is refused by name.
    if (open == 2) return;
    pos_ += open + 1;
    do {
      if (!is_hint(peek())) {
        if (peek().kind == TokenKind::Word) refuse("A dica " + upper(peek().text));
        fail();
      }
      ++pos_;
      if (accept('(')) {  // INDEX(ix)
        while (!at_end() && !at(')')) ++pos_;
        expect(')');
      } else if (accept('=')) {  // INDEX = ix
        // Steps over the index given after the equals sign, which is taken to be one token.
        ++pos_;
      }
    } while (accept(','));
    expect(')');
  }

  // ---- Queries.
  std::unique_ptr<Query> query() {
    Depth d(*this);
    std::vector<Cte> ctes;
    if (accept_word("WITH")) {
      do {
        Cte c;
        c.name = name();
        if (at('(')) c.columns = name_list();
        expect_word("AS");
        expect('(');
        c.query = query();
        expect(')');
        ctes.push_back(std::move(c));
      } while (accept(','));
      if (!at_word("SELECT") && !at('(')) refuse("WITH antes de " + upper(peek().text));
    }
    std::unique_ptr<Query> q = set_operation();
    if (!ctes.empty()) {
      if (!q->ctes.empty()) fail();
      q->ctes = std::move(ctes);
    }
    // ORDER BY is read here and not in select(), so in SELECT a FROM t UNION SELECT a FROM u ORDER
    // BY a it sorts the whole union. OFFSET is looked for only inside this branch, so it cannot
    // appear without ORDER BY.
    if (accept_word("ORDER")) {
      expect_word("BY");
      order_list(q->order_by);
      if (accept_word("OFFSET")) {
        q->offset = expr();
        // Either spelling is accepted. Ending the pair with expect_word() gives the usual error
        // when neither is there.
        if (!accept_word("ROWS")) expect_word("ROW");
        if (accept_word("FETCH")) {
          if (!accept_word("NEXT")) expect_word("FIRST");
          q->fetch = expr();
          if (!accept_word("ROWS")) expect_word("ROW");
          expect_word("ONLY");
        }
      }
    }
    if (at_word("FOR")) refuse("SELECT ... FOR " + upper(peek(1).text));
    if (at_word("OPTION")) refuse("OPTION (...)");
    return q;
  }

  // UNION and EXCEPT share a level and group from the left, while INTERSECT binds tighter through
  // intersection(). A UNION B INTERSECT C EXCEPT D becomes (A UNION (B INTERSECT C)) EXCEPT D.
  std::unique_ptr<Query> set_operation() {
    std::unique_ptr<Query> left = intersection();
    while (at_word("UNION") || at_word("EXCEPT")) {
      auto q = std::make_unique<Query>();
      q->kind = Query::Kind::kSetOp;
      q->set_op = upper(t_[pos_++].text);
      q->all = accept_word("ALL");
      if (q->all && q->set_op != "UNION") fail();
      q->left = std::move(left);
      q->right = intersection();
      left = std::move(q);
    }
    return left;
  }

  std::unique_ptr<Query> intersection() {
    std::unique_ptr<Query> left = query_term();
    while (accept_word("INTERSECT")) {
      auto q = std::make_unique<Query>();
      q->kind = Query::Kind::kSetOp;
      q->set_op = "INTERSECT";
      q->left = std::move(left);
      q->right = query_term();
      left = std::move(q);
    }
    return left;
  }

  // Reads one SELECT or a query in parentheses. The parentheses are kept as a kNested node whose
  // left is the inner query, because that query may have its own ORDER BY and limit.
  std::unique_ptr<Query> query_term() {
    Depth d(*this);
    auto q = std::make_unique<Query>();
    if (accept('(')) {
      q->kind = Query::Kind::kNested;
      q->left = query();
      expect(')');
      return q;
    }
    expect_word("SELECT");
    q->select = select();
    return q;
  }

  std::unique_ptr<Select> select() {
    auto s = std::make_unique<Select>();
    if (accept_word("DISTINCT"))
      s->distinct = true;
    else
      accept_word("ALL");
    if (accept_word("TOP")) {
      Top top;
      if (accept('(')) {
        top.count = expr();
        expect(')');
      } else if (peek().kind == TokenKind::Number || at('?')) {
        // Without parentheses only a number or a marker is read, through primary(). With expr(),
        // the star in SELECT TOP 5 * FROM t would be taken as a multiplication.
        top.count = primary();
      } else {
        fail();
      }
      top.percent = accept_word("PERCENT");
      if (at_word("WITH") && at_word("TIES", 1)) {
        pos_ += 2;
        top.ties = true;
      }
      s->top = std::move(top);
    }
    s->items = select_items();
    if (at_word("INTO")) refuse("SELECT ... INTO");
    if (accept_word("FROM")) s->from = table_refs();
    if (accept_word("WHERE")) s->where = expr();
    if (accept_word("GROUP")) {
      expect_word("BY");
      if (at_word("ALL")) refuse("GROUP BY ALL");
      do {
        if (at_word("ROLLUP") || at_word("CUBE") || at_word("GROUPING"))
          refuse("GROUP BY " + upper(peek().text));
        s->group_by.push_back(expr());
      } while (accept(','));
      if (at_word("WITH")) refuse("GROUP BY ... WITH " + upper(peek(1).text));
    }
    if (accept_word("HAVING")) s->having = expr();
    return s;
  }

  std::vector<SelectItem> select_items() {
    std::vector<SelectItem> items;
    do {
      SelectItem item;
      if (at('*')) {
        ++pos_;
        // A bare star has to be caught before expr(), for which * is only an operator between two
        // operands.
        item.expr = std::make_unique<Expr>(Expr::Kind::kStar);
      } else if (at_name() && at('=', 1)) {  // label = expression
        // The label = expression form is tested before expr(), which would turn total = a + b into
        // a comparison and lose the label.
        item.alias = name();
        ++pos_;
        item.expr = expr();
      } else if (peek().kind == TokenKind::Word && peek().text[0] == '@' && at('=', 1)) {
        refuse("SELECT de uma variável");
      } else if (peek().kind == TokenKind::String && at('=', 1)) {
        item.alias = Name{literal_value(t_[pos_]), true};
        pos_ += 2;
        item.expr = expr();
      } else {
        item.expr = expr();
        // t.* stands for many columns and takes no alias, so whatever follows it is left for the
        // caller.
        if (item.expr->kind != Expr::Kind::kStar) {
          if (peek().kind == TokenKind::String) {
            item.alias = Name{literal_value(t_[pos_++]), true};
          } else {
            item.alias = alias();
          }
        }
      }
      items.push_back(std::move(item));
    } while (accept(','));
    return items;
  }

  // Serves both ORDER BY of a query and ORDER BY inside OVER. A direction left out counts as
  // ascending.
  void order_list(std::vector<OrderItem>& out) {
    do {
      OrderItem item;
      item.expr = expr();
      if (accept_word("DESC"))
        item.descending = true;
      else
        accept_word("ASC");
      out.push_back(std::move(item));
    } while (accept(','));
  }

  std::vector<TableRefPtr> table_refs() {
    std::vector<TableRefPtr> out;
    do out.push_back(joined());
    while (accept(','));
    return out;
  }

  // Joins group from the left: a JOIN b ON x LEFT JOIN c ON y is (a JOIN b) LEFT JOIN c. The right
  // side is a single table_primary(), and each ON goes to the join just read, so a join on the
  // right side must be in parentheses.
  TableRefPtr joined() {
    Depth d(*this);
    TableRefPtr left = table_primary();
    while (true) {
      TableRef::Join join;
      if (accept_word("JOIN")) {
        join = TableRef::Join::kInner;
      } else if (at_word("INNER")) {
        ++pos_;
        join_word();
        join = TableRef::Join::kInner;
      } else if (at_word("LEFT") || at_word("RIGHT") || at_word("FULL")) {
        // The kind is worked out before the cursor moves, since all three tests look at the
        // current word.
        join = at_word("LEFT")    ? TableRef::Join::kLeft
               : at_word("RIGHT") ? TableRef::Join::kRight
                                  : TableRef::Join::kFull;
        ++pos_;
        accept_word("OUTER");
        join_word();
      } else if (at_word("CROSS") && at_word("JOIN", 1)) {
        pos_ += 2;
        join = TableRef::Join::kCross;
      } else if ((at_word("CROSS") || at_word("OUTER")) && at_word("APPLY", 1)) {
        refuse(upper(peek().text) + " APPLY");
      } else {
        break;
      }
      auto j = std::make_unique<TableRef>(TableRef::Kind::kJoin);
      j->join = join;
      j->left = std::move(left);
      j->right = table_primary();
      if (join != TableRef::Join::kCross) {
        expect_word("ON");
        j->on = expr();
      }
      left = std::move(j);
    }
    return left;
  }

  void join_word() {
    if (at_word("HASH") || at_word("MERGE") || at_word("LOOP") || at_word("REMOTE"))
      refuse(upper(peek().text) + " JOIN");
    expect_word("JOIN");
  }

  TableRefPtr table_primary() {
    Depth d(*this);
    if (at('(')) {
      // Looks past the whole run of parentheses. SELECT or WITH behind it means a derived table;
      // otherwise the parentheses only group a join, and they leave no node because the tree
      // already holds the grouping.
      std::size_t k = 1;
      while (at('(', k)) ++k;
      if (at_word("SELECT", k) || at_word("WITH", k)) {
        ++pos_;
        auto t = std::make_unique<TableRef>(TableRef::Kind::kDerived);
        t->query = query();
        expect(')');
        t->alias = alias();
        // Column names in parentheses are read only after an alias, as in (SELECT 1, 2) d (a, b).
        if (t->alias && at('(')) t->column_aliases = name_list();
        return t;
      }
      ++pos_;
      TableRefPtr inner = joined();
      expect(')');
      return inner;
    }
    if (peek().kind == TokenKind::Word && peek().text[0] == '@')
      refuse("O uso de variável de tabela");
    auto t = std::make_unique<TableRef>(TableRef::Kind::kTable);
    t->name = multipart();
    // In FROM f(1) the parenthesis holds arguments and is refused by name; in FROM t (NOLOCK) it
    // holds a hint and is left for hints().
    if (at('(') && !is_hint(peek(1))) refuse(t->name.back().text + "(...) como tabela");
    hints();
    t->alias = alias();
    // Hints are looked for on both sides of the alias, since both FROM t WITH (NOLOCK) x and FROM
    // t x WITH (NOLOCK) are written.
    hints();
    if (at_word("PIVOT") || at_word("UNPIVOT") || at_word("TABLESAMPLE"))
      refuse(upper(peek().text));
    return t;
  }

  // ---- Expressions.
  static ExprPtr binary(std::string op, ExprPtr a, ExprPtr b) {
    auto e = std::make_unique<Expr>(Expr::Kind::kBinary);
    e->op = std::move(op);
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
  }

  // Entry to the expression levels, each calling the next tighter one: OR, AND, NOT, predicates,
  // additive with bitwise, multiplicative, sign, primary. In a OR b AND c the right operand comes
  // back from conjunction() as b AND c, so the OR ends on top.
  ExprPtr expr() {
    Depth d(*this);
    ExprPtr left = conjunction();
    while (accept_word("OR")) left = binary("OR", std::move(left), conjunction());
    return left;
  }

  ExprPtr conjunction() {
    ExprPtr left = negation();
    while (accept_word("AND")) left = binary("AND", std::move(left), negation());
    return left;
  }

  ExprPtr negation() {
    // NOT EXISTS is left for primary(), which stores the negation in the EXISTS node. Elsewhere
    // NOT wraps a whole predicate, so NOT a = b means NOT (a = b).
    if (at_word("NOT") && !at_word("EXISTS", 1)) {
      Depth d(*this);
      ++pos_;
      auto e = std::make_unique<Expr>(Expr::Kind::kUnary);
      e->op = "NOT";
      e->args.push_back(negation());
      return e;
    }
    return predicate();
  }

  // Maps the operators to six spellings: != becomes <>, !< becomes >= and !> becomes <=. An empty
  // result tells predicate() to try its other forms.
  static std::optional<std::string> comparison(const Token& t) {
    if (t.kind != TokenKind::Punct) return std::nullopt;
    std::string_view s = t.text;
    if (s == "=" || s == "<" || s == ">" || s == "<=" || s == ">=" || s == "<>")
      return std::string(s);
    if (s == "!=") return "<>";
    if (s == "!<") return ">=";
    if (s == "!>") return "<=";
    return std::nullopt;
  }

  ExprPtr predicate() {
    ExprPtr left = additive();
    while (true) {
      if (auto op = comparison(peek())) {
        ++pos_;
        if (at_word("ANY") || at_word("ALL") || at_word("SOME")) {
          auto e = std::make_unique<Expr>(Expr::Kind::kQuantified);
          e->op = *op;
          e->text = upper(t_[pos_++].text);
          // SOME is a synonym of ANY, so later code has just ANY and ALL to handle.
          if (e->text == "SOME") e->text = "ANY";
          expect('(');
          e->query = query();
          expect(')');
          e->args.push_back(std::move(left));
          left = std::move(e);
          continue;
        }
        left = binary(*op, std::move(left), additive());
        continue;
      }
      // NOT is taken here only when IN, BETWEEN or LIKE follows it; any other NOT stays unread for
      // the caller. k is the offset of the keyword, 1 when NOT stands before it.
      const bool negated =
          at_word("NOT") && (at_word("IN", 1) || at_word("BETWEEN", 1) || at_word("LIKE", 1));
      const std::size_t k = negated ? 1 : 0;
      if (at_word("IN", k)) {
        pos_ += k + 1;
        auto e = std::make_unique<Expr>(Expr::Kind::kIn);
        e->negated = negated;
        // args[0] is the tested value. Listed members follow from args[1]; with a subquery args
        // holds only the tested value and query is set.
        e->args.push_back(std::move(left));
        expect('(');
        if (at_word("SELECT") || at_word("WITH")) {
          e->query = query();
        } else {
          do e->args.push_back(expr());
          while (accept(','));
        }
        expect(')');
        left = std::move(e);
      } else if (at_word("BETWEEN", k)) {
        pos_ += k + 1;
        auto e = std::make_unique<Expr>(Expr::Kind::kBetween);
        e->negated = negated;
        e->args.push_back(std::move(left));
        // The bounds are read below the level of AND, so the AND between them is not mistaken for
        // the logical one. In a BETWEEN 1 AND 2 AND b = 3 the second AND goes back to
        // conjunction().
        e->args.push_back(additive());
        expect_word("AND");
        e->args.push_back(additive());
        left = std::move(e);
      } else if (at_word("LIKE", k)) {
        pos_ += k + 1;
        auto e = std::make_unique<Expr>(Expr::Kind::kLike);
        e->negated = negated;
        e->args.push_back(std::move(left));
        e->args.push_back(additive());
        // A third argument exists only when ESCAPE was written, so the size of args tells the two
        // forms apart.
        if (accept_word("ESCAPE")) e->args.push_back(additive());
        left = std::move(e);
      } else if (at_word("IS")) {
        ++pos_;
        auto e = std::make_unique<Expr>(Expr::Kind::kIsNull);
        e->negated = accept_word("NOT");
        expect_word("NULL");
        e->args.push_back(std::move(left));
        left = std::move(e);
      } else {
        return left;
      }
    }
  }

  // The bitwise operators share the level of + and -, and all group from the left: a + b & c is (a
  // + b) & c, and a - b - c is (a - b) - c.
  ExprPtr additive() {
    ExprPtr left = multiplicative();
    while (true) {
      const Token& t = peek();
      if (t.kind != TokenKind::Punct || t.text.size() != 1 ||
          std::string_view("+-&|^").find(t.text[0]) == std::string_view::npos)
        break;
      std::string op(t.text);
      ++pos_;
      left = binary(op, std::move(left), multiplicative());
    }
    // The loop takes one-character operators only, so || stops it and is refused by name here.
    if (at_punct("||")) refuse("O operador ||");
    return left;
  }

  ExprPtr multiplicative() {
    ExprPtr left = unary();
    while (at('*') || at('/') || at('%')) {
      std::string op(t_[pos_++].text);
      left = binary(op, std::move(left), unary());
    }
    return left;
  }

  ExprPtr unary() {
    if (at('-') || at('+') || at('~')) {
      Depth d(*this);
      auto e = std::make_unique<Expr>(Expr::Kind::kUnary);
      // The sign becomes a node of its own and binds tighter than *, so -2 * 3 is (-2) * 3 and the
      // text of a number literal never contains its sign.
      e->op = std::string(t_[pos_++].text);
      e->args.push_back(unary());
      return e;
    }
    ExprPtr e = primary();
    // COLLATE and :: follow an operand, so one check after primary() covers every operand reached
    // through this level.
    if (at_word("COLLATE")) refuse("COLLATE");
    if (at_punct("::")) refuse("O operador ::");
    return e;
  }

  // DEFAULT's value: a literal, a call or an expression in parentheses.
  ExprPtr primary_or_group() { return unary(); }

  ExprPtr primary() {
    Depth d(*this);
    // t stays valid while pos_ moves on, because t_ is not changed once the constructor is done.
    const Token& t = peek();
    switch (t.kind) {
      case TokenKind::Number: {
        ++pos_;
        // Equal addresses mean the word touches the number. Without this check SELECT 12abc would
        // be read as 12 with the alias abc. 12 abc with a space does mean that, and a reserved
        // word right after the number, as in 1FROM, is let through.
        if (at_name() && !reserved(peek()) && peek().kind == TokenKind::Word &&
            peek().text.data() == t.text.data() + t.text.size())
          refuse("O número " + std::string(t.text) + std::string(peek().text));
        auto e = std::make_unique<Expr>(Expr::Kind::kNumber);
        e->text = std::string(t.text);
        e->index = number_index(pos_ - 1);
        return e;
      }
      case TokenKind::String: {
        ++pos_;
        auto e = std::make_unique<Expr>(Expr::Kind::kString);
        e->text = literal_value(t);
        e->national = t.national();
        return e;
      }
      case TokenKind::Punct:
        return punct_primary();
      default:
        break;
    }
    if (t.kind == TokenKind::Word) {
      // Has to come before the test for a single @, which names beginning with @@ would pass too.
      // These are stored in capitals, while parameter names keep their letters as written.
      if (t.text.size() > 2 && t.text[0] == '@' && t.text[1] == '@') {
        ++pos_;
        auto e = std::make_unique<Expr>(Expr::Kind::kVariable);
        e->text = upper(t.text);
        return e;
      }
      if (t.text[0] == '@' && t.text.size() > 1) {
        ++pos_;
        auto e = std::make_unique<Expr>(Expr::Kind::kParam);
        e->text = std::string(t.text);
        // -1 marks a named parameter; only a ? has a position of its own.
        e->index = -1;
        return e;
      }
      // NULL, DEFAULT, CASE, CAST, CONVERT and EXISTS are reserved, so they must be handled before
      // the at_name() test further down, which rejects them.
      if (accept_word("NULL")) return std::make_unique<Expr>(Expr::Kind::kNull);
      if (accept_word("DEFAULT")) return std::make_unique<Expr>(Expr::Kind::kDefault);
      if (accept_word("CASE")) return case_expr();
      if (at_word("CAST") && at('(', 1)) return cast();
      if (at_word("CONVERT") && at('(', 1)) return convert();
      if (at_word("EXISTS") || (at_word("NOT") && at_word("EXISTS", 1))) {
        auto e = std::make_unique<Expr>(Expr::Kind::kExists);
        e->negated = accept_word("NOT");
        // NOT, when present, was consumed by the line above, so this steps past EXISTS in both
        // forms.
        ++pos_;
        expect('(');
        e->query = query();
        expect(')');
        return e;
      }
      if ((at_word("LEFT") || at_word("RIGHT")) && at('(', 1)) {  // the functions, not joins
        Names n{Name{std::string(t_[pos_++].text), false}};
        return call(std::move(n));
      }
      if (at_word("CURRENT_TIMESTAMP")) {
        ++pos_;
        auto e = std::make_unique<Expr>(Expr::Kind::kCall);
        // CURRENT_TIMESTAMP is written without parentheses but becomes a call of GETDATE without
        // arguments, so both share one path later.
        e->names = {Name{"GETDATE", false}};
        return e;
      }
    }
    if (!at_name()) fail();
    Names n = multipart();
    if (at('.') && at('*', 1)) {
      pos_ += 2;
      auto e = std::make_unique<Expr>(Expr::Kind::kStar);
      e->names = std::move(n);
      return e;
    }
    if (at('(')) return call(std::move(n));
    auto e = std::make_unique<Expr>(Expr::Kind::kColumn);
    e->names = std::move(n);
    return e;
  }

  ExprPtr punct_primary() {
    if (accept('?')) {
      auto e = std::make_unique<Expr>(Expr::Kind::kParam);
      // Markers count from 0 in the order they are read, and run() hands their total to the
      // Script. Reading part of the text twice would number a marker twice.
      e->index = markers_++;
      return e;
    }
    // A parameter such as :id comes as two tokens, and touching addresses join them. With a space
    // after the colon it is not a parameter.
    if ((at(':') || at('$')) && peek(1).kind == TokenKind::Word &&
        peek(1).text.data() == peek().text.data() + 1) {
      auto e = std::make_unique<Expr>(Expr::Kind::kParam);
      e->text = std::string(peek().text) + std::string(peek(1).text);
      e->index = -1;
      pos_ += 2;
      return e;
    }
    if (accept('(')) {
      if (at_word("SELECT") || at_word("WITH") || (at('(') && subquery_ahead())) {
        auto e = std::make_unique<Expr>(Expr::Kind::kSubquery);
        e->query = query();
        expect(')');
        return e;
      }
      ExprPtr inner = expr();
      if (at(',')) refuse("(a, b) como valor");
      expect(')');
      // Parentheses around an expression leave no node. The shape of the tree keeps the grouping,
      // so whoever writes it out must put back the ones that are needed.
      return inner;
    }
    if (accept('{')) return escape();
    fail();
  }

  // Called with the cursor on a second opening parenthesis, to tell ((SELECT 1)) from a grouped
  // expression such as ((a + b) * c). The extra pairs then become kNested queries.
  bool subquery_ahead() const {
    std::size_t k = 0;
    while (at('(', k)) ++k;
    return at_word("SELECT", k);
  }

  ExprPtr escape() {
    auto e = std::make_unique<Expr>(Expr::Kind::kDate);
    if (at_word("D") || at_word("TS") || at_word("T")) {
      e->text = upper(t_[pos_++].text);
      // Plain arithmetic is enough to lower the letters, because the text is known to be D, TS or
      // T in capitals. The content of the literal is not examined.
      for (char& c : e->text) c = static_cast<char>(c - 'A' + 'a');
      if (peek().kind != TokenKind::String || peek().national()) fail();
      auto lit = std::make_unique<Expr>(Expr::Kind::kString);
      lit->text = literal_value(t_[pos_++]);
      e->args.push_back(std::move(lit));
      expect('}');
      return e;
    }
    if (accept_word("FN")) {
      if (!at_name()) fail();
      Names n = multipart();
      if (!at('(')) fail();
      ExprPtr c = call(std::move(n));
      // The flag tells the generators that the name comes from the ODBC escape and may differ from
      // SQL Server's name for the function.
      c->odbc = true;
      expect('}');
      return c;
    }
    if (peek().kind == TokenKind::Word) refuse("{ " + upper(peek().text) + " ... }");
    fail();
  }

  // Starts on the opening parenthesis with the name already read. f() leaves args empty, f(*) sets
  // star instead of adding an argument, and DISTINCT is kept as a flag while ALL is dropped as the
  // default.
  ExprPtr call(Names n) {
    expect('(');
    auto e = std::make_unique<Expr>(Expr::Kind::kCall);
    e->names = std::move(n);
    if (accept('*')) {
      e->star = true;
    } else if (!at(')')) {
      if (accept_word("DISTINCT"))
        e->distinct = true;
      else
        accept_word("ALL");
      do e->args.push_back(expr());
      while (accept(','));
    }
    expect(')');
    if (at_word("WITHIN")) refuse("WITHIN GROUP");
    if (accept_word("OVER")) {
      expect('(');
      // Created even for an empty OVER (), so a non-null over is what marks a window call.
      e->over = std::make_unique<Expr::Window>();
      if (accept_word("PARTITION")) {
        expect_word("BY");
        do e->over->partition.push_back(expr());
        while (accept(','));
      }
      if (accept_word("ORDER")) {
        expect_word("BY");
        order_list(e->over->order);
      }
      if (at_word("ROWS") || at_word("RANGE")) refuse("OVER (... " + upper(peek().text) + ")");
      expect(')');
    }
    return e;
  }

  // args is flat: the operand if there is one, then pairs of condition and result, then the ELSE
  // value. CASE x WHEN 1 THEN 'a' ELSE 'b' END and a CASE with two plain WHEN branches both give
  // four entries, so a reader needs has_operand and has_else to tell them apart.
  ExprPtr case_expr() {
    auto e = std::make_unique<Expr>(Expr::Kind::kCase);
    if (!at_word("WHEN")) {
      e->has_operand = true;
      e->args.push_back(expr());
    }
    if (!at_word("WHEN")) fail();
    while (accept_word("WHEN")) {
      e->args.push_back(expr());
      expect_word("THEN");
      e->args.push_back(expr());
    }
    if (accept_word("ELSE")) {
      e->has_else = true;
      e->args.push_back(expr());
    }
    expect_word("END");
    return e;
  }

  ExprPtr cast() {
    // Skips the word and the parenthesis, both of which primary() has already checked.
    pos_ += 2;
    auto e = std::make_unique<Expr>(Expr::Kind::kCast);
    e->args.push_back(expr());
    expect_word("AS");
    e->type = type_name();
    expect(')');
    return e;
  }

  // Gives the same kind of node as CAST, with convert set. The type is written first here, but the
  // value is still args[0], and the optional style becomes args[1].
  ExprPtr convert() {
    pos_ += 2;
    auto e = std::make_unique<Expr>(Expr::Kind::kCast);
    e->convert = true;
    e->type = type_name();
    expect(',');
    e->args.push_back(expr());
    if (accept(',')) e->args.push_back(expr());
    expect(')');
    return e;
  }

  // Filled by the constructor and not changed afterwards. The token texts point into the caller's
  // SQL, which must outlive the Parser; the Script holds its own copies.
  std::vector<Token> t_;
  // The numbers among the first counted_ tokens, moved from the last token asked about.
  std::size_t counted_ = 0;
  int numbers_ = 0;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int markers_ = 0;
};

}  // namespace

// The only entry point. Each call uses a fresh Parser, so marker and number places start from 0
// for every text, and a refusal reaches the caller as Unsupported with no partial Script.
Script parse(std::string_view sql) {
  return Parser(sql).run();
}

}  // namespace tessela::rs::dialect
