#include "recordset/recordset.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "recordset/criteria.h"
#include "recordset/failures.h"
#include "recordset/providers/provider.h"

namespace tessela::rs {

namespace {
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// upper is already in upper case; only name's ASCII letters are folded. Byte by byte, without
// a call: names are short.
bool same_letter(char upper, char c) {
  return c == upper || (c >= 'a' && c <= 'z' && c - 'a' + 'A' == upper);
}
bool equals_upper(std::string_view upper, std::string_view name) {
  if (upper.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!same_letter(upper[i], name[i])) return false;
  return true;
}
// The same for a name ended by a NUL, measured while compared.
bool equals_upper(std::string_view upper, const char* name) {
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (!same_letter(upper[i], name[i])) return false;  // a NUL too: no column name holds one
  return name[upper.size()] == '\0';
}

constexpr std::string_view kSource = "Tessela.Recordset";

Failure row_changed() {
  return Failure(dberr::kRowChanged,
                 "Não foi possível localizar a linha para atualização: ela foi alterada ou "
                 "excluída desde que foi lida");
}
}  // namespace

bool same_cell(const Cell& a, std::string_view a_text, const Cell& b, std::string_view b_text) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Cell::kNull:
      return true;
    case Cell::kInteger:
      return a.integer == b.integer;
    case Cell::kReal:
      return a.real == b.real;
    default:
      return a_text == b_text;
  }
}

struct Recordset::Impl {
  enum class Edit { None, Change, Add };
  // What became of a row through the set; kRead for every row while `state` is empty. The
  // kBatch states are changes kept for UpdateBatch; kGone, a row Resync no longer found.
  enum RowState : std::uint8_t {
    kRead,
    kWritten,
    kAdded,
    kDeleted,
    kBatchChanged,
    kBatchAdded,
    kBatchDeleted,
    kGone
  };
  // A row's change kept for UpdateBatch: the row as read, which columns changed, and the
  // database's row when it was read again (after a conflict or Resync).
  struct Batched {
    std::vector<Cell> original;
    std::vector<Cell> underlying;  // empty: not read again
    std::vector<char> changed;
    bool conflict = false;  // the last UpdateBatch found the row changed or deleted
    bool resynced = false;  // guarded by `underlying` instead of `original`
  };
  static constexpr std::size_t kBof = SIZE_MAX;  // `pos` before the first row

  Ref<Connection> conn;
  ResultSet data;
  std::size_t ncols = 0;  // hidden key columns included
  std::size_t nrows = 0;
  int visible = 0;      // the fields of the set
  int hint = 0;         // where find() looks first
  std::size_t pos = 0;  // nrows: EOF; kBof: BOF
  int cursor = adOpenForwardOnly;
  std::vector<std::uint8_t> state;  // per row, once a row was written or deleted
  // The rows the set shows: deleted ones and those the Filter leaves out are skipped by every
  // move. `out` per row once one is skipped; `hidden` counts them.
  std::vector<std::uint8_t> out;
  std::size_t hidden = 0;
  Variant filter = Variant(0);       // as set: a criteria text, an adFilter code or bookmarks
  std::vector<std::uint8_t> passes;  // per row, whether a criteria or bookmark filter takes it
  std::string sort;
  // Per row, its bookmark once the rows were sorted (empty: row + 1), and per bookmark - 1 its row.
  std::vector<std::size_t> ids, where;
  bool client = false;      // CursorLocation adUseClient
  bool batch_mode = false;  // adLockBatchOptimistic: changes kept until UpdateBatch
  bool keeps_nul = true;    // the provider's text_keeps_nul, kept for a disconnected set
  bool several = false;     // a text of several statements, read apart
  int command_type = adCmdText;
  std::unordered_map<std::size_t, Batched> batch;  // by bookmark
  std::unordered_set<std::size_t> affected;        // bookmarks the last batch operation touched
  // A forward-only text set runs its statement again to go back to the first row.
  std::string text;
  std::vector<Variant> bind;
  QueryOptions options;
  // The sets of a text's later statements, for NextRecordset.
  std::vector<ResultSet> more;
  bool open = false;
  bool loaded = true;    // false: a table opened lazily whose rows are not read yet
  bool partial = false;  // not loaded, but holding the rows added through the set
  bool writable = false;
  std::string source_table;  // the table a lazy set reads
  int max_records = 0;
  // The values of row `built - 1` as their columns' types read, all made at the row's first
  // read: a read of the row after it is an index. 0: none.
  std::vector<Variant> typed;
  std::size_t built = 0;
  // A row holding a long text or blob is made only in part (`made_in_part - 1`): each long value
  // when asked for (`long_made[i] - 1`), so that reading a row's key does not copy its image.
  static constexpr std::uint32_t kMadeAtFirstRead = 4096;  // bytes
  std::size_t made_in_part = 0;
  std::vector<std::size_t> long_made;
  Edit edit = Edit::None;
  std::vector<Variant> pending;
  std::vector<char> changed;
  // Rows added through the set hold what was assigned until first used; then they are read
  // back, with the defaults and identity the table gave them. Row -> its row id, or 0 to
  // find it by its key.
  std::unordered_map<std::size_t, std::int64_t> unread;

  bool has_row() const { return pos < nrows; }
  bool forward_only() const { return cursor == adOpenForwardOnly; }
  std::uint8_t state_of(std::size_t r) const {
    return r < state.size() ? state[r] : std::uint8_t{kRead};
  }
  bool is_deleted(std::size_t r) const {
    auto s = state_of(r);
    return s == kDeleted || s == kBatchDeleted || s == kGone;
  }
  bool skipped(std::size_t r) const { return r < out.size() && out[r]; }
  std::size_t live() const { return nrows - hidden; }
  void mark(std::size_t r, RowState s) {
    if (state.size() < nrows) state.resize(nrows, kRead);
    state[r] = s;
    refresh(r);
  }
  std::size_t id(std::size_t r) const { return ids.empty() ? r + 1 : ids[r]; }
  Batched* batched(std::size_t r) {
    auto it = batch.find(id(r));
    return it == batch.end() ? nullptr : &it->second;
  }
  // Whether the Filter shows row r: the adFilter codes show deleted rows too.
  bool shows(std::size_t r) {
    if (filter.if_string() || filter.type() == VarType::Array)
      return !is_deleted(r) && (r >= passes.size() || passes[r]);
    switch (filter.to_long()) {
      case adFilterPendingRecords: {
        auto s = state_of(r);
        return s == kBatchChanged || s == kBatchAdded || s == kBatchDeleted;
      }
      case adFilterAffectedRecords:
        return affected.count(id(r)) > 0;
      case adFilterConflictingRecords: {
        Batched* b = batched(r);
        return b && b->conflict;
      }
      default:
        return !is_deleted(r);
    }
  }
  void refresh(std::size_t r) {
    bool skip = !shows(r);
    if (skip == skipped(r)) return;
    if (out.size() < nrows) out.resize(nrows, 0);
    out[r] = skip;
    skip ? ++hidden : --hidden;
  }
  void refresh_all() {
    out.clear();
    hidden = 0;
    for (std::size_t r = 0; r < nrows; ++r) refresh(r);
  }
  // Rows shown before row r (r may be nrows).
  std::size_t rank(std::size_t r) const {
    if (!hidden) return r;
    std::size_t n = 0;
    for (std::size_t i = 0; i < r; ++i) n += !skipped(i);
    return n;
  }
  // The row of the k-th row shown (k < live()).
  std::size_t select(std::size_t k) const {
    if (!hidden) return k;
    for (std::size_t i = 0;; ++i)
      if (!skipped(i) && k-- == 0) return i;
  }
  // Bookkeeping for a row just appended (nrows already counts it).
  void appended() {
    if (!ids.empty()) {
      ids.push_back(nrows);
      where.push_back(nrows - 1);
    }
    refresh(nrows - 1);
  }
  ProviderConnection& db() {
    if (!conn) throw disconnected_failure();
    return conn->provider();
  }
  void run(ProviderConnection& db);
  // Where the position stands among the rows not deleted: -1 BOF, live() EOF; a deleted
  // current row stands just before the row after it.
  long live_position() const {
    if (pos == kBof) return -1;
    return static_cast<long>(rank(pos));
  }
  // Goes to the k-th row not deleted, or to BOF or EOF past either end.
  void go_live(long k) {
    if (k < 0)
      pos = kBof;
    else if (static_cast<std::size_t>(k) >= live())
      pos = nrows;
    else
      pos = select(static_cast<std::size_t>(k));
  }
  // Fails unless there is a current row that was not deleted through the set.
  void need_current() const {
    if (!has_row()) throw Failure::NoCurrentRow();
    if (is_deleted(pos)) throw deleted_row_failure();
  }
  // The row a bookmark names; 3001 for a value that is none of the set's.
  std::size_t bookmarked(const Variant& b) const {
    if (b.type() == VarType::Double) {
      double d = b.to_double();
      if (d >= 1 && d <= static_cast<double>(nrows) &&
          d == static_cast<double>(static_cast<long>(d))) {
        auto k = static_cast<std::size_t>(d) - 1;
        return ids.empty() ? k : where[k];
      }
    }
    throw argument_failure("o marcador não é de uma linha deste conjunto");
  }
  // The position `start` names for a move: adBookmarkCurrent, First, Last or a bookmark.
  long start_position(const Variant& start) const {
    if (start.type() == VarType::Double) {
      if (forward_only()) throw not_capable_failure("marcadores num cursor somente para a frente");
      return static_cast<long>(rank(bookmarked(start)));
    }
    switch (start.to_long()) {
      case adBookmarkCurrent:
        return live_position();
      case adBookmarkFirst:
        if (forward_only()) throw backward_failure();
        return 0;
      case adBookmarkLast:
        if (forward_only()) throw backward_failure();
        return static_cast<long>(live()) - 1;
      default:
        throw argument_failure("início de movimento desconhecido");
    }
  }
  // The rows after the ones that changed `data`: nothing written or deleted, on the first.
  void reset_rows() {
    ncols = data.columns.size();
    nrows = data.rows();
    forget_row_states();
    typed.resize(ncols);
    long_made.assign(ncols, 0);
    forget_typed();
    pos = 0;
  }
  // Opens the set on `data` as it stands.
  void start() {
    reset_rows();
    visible = 0;
    for (const auto& c : data.columns) {
      if (c.hidden) break;
      ++visible;
    }
    open = true;
  }
  // The fields of a field list: one name or position, or an array of them; all when Empty.
  std::vector<int> field_list(const Variant& fields) {
    std::vector<int> out;
    auto one = [&](const Variant& f) {
      int i = f.is_number() ? f.to_long() : find(f.to_string());
      if (i < 0 || i >= visible) throw not_found_failure(f.to_string());
      out.push_back(i);
    };
    if (fields.is_empty() || fields.is_null()) {
      for (int i = 0; i < visible; ++i) out.push_back(i);
    } else if (fields.type() == VarType::Array) {
      for (const auto& f : fields.array()) one(f);
    } else {
      one(fields);
    }
    return out;
  }
  const Cell& cell(std::size_t row, std::size_t col) const { return data.cells[row * ncols + col]; }
  // A scan's read: a row read as it stands, nothing edited, skipped or left to load.
  bool reads_in_place() const { return edit == Edit::None && loaded && pos < nrows && !hidden; }

  [[gnu::always_inline]] const Variant& current(std::size_t i) {
    if (built == pos + 1) return typed[i];
    return build_row(i);
  }
  // Makes the current row's values and gives back field i's: out of line, so that a read of a
  // row already made needs no frame.
  [[gnu::noinline]] const Variant& build_row(std::size_t i) {
    if (made_in_part != pos + 1) {
      if (!unread.empty()) read_back(pos);
      const Cell* row = &data.cells[pos * ncols];
      bool whole = true;
      for (std::size_t c = 0; c < ncols; ++c) {
        if (row[c].size > kMadeAtFirstRead) {
          long_made[c] = 0;
          whole = false;
          continue;
        }
        read_value(row[c], data.text(row[c]), data.columns[c].type, typed[c]);
      }
      // Each of the two now names the row `typed` holds, or none.
      if (whole) {
        built = pos + 1;
        made_in_part = 0;
        return typed[i];
      }
      built = 0;
      made_in_part = pos + 1;
    }
    if (long_made[i] != pos + 1 && cell(pos, i).size > kMadeAtFirstRead) {
      if (!unread.empty()) read_back(pos);
      const Cell& c = cell(pos, i);
      read_value(c, data.text(c), data.columns[i].type, typed[i]);
      long_made[i] = pos + 1;
    }
    return typed[i];
  }
  void forget_typed() { built = made_in_part = 0; }
  // What the set knew of its rows beyond their values, for rows read anew.
  void forget_row_states() {
    state.clear();
    out.clear();
    hidden = 0;
    passes.clear();
    ids.clear();
    where.clear();
    batch.clear();
    affected.clear();
    unread.clear();
  }
  // A value of row r as its column's type reads (a row added and not yet read back is read
  // first when the set is connected).
  Variant value_at(std::size_t r, std::size_t i) {
    if (!unread.empty() && conn) read_back(r);
    const Cell& c = cell(r, i);
    return to_variant(c, data.text(c), data.columns[i].type);
  }
  // Reorders the rows: the row at `order[k]` goes to k. Bookmarks follow their rows.
  void permute(const std::vector<std::size_t>& order) {
    if (ids.empty()) {
      ids.resize(nrows);
      std::iota(ids.begin(), ids.end(), std::size_t{1});
    }
    auto by_row = [&](auto& v, auto fill) {
      if (v.empty()) return;
      v.resize(nrows, fill);
      auto old = v;
      for (std::size_t k = 0; k < nrows; ++k) v[k] = old[order[k]];
    };
    std::vector<Cell> cells(data.cells.size());
    std::vector<std::size_t> moved_to(nrows);
    for (std::size_t k = 0; k < nrows; ++k) {
      std::copy_n(data.cells.begin() + static_cast<std::ptrdiff_t>(order[k] * ncols), ncols,
                  cells.begin() + static_cast<std::ptrdiff_t>(k * ncols));
      moved_to[order[k]] = k;
    }
    data.cells = std::move(cells);
    by_row(ids, std::size_t{0});
    by_row(state, std::uint8_t{kRead});
    by_row(out, std::uint8_t{0});
    by_row(passes, std::uint8_t{1});
    where.assign(nrows, 0);
    for (std::size_t k = 0; k < nrows; ++k) where[ids[k] - 1] = k;
    std::unordered_map<std::size_t, std::int64_t> moved;
    for (auto [r, rowid] : unread) moved[moved_to[r]] = rowid;
    unread = std::move(moved);
    if (pos < nrows) pos = moved_to[pos];
    forget_typed();
  }

  // Callers read a row's fields in the same order row after row: the field after the one
  // found last is tried first.
  template <class Name>
  [[gnu::always_inline]] int find(Name name) {
    if (hint < visible && equals_upper(data.columns[static_cast<std::size_t>(hint)].upper, name))
      return found(hint);
    return search(name);
  }
  [[gnu::noinline]] int search(std::string_view name) {
    auto key = [&](int i) -> const std::string& {
      return data.columns[static_cast<std::size_t>(i)].upper;
    };
    for (int i = 0; i < visible; ++i)
      if (equals_upper(key(i), name)) return found(i);
    if (is_ascii(name)) return -1;
    std::string u = text::upper(name);  // letters past ASCII: full case folding
    for (int i = 0; i < visible; ++i)
      if (key(i) == u) return found(i);
    return -1;
  }
  int found(int i) {
    hint = i + 1 < visible ? i + 1 : 0;
    return i;
  }

  // Copies row `r` of `from` (one row of this set's columns) over row `at` of the set, or
  // appends it when `at` is the row count; columns without an origin keep their value
  // unless appended.
  void put_row(const ResultSet& from, std::size_t at) {
    if (at == nrows) data.cells.resize(data.cells.size() + ncols);
    for (std::size_t i = 0; i < ncols; ++i) {
      if (at < nrows && data.columns[i].origin.empty()) continue;
      Cell c = from.cells[i];
      if (c.kind == Cell::kText || c.kind == Cell::kBlob) {
        c.offset = data.bytes.size();
        data.bytes.append(from.text(from.cells[i]));
      }
      data.cells[at * ncols + i] = c;
    }
    if (at == nrows) ++nrows;
    forget_typed();
  }

  void read_back(std::size_t r) {
    auto it = unread.find(r);
    if (it == unread.end()) return;
    RowKey key{data.table, {}, {}, data.bytes};
    if (!it->second) {
      for (std::size_t c = 0; c < ncols; ++c) {
        if (!data.columns[c].key) continue;
        key.columns.push_back(data.columns[c].origin);
        key.values.push_back(cell(r, c));
      }
    }
    ResultSet row;
    if (!conn) return;  // a disconnected set keeps what was assigned
    bool found = conn->provider().read_row(key, data.columns, it->second, row);
    unread.erase(it);
    if (found) put_row(row, r);
  }

  // Reads a lazy set's rows; a row added before stays the current one.
  void load() {
    if (partial && has_row()) read_back(pos);
    ProviderConnection& provider = db();
    ResultSet fresh = conn->take_rows();
    provider.read_table(source_table, max_records, fresh);
    if (fresh.columns.size() != ncols) {
      throw Failure(dberr::kOther,
                    "A tabela " + source_table + " mudou de estrutura enquanto estava aberta");
    }
    std::size_t rows = fresh.rows();
    std::size_t at = 0;
    if (partial && has_row()) {
      at = rows;
      for (std::size_t r = 0; r < rows && at == rows; ++r) {
        bool same = true;
        for (std::size_t c = 0; c < ncols && same; ++c) {
          if (!data.columns[c].key) continue;
          const Cell& mine = cell(pos, c);
          const Cell& theirs = fresh.cells[r * ncols + c];
          same = same_cell(mine, data.text(mine), theirs, fresh.text(theirs));
        }
        if (same) at = r;
      }
    }
    std::swap(data, fresh);
    conn->give_back_rows(std::move(fresh));
    nrows = rows;
    pos = at;
    loaded = true;
    partial = false;
    forget_row_states();
    forget_typed();
  }

  void need_rows() {
    if (!loaded && !partial) load();
  }

  std::vector<Cell> row_cells(std::size_t r) const {
    auto from = data.cells.begin() + static_cast<std::ptrdiff_t>(r * ncols);
    return {from, from + static_cast<std::ptrdiff_t>(ncols)};
  }
  // Keeps the pending row in the batch instead of writing it.
  void stage() {
    if (edit == Edit::Add) {
      data.cells.resize(data.cells.size() + ncols);
      for (std::size_t i = 0; i < ncols; ++i)
        if (changed[i]) data.cells[nrows * ncols + i] = to_cell(pending[i], data.bytes);
      pos = nrows++;
      appended();
      Batched& b = batch[id(pos)];
      b.original.assign(ncols, Cell{});
      b.changed = changed;
      mark(pos, kBatchAdded);
    } else if (std::find(changed.begin(), changed.end(), 1) != changed.end()) {
      Batched& b = batch[id(pos)];
      if (b.original.empty()) {
        b.original = row_cells(pos);
        b.changed.assign(ncols, 0);
      }
      for (std::size_t i = 0; i < ncols; ++i) {
        if (!changed[i]) continue;
        data.cells[pos * ncols + i] = to_cell(pending[i], data.bytes);
        b.changed[i] = 1;
      }
      if (state_of(pos) != kBatchAdded) mark(pos, kBatchChanged);
    }
    forget_typed();
    edit = Edit::None;
    pending.clear();
    changed.clear();
  }
  // The key of row r as it was read (a key column changed in the batch is found by its old value).
  RowKey key_of(std::size_t r, const Batched* b) const {
    RowKey key{data.table, {}, {}, data.bytes};
    for (std::size_t c = 0; c < ncols; ++c) {
      if (!data.columns[c].key) continue;
      key.columns.push_back(data.columns[c].origin);
      key.values.push_back(b ? b->original[c] : cell(r, c));
    }
    return key;
  }
  // Writes one row of the batch; false when the guard found it changed or deleted.
  bool save(std::size_t r, Batched& b, ProviderConnection& provider) {
    const std::vector<Cell>& guard = b.resynced ? b.underlying : b.original;
    auto current = [&](std::size_t c) { return value_at_cell(r, c); };
    switch (state_of(r)) {
      case kBatchAdded: {
        RowInsert w{data.table, {}, {}};
        bool key_given = false, key_missing = false;
        for (std::size_t c = 0; c < ncols; ++c) {
          if (data.columns[c].key) (b.changed[c] ? key_given : key_missing) = true;
          if (!b.changed[c] || data.columns[c].origin.empty()) continue;
          w.columns.push_back(data.columns[c].origin);
          w.values.push_back(current(c));
        }
        std::int64_t rowid = provider.insert_row(w);
        if (key_given && !key_missing)
          unread[r] = 0;
        else if (rowid)
          unread[r] = rowid;
        return true;
      }
      case kBatchChanged: {
        RowChange w{key_of(r, &b), {}, {}, {}, {}};
        for (std::size_t c = 0; c < ncols; ++c) {
          if (!b.changed[c]) continue;
          w.columns.push_back(data.columns[c].origin);
          w.originals.push_back(guard[c]);
          w.long_data.push_back(data.columns[c].long_data);
          w.values.push_back(current(c));
        }
        return w.columns.empty() || provider.update_row(w);
      }
      case kBatchDeleted: {
        RowChange w{key_of(r, &b), {}, {}, {}, {}};
        for (std::size_t c = 0; c < ncols; ++c) {
          const ColumnInfo& col = data.columns[c];
          if (col.key || col.origin.empty()) continue;
          w.columns.push_back(col.origin);
          w.originals.push_back(guard[c]);
          w.long_data.push_back(col.long_data);
        }
        return provider.delete_row(w);
      }
      default:
        return true;
    }
  }
  Variant value_at_cell(std::size_t r, std::size_t c) const {
    const Cell& x = cell(r, c);
    return to_variant(x, data.text(x), data.columns[c].type);
  }
  // Reads row r again from the database into `into` (cells whose texts are kept in `data`);
  // false when the row is no longer there.
  bool read_again(std::size_t r, const Batched* b, std::vector<Cell>& into) {
    ResultSet row;
    if (!db().read_row(key_of(r, b), data.columns, 0, row) || row.cells.size() < ncols)
      return false;
    into.assign(ncols, Cell{});
    for (std::size_t c = 0; c < ncols; ++c) {
      Cell x = row.cells[c];
      if (x.kind == Cell::kText || x.kind == Cell::kBlob) {
        x.offset = data.bytes.size();
        data.bytes.append(row.text(row.cells[c]));
      }
      into[c] = x;
    }
    return true;
  }
  // The rows a batch operation affects: the current one, those the Filter shows, or all.
  std::vector<std::size_t> scope(int affect) const {
    std::vector<std::size_t> rows;
    switch (affect) {
      case adAffectCurrent:
        if (has_row()) rows.push_back(pos);
        break;
      case adAffectGroup:
        for (std::size_t r = 0; r < nrows; ++r)
          if (!skipped(r)) rows.push_back(r);
        break;
      case adAffectAll:
        for (std::size_t r = 0; r < nrows; ++r) rows.push_back(r);
        break;
      default:
        throw argument_failure("AffectRecords " + std::to_string(affect));
    }
    return rows;
  }

  // Applies `filter`: which rows pass, then which rows the set shows; the first one becomes
  // current.
  void apply_filter() {
    passes.clear();
    if (const std::string* text = filter.if_string()) {
      Criteria criteria(*text, [&](std::string_view name) { return find(name); });
      passes.assign(nrows, 0);
      for (std::size_t r = 0; r < nrows; ++r)
        passes[r] =
            criteria.matches([&](int i) { return value_at(r, static_cast<std::size_t>(i)); });
    } else if (filter.type() == VarType::Array) {
      passes.assign(nrows, 0);
      for (const auto& b : filter.array()) passes[bookmarked(b)] = 1;
    }
    refresh_all();
    go_live(0);
  }
  // Applies `sort` (the rows in the order they were read when empty); the first row becomes
  // current.
  void apply_sort() {
    std::vector<SortKey> keys = sort_keys(sort, [&](std::string_view name) { return find(name); });
    std::vector<std::size_t> order(nrows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // From the order as read, so that equal rows keep it whatever order came before.
    if (!ids.empty())
      std::sort(order.begin(), order.end(), [&](auto a, auto b) { return ids[a] < ids[b]; });
    if (!keys.empty()) {
      std::vector<Variant> values(nrows * keys.size());
      for (std::size_t r = 0; r < nrows; ++r)
        for (std::size_t k = 0; k < keys.size(); ++k)
          values[r * keys.size() + k] = value_at(r, static_cast<std::size_t>(keys[k].field));
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
          int c = compare_values(values[a * keys.size() + k], values[b * keys.size() + k]);
          if (c) return keys[k].descending ? c > 0 : c < 0;
        }
        return false;
      });
    }
    permute(order);
    go_live(0);
  }
};

Recordset::Recordset() : impl_(std::make_unique<Impl>()) {}

Recordset::~Recordset() {
  for (auto& f : fields_)
    if (f) f->owner_ = nullptr;
  if (impl_->conn) impl_->conn->give_back_rows(std::move(impl_->data));
}

Ref<Connection> Recordset::ActiveConnection() const {
  return impl_->conn;
}

template <class F>
decltype(auto) Recordset::noted(F&& body) {
  return noting(impl_->conn.get(), kSource, std::forward<F>(body));
}

void Recordset::Open(const Ref<Command>& source, std::optional<int> cursor_type,
                     std::optional<int> lock_type) {
  noting(source ? source->ActiveConnection.get() : nullptr, kSource,
         [&] { open(source, cursor_type, lock_type); });
}

void Recordset::open(const Ref<Command>& source, std::optional<int> cursor_type,
                     std::optional<int> lock_type) {
  if (impl_->open) throw open_failure();
  if (!source || !source->ActiveConnection) throw Failure::NoObject();
  if (cursor_type) CursorType = *cursor_type;
  if (lock_type) LockType = *lock_type;
  if (MaxRecords < 0) throw Failure::InvalidArgument();
  check_statement_text(source->CommandText());
  switch (source->CommandType) {
    case adCmdTable: {
      auto m = new_impl(source->ActiveConnection, adCmdTable);
      m->conn->provider().describe_table(source->CommandText(), m->data);
      m->source_table = source->CommandText();
      m->loaded = false;
      m->start();
      impl_ = std::move(m);
      break;
    }
    case adCmdStoredProc:
      throw Failure(3251,
                    "Um procedimento armazenado não abre um conjunto de registros; use "
                    "Command.Execute e leia os parâmetros de saída");
    default:
      open_text(source->ActiveConnection, source->CommandText(), source->Bind, false,
                source->CommandType);
  }
}

std::unique_ptr<Recordset::Impl> Recordset::new_impl(const Ref<Connection>& conn,
                                                     int command_type) {
  if (CursorLocation == adUseClient) CursorType = adOpenStatic;  // the one cursor of a client set
  auto m = std::make_unique<Impl>();
  m->conn = conn;
  m->data = m->conn->take_rows();
  m->writable = LockType != adLockReadOnly;
  m->max_records = MaxRecords;
  m->cursor = CursorType;
  m->client = CursorLocation == adUseClient;
  m->batch_mode = LockType == adLockBatchOptimistic;
  m->command_type = command_type;
  m->keeps_nul = m->conn->provider().text_keeps_nul();
  return m;
}

void Recordset::open_text(const Ref<Connection>& conn, const std::string& text,
                          std::span<const Variant> params, bool native, int command_type) {
  auto m = new_impl(conn, command_type);
  m->options.max_rows = MaxRecords;
  m->options.for_update = m->writable;
  m->options.native = native;
  m->text = text;
  m->bind.assign(params.begin(), params.end());
  // Each statement's rows apart; a set that writes reads its first statement's alone.
  m->several = !m->writable && !native && several_statements(text);
  m->run(m->conn->provider());
  m->start();
  impl_ = std::move(m);
}

// Runs the set's text and reads its rows into `data`.
void Recordset::Impl::run(ProviderConnection& db) {
  if (several) {
    db.query_sets(text, bind, max_records, more);
    if (!more.empty()) {
      data = std::move(more.front());
      more.erase(more.begin());
    }
  } else {
    db.query(text, bind, options, data);
  }
}

Ref<Recordset> Recordset::NextRecordset() {
  if (!impl_->open) throw closed_failure();
  Ref<Connection> conn = impl_->conn;  // outlives the close below
  return noting(conn.get(), kSource, [&] {
    if (impl_->edit != Impl::Edit::None) throw pending_edit_failure();
    std::vector<ResultSet> rest = std::move(impl_->more);
    Close();
    if (rest.empty()) return Ref<Recordset>();
    auto next = make<Recordset>();
    next->CursorType = CursorType;
    next->LockType = LockType;
    next->CursorLocation = CursorLocation;
    next->PageSize = PageSize;
    next->CacheSize = CacheSize;
    next->MaxRecords = MaxRecords;
    Impl& n = *next->impl_;
    n.conn = conn;
    n.cursor = CursorType;
    n.max_records = MaxRecords;
    n.data = std::move(rest.front());
    rest.erase(rest.begin());
    n.more = std::move(rest);
    n.start();
    return next;
  });
}

bool Recordset::IsEOF() {
  if (!impl_->open) throw closed_failure();
  Impl& m = *impl_;
  if (m.edit == Impl::Edit::Add) return false;
  if (!m.loaded) noted([&] { m.need_rows(); });
  return m.pos != Impl::kBof ? !m.has_row() : m.live() == 0;
}

bool Recordset::IsBOF() {
  if (!impl_->open) throw closed_failure();
  Impl& m = *impl_;
  if (m.edit == Impl::Edit::Add) return false;
  if (!m.loaded) noted([&] { m.need_rows(); });
  // No row shown (all filtered out or deleted) is both ends, once off a deleted current row.
  return m.pos == Impl::kBof || m.nrows == 0 || (m.live() == 0 && !m.has_row());
}

int Recordset::FieldCount() {
  if (!impl_->open) throw closed_failure();
  return impl_->visible;
}

int Recordset::RecordCount() {
  if (!impl_->open) throw closed_failure();
  if (impl_->forward_only()) return -1;
  return noted([&] {
    if (!impl_->loaded) impl_->load();
    return static_cast<int>(impl_->live());
  });
}

Ref<Field> Recordset::Fields(int index) {
  if (!impl_->open) throw closed_failure();
  if (index < 0 || index >= impl_->visible)
    return noted([&]() -> Ref<Field> { throw not_found_failure(std::to_string(index)); });
  auto i = static_cast<std::size_t>(index);
  if (fields_.size() <= i) fields_.resize(static_cast<std::size_t>(impl_->visible));
  if (!fields_[i]) fields_[i] = make<Field>(this, index);
  return fields_[i];
}

Ref<Field> Recordset::Fields(std::string_view name) {
  if (!impl_->open) throw closed_failure();
  int i = impl_->find(name);
  if (i < 0) return noted([&]() -> Ref<Field> { throw not_found_failure(std::string(name)); });
  return Fields(i);
}

const Variant& Recordset::Value(int index) {
  Impl& m = *impl_;
  // The scan's path: a read row, no edit, a valid column; the rest out of line, so that this
  // one needs no frame.
  if (m.reads_in_place() && static_cast<unsigned>(index) < static_cast<unsigned>(m.visible))
    return m.current(static_cast<std::size_t>(index));
  return checked_value(index);
}

const Variant& Recordset::checked_value(int index) {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  return noted([&]() -> const Variant& {
    if (index < 0 || index >= m.visible) throw not_found_failure(std::to_string(index));
    auto i = static_cast<std::size_t>(index);
    if (m.edit != Impl::Edit::None && (m.edit == Impl::Edit::Add || m.changed[i]))
      return m.pending[i];
    m.need_rows();
    m.need_current();
    return m.current(i);
  });
}

const Variant& Recordset::Value(std::string_view name) {
  Impl& m = *impl_;
  if (m.reads_in_place())
    if (int i = m.find(name); i >= 0) return m.current(static_cast<std::size_t>(i));
  return checked_value(name);
}

const Variant& Recordset::Value(const char* name) {
  Impl& m = *impl_;
  if (!name) return checked_value(std::string_view());
  if (m.reads_in_place())
    if (int i = m.find(name); i >= 0) return m.current(static_cast<std::size_t>(i));
  return checked_value(name);
}

const Variant& Recordset::checked_value(std::string_view name) {
  if (!impl_->open) throw closed_failure();
  int i = impl_->find(name);
  if (i < 0) return noted([&]() -> const Variant& { throw not_found_failure(std::string(name)); });
  return Value(i);
}

void Recordset::SetValue(std::string_view name, const Variant& v) {
  if (!impl_->open) throw closed_failure();
  int i = impl_->find(name);
  if (i < 0) noted([&] { throw not_found_failure(std::string(name)); });
  SetValue(i, v);
}

void Recordset::SetValue(int index, const Variant& v) {
  if (!impl_->open) throw closed_failure();
  noted([&] { assign(index, v); });
}

void Recordset::assign(int index, const Variant& v) {
  Impl& m = *impl_;
  if (index < 0 || index >= m.visible) throw not_found_failure(std::to_string(index));
  auto i = static_cast<std::size_t>(index);
  if (!m.writable) throw not_updatable_failure("ele foi aberto somente para leitura");
  if (m.edit == Impl::Edit::None) {
    m.need_rows();  // may read the rows and replace the column list
    m.need_current();
  }
  const ColumnInfo& c = m.data.columns[i];
  if (c.origin.empty() || m.data.table.empty()) {
    throw not_updatable_failure("a coluna " + c.name +
                                " não vem da única tabela que o conjunto lê");
  }
  // Converted before anything is kept, so a value the column cannot hold is never written.
  Variant typed = c.type == VarType::Any || v.is_null() ? v : v.convert(c.type);
  check_width(c, typed);
  if (const std::string* s = typed.if_string();
      s && s->find('\0') != std::string::npos && !m.keeps_nul)
    throw Failure::InvalidArgument();
  if (m.edit == Impl::Edit::None) {
    m.edit = Impl::Edit::Change;
    m.pending.assign(m.ncols, Variant());
    m.changed.assign(m.ncols, 0);
  }
  if (m.edit == Impl::Edit::Change && typed == m.current(i)) {
    m.changed[i] = 0;  // the value it holds: no change
    return;
  }
  m.pending[i] = std::move(typed);
  m.changed[i] = 1;
}

// Assigns values to a field list, all or none: a failure leaves the pending row as it was.
void Recordset::assign_all(const Variant& fields, const Variant& values) {
  Impl& m = *impl_;
  std::vector<int> list = m.field_list(fields.is_empty() ? Variant(Variant::Array{}) : fields);
  Variant::Array one;
  const Variant::Array* vals = &one;
  if (values.type() == VarType::Array)
    vals = &values.array();
  else
    one.push_back(values);
  if (list.size() != vals->size())
    throw argument_failure("a lista de campos e a de valores têm tamanhos diferentes");
  auto edit = m.edit;
  auto pending = m.pending;
  auto changed = m.changed;
  try {
    for (std::size_t k = 0; k < list.size(); ++k) assign(list[k], (*vals)[k]);
  } catch (...) {
    m.edit = edit;
    m.pending = std::move(pending);
    m.changed = std::move(changed);
    throw;
  }
}

void Recordset::AddNew() {
  if (!impl_->open) throw closed_failure();
  noted([&] { add_new(); });
}

void Recordset::add_new() {
  Impl& m = *impl_;
  if (!m.writable) throw not_updatable_failure("ele foi aberto somente para leitura");
  if (m.data.table.empty()) throw not_updatable_failure("a consulta não lê uma só tabela");
  if (m.edit != Impl::Edit::None) update();
  m.edit = Impl::Edit::Add;
  m.pending.assign(m.ncols, Variant::null());
  m.changed.assign(m.ncols, 0);
}

void Recordset::AddNew(const Variant& fields, const Variant& values) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    add_new();
    try {
      assign_all(fields, values);
      update();
    } catch (...) {
      Cancel();
      throw;
    }
  });
}

void Recordset::Update() {
  if (!impl_->open) throw closed_failure();
  noted([&] { update(); });
}

void Recordset::Update(const Variant& fields, const Variant& values) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    assign_all(fields, values);
    update();
  });
}

void Recordset::update() {
  Impl& m = *impl_;
  if (m.edit == Impl::Edit::None) return;
  RowChange w;
  w.key.table = m.data.table;
  w.columns.reserve(m.ncols);
  w.values.reserve(m.ncols);
  w.long_data.reserve(m.ncols);
  for (std::size_t i = 0; i < m.ncols; ++i) {
    if (!m.changed[i]) continue;
    w.columns.push_back(m.data.columns[i].origin);
    w.values.push_back(m.pending[i]);
    w.long_data.push_back(m.data.columns[i].long_data);
  }
  if (m.batch_mode) {
    m.stage();
    return;
  }
  ProviderConnection& db = m.db();
  if (m.edit == Impl::Edit::Add) {
    std::int64_t rowid = db.insert_row({w.key.table, std::move(w.columns), std::move(w.values)});
    if (!m.loaded && !m.partial) {  // a lazy set keeps the rows it added until it reads
      m.partial = true;
      m.data.cells.clear();
      m.data.bytes.clear();
      m.nrows = 0;
      m.forget_row_states();
    }
    bool key_given = false, key_missing = false;
    m.data.cells.resize(m.data.cells.size() + m.ncols);
    for (std::size_t i = 0; i < m.ncols; ++i) {
      if (m.changed[i]) m.data.cells[m.nrows * m.ncols + i] = to_cell(m.pending[i], m.data.bytes);
      if (m.data.columns[i].key) (m.changed[i] ? key_given : key_missing) = true;
    }
    m.pos = m.nrows++;
    m.appended();
    m.mark(m.pos, Impl::kAdded);
    m.forget_typed();
    // Found again by the key the caller gave, or else by the row id the table gave it.
    if (key_given && !key_missing)
      m.unread[m.pos] = 0;
    else if (rowid)
      m.unread[m.pos] = rowid;
  } else {
    if (w.columns.empty()) {
      m.edit = Impl::Edit::None;
      return;
    }
    if (!m.data.keyed) {
      throw not_updatable_failure("a consulta não traz a chave primária de " + m.data.table);
    }
    m.read_back(m.pos);
    w.key.bytes = m.data.bytes;
    for (std::size_t i = 0; i < m.ncols; ++i) {
      if (m.data.columns[i].key) {
        w.key.columns.push_back(m.data.columns[i].origin);
        w.key.values.push_back(m.cell(m.pos, i));
      }
      if (m.changed[i]) w.originals.push_back(m.cell(m.pos, i));
    }
    if (!db.update_row(w)) throw row_changed();
    // The row now holds what was bound, which is what the table stores.
    for (std::size_t i = 0; i < m.ncols; ++i)
      if (m.changed[i]) m.data.cells[m.pos * m.ncols + i] = to_cell(m.pending[i], m.data.bytes);
    if (!m.is_deleted(m.pos) && (m.pos >= m.state.size() || m.state[m.pos] != Impl::kAdded))
      m.mark(m.pos, Impl::kWritten);
    m.forget_typed();
  }
  m.edit = Impl::Edit::None;
  m.pending.clear();
  m.changed.clear();
}

void Recordset::Cancel() {
  impl_->edit = Impl::Edit::None;
  impl_->pending.clear();
  impl_->changed.clear();
}

void Recordset::Delete(int affect) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    if (affect != adAffectCurrent) throw not_capable_failure("excluir mais que a linha atual");
    if (!m.writable) throw not_updatable_failure("ele foi aberto somente para leitura");
    if (m.edit == Impl::Edit::Add) {  // the new row was never written: dropping it is all
      Cancel();
      return;
    }
    m.need_rows();
    m.need_current();
    if (m.data.table.empty()) throw not_updatable_failure("a consulta não lê uma só tabela");
    if (!m.data.keyed)
      throw not_updatable_failure("a consulta não traz a chave primária de " + m.data.table);
    Cancel();
    if (m.batch_mode) {
      if (m.state_of(m.pos) == Impl::kBatchAdded) {  // never written: dropping it is all
        m.batch.erase(m.id(m.pos));
        m.mark(m.pos, Impl::kDeleted);
      } else {
        Impl::Batched& b = m.batch[m.id(m.pos)];
        if (b.original.empty()) {
          b.original = m.row_cells(m.pos);
          b.changed.assign(m.ncols, 0);
        }
        m.mark(m.pos, Impl::kBatchDeleted);
      }
      m.forget_typed();
      return;
    }
    m.read_back(m.pos);
    RowChange w;
    w.key.table = m.data.table;
    w.key.bytes = m.data.bytes;
    for (std::size_t i = 0; i < m.ncols; ++i) {
      const ColumnInfo& c = m.data.columns[i];
      if (c.key) {
        w.key.columns.push_back(c.origin);
        w.key.values.push_back(m.cell(m.pos, i));
      } else if (!c.origin.empty()) {
        w.columns.push_back(c.origin);
        w.originals.push_back(m.cell(m.pos, i));
        w.long_data.push_back(c.long_data);
      }
    }
    if (!m.db().delete_row(w)) throw row_changed();
    m.mark(m.pos, Impl::kDeleted);
    m.forget_typed();
  });
}

int Recordset::EditMode() {
  if (!impl_->open) throw closed_failure();
  Impl& m = *impl_;
  switch (m.edit) {
    case Impl::Edit::Add:
      return adEditAdd;
    case Impl::Edit::Change:
      return adEditInProgress;
    default:
      return m.has_row() && m.is_deleted(m.pos) ? adEditDelete : adEditNone;
  }
}

int Recordset::Status() {
  if (!impl_->open) throw closed_failure();
  return noted([&] {
    Impl& m = *impl_;
    if (m.edit == Impl::Edit::Add) return adRecNew;
    m.need_rows();
    if (!m.has_row()) throw Failure::NoCurrentRow();
    if (m.edit == Impl::Edit::Change) return adRecModified;
    const Impl::Batched* b = m.batched(m.pos);
    int conflict = b && b->conflict ? adRecConcurrencyViolation : 0;
    switch (m.state_of(m.pos)) {
      case Impl::kAdded:
        return adRecNew;
      case Impl::kWritten:
        return adRecOK;
      case Impl::kDeleted:
        return adRecDeleted;
      case Impl::kBatchChanged:
        return adRecModified | conflict;
      case Impl::kBatchAdded:
        return adRecNew | conflict;
      case Impl::kBatchDeleted:
        return adRecDeleted | conflict;
      case Impl::kGone:
        return adRecDBDeleted;
      default:
        return adRecUnmodified;
    }
  });
}

// Saves a pending row and reads a lazy set's rows: what every move does first.
void Recordset::before_move() {
  Impl& m = *impl_;
  if (m.edit != Impl::Edit::None) update();
  if (!m.loaded) m.load();
}

void Recordset::MoveNext() {
  Impl& m = *impl_;
  // The scan's path: a read row, no edit, nothing deleted.
  if (m.reads_in_place()) {
    ++m.pos;
    return;
  }
  if (!m.open) throw closed_failure();
  noted([&] {
    before_move();
    if (m.pos == Impl::kBof) {
      m.go_live(0);
      return;
    }
    if (!m.has_row()) throw Failure::NoCurrentRow();
    if (m.hidden)
      m.go_live(static_cast<long>(m.rank(m.pos + 1)));
    else
      ++m.pos;
  });
}

void Recordset::MoveFirst() {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  noted([&] {
    if (m.edit != Impl::Edit::None) update();
    if (m.forward_only() && !m.text.empty()) {  // back to the start: the statement again
      std::size_t columns = m.ncols;
      m.db().query(m.text, m.bind, m.options, m.data);
      m.reset_rows();
      if (m.ncols != columns) {  // no row stays readable through the old column list
        m.nrows = 0;
        m.visible = std::min(m.visible, static_cast<int>(m.ncols));
        throw Failure(dberr::kOther, "O comando deu outras colunas ao ser executado de novo");
      }
    } else if (m.forward_only() || !m.loaded) {
      m.load();
    }
    if (!m.live()) throw Failure::NoCurrentRow();
    m.go_live(0);
  });
}

void Recordset::MoveLast() {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  noted([&] {
    if (m.forward_only()) throw backward_failure();
    before_move();
    if (!m.live()) throw Failure::NoCurrentRow();
    m.go_live(static_cast<long>(m.live()) - 1);
  });
}

void Recordset::MovePrevious() {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  noted([&] {
    if (m.forward_only()) throw backward_failure();
    before_move();
    if (m.pos == Impl::kBof || !m.nrows) throw Failure::NoCurrentRow();
    m.go_live(m.live_position() - 1);
  });
}

void Recordset::Move(long n, const Variant& start) {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  noted([&] {
    if (n < 0 && m.forward_only()) throw backward_failure();
    before_move();
    if (!m.live()) throw Failure::NoCurrentRow();
    const bool from_current =
        start.type() != VarType::Double && start.to_long() == adBookmarkCurrent;
    long at = m.start_position(start);
    if (from_current) {
      if ((n > 0 && !m.has_row() && m.pos != Impl::kBof) || (n < 0 && m.pos == Impl::kBof) ||
          (n == 0 && !m.has_row()))
        throw Failure::NoCurrentRow();
      if (n > 0 && m.has_row() && m.skipped(m.pos)) --at;  // the deleted row counts as one
    }
    m.go_live(at + n);
  });
}

long Recordset::AbsolutePosition() {
  if (!impl_->open) throw closed_failure();
  Impl& m = *impl_;
  if (m.forward_only() || m.edit == Impl::Edit::Add) return adPosUnknown;
  return noted([&]() -> long {
    if (!m.loaded) m.load();  // positions count the table's rows, not only those added
    if (m.pos == Impl::kBof) return adPosBOF;
    if (!m.has_row()) return adPosEOF;
    if (m.skipped(m.pos)) return adPosUnknown;
    return static_cast<long>(m.rank(m.pos)) + 1;
  });
}

void Recordset::SetAbsolutePosition(long position) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    if (m.forward_only()) throw not_capable_failure("posição num cursor somente para a frente");
    before_move();
    if (position < 1 || static_cast<std::size_t>(position) > m.live())
      throw argument_failure("posição " + std::to_string(position));
    m.go_live(position - 1);
  });
}

Variant Recordset::Bookmark() {
  if (!impl_->open) throw closed_failure();
  return noted([&] {
    Impl& m = *impl_;
    if (m.forward_only()) throw not_capable_failure("marcadores num cursor somente para a frente");
    if (m.edit == Impl::Edit::Add) throw Failure::NoCurrentRow();
    if (!m.loaded) m.load();  // a bookmark holds once the rows are read
    if (!m.has_row()) throw Failure::NoCurrentRow();
    return Variant(static_cast<double>(m.id(m.pos)));
  });
}

void Recordset::SetBookmark(const Variant& bookmark) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    if (m.forward_only()) throw not_capable_failure("marcadores num cursor somente para a frente");
    before_move();
    m.pos = m.bookmarked(bookmark);
  });
}

namespace {
void check_page_size(int page_size) {
  if (page_size < 1) throw argument_failure("PageSize " + std::to_string(page_size));
}
}  // namespace

int Recordset::PageCount() {
  if (!impl_->open) throw closed_failure();
  if (impl_->forward_only()) return -1;
  return noted([&] {
    check_page_size(PageSize);
    if (!impl_->loaded) impl_->load();
    auto size = static_cast<std::size_t>(PageSize);
    return static_cast<int>((impl_->live() + size - 1) / size);
  });
}

int Recordset::AbsolutePage() {
  long at = AbsolutePosition();
  if (at < 0) return static_cast<int>(at);
  return noted([&] {
    check_page_size(PageSize);
    return static_cast<int>((at - 1) / PageSize + 1);
  });
}

void Recordset::SetAbsolutePage(int page) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    if (m.forward_only()) throw not_capable_failure("páginas num cursor somente para a frente");
    check_page_size(PageSize);
    before_move();
    auto size = static_cast<std::size_t>(PageSize);
    if (page < 1 || static_cast<std::size_t>(page - 1) * size >= m.live())
      throw argument_failure("página " + std::to_string(page));
    m.go_live(static_cast<long>(static_cast<std::size_t>(page - 1) * size));
  });
}

// Goes to `start` for a bulk read and checks that there is a row there; a deleted current row
// gives way to the next one.
void Recordset::bulk_start(const Variant& start) {
  Impl& m = *impl_;
  before_move();
  if (!start.is_empty() && !start.is_null()) {
    if (!m.live()) throw Failure::NoCurrentRow();
    m.go_live(m.start_position(start));
  }
  if (m.has_row() && m.skipped(m.pos)) m.go_live(static_cast<long>(m.rank(m.pos)));
  if (!m.has_row()) throw Failure::NoCurrentRow();
}

Variant Recordset::GetRows(long rows, const Variant& start, const Variant& fields) {
  if (!impl_->open) throw closed_failure();
  return noted([&] {
    Impl& m = *impl_;
    if (rows < adGetRowsRest) throw argument_failure("número de linhas " + std::to_string(rows));
    std::vector<int> list = m.field_list(fields);
    bulk_start(start);
    std::size_t want = rows == adGetRowsRest ? m.nrows : static_cast<std::size_t>(rows);
    std::vector<Variant::Array> columns(list.size());
    for (auto& c : columns) c.reserve(std::min(want, m.nrows - m.pos));
    std::size_t got = 0;
    for (; m.pos < m.nrows && got < want; ++m.pos) {
      if (m.skipped(m.pos)) continue;
      if (!m.unread.empty()) m.read_back(m.pos);
      for (std::size_t k = 0; k < list.size(); ++k) {
        auto i = static_cast<std::size_t>(list[k]);
        const Cell& c = m.cell(m.pos, i);
        columns[k].push_back(to_variant(c, m.data.text(c), m.data.columns[i].type));
      }
      ++got;
    }
    while (m.pos < m.nrows && m.skipped(m.pos)) ++m.pos;
    Variant::Array out;
    out.reserve(columns.size());
    for (auto& c : columns) out.emplace_back(std::move(c));
    return Variant(std::move(out));
  });
}

std::string Recordset::GetString(int format, long rows, std::string_view column_delimiter,
                                 std::string_view row_delimiter, std::string_view null_text) {
  if (!impl_->open) throw closed_failure();
  return noted([&] {
    Impl& m = *impl_;
    if (format != adClipString) throw argument_failure("formato " + std::to_string(format));
    if (rows < adGetRowsRest) throw argument_failure("número de linhas " + std::to_string(rows));
    bulk_start(Variant());
    std::size_t want = rows == adGetRowsRest ? m.nrows : static_cast<std::size_t>(rows);
    std::string out;
    std::size_t got = 0;
    for (; m.pos < m.nrows && got < want; ++m.pos) {
      if (m.skipped(m.pos)) continue;
      if (!m.unread.empty()) m.read_back(m.pos);
      for (int i = 0; i < m.visible; ++i) {
        const Cell& c = m.cell(m.pos, static_cast<std::size_t>(i));
        VarType type = m.data.columns[static_cast<std::size_t>(i)].type;
        if (c.kind == Cell::kNull)
          out += null_text;
        else if (c.kind == Cell::kText && (type == VarType::String || type == VarType::Any))
          out += m.data.text(c);
        else
          out += to_variant(c, m.data.text(c), type).to_string();
        out += i + 1 < m.visible ? column_delimiter : row_delimiter;
      }
      ++got;
    }
    while (m.pos < m.nrows && m.skipped(m.pos)) ++m.pos;
    m.forget_typed();
    return out;
  });
}

bool Recordset::Supports(long options) {
  if (!impl_->open) throw closed_failure();
  const Impl& m = *impl_;
  long can = 0;
  if (!m.forward_only()) can |= adMovePrevious | adBookmark | adApproxPosition | adFind;
  if (m.writable && !m.data.table.empty()) {
    can |= adAddNew;
    if (m.data.keyed) can |= adUpdate | adDelete | adResync;
    if (m.data.keyed && m.batch_mode) can |= adUpdateBatch;
  }
  return (can & options) == options;
}

void Recordset::SetActiveConnection(const Ref<Connection>& conn) {
  Impl& m = *impl_;
  if (!m.open) {
    m.conn = conn;
    return;
  }
  noting(m.conn ? m.conn.get() : conn.get(), kSource, [&] {
    if (!m.client) throw open_failure();  // a server cursor lives on its connection
    if (m.edit != Impl::Edit::None) throw pending_edit_failure();
    if (conn && conn->State() != adStateOpen) throw disconnected_failure();
    if (m.conn) {  // what is still to read comes from the connection being left
      m.need_rows();
      for (std::size_t r = 0; r < m.nrows && !m.unread.empty(); ++r) m.read_back(r);
    }
    m.conn = conn;
  });
}

Variant Recordset::Filter() const {
  return impl_->filter;
}

void Recordset::SetFilter(const Variant& filter) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    if (m.forward_only()) throw not_capable_failure("Filter num cursor somente para a frente");
    Variant f = filter;
    if (f.is_empty() || f.is_null() || (f.if_string() && f.if_string()->empty())) {
      f = Variant(adFilterNone);
    } else if (f.is_number()) {
      int code = f.to_long();
      if (code != adFilterNone && code != adFilterPendingRecords &&
          code != adFilterAffectedRecords && code != adFilterFetchedRecords &&
          code != adFilterConflictingRecords)
        throw argument_failure("Filter " + std::to_string(code));
      f = Variant(code);
    } else if (f.type() != VarType::Array) {
      f = Variant(f.to_string());
    }
    before_move();
    Variant was = std::move(m.filter);
    std::vector<std::uint8_t> passed = m.passes;
    m.filter = std::move(f);
    try {
      m.apply_filter();
    } catch (...) {  // a filter that cannot be applied leaves the set as it was
      m.filter = std::move(was);
      m.passes = std::move(passed);
      m.refresh_all();
      throw;
    }
  });
}

std::string Recordset::Sort() const {
  return impl_->sort;
}

void Recordset::SetSort(const std::string& sort) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    if (!m.client) throw not_capable_failure("Sort num cursor do servidor (use adUseClient)");
    before_move();
    std::string was = std::move(m.sort);
    m.sort = sort;
    try {
      m.apply_sort();
    } catch (...) {
      m.sort = std::move(was);
      throw;
    }
  });
}

void Recordset::Find(const std::string& criteria, long skip, int direction, const Variant& start) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    Criteria c(criteria, [&](std::string_view name) { return m.find(name); });
    if (!c.single()) throw criteria_failure(criteria);  // Find evaluates one comparison
    if (direction != adSearchForward && direction != adSearchBackward)
      throw argument_failure("SearchDirection " + std::to_string(direction));
    const bool from_current =
        start.is_empty() || start.is_null() ||
        (start.type() != VarType::Double && start.to_long() == adBookmarkCurrent);
    if (m.forward_only() && (direction == adSearchBackward || skip < 0 || !from_current))
      throw backward_failure();
    before_move();
    long at;
    if (from_current) {
      m.need_current();
      at = m.live_position();
    } else {
      if (!m.live()) throw Failure::NoCurrentRow();
      at = m.start_position(start);
    }
    long k = at + (direction == adSearchForward ? skip : -skip);
    const long n = static_cast<long>(m.live());
    if (k < 0 || k >= n) {
      m.go_live(direction == adSearchForward ? n : -1);
      return;
    }
    // Walks the rows shown from the k-th one.
    std::size_t r = m.select(static_cast<std::size_t>(k));
    for (;;) {
      if (!m.skipped(r) &&
          c.matches([&](int i) { return m.value_at(r, static_cast<std::size_t>(i)); })) {
        m.pos = r;
        return;
      }
      if (direction == adSearchForward) {
        if (++r >= m.nrows) break;
      } else {
        if (r-- == 0) break;
      }
    }
    m.go_live(direction == adSearchForward ? n : -1);
  });
}

void Recordset::Requery() {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    ProviderConnection& db = m.db();
    if (m.edit != Impl::Edit::None || !m.batch.empty()) throw pending_edit_failure();
    if (m.command_type == adCmdTable) {
      m.load();
    } else if (m.text.empty()) {  // a later statement's set: its text ran with the first one's
      throw not_capable_failure("Requery do conjunto de uma instrução seguinte");
    } else {
      std::size_t columns = m.ncols;
      m.run(db);
      m.reset_rows();
      if (m.ncols != columns) {  // no row stays readable through the old column list
        m.nrows = 0;
        m.visible = std::min(m.visible, static_cast<int>(m.ncols));
        throw Failure(dberr::kOther, "O comando deu outras colunas ao ser executado de novo");
      }
    }
    m.forget_typed();
    if (!m.sort.empty()) m.apply_sort();
    m.apply_filter();
  });
}

void Recordset::Resync(int affect, int values) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    if (values != adResyncUnderlyingValues && values != adResyncAllValues)
      throw argument_failure("ResyncValues " + std::to_string(values));
    m.need_rows();
    if (m.data.table.empty() || !m.data.keyed)
      throw not_capable_failure("Resync de linhas que não trazem a chave de uma só tabela");
    std::vector<std::size_t> rows = m.scope(affect);
    m.db();  // fails before anything changes when disconnected
    if (values == adResyncAllValues) Cancel();
    m.affected.clear();
    std::size_t gone = 0;
    for (std::size_t r : rows) {
      auto s = m.state_of(r);
      if (s == Impl::kBatchAdded || s == Impl::kDeleted || s == Impl::kGone) continue;
      if (!m.unread.empty()) m.read_back(r);
      Impl::Batched* b = m.batched(r);
      m.affected.insert(m.id(r));
      std::vector<Cell> fresh;
      if (!m.read_again(r, b, fresh)) {
        ++gone;
        m.batch.erase(m.id(r));
        m.mark(r, Impl::kGone);
        continue;
      }
      if (values == adResyncAllValues) {
        std::copy(fresh.begin(), fresh.end(),
                  m.data.cells.begin() + static_cast<std::ptrdiff_t>(r * m.ncols));
        m.batch.erase(m.id(r));
        m.mark(r, Impl::kRead);
      } else if (b) {  // the next UpdateBatch is guarded by what the database holds now
        b->underlying = std::move(fresh);
        b->resynced = true;
      }
    }
    m.refresh_all();
    m.forget_typed();
    if (gone) throw resync_deleted_failure(gone);
  });
}

void Recordset::UpdateBatch(int affect) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    std::vector<std::size_t> rows = m.scope(affect);
    ProviderConnection& db = m.db();
    if (m.edit != Impl::Edit::None) {
      update();  // the row being edited joins the batch
      rows = m.scope(affect);
    }
    m.affected.clear();
    std::size_t conflicts = 0;
    std::optional<Failure> first;
    for (std::size_t r : rows) {
      Impl::Batched* b = m.batched(r);
      if (!b) continue;
      m.affected.insert(m.id(r));
      b->conflict = false;
      try {
        if (!m.save(r, *b, db)) {
          // Kept as it is, with what the database holds now for UnderlyingValue.
          b->conflict = true;
          ++conflicts;
          if (!m.read_again(r, b, b->underlying)) b->underlying.assign(m.ncols, Cell{});
          continue;
        }
      } catch (const Failure& f) {  // the other rows are still tried
        if (!first) first = f;
        continue;
      }
      auto s = m.state_of(r);
      m.batch.erase(m.id(r));
      m.mark(r, s == Impl::kBatchDeleted ? Impl::kDeleted : Impl::kWritten);
    }
    m.refresh_all();
    m.forget_typed();
    if (first) throw *first;
    if (conflicts) throw batch_conflict_failure(conflicts);
  });
}

void Recordset::CancelBatch(int affect) {
  if (!impl_->open) throw closed_failure();
  noted([&] {
    Impl& m = *impl_;
    std::vector<std::size_t> rows = m.scope(affect);
    Cancel();
    m.affected.clear();
    for (std::size_t r : rows) {
      Impl::Batched* b = m.batched(r);
      if (!b) continue;
      m.affected.insert(m.id(r));
      if (m.state_of(r) == Impl::kBatchAdded) {
        m.batch.erase(m.id(r));
        m.mark(r, Impl::kDeleted);  // never written: it leaves the set
        continue;
      }
      std::copy(b->original.begin(), b->original.end(),
                m.data.cells.begin() + static_cast<std::ptrdiff_t>(r * m.ncols));
      m.batch.erase(m.id(r));
      m.mark(r, Impl::kRead);
    }
    m.refresh_all();
    m.forget_typed();
  });
}

void Recordset::Close() {
  if (!impl_->open) return;
  if (impl_->edit != Impl::Edit::None || !impl_->batch.empty())
    noted([&] { throw pending_edit_failure(); });
  for (auto& f : fields_)
    if (f) f->owner_ = nullptr;
  fields_.clear();
  if (impl_->conn) impl_->conn->give_back_rows(std::move(impl_->data));
  impl_ = std::make_unique<Impl>();
}

Variant Recordset::kept_value(int index, bool underlying) {
  if (!impl_->open) throw closed_failure();
  return noted([&] {
    Impl& m = *impl_;
    m.need_rows();
    if (!m.has_row()) throw Failure::NoCurrentRow();
    auto i = static_cast<std::size_t>(index);
    if (!m.unread.empty()) m.read_back(m.pos);
    const Impl::Batched* b = m.batched(m.pos);
    if (!b) return m.value_at_cell(m.pos, i);
    const Cell& c = underlying && !b->underlying.empty() ? b->underlying[i] : b->original[i];
    return to_variant(c, m.data.text(c), m.data.columns[i].type);
  });
}

int Recordset::State() const {
  return impl_->open ? adStateOpen : adStateClosed;
}

const ColumnInfo& Field::column() const {
  if (!owner_ || !owner_->impl_->open) throw closed_failure();
  return owner_->impl_->data.columns[static_cast<std::size_t>(index_)];
}

const std::string& Field::Name() const {
  return column().name;
}

const Variant& Field::Value() const {
  if (!owner_) throw closed_failure();
  return owner_->Value(index_);
}

Variant Field::OriginalValue() const {
  if (!owner_) throw closed_failure();
  return owner_->kept_value(index_, false);
}

Variant Field::UnderlyingValue() const {
  if (!owner_) throw closed_failure();
  return owner_->kept_value(index_, true);
}

void Field::SetValue(const Variant& v) {
  if (!owner_) throw closed_failure();
  owner_->SetValue(index_, v);
}

int Field::Type() const {
  const ColumnInfo& c = column();
  switch (c.type) {
    case VarType::Integer:
      return adSmallInt;
    case VarType::Long:
      return adInteger;
    case VarType::Double:
      return adDouble;
    case VarType::Date:
      return adDBTimeStamp;
    case VarType::Boolean:
      return adBoolean;
    case VarType::String:
      return c.width > 0 && !c.long_data ? adVarChar : adLongVarChar;
    default:
      return adVariant;
  }
}

long Field::DefinedSize() const {
  switch (Type()) {
    case adSmallInt:
    case adBoolean:
      return 2;
    case adInteger:
      return 4;
    case adDouble:
      return 8;
    case adDBTimeStamp:
    case adVariant:
      return 16;
    case adVarChar:
      return column().width;
    default:
      return 2147483647;
  }
}

int Field::Precision() const {
  switch (Type()) {
    case adSmallInt:
      return 5;
    case adInteger:
      return 10;
    case adDouble:
      return 15;
    case adDBTimeStamp:
      return 19;
    default:
      return 255;
  }
}

int Field::NumericScale() const {
  switch (Type()) {
    case adSmallInt:
    case adInteger:
    case adDBTimeStamp:
      return 0;
    default:
      return 255;
  }
}

long Field::Attributes() const {
  const ColumnInfo& c = column();
  const Recordset::Impl& m = *owner_->impl_;
  long a = 0;
  if (m.writable && !c.origin.empty() && !m.data.table.empty()) a |= adFldUpdatable;
  int type = Type();
  if (type == adLongVarChar)
    a |= adFldLong;
  else if (type != adVarChar && type != adVariant)
    a |= adFldFixed;
  a |= c.key ? adFldKeyColumn : adFldMayBeNull | adFldIsNullable;
  return a;
}

long Field::ActualSize() const {
  const Variant& v = Value();
  if (v.is_null() || v.is_empty()) return 0;
  if (const std::string* s = v.if_string()) return static_cast<long>(s->size());
  return DefinedSize();
}

}  // namespace tessela::rs
