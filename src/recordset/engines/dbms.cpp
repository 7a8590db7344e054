// The forms of the SQL standard, and the choice of a database's object by its name.
#include "recordset/engines/dbms.h"

#include <cctype>

#include "core/failure.h"
#include "core/text.h"

namespace tessela::rs {

namespace {
// By SQLSTATE, the longest matching prefix deciding. PostgreSQL's own states stand where
// psqlODBC passes them on instead of the ODBC ones (42P01 for 42S02, 42703 for 42S22, 57014
// for HYT00: the statement time-out and a cancel both end a statement with it).
struct StateRule {
  std::string_view prefix;
  std::int32_t number;
};
constexpr StateRule kByState[] = {
    {"23", dberr::kIntegrity},        {"42S02", dberr::kUnknownObject},
    {"42S22", dberr::kUnknownObject}, {"42P01", dberr::kUnknownObject},
    {"42703", dberr::kUnknownObject}, {"42", dberr::kSyntax},
    {"HYT00", dberr::kTimeout},       {"HYT01", dberr::kTimeout},
    {"57014", dberr::kTimeout},       {"22001", dberr::kTruncated},
};

// A database the layer knows nothing particular of.
class StandardDbms final : public Dbms {
 public:
  StandardDbms(std::string name, char quote_char) : name_(std::move(name)), quote_(quote_char) {}
  std::string name() const override { return name_; }
  std::string quote(std::string_view name) const override {
    std::string out(1, quote_);
    for (char c : name) {
      out += c;
      if (c == quote_) out += c;
    }
    return out + quote_;
  }
  // No known statements for a transaction: the driver begins one as it does.
  TransactionTexts transaction_texts() const override { return {.begin = ""}; }

 private:
  std::string name_;
  char quote_;
};
}  // namespace

std::int32_t standard_error_number(std::string_view sqlstate) {
  const StateRule* best = nullptr;
  for (const auto& r : kByState)
    if (sqlstate.starts_with(r.prefix) && (!best || r.prefix.size() > best->prefix.size()))
      best = &r;
  return best ? best->number : dberr::kOther;
}

std::string Dbms::quote(std::string_view name) const {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += c;
  }
  return out + '"';
}

std::string Dbms::null_safe_equals(std::string_view column, bool /*long_data*/) const {
  std::string c(column);
  return "(" + c + " = ? OR (" + c + " IS NULL AND ? IS NULL))";
}

std::string Dbms::call_text(std::string_view name, std::size_t arguments, bool return_value) const {
  bool valid = !name.empty();
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    valid = valid && (std::isalnum(u) || u >= 0x80 || c == '_' || c == '.' || c == '@' ||
                      c == '#' || c == '$' || c == '[' || c == ']' || c == '"');
  }
  if (!valid)
    throw Failure(dberr::kSyntax, "Nome de procedimento armazenado inválido: " + std::string(name));
  std::string args = "(";
  for (std::size_t i = 0; i < arguments; ++i) args += i ? ", ?" : "?";
  args += ")";
  return (return_value ? "{? = call " : "{call ") + std::string(name) + args + "}";
}

std::int32_t Dbms::error_number(std::string_view sqlstate, int /*native*/,
                                std::string_view /*message*/) const {
  return standard_error_number(sqlstate);
}

std::unique_ptr<Dbms> dbms_named(std::string_view dbms_name, char quote_char) {
  std::string lower = text::lower(dbms_name);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  if (has("postgres")) return engines::postgresql();
  if (has("sqlite")) return engines::sqlite();
  if (has("sql server")) return engines::sqlserver();
  if (has("oracle")) return engines::oracle();
  return std::make_unique<StandardDbms>(lower, quote_char);
}

}  // namespace tessela::rs
