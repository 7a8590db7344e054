#include "recordset/recordset.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "core/text.h"
#include "recordset/failures.h"
#include "recordset/providers/provider.h"

namespace tessela::rs {

namespace {
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// upper is already in upper case; only name's ASCII letters are folded.
bool equals_upper(std::string_view upper, std::string_view name) {
  if (upper.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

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

  Ref<Connection> conn;
  ResultSet data;
  std::size_t ncols = 0;  // hidden key columns included
  std::size_t nrows = 0;
  int visible = 0;  // the fields of the set
  int hint = 0;     // where find() looks first
  std::size_t pos = 0;
  bool open = false;
  bool loaded = true;    // false: a table opened lazily whose rows are not read yet
  bool partial = false;  // not loaded, but holding the rows added through the set
  bool writable = false;
  std::string source_table;  // the table a lazy set reads
  int max_records = 0;
  // Values of the current row as their columns' types read, made when first asked for.
  std::vector<Variant> typed;
  std::vector<std::size_t> typed_row;  // row + 1 whose value `typed` holds; 0 = none
  Edit edit = Edit::None;
  std::vector<Variant> pending;
  std::vector<char> changed;
  // Rows added through the set hold what was assigned until first used; then they are read
  // back, with the defaults and identity the table gave them. Row -> its row id, or 0 to
  // find it by its key.
  std::unordered_map<std::size_t, std::int64_t> unread;

  bool has_row() const { return pos < nrows; }
  const Cell& cell(std::size_t row, std::size_t col) const { return data.cells[row * ncols + col]; }

  const Variant& current(std::size_t i) {
    Variant& v = typed[i];
    if (typed_row[i] == pos + 1) return v;
    if (!unread.empty()) read_back(pos);
    const Cell& c = cell(pos, i);
    VarType type = data.columns[i].type;
    // The common kinds here, the rest by to_variant.
    if (c.kind == Cell::kText && (type == VarType::String || type == VarType::Any)) {
      if (std::string* s = v.if_string())
        s->assign(data.text(c));  // reuses the buffer
      else
        v = Variant(data.text(c));
    } else if (c.kind == Cell::kInteger && (type == VarType::Long || type == VarType::Any) &&
               c.integer >= INT32_MIN && c.integer <= INT32_MAX) {
      v = Variant(static_cast<int>(c.integer));
    } else if (c.kind == Cell::kReal && (type == VarType::Double || type == VarType::Any)) {
      v = Variant(c.real);
    } else {
      v = to_variant(c, data.text(c), type);
    }
    typed_row[i] = pos + 1;
    return v;
  }
  void forget_typed() { std::fill(typed_row.begin(), typed_row.end(), 0); }

  // Callers read a row's fields in the same order row after row: the field after the one
  // found last is tried first.
  int find(std::string_view name) {
    auto key = [&](int i) -> const std::string& {
      return data.columns[static_cast<std::size_t>(i)].upper;
    };
    if (hint < visible && equals_upper(key(hint), name)) return found(hint);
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
    RowWrite w;
    w.table = data.table;
    w.read_back = data.columns;
    w.stored_bytes = data.bytes;
    if (!it->second) {
      for (std::size_t c = 0; c < ncols; ++c) {
        if (!data.columns[c].key) continue;
        w.key_columns.push_back(data.columns[c].origin);
        w.key_values.push_back(cell(r, c));
      }
    }
    ResultSet row;
    bool found = conn->provider().read_row(w, it->second, row);
    unread.erase(it);
    if (found) put_row(row, r);
  }

  // Reads a lazy set's rows; a row added before stays the current one.
  void load() {
    if (partial && has_row()) read_back(pos);
    ResultSet fresh = conn->take_rows();
    conn->provider().read_table(source_table, max_records, fresh);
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
    unread.clear();
    forget_typed();
  }

  void need_rows() {
    if (!loaded && !partial) load();
  }
};

Recordset::Recordset() : impl_(std::make_unique<Impl>()) {}

Recordset::~Recordset() {
  for (auto& f : fields_)
    if (f) f->owner_ = nullptr;
  if (impl_->conn) impl_->conn->give_back_rows(std::move(impl_->data));
}

void Recordset::Open(const Ref<Command>& source, std::optional<int> cursor_type,
                     std::optional<int> lock_type) {
  if (impl_->open) throw open_failure();
  if (!source || !source->ActiveConnection) throw Failure::NoObject();
  if (cursor_type) CursorType = *cursor_type;
  if (lock_type) LockType = *lock_type;
  if (MaxRecords < 0) throw Failure::InvalidArgument();
  check_statement_text(source->CommandText());
  switch (source->CommandType) {
    case adCmdTable: {
      auto m = std::make_unique<Impl>();
      m->conn = source->ActiveConnection;
      m->data = m->conn->take_rows();
      m->writable = LockType != adLockReadOnly;
      m->max_records = MaxRecords;
      m->conn->provider().describe_table(source->CommandText(), m->data);
      m->source_table = source->CommandText();
      m->loaded = false;
      open_on(std::move(m));
      break;
    }
    case adCmdStoredProc:
      throw Failure(3251,
                    "Um procedimento armazenado não abre um conjunto de registros; use "
                    "Command.Execute e leia os parâmetros de saída");
    default:
      open_text(source->ActiveConnection, source->CommandText(), source->Bind, false);
  }
}

void Recordset::open_text(const Ref<Connection>& conn, const std::string& text,
                          std::span<const Variant> params, bool native) {
  auto m = std::make_unique<Impl>();
  m->conn = conn;
  m->data = m->conn->take_rows();
  m->writable = LockType != adLockReadOnly;
  m->max_records = MaxRecords;
  QueryOptions options;
  options.max_rows = MaxRecords;
  options.for_update = m->writable;
  options.native = native;
  m->conn->provider().query(text, params, options, m->data);
  open_on(std::move(m));
}

void Recordset::open_on(std::unique_ptr<Impl> m) {
  m->ncols = m->data.columns.size();
  m->nrows = m->data.rows();
  m->typed.resize(m->ncols);
  m->typed_row.assign(m->ncols, 0);
  for (const auto& c : m->data.columns) {
    if (c.hidden) break;
    ++m->visible;
  }
  m->open = true;
  impl_ = std::move(m);
}

bool Recordset::IsEOF() {
  if (!impl_->open) throw closed_failure();
  Impl& m = *impl_;
  if (m.edit == Impl::Edit::Add) return false;
  m.need_rows();
  return !m.has_row();
}

int Recordset::FieldCount() {
  if (!impl_->open) throw closed_failure();
  return impl_->visible;
}

int Recordset::RecordCount() {
  if (!impl_->open) throw closed_failure();
  if (!impl_->loaded) impl_->load();
  return static_cast<int>(impl_->nrows);
}

Ref<Field> Recordset::Fields(int index) {
  if (!impl_->open) throw closed_failure();
  if (index < 0 || index >= impl_->visible) throw not_found_failure(std::to_string(index));
  auto i = static_cast<std::size_t>(index);
  if (fields_.size() <= i) fields_.resize(static_cast<std::size_t>(impl_->visible));
  if (!fields_[i]) fields_[i] = make<Field>(this, index);
  return fields_[i];
}

Ref<Field> Recordset::Fields(std::string_view name) {
  if (!impl_->open) throw closed_failure();
  int i = impl_->find(name);
  if (i < 0) throw not_found_failure(std::string(name));
  return Fields(i);
}

const Variant& Recordset::Value(int index) {
  Impl& m = *impl_;
  auto i = static_cast<std::size_t>(index);
  // The scan's path: a read row, no edit, a valid column.
  if (m.edit == Impl::Edit::None && m.loaded && m.pos < m.nrows && index >= 0 && index < m.visible)
    return m.current(i);
  if (!m.open) throw closed_failure();
  if (index < 0 || index >= m.visible) throw not_found_failure(std::to_string(index));
  if (m.edit != Impl::Edit::None && (m.edit == Impl::Edit::Add || m.changed[i]))
    return m.pending[i];
  m.need_rows();
  if (!m.has_row()) throw Failure::NoCurrentRow();
  return m.current(i);
}

const Variant& Recordset::Value(std::string_view name) {
  if (!impl_->open) throw closed_failure();
  int i = impl_->find(name);
  if (i < 0) throw not_found_failure(std::string(name));
  return Value(i);
}

void Recordset::SetValue(std::string_view name, const Variant& v) {
  if (!impl_->open) throw closed_failure();
  int i = impl_->find(name);
  if (i < 0) throw not_found_failure(std::string(name));
  SetValue(i, v);
}

void Recordset::SetValue(int index, const Variant& v) {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  if (index < 0 || index >= m.visible) throw not_found_failure(std::to_string(index));
  auto i = static_cast<std::size_t>(index);
  if (!m.writable) throw not_updatable_failure("ele foi aberto somente para leitura");
  if (m.edit == Impl::Edit::None) {
    m.need_rows();  // may read the rows and replace the column list
    if (!m.has_row()) throw Failure::NoCurrentRow();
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
      s && s->find('\0') != std::string::npos && !m.conn->provider().text_keeps_nul())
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

void Recordset::AddNew() {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  if (!m.writable) throw not_updatable_failure("ele foi aberto somente para leitura");
  if (m.data.table.empty()) throw not_updatable_failure("a consulta não lê uma só tabela");
  if (m.edit != Impl::Edit::None) Update();
  m.edit = Impl::Edit::Add;
  m.pending.assign(m.ncols, Variant::null());
  m.changed.assign(m.ncols, 0);
}

void Recordset::Update() {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  if (m.edit == Impl::Edit::None) return;
  RowWrite w;
  w.table = m.data.table;
  for (std::size_t i = 0; i < m.ncols; ++i) {
    if (!m.changed[i]) continue;
    w.columns.push_back(m.data.columns[i].origin);
    w.values.push_back(m.pending[i]);
    w.long_data.push_back(m.data.columns[i].long_data);
  }
  ProviderConnection& db = m.conn->provider();
  if (m.edit == Impl::Edit::Add) {
    std::int64_t rowid = db.insert_row(w);
    if (!m.loaded && !m.partial) {  // a lazy set keeps the rows it added until it reads
      m.partial = true;
      m.data.cells.clear();
      m.data.bytes.clear();
      m.nrows = 0;
    }
    bool key_given = false, key_missing = false;
    m.data.cells.resize(m.data.cells.size() + m.ncols);
    for (std::size_t i = 0; i < m.ncols; ++i) {
      if (m.changed[i]) m.data.cells[m.nrows * m.ncols + i] = to_cell(m.pending[i], m.data.bytes);
      if (m.data.columns[i].key) (m.changed[i] ? key_given : key_missing) = true;
    }
    m.pos = m.nrows++;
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
    w.stored_bytes = m.data.bytes;
    for (std::size_t i = 0; i < m.ncols; ++i) {
      if (m.data.columns[i].key) {
        w.key_columns.push_back(m.data.columns[i].origin);
        w.key_values.push_back(m.cell(m.pos, i));
      }
      if (m.changed[i]) w.originals.push_back(m.cell(m.pos, i));
    }
    if (!db.update_row(w)) throw row_changed();
    // The row now holds what was bound, which is what the table stores.
    for (std::size_t i = 0; i < m.ncols; ++i)
      if (m.changed[i]) m.data.cells[m.pos * m.ncols + i] = to_cell(m.pending[i], m.data.bytes);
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

void Recordset::MoveNext() {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  if (m.edit != Impl::Edit::None) Update();
  if (!m.loaded) m.load();
  if (!m.has_row()) throw Failure::NoCurrentRow();
  ++m.pos;
}

void Recordset::MoveFirst() {
  Impl& m = *impl_;
  if (!m.open) throw closed_failure();
  if (m.edit != Impl::Edit::None) Update();
  if (!m.loaded) m.load();
  m.pos = 0;
}

void Recordset::Close() {
  if (!impl_->open) return;
  if (impl_->edit != Impl::Edit::None) throw pending_edit_failure();
  for (auto& f : fields_)
    if (f) f->owner_ = nullptr;
  fields_.clear();
  impl_->conn->give_back_rows(std::move(impl_->data));
  impl_ = std::make_unique<Impl>();
}

int Recordset::State() const {
  return impl_->open ? adStateOpen : adStateClosed;
}

const std::string& Field::Name() const {
  if (!owner_) throw closed_failure();
  if (!owner_->impl_->open) throw closed_failure();
  return owner_->impl_->data.columns[static_cast<std::size_t>(index_)].name;
}

const Variant& Field::Value() const {
  if (!owner_) throw closed_failure();
  return owner_->Value(index_);
}

void Field::SetValue(const Variant& v) {
  if (!owner_) throw closed_failure();
  owner_->SetValue(index_, v);
}

}  // namespace tessela::rs
