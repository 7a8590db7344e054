// The criteria a set's Filter and Find take, and the order its Sort takes, read and evaluated
// over the rows a set holds, without the database.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"

namespace tessela::rs {

// A field's position from its name (brackets already taken off); -1 when there is none.
using FieldLookup = std::function<int(std::string_view)>;
// The value of a field of the row being tested, as its column's type reads.
using FieldValue = std::function<Variant(int)>;

// Comparisons of a field with a value: `NOME = 'Ana'`, `PRECO >= 10.5`, `CRIADOEM < #2024-05-01#`,
// `OBS = NULL`, `NOME LIKE 'an*'` (* and % match any run of characters), joined by AND and OR
// (AND first) and grouped in parentheses. Texts compare with case ignored; a field holding
// NULL matches only `= NULL`. Failure 3001 naming the criterion for a text that is none, 3265
// for an unknown field.
class Criteria {
 public:
  Criteria(std::string_view text, const FieldLookup& field);
  bool matches(const FieldValue& value) const;
  // Whether the criteria are a single comparison (all that Find evaluates).
  bool single() const { return nodes_.size() == 1; }

  enum class Op { kEq, kNe, kLt, kLe, kGt, kGe, kLike, kAnd, kOr };

 private:
  struct Node {
    Op op;
    int field = -1;             // a comparison's
    Variant value;              // a comparison's; Null for NULL
    int left = -1, right = -1;  // AND and OR: the nodes they join
  };
  bool eval(int node, const FieldValue& value) const;
  std::vector<Node> nodes_;
  int root_ = -1;
  friend class CriteriaParser;
};

// Whether a text matches a LIKE pattern, case ignored: * and % match any run of characters.
bool like(std::string_view text, std::string_view pattern);

// Orders two values of one field: NULL first, numbers by value, dates by time, texts with case
// ignored; -1, 0 or 1.
int compare_values(const Variant& a, const Variant& b);

// One key of a Sort: `NOME DESC, OID` gives {NOME, descending}, {OID, ascending}. Failure 3001
// naming the text for one that is none, 3265 for an unknown field.
struct SortKey {
  int field;
  bool descending;
};
std::vector<SortKey> sort_keys(std::string_view text, const FieldLookup& field);

}  // namespace tessela::rs
