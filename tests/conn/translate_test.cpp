/*
 * Checks translate_sql, which rewrites a SQL text in place into Oracle syntax and signals failure
 * by throwing Failure. Tables of cases go through check and run, which compare both the text and
 * the failure number, so the partial rewrite left behind by a throw is tested too. A plain
 * reference in the namespace literal applies the rules one step at a time, and a random test holds
 * translate_sql to the same results. The rules run in a fixed order that the expected texts depend
 * on: right joins, left joins, concatenations, function rules, then LEFT. The remaining tests
 * cover the letter-case helpers in text and the command-line tool, run as a child process.
 */
#include "conn/translate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/text.h"

namespace tessela {
namespace {

// One case: the statement, and either its Oracle text or the failure number with the text as
// the rewrite left it. Expected texts are worked out by hand from the rules.
struct Case {
  // Printed with a mismatch, since the table gives no other hint of which case failed.
  const char* name;
  std::string input;
  std::string expected;  // the rewritten text, also on failure
  int failure = 0;       // 0: success
};

// What one call left behind. The text is filled in on failure as well, because translate_sql
// changes its argument directly and whatever it had rewritten before the throw stays there.
struct Outcome {
  std::string text;
  int failure = 0;
  std::string description;
};

// Takes the text by value, so the caller's statement stays as it was and can be compared or run
// again. The try block must not hold the string itself, or the partial rewrite would be gone in
// the handler.
Outcome run(std::string text, std::string_view server = "Oracle") {
  try {
    translate_sql(text, server);
    return {text, 0, ""};
  } catch (const Failure& f) {
    return {text, f.number(), f.description()};
  }
}

// Uses EXPECT rather than ASSERT so that one wrong case does not hide the ones after it.
// Descriptions are not compared here.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Outcome o = run(c.input);
    EXPECT_EQ(o.text, c.expected) << c.name;
    EXPECT_EQ(o.failure, c.failure) << c.name;
  }
}

// Near misses matter here. A plus sign counts only as part of one of the blank-string forms, and
// space( is matched in lower case, so SPACE(3)+nome passes through. No function rule fires, so the
// letter case is kept too.
TEST(TranslateTest, StatementsWithoutAnyFormComeBackUnchanged) {
  check({
      {"plain", "select Nome, Codigo from item where oid = 5",
       "select Nome, Codigo from item where oid = 5"},
      {"empty", "", ""},
      {"other plus", "select a + b, 'x'+nome from t", "select a + b, 'x'+nome from t"},
      {"capital space", "select SPACE(3)+nome from t", "select SPACE(3)+nome from t"},
      {"accents", "select descrição from item where cidade = 'São Paulo'",
       "select descrição from item where cidade = 'São Paulo'"},
      {"count star", "select count(*) from item", "select count(*) from item"},
  });
}

// The mark (+) takes the place of the one character before =*, whatever it is. With a blank there
// the name survives; in a.id=*b.id the d goes and a.i(+) =b.id is left. The accented case shows
// that a whole character is dropped, not one byte of it.
TEST(TranslateTest, RightOuterJoins) {
  check({
      {"example", "select * from a, b where a.id =* b.id",
       "select * from a, b where a.id(+) = b.id"},
      {"no blank", "where a.id=*b.id", "where a.i(+) =b.id"},
      {"accented letter dropped", "where a.irmã=*b.irmã", "where a.irm(+) =b.irmã"},
      {"two", "where a.x =* b.x and a.y =* c.y", "where a.x(+) = b.x and a.y(+) = c.y"},
      {"star after star", "where a =**", "where a(+)(+) ="},
      {"at position 2", "x=* y", "(+) = y"},
  });
}

// The mark goes before a boundary: the first "and" after the join, else the first "order by" in
// the whole text, else the first "group by", else the end. The character before the boundary is
// dropped and "(+) " put in, so a join that ends the text leaves a trailing blank. Boundaries are
// plain letter matches, so the "and" inside candidato counts as one.
TEST(TranslateTest, LeftOuterJoins) {
  check({
      {"and", "select * from a, b where a.id *= b.id and b.x = 1",
       "select * from a, b where a.id = b.id(+) and b.x = 1"},
      {"order by", "select * from a, b where a.id *= b.id order by a.nome",
       "select * from a, b where a.id = b.id(+) order by a.nome"},
      {"group by", "select a.x from a, b where a.id *= b.id group by a.x",
       "select a.x from a, b where a.id = b.id(+) group by a.x"},
      {"order by before group by",
       "select a.x from a, b where a.id *= b.id group by a.x order by a.x",
       "select a.x from a, b where a.id = b.id group by a.x(+) order by a.x"},
      {"end of text", "select * from a, b where a.id *= b.id",
       "select * from a, b where a.id = b.id(+) "},
      {"boundary case ignored", "where a.id *= b.id AND b.x = 1 ORDER BY 1",
       "where a.id = b.id(+) AND b.x = 1 ORDER BY 1"},
      {"and inside a word", "select * from a, b where a.cod *= b.candidato and b.ativo = 1",
       "select * from a, b where a.cod = b.(+) andidato and b.ativo = 1"},
      {"accented letter before the boundary", "where a.id *= b.caçando",
       "where a.id = b.ca(+) ando"},
      {"accents in the middle", "where a.descrição *= b.descrição and b.cidade = 'São Paulo'",
       "where a.descrição = b.descrição(+) and b.cidade = 'São Paulo'"},
      {"one after the other", "select * from a, b, c where a.id *= b.id and a.id *= c.id",
       "select * from a, b, c where a.id = b.id(+) and a.id = c.id(+) "},
      {"each to its own and", "where a.x *= b.x and a.y *= b.y and c = 1",
       "where a.x = b.x(+) and a.y = b.y(+) and c = 1"},
      {"two sharing one and", "where a.x *= b.x or a.y *= b.y and c = 1",
       "where a.x = b.x or a.y = b.y(+)(+) and c = 1"},
      {"two at the end", "where a.x *= b.x or a.y *= b.y", "where a.x = b.x or a.y = b.y(+) (+) "},
      {"boundary right after", "x *=and y", "x (+) and y"},
      {"star before star", "x **= y and z", "x = y(+)(+) and z"},
      {"and before the join is no boundary", "where a.x = 1 and a.id *= b.id",
       "where a.x = 1 and a.id = b.id(+) "},
  });
}

// These replacements are case-sensitive and go over the text once per form. In a+' '+' '+b the
// first match uses up the plus that the second would need, so the last +b stays. In the spaced
// forms the outer blanks are not part of the match, which gives two blanks on each side.
TEST(TranslateTest, ConcatenationsAndBlankStrings) {
  check({
      {"blank", "select nome+' '+sobrenome from p", "select nome || ' ' || sobrenome from p"},
      {"empty becomes blank", "select a+''+b from p", "select a || ' ' || b from p"},
      {"spaced blank", "select a + ' ' + b from p", "select a  || ' ' ||  b from p"},
      {"spaced empty", "select a + '' + b from p", "select a  || ' ' ||  b from p"},
      {"ltrim upper", "select a+LTRIM('')+b from p", "select a || LTRIM('') || b from p"},
      {"ltrim lower", "select a+ltrim('')+b from p", "select a || LTRIM('') || b from p"},
      {"space", "select space(5)+nome from p", "select  rpad('z',5)+nome from p"},
      {"chained blanks", "select a+' '+' '+b from p", "select a || ' ' || ' '+b from p"},
  });
}

// A firing upper-cases the whole text, literals included, before it rewrites. Format strings put
// in by the last firing therefore stay in lower case, while those from earlier firings come out as
// 'DD/MM/YYYY'. An argument ends at the first match of the suffix, not at the balancing
// parenthesis, which explains the odd nesting in some expected texts.
TEST(TranslateTest, FunctionRules) {
  check({
      {"datepart hh", "select datepart(hh,criadoem) from item",
       "SELECT TO_NUMBER(TO_CHAR(CRIADOEM, 'HH24')) FROM ITEM"},
      {"datepart dd", "select DatePart(Dd,x) from t", "SELECT TO_NUMBER(TO_CHAR(X, 'DD')) FROM T"},
      {"datepart mm", "select datepart(mm, dt) from t",
       "SELECT TO_NUMBER(TO_CHAR( DT, 'MM')) FROM T"},
      {"datepart yy", "select datepart(yy,dt) from t",
       "SELECT TO_NUMBER(TO_CHAR(DT, 'YY')) FROM T"},
      {"substring", "select substring(nome,2,3) from item", "SELECT SUBSTR(NOME,2,3) FROM ITEM"},
      {"getdate", "select nome from item where criadoem < getdate()",
       "SELECT NOME FROM ITEM WHERE CRIADOEM < SYSDATE"},
      {"getdate keeps its argument", "select getdate( ) from t", "SELECT SYSDATE  FROM T"},
      {"integer", "select convert(integer, codigo) from item",
       "SELECT TO_NUMBER( CODIGO) FROM ITEM"},
      {"date from date", "select convert(datetime,convert(char(10),dt),103) from t",
       "SELECT TO_DATE(TO_CHAR(DT, 'dd/mm/yyyy'), 'dd/mm/yyyy' ) FROM T"},
      {"date and time", "select convert(datetime,convert(char(30),dt),113) from t",
       "SELECT TO_DATE(TO_CHAR(DT, 'dd/mm/yyyy hh24:mi:ss')) FROM T"},
      {"date from text", "where dt = convert(datetime,'01/02/2024',103)",
       "WHERE DT = TO_DATE('01/02/2024')"},
      {"datetime(10)", "where dt = convert(datetime(10),x,103)", "WHERE DT = TO_DATE(X)"},
      {"money", "select convert(money,valor) from t", "SELECT TO_NUMBER(VALOR) FROM T"},
      {"float", "select convert(float,valor) from t", "SELECT TO_NUMBER(VALOR) FROM T"},
      {"char(10)", "select convert(char(10),dt,103) from t",
       "SELECT TO_CHAR(DT, 'dd/mm/yyyy') FROM T"},
      {"isnull with accents", "select isnull(descrição, '') from t where cidade = 'São Paulo'",
       "SELECT NVL(DESCRIÇÃO, '') FROM T WHERE CIDADE = 'SÃO PAULO'"},
      {"literals upper-cased", "select isnull(nome, 'sem nome') from t",
       "SELECT NVL(NOME, 'SEM NOME') FROM T"},
      {"each argument its own firing",
       "select datepart(dd,a), datepart(dd,b), datepart(dd,a) from t",
       "SELECT TO_NUMBER(TO_CHAR(A, 'DD')), TO_NUMBER(TO_CHAR(B, 'DD')), TO_NUMBER(TO_CHAR(A, "
       "'DD')) FROM T"},
      {"nested", "select convert(integer,convert(integer,x)) from t",
       "SELECT TO_NUMBER(TO_NUMBER(X)) FROM T"},
      {"an earlier rule's rewrite makes a later prefix",
       "select datepart(hh,convert(integer) from t",
       "SELECT TO_NUMBER(TO_CHAR(TO_NUMBER( 'HH24')) FROM T"},
      {"a prefix ending inside the first one's suffix",
       "select convert(datetime,convert(datetime,103) x,103) from t",
       "SELECT TO_DATE(CONVERT(DATETIME) X,103) FROM T"},
      {"later prefixes after forms that shorten the text",
       "select convert(integer,a), isnull(b,0), convert(integer,c), convert(money,d), isnull(e,1) "
       "from t",
       "SELECT TO_NUMBER(A), NVL(B,0), TO_NUMBER(C), TO_NUMBER(D), NVL(E,1) FROM T"},
      {"later prefixes after forms that lengthen the text",
       "select datepart(dd,a) + isnull(b,0) + datepart(dd,c) + convert(float,d) from t",
       "SELECT TO_NUMBER(TO_CHAR(A, 'DD')) + NVL(B,0) + TO_NUMBER(TO_CHAR(C, 'DD')) + "
       "TO_NUMBER(D) FROM T"},
      {"later prefixes inside arguments",
       "select datepart(dd,isnull(x,0)), isnull(y,0), datepart(dd,convert(float,z)) from t",
       "SELECT TO_NUMBER(TO_CHAR(NVL(X,0, 'DD'))), NVL(Y,0), TO_NUMBER(TO_CHAR(TO_NUMBER(Z, "
       "'DD'))) FROM T"},
      {"later prefixes inside an earlier prefix",
       "select convert(datetime,convert(char(10),a),103), convert(char(10),b,103), isnull(c,0) "
       "from t",
       "SELECT TO_DATE(TO_CHAR(A, 'DD/MM/YYYY'), 'DD/MM/YYYY' ), TO_CHAR(B, 'DD/MM/YYYY'), "
       "NVL(C,0) FROM T"},
      {"later firing upper-cases earlier Oracle text",
       "select convert(char(10),dt,103), isnull(x,0) from t",
       "SELECT TO_CHAR(DT, 'DD/MM/YYYY'), NVL(X,0) FROM T"},
  });
}

// LEFT( becomes SubStr( and ", 1" goes in before the first comma that follows, even one inside a
// nested call. This step does not upper-case anything, so SubStr keeps its mixed case even when
// function rules have fired before it.
TEST(TranslateTest, Left) {
  check({
      {"left", "select left(nome, 3) from t", "select SubStr(nome, 1, 3) from t"},
      {"mixed case", "select LeFt(nome,3) from t", "select SubStr(nome, 1,3) from t"},
      {"first comma even nested", "select left(replace(nome, 'a', 'b'), 2) from t",
       "select SubStr(replace(nome, 1, 'a', 'b'), 2) from t"},
      {"nested lefts share the comma", "select left(left(a, 2), 3) from t",
       "select SubStr(SubStr(a, 1, 1, 2), 3) from t"},
      {"after a function rule", "select left(nome, 3), getdate() from t",
       "SELECT SubStr(NOME, 1, 3), SYSDATE FROM T"},
  });
}

// Several steps meet in one statement. Joins and concatenations are done while the text still has
// its own letter case, then the function rules upper-case it, and SubStr comes last and so keeps
// its small letters.
TEST(TranslateTest, WholeStatements) {
  check({
      {"join, concatenation, date, accents",
       "select p.nome+' '+p.sobrenome, convert(char(10),p.nascimento,103) from pessoa p, endereco "
       "e "
       "where p.oid *= e.rpessoa and e.cidade = 'São Paulo' order by p.nome",
       "SELECT P.NOME || ' ' || P.SOBRENOME, TO_CHAR(P.NASCIMENTO, 'dd/mm/yyyy') FROM PESSOA P, "
       "ENDERECO E "
       "WHERE P.OID = E.RPESSOA(+) AND E.CIDADE = 'SÃO PAULO' ORDER BY P.NOME"},
      {"right join, isnull, left",
       "select left(c.descrição, 20), isnull(c.valor, 0) from conta c, item i where i.oid =* "
       "c.ritem",
       "SELECT SubStr(C.DESCRIÇÃO, 1, 20), NVL(C.VALOR, 0) FROM CONTA C, ITEM I WHERE I.OID(+) = "
       "C.RITEM"},
  });
}

// The expected text shows how far the work got. Joins done before the failing one remain, and a
// missing suffix is found only after the upper-casing, so that text comes back in capitals.
// Failures in joins and LEFT leave the letter case alone.
TEST(TranslateTest, FailuresKeepTheRewritingDoneSoFar) {
  check({
      {"=* at position 1", "=* b", "=* b", 5},
      {"order by before the join",
       "select * from (select id from c order by 1) x, b where x.id *= b.id",
       "select * from (select id from c order by 1) x, b where x.id *= b.id", 5},
      {"group by before the join", "select a from t group by a having a.x *= 1",
       "select a from t group by a having a.x *= 1", 5},
      {"right join kept", "a =* b, c order by d, e *= f", "a(+) = b, c order by d, e *= f", 5},
      {"first left join kept", "A *= B order by C *= D", "A = B(+) order by C *= D", 5},
      {"suffix missing", "select datepart(hh,dt from t", "SELECT DATEPART(HH,DT FROM T", 5},
      {"spaced style", "select convert(datetime, '01/02/2024', 103)",
       "SELECT CONVERT(DATETIME, '01/02/2024', 103)", 5},
      {"earlier rule kept", "select datepart(mm,x), getdate( from t",
       "SELECT TO_NUMBER(TO_CHAR(X, 'MM')), GETDATE( FROM T", 5},
      {"left without comma", "select left(nome) from t", "select left(nome) from t", 5},
      {"earlier left kept", "select left(a, 1), left(b) from t",
       "select SubStr(a, 1, 1), left(b) from t", 5},
  });
  // The tables compare numbers only, so the description that goes with number 5 is checked here
  // once.
  Outcome o = run("=* b");
  EXPECT_EQ(o.description, "Argumento inválido");
}

// The working length is 32767 characters, checked whenever a function rule is about to fire.
TEST(TranslateTest, WorkingLengthOverflow) {
  // Holds a single ISNULL, so exactly one firing takes place and the length is checked once. No
  // join or concatenation changes the text before that.
  const std::string head = "select isnull(a,0) from t where x = '";
  // Fills the open literal with x and closes it, giving exactly total bytes; the 1 taken off is
  // for the closing quote. The start must be ASCII for bytes to equal characters, and shorter than
  // total, or the subtraction wraps around.
  auto padded = [](const std::string& start, std::size_t total) {
    return start + std::string(total - start.size() - 1, 'x') + "'";
  };

  // The limit itself is still accepted; the failure starts at 32768.
  std::string at_limit = padded(head, 32767);
  ASSERT_EQ(text::length(at_limit), 32767u);
  Outcome o = run(at_limit);
  EXPECT_EQ(o.failure, 0);
  EXPECT_EQ(o.text,
            "SELECT NVL(A,0) FROM T WHERE X = '" + std::string(32767 - head.size() - 1, 'X') + "'");

  std::string over = padded(head, 32768);
  o = run(over);
  EXPECT_EQ(o.failure, 6);
  EXPECT_EQ(o.description, "Estouro");
  // The length is checked before the upper-casing, so the text comes back with its small letters.
  EXPECT_EQ(o.text, over);

  // Characters, not bytes: 40,000 bytes of "ã" are 20,000 characters.
  std::string wide = head;
  for (int k = 0; k < 20000; ++k) wide += "ã";
  wide += "'";
  o = run(wide);
  EXPECT_EQ(o.failure, 0);
  std::string wide_expected = "SELECT NVL(A,0) FROM T WHERE X = '";
  for (int k = 0; k < 20000; ++k) wide_expected += "Ã";
  EXPECT_EQ(o.text, wide_expected + "'");

  // The first firing grows the text past the limit; the second fails and keeps the first's
  // rewrite, its lower-case format included (the failing firing never upper-cased it).
  const std::string two =
      "select convert(char(10),a,103), convert(char(10),b,103) from t where x = '";
  // Starts exactly at the limit. convert(char(10),a,103) has 23 characters and TO_CHAR(A,
  // 'dd/mm/yyyy') has 24, so the first firing leaves 32768 and the check before the second one
  // fails.
  std::string grows = padded(two, 32767);
  o = run(grows);
  EXPECT_EQ(o.failure, 6);
  EXPECT_EQ(o.text, "SELECT TO_CHAR(A, 'dd/mm/yyyy'), CONVERT(CHAR(10),B,103) FROM T WHERE X = '" +
                        std::string(32767 - two.size() - 1, 'X') + "'");

  // The same when the forms are nested and fire one by one.
  const std::string nested =
      "select convert(char(10),convert(char(10),a,103),103) from t where x = '";
  // The outer prefix pairs with the inner ,103) because that suffix comes first. The first firing
  // thus takes CONVERT(CHAR(10),A as its argument, adds one character, and leaves a second prefix
  // that meets the length check.
  std::string nested_grows = padded(nested, 32767);
  o = run(nested_grows);
  EXPECT_EQ(o.failure, 6);
  EXPECT_EQ(o.text, "SELECT TO_CHAR(CONVERT(CHAR(10),A, 'dd/mm/yyyy'),103) FROM T WHERE X = '" +
                        std::string(32767 - nested.size() - 1, 'X') + "'");

  // Without a firing the length does not matter.
  std::string long_join =
      "select * from a, b where a.id *= b.id and x = '" + std::string(40000, 'x') + "'";
  o = run(long_join);
  EXPECT_EQ(o.failure, 0);
  EXPECT_EQ(o.text,
            "select * from a, b where a.id = b.id(+) and x = '" + std::string(40000, 'x') + "'");
}

// The server name is compared exactly: small letters or a trailing blank already make it another
// server, and the text is translated. The text =* anything would fail with number 5 if the rewrite
// ran, so a 0 there shows it was skipped.
TEST(TranslateTest, ServerNamedExactlySqlServerLeavesTheText) {
  const std::string stmt = "select isnull(a, 0) from a, b where a.id *= b.id";
  EXPECT_EQ(run(stmt, "SQLSERVER").text, stmt);
  EXPECT_EQ(run("=* anything", "SQLSERVER").failure, 0);
  const std::string oracle = "SELECT NVL(A, 0) FROM A, B WHERE A.ID = B.ID(+) ";
  EXPECT_EQ(run(stmt, "sqlserver").text, oracle);
  EXPECT_EQ(run(stmt, "Oracle").text, oracle);
  EXPECT_EQ(run(stmt, "").text, oracle);
  EXPECT_EQ(run(stmt, "SQLSERVER ").text, oracle);
}

// Searching ASCII words with ASCII letters folded is "letter case ignored" only while the upper
// case maps no other code point onto an ASCII letter.
TEST(TranslateTest, UpperCaseMapsOnlyAsciiLettersOntoAsciiLetters) {
  // Starts after ASCII and covers planes 0 to 2. Surrogates are skipped because they are not
  // characters and have no valid UTF-8 form.
  for (char32_t cp = 0x80; cp < 0x30000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    text::append_utf8(s, cp);
    std::string u = text::upper(s);
    ASSERT_FALSE(u.size() == 1 && u[0] >= 'A' && u[0] <= 'Z')
        << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

// Names compared with the letter case ignored: as their upper cases compare, ASCII or not.
TEST(TranslateTest, IequalsComparesAsTheUpperCasesDo) {
  // The pairs @ with ` and [ with { differ by 0x20, just as a letter and its capital do, so a
  // comparison that merely ignores that bit would fail here. The pair with ß expects no expansion
  // to SS, and \xff is a byte that no valid UTF-8 contains.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"nome", "NOME", true},
      {"Nome", "nomes", false},
      {"", "", true},
      {"a@", "a`", false},
      {"[", "{", false},
      {"oid", "oie", false},
      {"ação", "AÇÃO", true},
      {"AçãO", "aÇÃo", true},
      {"ação", "acao", false},
      {"índice", "ÍNDICE", true},
      {"straße", "STRASSE", false},
      {"x\xff", "X\xff", true},
      {"coluna_1", "COLUNA_1", true},
      {"coluna_1", "COLUNA_2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::iequals(c.a, c.b), c.same) << c.a << " / " << c.b;
    // Ties the result to its definition, so the expected value in the table and text::upper cannot
    // drift apart unnoticed.
    EXPECT_EQ(text::iequals(c.a, c.b), text::upper(c.a) == text::upper(c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(text::iequals(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// The rules as written: search from the start, rewrite, search again, with positions and
// lengths in characters, one step after the other.
namespace literal {

// Positions count from 1 and 0 means not found, so callers can test the result against 0. The
// start must be at least 1, since start - 1 would wrap around for 0.
std::size_t instr(const std::string& s, const std::string& needle, std::size_t start = 1,
                  bool ignore_case = false) {
  std::size_t at =
      ignore_case ? text::ifind(s, needle, start - 1) : text::find(s, needle, start - 1);
  return at == text::npos ? 0 : at + 1;
}

// Also counts from 1, to fit the positions instr returns. Without a length it takes the rest of
// the text.
std::string mid(const std::string& s, std::size_t start, std::size_t len = text::npos) {
  return text::substr(s, start - 1, len);
}

// A form is the prefix, an argument and the suffix. With an empty suffix the argument is empty as
// well and just the prefix is replaced; the statement's own closing parenthesis then stays in
// place.
struct Rule {
  std::string prefix, suffix, oracle_prefix, oracle_suffix;
};

// Works directly on the caller's string, so that a throw leaves the steps done so far in it, which
// is what the random test compares.
void translate(std::string& t) {
  for (std::size_t p; (p = instr(t, "=*")) > 0;) {
    // There is no character before the join to give up, and p - 2 would wrap around.
    if (p == 1) throw Failure::InvalidArgument();
    // For "a =* b", p is 3: the first character is kept, the blank at 2 is dropped, and the text
    // from 5 on follows, giving "a(+) = b". With p at 2 nothing is kept in front.
    t = mid(t, 1, p - 2) + "(+) =" + mid(t, p + 2);
  }
  // Each round removes one star, so the loop ends even when the rewrite itself forms a new join,
  // as "x **= y" does by turning into "x *= y(+) ".
  for (std::size_t p; (p = instr(t, "*=")) > 0;) {
    std::string head = mid(t, 1, p - 1), middle, tail;
    // Only this search starts at the join. The two below start at the beginning of the text, so
    // they can find a boundary that lies before the join.
    std::size_t b = instr(t, "and", p, true);
    if (b == 0) b = instr(t, "order by", 1, true);
    if (b == 0) b = instr(t, "group by", 1, true);
    if (b > 0) {
      // Reached by an "order by" or "group by" in front of the join. It also keeps b - 1 - p below
      // from wrapping around.
      if (b < p + 1) throw Failure::InvalidArgument();
      // For "a *= b and c", p is 3 and b is 8, so the middle is the 4 characters "*= b". The blank
      // at 7 falls between middle and tail and is lost; the "(+) " added below brings one back.
      middle = mid(t, p, b - 1 - p);
      tail = mid(t, b);
    } else {
      middle = mid(t, p);
    }
    // Starting at 2 drops the star and keeps the equals sign. If the boundary follows the join at
    // once, as in "x *=and y", the middle is just the star and the equals sign goes too.
    t = head + mid(middle, 2) + "(+) " + tail;
  }
  const std::pair<const char*, const char*> concat[] = {{"+' '+", " || ' ' || "},
                                                        {"+''+", " || ' ' || "},
                                                        {"+ ' ' +", " || ' ' || "},
                                                        {"+ '' +", " || ' ' || "},
                                                        {"+LTRIM('')+", " || LTRIM('') || "},
                                                        {"+ltrim('')+", " || LTRIM('') || "},
                                                        {"space(", " rpad('z',"}};
  for (auto [from, to] : concat) t = text::replace_all(t, from, to);
  // The order counts. If the plain CONVERT(DATETIME, rule came before the two longer ones,
  // convert(datetime,convert(char(10),dt),103) would become TO_DATE(CONVERT(CHAR(10),DT)), and the
  // CHAR(10) rule would then fail for want of its ,103).
  const Rule rules[] = {
      {"DATEPART(HH,", ")", "TO_NUMBER(TO_CHAR(", ", 'HH24'))"},
      {"DATEPART(DD,", ")", "TO_NUMBER(TO_CHAR(", ", 'DD'))"},
      {"DATEPART(MM,", ")", "TO_NUMBER(TO_CHAR(", ", 'MM'))"},
      {"DATEPART(YY,", ")", "TO_NUMBER(TO_CHAR(", ", 'YY'))"},
      {"SUBSTRING(", "", "SUBSTR(", ""},
      {"GETDATE(", ")", "SYSDATE", ""},
      {"CONVERT(INTEGER,", ")", "TO_NUMBER(", ")"},
      {"CONVERT(DATETIME,CONVERT(CHAR(10),", "),103)", "TO_DATE(TO_CHAR(",
       ", 'dd/mm/yyyy'), 'dd/mm/yyyy' )"},
      {"CONVERT(DATETIME,CONVERT(CHAR(30),", "),113)", "TO_DATE(TO_CHAR(",
       ", 'dd/mm/yyyy hh24:mi:ss'))"},
      {"CONVERT(DATETIME,", ",103)", "TO_DATE(", ")"},
      {"CONVERT(DATETIME(10),", ",103)", "TO_DATE(", ")"},
      {"CONVERT(MONEY,", ")", "TO_NUMBER(", ")"},
      {"CONVERT(FLOAT,", ")", "TO_NUMBER(", ")"},
      {"CONVERT(CHAR(10),", ",103)", "TO_CHAR(", ", 'dd/mm/yyyy')"},
      {"ISNULL(", "", "NVL(", ""},
  };
  for (const Rule& r : rules) {
    // Runs a rule until its prefix is gone before the next rule starts. A later rule can therefore
    // match a prefix that an earlier rewrite put together.
    while (instr(t, r.prefix, 1, true) > 0) {
      if (text::length(t) > 32767) throw Failure::Overflow();
      // Comes after the length check and before the suffix search, so an overflow leaves the
      // letter case alone and a missing suffix does not. It also lets the next search for the
      // prefix be an exact one.
      t = text::upper(t);
      std::size_t p = instr(t, r.prefix);
      std::string rest = mid(t, p + text::length(r.prefix));
      std::size_t c = r.suffix.empty() ? 1 : instr(rest, r.suffix, 1, true);
      if (c == 0) throw Failure::InvalidArgument();
      std::string arg = mid(rest, 1, c - 1);
      // Replaces the same form wherever it occurs, so two calls with equal arguments go in one
      // firing, with a single length check. Calls with other arguments wait for the next round.
      t = text::replace_all(t, r.prefix + arg + r.suffix, r.oracle_prefix + arg + r.oracle_suffix);
    }
  }
  for (std::size_t p; (p = instr(t, "LEFT(", 1, true)) > 0;) {
    // LEFT( has 5 characters. For "left(a, 2)" the rest is "a, 2)" with its comma at 2, so the
    // result is "SubStr(" + "a" + ", 1" + ", 2)".
    std::string rest = mid(t, p + 5);
    std::size_t c = instr(rest, ",");
    if (c == 0) throw Failure::InvalidArgument();
    t = mid(t, 1, p - 1) + "SubStr(" + mid(rest, 1, c - 1) + ", 1" + mid(rest, c);
  }
}

}  // namespace literal

// The one-pass rewrite against the rules as written, over statements made of the pieces that
// make the steps meet: joins next to boundaries, nested and unfinished functions, accents and
// stray bytes.
TEST(TranslateTest, AgreesWithTheRulesAsWrittenOnRandomStatements) {
  // Whole forms stand beside cut-off ones such as "convert(integer" and "103)", so that pieces can
  // join into a form by chance. The lone bytes \xC3 and \x80 are invalid by themselves but make
  // the character À when they land side by side.
  const std::vector<std::string> pieces = {"*=",
                                           "=*",
                                           "=",
                                           "*",
                                           " ",
                                           "x",
                                           "a.id",
                                           "and",
                                           "AnD",
                                           "candidato",
                                           "order by",
                                           "Group By",
                                           "datepart(hh,",
                                           "DATEPART(DD,",
                                           "datepart(mm,",
                                           "datepart(yy,",
                                           ")",
                                           "),103)",
                                           "),113)",
                                           ",103)",
                                           ",",
                                           "substring(",
                                           "getdate(",
                                           "getdate()",
                                           "convert(integer,",
                                           "convert(datetime,",
                                           "convert(datetime,convert(char(10),",
                                           "convert(datetime,convert(char(30),",
                                           "convert(datetime(10),",
                                           "convert(money,",
                                           "convert(float,",
                                           "convert(char(10),",
                                           "isnull(",
                                           "left(",
                                           "LEFT(",
                                           "+' '+",
                                           "+''+",
                                           "+ ' ' +",
                                           "+ '' +",
                                           "+ltrim('')+",
                                           "+LTRIM('')+",
                                           "space(",
                                           "convert(integer",
                                           "convert(char(10)",
                                           "convert(datetime",
                                           "103)",
                                           "datepart(hh",
                                           "ção",
                                           "ã",
                                           "São Paulo",
                                           "ÿ",
                                           "\xC3",
                                           "\x80",
                                           "'dd/mm/yyyy'",
                                           "hh"};
  // The fixed seed makes a failure repeatable. The standard fixes the numbers mt19937 gives, and
  // taking remainders avoids the distribution classes, whose results may differ between libraries.
  std::mt19937 rng(20240611);
  for (int n = 0; n < 30000; ++n) {
    std::string s;
    // From 0 to 13 pieces, so the empty statement is covered too.
    std::size_t count = rng() % 14;
    for (std::size_t k = 0; k < count; ++k) s += pieces[rng() % pieces.size()];
    Outcome want;
    want.text = s;
    try {
      literal::translate(want.text);
    } catch (const Failure& f) {
      want.failure = f.number();
    }
    Outcome got = run(s);
    // Stops at the first difference and prints the statement, which can then be added to a table
    // above. Descriptions are not compared.
    ASSERT_EQ(got.failure, want.failure) << s;
    ASSERT_EQ(got.text, want.text) << s;
  }
}

// The tool: `tessela translate STATEMENT`.
struct Process {
  int status = -1;
  std::string out, err;
};

// Reads bytes as they are, so line ends and UTF-8 reach the comparison unchanged. A file that
// cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Process run_tool(std::vector<std::string> args) {
  // The program path goes in front as argv[0] and is also the file that is started.
  args.insert(args.begin(), TESSELA_TOOL);
  // The process id keeps test programs running at the same time apart. Calls within one process
  // share the two names, so they must run one after the other.
  std::string base = testing::TempDir() + "translate_tool_" + std::to_string(getpid());
  std::string out = base + ".out", err = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output and standard error to files. Unlike pipes these cannot fill
  // up, so waiting for the child before reading cannot hang on a long output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The pointers lead into the strings of args, so args must not be changed or destroyed before
  // the spawn. The null pointer at the end is required to mark the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Process p;
  pid_t pid;
  // posix_spawn does not search PATH, so the tool's path must lead to the file itself. The child
  // gets this process's environment.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  p.out = slurp(out);
  p.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return p;
}

// Fixes what scripts can rely on: status 0 for success or help, 1 for a failed translation, 2 for
// a missing statement. On failure the text goes to standard output and the message to standard
// error. The blank before the line end in the first case comes from the "(+) " of a join that ends
// the statement.
TEST(TranslateTest, ToolPrintsTheOracleTextOrTheFailure) {
  Process ok =
      run_tool({"translate", "select isnull(nome, '') from item i, pessoa p where i.oid *= p.oid"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "SELECT NVL(NOME, '') FROM ITEM I, PESSOA P WHERE I.OID = P.OID(+) \n");
  EXPECT_EQ(ok.err, "");

  Process bad = run_tool({"translate", "select left(nome) from item"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "5 - Argumento inválido\n");
  EXPECT_EQ(bad.out, "select left(nome) from item\n");

  Process sqlserver =
      run_tool({"translate", "--server", "SQLSERVER", "select isnull(a, 0) from t"});
  EXPECT_EQ(sqlserver.status, 0);
  EXPECT_EQ(sqlserver.out, "select isnull(a, 0) from t\n");

  Process help = run_tool({"translate", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("uso: tessela translate"), std::string::npos);

  Process missing = run_tool({"translate"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("uso: tessela translate"), std::string::npos);
}

}  // namespace
}  // namespace tessela
