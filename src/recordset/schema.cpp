/*
 * Splits a SQL script into single statements and runs them in order on a connection. split_script
 * reads line by line, strips each line's comment and gathers the rest until a closing ";" or a
 * block marker flushes it. create_schema picks the script by engine name and sends each piece with
 * execute_native, so a failure stops the run with the earlier statements already executed. The
 * open-quote character is carried from line to line, so lines must be stripped in order.
 */
#include "recordset/schema.h"

#include "core/failure.h"
#include "core/text.h"
#include "recordset/providers/provider.h"
#include "recordset/recordset.h"

namespace tessela::rs {

namespace {
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The line without its "--" comment; `quote` carries an open literal from line to line.
std::string strip_comment(std::string_view line, char& quote) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens: same text
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      break;
    }
    out.push_back(c);
  }
  return out;
}
}  // namespace

std::vector<std::string> split_script(std::string_view script) {
  std::vector<std::string> out;
  std::string current;
  bool in_block = false;
  char quote = 0;
  // A plain statement goes without its closing ";" (Oracle refuses one); a block goes as
  // written, since its last ";" belongs to it (PL/SQL's "END;").
  auto flush = [&] {
    std::string_view s = trim(current);
    if (!in_block && !s.empty() && s.back() == ';') s = trim(s.substr(0, s.size() - 1));
    if (!s.empty()) out.emplace_back(s);
    current.clear();
  };
  std::size_t at = 0;
  while (at <= script.size()) {
    std::size_t end = script.find('\n', at);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(at, end - at);
    at = end + 1;
    // Markers are comments themselves, so they are looked for before strip_comment would drop
    // them, and not while a literal is open.
    if (!quote) {
      std::string marker = text::lower(trim(line));
      if (marker == "-- begin block") {
        flush();
        in_block = true;
        continue;
      }
      if (marker == "-- end block") {
        flush();
        in_block = false;
        continue;
      }
    }
    std::string kept = strip_comment(line, quote);
    std::string_view body = trim(kept);
    // A blank line inside an open literal is part of its text and is kept.
    if (body.empty() && !quote) continue;
    current += kept;
    current += '\n';
    // A ";" counts at the end of a line alone: "a; b;" on one line comes out as the single
    // statement "a; b".
    if (!in_block && !quote && !body.empty() && body.back() == ';') flush();
  }
  // A last statement without ";" is still handed out.
  flush();
  return out;
}

void create_schema(Connection& conn) {
  std::string name = conn.provider().engine() + ".sql";
  const std::string* script = nullptr;
  for (const auto& [file, body] : schema_data::scripts())
    if (file == name) script = &body;
  if (!script) throw Failure(dberr::kOther, "A biblioteca não tem o script de esquema " + name);
  for (const auto& statement : split_script(*script)) {
    try {
      conn.execute_native(statement);
    } catch (const Failure& f) {
      std::string first = statement.substr(0, statement.find('\n'));
      throw Failure(f.number(), f.description() + " (no comando: " + first + ")", f.sqlstate(),
                    f.native_error());
    }
  }
}

}  // namespace tessela::rs
