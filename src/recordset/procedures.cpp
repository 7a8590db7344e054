// Stored procedures: called natively where the database has them; emulated elsewhere from
// the statements a body table keeps by name, whose first result row fills the output
// parameters by name, inputs bound by name (@name, :name or $name), all in one transaction.
#include <chrono>
#include <span>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/dialect_tokens.h"
#include "recordset/recordset.h"
#include "recordset/sql_connection.h"
#include "recordset/trace.h"
#include "recordset/transaction.h"

namespace tessela::rs {

namespace {
using dialect::Token;
// A text whose named markers (@name) became ?, with the names in marker order.
struct Marked {
  std::string sql;
  std::vector<std::string> names;  // without the @
};

// One statement of a body, as the transport can run it.
struct BodyStatement {
  Marked write;   // runs first
  Marked select;  // empty when the statement gives its own rows (or none)
};

using dialect::TokenKind;

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

Failure unnamed_marker(std::string_view procedure) {
  return Failure(dberr::kOther,
                 "O procedimento " + std::string(procedure) +
                     " usa um marcador ? sem nome; as entradas vão por nome (@nome)");
}

// @name, :name and $name become ?.
Marked mark(std::span<const Token> tokens, std::string_view procedure) {
  Marked m;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::Word && t.text.size() > 1 && t.text[0] == '@' && t.text[1] != '@') {
      m.sql += '?';
      m.names.emplace_back(t.text.substr(1));
    } else if ((t.is(':') || t.is('$')) && i + 1 < tokens.size() &&
               tokens[i + 1].kind == TokenKind::Word) {
      m.sql += '?';
      m.names.emplace_back(tokens[++i].text);
    } else if (t.is('?')) {
      throw unnamed_marker(procedure);
    } else {
      m.sql += t.text;
    }
  }
  m.sql = std::string(trim(m.sql));
  return m;
}

// The raw text of tokens [from, to).
std::string_view span_text(std::span<const Token> tokens, std::size_t from, std::size_t to) {
  if (from >= to) return {};
  const char* begin = tokens[from].text.data();
  const char* end = tokens[to - 1].text.data() + tokens[to - 1].text.size();
  return trim(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

// Index of the next significant token at or after i (tokens.size() when none).
std::size_t next_significant(std::span<const Token> tokens, std::size_t i) {
  while (i < tokens.size() && !tokens[i].significant()) ++i;
  return i;
}

// Index of the first word `upper` at parenthesis depth 0 in [from, to), or `to`.
std::size_t find_word(std::span<const Token> tokens, std::size_t from, std::size_t to,
                      std::string_view upper) {
  int depth = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (tokens[i].is('('))
      ++depth;
    else if (tokens[i].is(')'))
      --depth;
    else if (depth == 0 && tokens[i].is_word(upper))
      return i;
  }
  return to;
}

Failure cannot_split(std::string_view procedure, const std::string& why) {
  return Failure(dberr::kOther, "O procedimento " + std::string(procedure) +
                                    " não pode ser executado por esta conexão: " + why);
}

std::string_view bare_name(std::string_view name) {
  if (!name.empty() && (name[0] == '@' || name[0] == ':' || name[0] == '$')) name.remove_prefix(1);
  return name;
}

bool is_input(const Parameter& p) {
  return p.Direction == adParamInput || p.Direction == adParamInputOutput;
}

BodyStatement split(std::span<const Token> tokens, std::string_view procedure, bool whole) {
  BodyStatement out;
  std::size_t first = next_significant(tokens, 0);
  bool update = first < tokens.size() && tokens[first].is_word("UPDATE");
  bool insert = first < tokens.size() && tokens[first].is_word("INSERT");
  std::size_t returning = find_word(tokens, first, tokens.size(), "RETURNING");
  if (whole || (!update && !insert) || returning == tokens.size()) {
    out.write = mark(tokens, procedure);
    return out;
  }
  std::string_view columns = span_text(tokens, returning + 1, tokens.size());
  std::size_t at = next_significant(tokens, first + 1);
  if (at < tokens.size() && tokens[at].is_word("OR"))
    at = next_significant(tokens, next_significant(tokens, at + 1) + 1);
  std::string select = "SELECT " + std::string(columns) + " FROM ";
  if (update) {
    std::size_t set = find_word(tokens, at, returning, "SET");
    std::size_t where = find_word(tokens, set, returning, "WHERE");
    if (find_word(tokens, set, where, "FROM") != where)
      throw cannot_split(procedure, "UPDATE ... FROM");
    select += std::string(span_text(tokens, at, set));
    if (where != returning) {
      // The SELECT finds the rows again by the same condition: it must not read a column
      // the UPDATE changes.
      for (std::size_t i = set + 1; i < where; ++i) {
        if (tokens[i].kind != TokenKind::Word && tokens[i].kind != TokenKind::QuotedName) continue;
        std::size_t eq = next_significant(tokens, i + 1);
        if (eq >= where || !tokens[eq].is('=')) continue;
        for (std::size_t j = where + 1; j < returning; ++j) {
          if (text::iequals(tokens[j].text, tokens[i].text)) {
            throw cannot_split(procedure, "a condição do UPDATE lê a coluna " +
                                              std::string(tokens[i].text) + ", que ele altera");
          }
        }
      }
      select += " WHERE " + std::string(span_text(tokens, where + 1, returning));
    }
  } else {
    if (at < tokens.size() && tokens[at].is_word("INTO")) at = next_significant(tokens, at + 1);
    std::size_t end = at;
    auto ends_name = [](const Token& t) {
      return t.is('(') || t.is_word("VALUES") || t.is_word("SELECT") || t.is_word("DEFAULT") ||
             t.is_word("AS");
    };
    while (end < returning && !ends_name(tokens[end])) ++end;
    select += std::string(span_text(tokens, at, end)) + " WHERE rowid = last_insert_rowid()";
  }
  out.write = mark(tokens.subspan(0, returning), procedure);
  std::vector<Token> select_tokens = dialect::tokenize(select);
  out.select = mark(select_tokens, procedure);
  return out;
}

constexpr std::size_t kKeptBodies = 64;

Failure not_found(std::string_view name, const char* why = "") {
  return Failure(dberr::kSyntax,
                 "Procedimento armazenado não encontrado: " + std::string(name) + why);
}

// The statements of a body already in the database's dialect. Where the transport gives no
// rows for UPDATE ... RETURNING (nor INSERT ... RETURNING), such a statement becomes the write
// and a SELECT of the same columns from the rows it wrote (UPDATE: the same WHERE; INSERT: the
// row id last inserted). Failure dberr::kOther for a marker without a name, and for an UPDATE
// ... RETURNING whose rows cannot be found again (its WHERE reads a column it sets, or it
// updates FROM other tables).
std::vector<BodyStatement> body_statements(std::string_view body, std::string_view procedure,
                                           bool returns_rows) {
  std::vector<Token> tokens = dialect::tokenize(body);
  std::vector<BodyStatement> out;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && !tokens[i].is(';')) continue;
    std::span<const Token> part(tokens.data() + begin, i - begin);
    begin = i + 1;
    if (next_significant(part, 0) == part.size()) continue;
    out.push_back(split(part, procedure, returns_rows));
  }
  return out;
}
}  // namespace

void SqlConnection::call_procedure(std::string_view name, std::span<const Ref<Parameter>> params) {
  Call call(*this);
  for (const auto& p : params)
    if (!is_input(*p)) p->Value = Variant::null();
  if (dbms_.emulates_procedures())
    emulate_procedure(name, params);
  else
    call_native_procedure(name, params);
}

void SqlConnection::call_native_procedure(std::string_view name,
                                          std::span<const Ref<Parameter>> params) {
  // Markers in order, a return value first.
  std::vector<Parameter*> order;
  bool return_value = false;
  for (const auto& p : params) {
    if (p->Direction == adParamReturnValue && !return_value) {
      order.insert(order.begin(), p.get());
      return_value = true;
    } else {
      order.push_back(p.get());
    }
  }
  std::string sql = dbms_.call_text(name, order.size() - (return_value ? 1 : 0), return_value);
  const bool traced = trace::active();
  const auto started =
      traced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  auto record = [&](std::int32_t number) {
    std::vector<Variant> values;  // what the trace shows: types and lengths only
    for (auto* p : order) values.push_back(p->Value);
    trace::record({id_, sql, values, std::chrono::steady_clock::now() - started, 0, number});
  };
  try {
    transport_->call(sql, order);
  } catch (const Failure& f) {
    if (traced) record(f.number());
    throw;
  }
  if (traced) record(0);
}

std::vector<SqlConnection::BodyPart>& SqlConnection::body_parts(std::string_view name,
                                                                const std::string& body) {
  // Written with the column types it reads: kept while the schema holds.
  know_schema();
  if (auto it = bodies_.find(body); it != bodies_.end()) return it->second;
  std::vector<BodyPart> parts;
  for (BodyStatement& s : body_statements(dbms_.rewrite(body, &column_types_), name,
                                          transport_->returns_written_rows())) {
    for (Marked* m : {&s.write, &s.select})
      if (!m->sql.empty()) parts.push_back({std::move(m->sql), std::move(m->names), {}});
  }
  if (bodies_.size() >= kKeptBodies) bodies_.clear();
  return bodies_.emplace(body, std::move(parts)).first->second;
}

// Read while the transaction holds the read lock, the versions cost no lock of their own; the
// schema's version read for the body then also serves the rest of the caller's operation.
std::string SqlConnection::procedure_body(std::string_view name) {
  std::string_view look = dbms_.procedure_version_query();
  std::int64_t bodies = -1;
  if (!look.empty() && bodies_versioned_) {
    try {
      scratch_.clear();
      run(plan(look, true), {}, {&scratch_, 1, nullptr, true});
      if (scratch_.rows() == 1) bodies = version_number(scratch_, scratch_.cells[0]);
    } catch (const Failure& f) {
      if (f.number() != dberr::kUnknownObject) throw;
    }
    if (bodies == -1) {  // a database made without the version row
      bodies_versioned_ = false;
      kept_bodies_.clear();
    }
  }
  if (bodies == -1) return read_procedure_body(name);
  // A body table dropped and made again takes its triggers with it: the schema's version
  // moved then, and the kept bodies went with what is known of tables.
  check_schema_version();
  if (bodies != bodies_version_) {
    kept_bodies_.clear();
    bodies_version_ = bodies;
  }
  auto it = kept_bodies_.find(std::string(name));
  if (it != kept_bodies_.end()) return it->second;
  std::string body = read_procedure_body(name);
  if (kept_bodies_.size() >= kKeptBodies) kept_bodies_.clear();
  kept_bodies_.emplace(std::string(name), body);
  return body;
}

std::string SqlConnection::read_procedure_body(std::string_view name) {
  const Variant wanted{std::string(name)};
  const Bind look = Bind::of(wanted);
  try {
    ResultSet r;
    run(plan(dbms_.procedure_body_query(), true), std::span<const Bind>(&look, 1),
        {&r, 1, nullptr, true});
    if (r.rows() == 0 || r.cells[0].kind != Cell::kText) throw not_found(name);
    return std::string(r.text(r.cells[0]));
  } catch (const Failure& f) {
    if (f.number() != dberr::kUnknownObject) throw;
    throw not_found(name, " (o banco não tem a tabela tessela_procedures)");
  }
}

void SqlConnection::emulate_procedure(std::string_view name,
                                      std::span<const Ref<Parameter>> params) {
  // Inside a caller's transaction this is a savepoint of it, which holds the lock already.
  Transaction transaction(*this);
  const std::string body = procedure_body(name);
  bool filled = false;
  for (BodyPart& part : body_parts(name, body)) {
    std::vector<Bind> values;
    for (const auto& marker : part.names) {
      const Parameter* given = nullptr;
      for (const auto& p : params)
        if (is_input(*p) && text::iequals(bare_name(p->Name), marker)) given = p.get();
      if (!given) {
        throw Failure(dberr::kOther, "O procedimento " + std::string(name) +
                                         " espera o parâmetro @" + marker +
                                         ", que o comando não deu");
      }
      values.push_back(Bind::of(given->Value));
    }
    ResultSet& r = procedure_rows_;  // its memory kept from call to call
    r.clear();
    run(kept_plan(part.sql, part.plan), values, {filled ? nullptr : &r, 1});
    if (r.rows() != 1) continue;
    filled = true;
    for (std::size_t c = 0; c < r.columns.size(); ++c) {
      for (const auto& p : params) {
        if (is_input(*p) && p->Direction != adParamInputOutput) continue;
        if (text::iequals(bare_name(p->Name), bare_name(r.columns[c].name)))
          p->Value = to_variant(r.cells[c], r.text(r.cells[c]), r.columns[c].type);
      }
    }
  }
  transaction.commit();
}

}  // namespace tessela::rs
