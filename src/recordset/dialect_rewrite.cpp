#include "recordset/dialect_rewrite.h"

#include <charconv>
#include <cstdint>

#include "recordset/dialect_tokens.h"

namespace tessela::rs::dialect {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Deeper nesting than any real statement is passed on as written rather than risk the stack.
constexpr int kMaxDepth = 200;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool any_word(const Token& t, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (t.is_word(w)) return true;
  return false;
}

// A string literal's text reads as a number (so "+" next to it may be an addition).
bool numeric_literal(const Token& t) {
  std::string_view s = t.text.substr(t.national() ? 2 : 1);
  if (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (digits && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      for (i = j; i < s.size() && s[i] >= '0' && s[i] <= '9';) ++i;
    }
  }
  return digits > 0 && i == s.size();
}

// Words that end an operand chain rather than take part in it.
bool keyword(const Token& t) {
  return any_word(
      t, {"SELECT", "WHERE",  "AND",      "OR",  "NOT",    "CASE",    "WHEN",  "THEN", "ELSE",
          "ON",     "AS",     "BY",       "SET", "VALUES", "IN",      "LIKE",  "IS",   "HAVING",
          "FROM",   "RETURN", "DISTINCT", "ALL", "TOP",    "BETWEEN", "ESCAPE"});
}

bool comparison_or_separator(const Token& t) {
  static constexpr std::string_view kOk[] = {"=",  "<",  ">",  "<=", ">=", "<>",
                                             "!=", "!<", "!>", ",",  ";"};
  for (std::string_view s : kOk)
    if (t.text == s) return true;
  return false;
}

// The text of a string literal, its doubled quotes made single.
std::string literal_text(const Token& t) {
  std::string_view s = t.text.substr(t.national() ? 2 : 1);
  if (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return out;
}

std::string quote_literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char other_case(char c) {
  return static_cast<char>(c ^ 0x20);
}

// A LIKE pattern holding [classes] as a GLOB or an anchored POSIX regular expression; empty
// when it holds no class, or a class that is not closed or is empty.
std::optional<std::string> like_with_classes(std::string_view p, Dialect::LikeClasses to) {
  const bool glob = to == Dialect::LikeClasses::Glob;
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
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view members = p.substr(i + 1, close - i - 1);
      const bool negated = !members.empty() && members[0] == '^';
      if (negated) members.remove_prefix(1);
      if (members.empty()) return std::nullopt;
      // A '-' goes first and a '^' last, where both targets read them as themselves.
      std::string body, tail;
      bool dash = false;
      auto member = [&](char m) {
        if (!glob && (m == '\\' || m == '[')) body += '\\';
        body += m;
      };
      for (std::size_t k = 0; k < members.size(); ++k) {
        const char m = members[k];
        if (k + 2 < members.size() && members[k + 1] == '-') {
          const char hi = members[k + 2];
          member(m);
          body += '-';
          member(hi);
          if (glob && ascii_letter(m) && ascii_letter(hi) && (m < 'a') == (hi < 'a')) {
            body += other_case(m);
            body += '-';
            body += other_case(hi);
          }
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
      i = close;
    } else if (glob) {
      if (c == '*' || c == '?') {
        out += '[';
        out += c;
        out += ']';
      } else if (ascii_letter(c)) {
        out += '[';
        out += c;
        out += other_case(c);
        out += ']';
      } else {
        out += c;
      }
    } else {
      if (std::string_view(".^$*+?()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  if (!classes) return std::nullopt;
  if (!glob) out += '$';
  return out;
}

// First letters and lengths of the words that may start a form, so that most words are passed
// over after two bit tests.
class WordFilter {
 public:
  explicit WordFilter(const Dialect& d) {
    add("TOP");
    add("LANGUAGE");
    for (const FunctionRule& f : d.functions) add(f.name);
    for (const WordRule& r : d.words) add(r.name);
  }
  bool may_match(std::string_view w) const {
    return w.size() < 32 && (lengths_ >> w.size() & 1) && (first_ & bit(w[0]));
  }

 private:
  void add(std::string_view upper) {
    first_ |= bit(upper[0]);
    lengths_ |= std::uint32_t{1} << upper.size();
  }
  static std::uint32_t bit(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    return c >= 0x40 && c < 0x60 ? std::uint32_t{1} << (c - 0x40) : 0;
  }
  std::uint32_t first_ = 0, lengths_ = 0;
};

}  // namespace

class Rewriter {
 public:
  Rewriter(std::string_view sql, const Dialect& d, const WordFilter& filter)
      : d_(d), filter_(filter), t_(tokenize(sql)) {
    match_.assign(t_.size(), kNone);
    concat_.assign(t_.size(), 0);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < t_.size(); ++i) {
      if (t_[i].is('(')) {
        open.push_back(i);
      } else if (t_[i].is(')') && !open.empty()) {
        match_[open.back()] = i;
        open.pop_back();
      }
    }
    out_.reserve(sql.size() + 32);
  }

  std::string run() {
    range(0, t_.size(), 0);
    return std::move(out_);
  }

  std::string_view raw(std::size_t b, std::size_t e) const {
    if (b >= e) return {};
    const char* first = t_[b].text.data();
    return {first, static_cast<std::size_t>(t_[e - 1].text.data() + t_[e - 1].text.size() - first)};
  }
  const Token& token(std::size_t i) const { return t_[i]; }
  std::size_t match(std::size_t i) const { return match_[i]; }
  std::size_t next_sig(std::size_t i, std::size_t e) const {
    while (i < e && !t_[i].significant()) ++i;
    return i;
  }
  std::string& out() { return out_; }

  // Rewrites tokens [b, e), one level of parentheses: groups inside recurse.
  void range(std::size_t b, std::size_t e, int depth) {
    if (depth > kMaxDepth) {
      out_ += raw(b, e);
      return;
    }
    mark_concatenation(b, e);
    std::string limit;                   // n of a TOP in the current statement of this level
    std::size_t limit_at = out_.size();  // output end after the last significant token
    std::size_t prev = kNone, prev2 = kNone;
    bool statement_start = true;
    for (std::size_t i = b; i < e;) {
      const Token& tk = t_[i];
      if (!tk.significant()) {
        out_ += tk.text;
        ++i;
        continue;
      }
      std::size_t next = i + 1;
      if (tk.is(';')) {
        close_statement(limit, limit_at);
        out_ += ';';
      } else if (tk.kind == TokenKind::Word) {
        next = word(i, e, depth, prev, prev2, statement_start, limit);
      } else if (tk.is('(') && match_[i] < e) {
        out_ += '(';
        range(i + 1, match_[i], depth + 1);
        out_ += ')';
        next = match_[i] + 1;
      } else if (tk.is('+') && concat_[i]) {
        out_ += "||";
      } else if (tk.is('{') && d_.escapes_to_literals) {
        next = escape(i, e);
      } else if (tk.national() && d_.plain_strings) {
        out_ += tk.text.substr(1);
      } else {
        out_ += tk.text;
      }
      limit_at = out_.size();
      statement_start = tk.is(';');
      prev2 = prev;
      prev = next - 1;
      while (!t_[prev].significant()) --prev;
      i = next;
    }
    close_statement(limit, limit_at);
  }

 private:
  void close_statement(std::string& limit, std::size_t at) {
    if (limit.empty()) return;
    out_.insert(at, " LIMIT " + limit);
    limit.clear();
  }

  // A word at i: a mapped call or word, TOP, SET LANGUAGE, or itself. Returns the next index.
  std::size_t word(std::size_t i, std::size_t e, int depth, std::size_t prev, std::size_t prev2,
                   bool statement_start, std::string& limit) {
    const Token& w = t_[i];
    if (d_.like_classes != Dialect::LikeClasses::Keep && (w.is_word("LIKE") || w.is_word("NOT"))) {
      if (std::size_t n = like(i, e); n != kNone) return n;
    }
    if (depth == 0 && statement_start && w.is_word("SET")) {
      if (std::size_t n = set_language(i, e); n != kNone) return n;
    }
    if (w.is_word("TOP") && prev != kNone &&
        (t_[prev].is_word("SELECT") || (any_word(t_[prev], {"DISTINCT", "ALL"}) && prev2 != kNone &&
                                        t_[prev2].is_word("SELECT")))) {
      if (std::size_t n = top(i, e, limit); n != kNone) return n;
    }
    std::size_t j = next_sig(i + 1, e);
    bool qualified = (prev != kNone && t_[prev].is('.')) || (j < e && t_[j].is('.'));
    if (!qualified && filter_.may_match(w.text)) {
      for (const FunctionRule& f : d_.functions) {
        if (!w.is_word(f.name)) continue;
        if (j < e && t_[j].is('(') && match_[j] < e && call(f, j, depth)) return match_[j] + 1;
        break;
      }
      for (const WordRule& r : d_.words) {
        if (!w.is_word(r.name)) continue;
        out_ += r.text;
        return i + 1;
      }
    }
    out_ += w.text;
    return i + 1;
  }

  bool call(const FunctionRule& f, std::size_t open, int depth) {
    const std::size_t close = match_[open];
    CallSite site(*this, depth);
    auto is_space = [&](std::size_t k) { return t_[k].kind == TokenKind::Space; };
    std::size_t first = open + 1;
    while (first < close && is_space(first)) ++first;
    if (first < close) {
      std::size_t a = open + 1;
      for (std::size_t k = open + 1;; ++k) {
        if (k == close || t_[k].is(',')) {
          std::size_t b = a, z = k;
          while (b < z && is_space(b)) ++b;
          while (z > b && is_space(z - 1)) --z;
          site.args_.emplace_back(b, z);
          if (k == close) break;
          a = k + 1;
        } else if (t_[k].is('(') && match_[k] < close) {
          k = match_[k];
        }
      }
    }
    const std::size_t mark = out_.size();
    if (f.rule(site)) return true;
    out_.resize(mark);
    return false;
  }

  // [NOT] LIKE 'pattern with a class' at i, written in the dialect's form.
  std::size_t like(std::size_t i, std::size_t e) {
    const bool negated = t_[i].is_word("NOT");
    std::size_t op = negated ? next_sig(i + 1, e) : i;
    if (op >= e || !t_[op].is_word("LIKE")) return kNone;
    std::size_t lit = next_sig(op + 1, e);
    if (lit >= e || t_[lit].kind != TokenKind::String) return kNone;
    std::size_t after = next_sig(lit + 1, e);
    if (after < e && (t_[after].is_word("ESCAPE") || !(t_[after].kind == TokenKind::Word ||
                                                       t_[after].is(',') || t_[after].is(';'))))
      return kNone;
    std::optional<std::string> pattern = like_with_classes(literal_text(t_[lit]), d_.like_classes);
    if (!pattern) return kNone;
    if (d_.like_classes == Dialect::LikeClasses::Glob) {
      out_ += negated ? "NOT GLOB " : "GLOB ";
    } else {
      out_ += negated ? "!~ " : "~ ";
    }
    out_ += quote_literal(*pattern);
    return lit + 1;
  }

  std::size_t set_language(std::size_t i, std::size_t e) {
    std::size_t j = next_sig(i + 1, e);
    if (j >= e || !t_[j].is_word("LANGUAGE")) return kNone;
    std::size_t k = next_sig(j + 1, e);
    if (k >= e || (t_[k].kind != TokenKind::Word && t_[k].kind != TokenKind::String &&
                   t_[k].kind != TokenKind::QuotedName))
      return kNone;
    std::size_t m = next_sig(k + 1, e);
    if (m < e && !t_[m].is(';')) return kNone;
    out_ += kNoOp;
    return k + 1;
  }

  std::size_t top(std::size_t i, std::size_t e, std::string& limit) {
    std::size_t j = next_sig(i + 1, e), end = kNone;
    std::string_view n;
    if (j < e && t_[j].kind == TokenKind::Number && all_digits(t_[j].text)) {
      n = t_[j].text;
      end = j;
    } else if (j < e && t_[j].is('(') && match_[j] < e) {
      std::size_t k = next_sig(j + 1, match_[j]);
      if (k < match_[j] && all_digits(t_[k].text) && next_sig(k + 1, match_[j]) == match_[j]) {
        n = t_[k].text;
        end = match_[j];
      }
    }
    if (end == kNone) return kNone;
    std::size_t after = next_sig(end + 1, e);
    if (after < e && any_word(t_[after], {"PERCENT", "WITH"})) return kNone;
    for (std::size_t k = after; k < e && !t_[k].is(';'); ++k) {
      if (t_[k].is('(') && match_[k] < e)
        k = match_[k];
      else if (any_word(t_[k], {"UNION", "EXCEPT", "INTERSECT"}))
        return kNone;
    }
    limit = n;
    ++end;
    while (end < e && t_[end].kind == TokenKind::Space) ++end;
    return end;
  }

  std::size_t escape(std::size_t i, std::size_t e) {
    std::size_t j = next_sig(i + 1, e);
    std::size_t k = j < e ? next_sig(j + 1, e) : e;
    std::size_t m = k < e ? next_sig(k + 1, e) : e;
    if (m < e && t_[m].is('}') && t_[k].kind == TokenKind::String && !t_[k].national() &&
        (t_[j].is_word("D") || t_[j].is_word("TS"))) {
      std::string_view s = t_[k].text.substr(1, t_[k].text.size() - 2);
      std::optional<Date> d;
      if (s.size() > 4 && s[4] == '-') d = parse_sql_datetime(s);
      if (d && (t_[j].is_word("TS") || !d->has_time())) {
        out_ += '\'';
        out_ += d->iso();
        out_ += '\'';
        return m + 1;
      }
    }
    out_ += '{';
    return i + 1;
  }

  // Marks the "+" tokens of [b, e)'s own level that join a text chain (see the header).
  void mark_concatenation(std::size_t b, std::size_t e) {
    bool plus = false;
    for (std::size_t i = b; i < e && !plus; ++i) {
      if (t_[i].is('(') && match_[i] < e)
        i = match_[i];
      else
        plus = t_[i].is('+');
    }
    if (!plus) return;
    elems_.clear();
    for (std::size_t i = next_sig(b, e); i < e; i = next_sig(i, e)) {
      const Token& tk = t_[i];
      Element el{Element::Operand, false, false, i};
      ++i;
      if (tk.kind == TokenKind::String) {
        el.text = !numeric_literal(tk);
      } else if (tk.kind == TokenKind::Number) {
        el.number = true;
      } else if (tk.kind == TokenKind::Word && keyword(tk)) {
        el.kind = Element::Keyword;
      } else if (tk.kind == TokenKind::Word || tk.kind == TokenKind::QuotedName) {
        std::size_t j = next_sig(i, e);
        if (tk.kind == TokenKind::Word && j < e && t_[j].is('(') && match_[j] < e) {
          el.text = text_function(el.tok, j);
          i = match_[j] + 1;
        } else {
          while (j < e && t_[j].is('.')) {
            std::size_t k = next_sig(j + 1, e);
            if (k >= e || !(t_[k].kind == TokenKind::Word || t_[k].kind == TokenKind::QuotedName ||
                            t_[k].is('*')))
              break;
            i = k + 1;
            j = next_sig(i, e);
          }
        }
      } else if (tk.is('(') && match_[el.tok] < e) {
        i = match_[el.tok] + 1;
      } else if (tk.is('+')) {
        el.kind = Element::Plus;
      } else if (!tk.is('?')) {
        el.kind = Element::Punct;
      }
      elems_.push_back(el);
    }
    const std::size_t n = elems_.size();
    auto bound = [&](const Element& el) {
      return el.kind == Element::Keyword || el.kind == Element::Operand ||
             (el.kind == Element::Punct && comparison_or_separator(t_[el.tok]));
    };
    for (std::size_t k = 0; k < n;) {
      auto joins = [&](std::size_t m) {
        return m + 2 < n && elems_[m + 1].kind == Element::Plus &&
               elems_[m + 2].kind == Element::Operand;
      };
      if (elems_[k].kind != Element::Operand || !joins(k)) {
        ++k;
        continue;
      }
      std::size_t m = k;
      bool text = elems_[k].text, number = elems_[k].number;
      while (joins(m)) {
        m += 2;
        text = text || elems_[m].text;
        number = number || elems_[m].number;
      }
      bool bounded = (k == 0 || bound(elems_[k - 1])) && (m + 1 == n || bound(elems_[m + 1]));
      if (bounded && text && !number)
        for (std::size_t p = k + 1; p < m; p += 2) concat_[elems_[p].tok] = 1;
      k = m + 1;
    }
  }

  bool text_function(std::size_t name, std::size_t open) const {
    const Token& w = t_[name];
    if (any_word(w, {"LTRIM", "RTRIM", "UPPER", "LOWER", "SUBSTRING", "LEFT", "RIGHT", "REPLACE",
                     "SPACE", "REPLICATE"}))
      return true;
    if (!w.is_word("CONVERT")) return false;
    std::size_t k = next_sig(open + 1, match_[open]);
    return k < match_[open] && any_word(t_[k], {"CHAR", "VARCHAR", "NCHAR", "NVARCHAR"});
  }

  struct Element {
    enum Kind : unsigned char { Operand, Plus, Keyword, Punct } kind;
    bool text, number;
    std::size_t tok;
  };

  const Dialect& d_;
  const WordFilter& filter_;
  std::vector<Token> t_;
  std::vector<std::size_t> match_;     // for "(" the index of its ")", else kNone
  std::vector<unsigned char> concat_;  // "+" tokens written as "||"
  std::vector<Element> elems_;         // scratch of mark_concatenation
  std::string out_;
};

std::string_view CallSite::raw(std::size_t i) const {
  return rewriter_.raw(args_[i].first, args_[i].second);
}

void CallSite::put(std::string_view text) {
  rewriter_.out() += text;
}

void CallSite::arg(std::size_t i) {
  rewriter_.range(args_[i].first, args_[i].second, depth_ + 1);
}

std::optional<ConvertForm> CallSite::convert_form() const {
  if (count() != 2 && count() != 3) return std::nullopt;
  // The type: a word, optionally with (n) or (MAX).
  auto [b, e] = args_[0];
  std::size_t w = rewriter_.next_sig(b, e);
  if (w >= e || rewriter_.token(w).kind != TokenKind::Word) return std::nullopt;
  const Token& name = rewriter_.token(w);
  std::optional<std::string_view> len;
  std::size_t k = rewriter_.next_sig(w + 1, e);
  if (k < e) {
    if (!rewriter_.token(k).is('(') || rewriter_.match(k) + 1 != e) return std::nullopt;
    std::size_t n = rewriter_.next_sig(k + 1, e - 1);
    if (n >= e - 1 || rewriter_.next_sig(n + 1, e - 1) != e - 1) return std::nullopt;
    if (!all_digits(rewriter_.token(n).text) && !rewriter_.token(n).is_word("MAX"))
      return std::nullopt;
    len = rewriter_.token(n).text;
  }
  ConvertForm f{ConvertForm::Int};
  if (count() == 3) {
    std::string_view s = raw(2);
    if (!all_digits(s) || s.size() > 4) return std::nullopt;
    std::from_chars(s.data(), s.data() + s.size(), f.style);
  }
  auto styles = [&](std::initializer_list<int> ok) {
    if (f.style == 0) return true;
    for (int s : ok)
      if (s == f.style) return true;
    return false;
  };
  if (any_word(name, {"INT", "INTEGER", "SMALLINT", "BIGINT", "MONEY"}) && !len && styles({})) {
    f.kind = name.is_word("SMALLINT") ? ConvertForm::SmallInt
             : name.is_word("BIGINT") ? ConvertForm::BigInt
             : name.is_word("MONEY")  ? ConvertForm::Money
                                      : ConvertForm::Int;
  } else if (any_word(name, {"FLOAT", "REAL"}) && styles({})) {
    f.kind = name.is_word("REAL") ? ConvertForm::Real : ConvertForm::Float;
  } else if (name.is_word("DATETIME") && styles({103, 113, 120, 121})) {
    f.kind = ConvertForm::DateTime;  // DATETIME(n): the length means nothing
  } else if (any_word(name, {"CHAR", "VARCHAR", "NCHAR", "NVARCHAR"}) &&
             styles({103, 108, 112, 120})) {
    f.kind = ConvertForm::Text;
    f.length = 30;
    if (len && iequals_ascii(*len, "MAX")) {
      f.length = -1;
    } else if (len) {
      if (len->size() > 9) return std::nullopt;
      std::from_chars(len->data(), len->data() + len->size(), f.length);
      if (f.length < 1) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return f;
}

std::string_view CallSite::date_part() const {
  if (count() != 2) return {};
  auto [b, e] = args_[0];
  if (e != b + 1) return {};
  const Token& t = rewriter_.token(b);
  if (any_word(t, {"YY", "YYYY", "YEAR"})) return "year";
  if (any_word(t, {"MM", "M", "MONTH"})) return "month";
  if (any_word(t, {"DD", "D", "DAY"})) return "day";
  if (any_word(t, {"HH", "HOUR"})) return "hour";
  if (any_word(t, {"MI", "N", "MINUTE"})) return "minute";
  if (any_word(t, {"SS", "S", "SECOND"})) return "second";
  return {};
}

namespace {

// Any token that can start a form of the dialect; without one the text passes as it is.
bool may_need_rewrite(std::string_view sql, const Dialect& d, const WordFilter& filter) {
  Lexer lex(sql);
  Token t;
  while (lex.next(t)) {
    switch (t.kind) {
      case TokenKind::Word:
        if (!filter.may_match(t.text)) break;
        if (t.is_word("TOP") || t.is_word("LANGUAGE")) return true;
        for (const FunctionRule& f : d.functions)
          if (t.is_word(f.name)) return true;
        for (const WordRule& r : d.words)
          if (t.is_word(r.name)) return true;
        break;
      case TokenKind::Punct:
        if (t.is('+') || (t.is('{') && d.escapes_to_literals)) return true;
        break;
      case TokenKind::String:
        if (t.national() && d.plain_strings) return true;
        if (d.like_classes != Dialect::LikeClasses::Keep &&
            t.text.find('[') != std::string_view::npos)
          return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::string rewrite(std::string_view sql, const Dialect& dialect) {
  const WordFilter filter(dialect);
  if (!may_need_rewrite(sql, dialect, filter)) return std::string(sql);
  return Rewriter(sql, dialect, filter).run();
}

}  // namespace tessela::rs::dialect
