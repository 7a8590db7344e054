// Where the ? markers of an INSERT or UPDATE store their values, read from its text: for
// databases that store any value in any column, the layer converts each value to its
// column's type first.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tessela::rs {

// Where a statement's markers store their values: in an INSERT ... VALUES or an UPDATE ...
// SET, a marker that is a whole value stores into its column; every other marker (a
// comparison, part of an expression) into none. `columns` has one entry per marker: the
// column's name, or empty; with `by_position`, `positions` gives the column's place in the
// table instead (an INSERT without a column list).
struct MarkerTargets {
  std::string table;
  std::vector<std::string> columns;
  bool by_position = false;
  std::vector<int> positions;
};
MarkerTargets marker_targets(std::string_view sql);

}  // namespace tessela::rs
