#include "core/text.h"
#include "recordset/connection_string.h"
#include "recordset/failures.h"
#include "recordset/pool.h"
#include "recordset/providers/provider.h"
#include "recordset/recordset.h"

namespace tessela::rs {

namespace {
constexpr std::string_view kSource = "Tessela.Connection";
}

Connection::Connection() : errors_(make<ErrorCollection>()) {}

Ref<Error> ErrorCollection::Item(int index) const {
  if (index < 0 || index >= Count()) throw not_found_failure(std::to_string(index));
  return items_[static_cast<std::size_t>(index)];
}

void ErrorCollection::replace(const Failure& f, std::string_view source) {
  auto e = make<Error>();
  e->Number = f.number();
  e->Description = f.description();
  e->Source = source;
  e->SQLState = f.sqlstate();
  e->NativeError = f.native_error();
  items_.assign(1, std::move(e));
}

Connection::~Connection() {
  Close();
}

void Connection::Open(const std::string& connection_string, const std::string& user,
                      const std::string& password) {
  noting(this, kSource, [&] { open(connection_string, user, password); });
}

void Connection::open(const std::string& connection_string, const std::string& user,
                      const std::string& password) {
  if (impl_) throw open_failure();
  // The full string, user and password given apart included: a pooled connection is only
  // ever handed to an open that would have made the same one.
  std::string key = connection_string + '\n' + user + '\n' + password;
  impl_ = pool::take(key);
  applied_timeout_ = -1;  // a pooled connection takes this connection's time-out on first use
  if (!impl_) {
    ConnectionSettings settings{connection_string, user, password, ConnectionTimeout,
                                CommandTimeout};
    impl_ = open_provider(settings);
    applied_timeout_ = CommandTimeout;
  }
  connection_string_ = connection_string;
  pool_key_ = std::move(key);
}

ProviderConnection& Connection::provider() {
  if (!impl_) throw closed_failure();
  if (applied_timeout_ != CommandTimeout) {
    impl_->set_command_timeout(CommandTimeout);
    applied_timeout_ = CommandTimeout;
  }
  return *impl_;
}

long Connection::Execute(const std::string& text, std::span<const Variant> params,
                         long* records_affected) {
  return noting(this, kSource, [&] {
    check_statement_text(text);
    long n = provider().execute(text, params, false);
    if (records_affected) *records_affected = n;
    return n;
  });
}

long Connection::execute_native(const std::string& text) {
  return noting(this, kSource, [&] {
    check_statement_text(text);
    return provider().execute(text, {}, true);
  });
}

Ref<Recordset> Connection::open_native(const std::string& text, std::span<const Variant> params) {
  check_statement_text(text);
  auto set = make<Recordset>();
  set->CursorType = adOpenStatic;  // its rows are all read: it counts them and goes both ways
  set->open_text(Ref<Connection>(this), text, params, true, adCmdText);
  return set;
}

int Connection::BeginTrans() {
  return noting(this, kSource, [&] { return provider().begin_transaction(); });
}
void Connection::CommitTrans() {
  noting(this, kSource, [&] { provider().commit_transaction(); });
}
void Connection::RollbackTrans() {
  noting(this, kSource, [&] { provider().rollback_transaction(); });
}

std::string Connection::engine() const {
  if (!impl_) throw closed_failure();
  return impl_->engine();
}

int Connection::State() const {
  return impl_ ? adStateOpen : adStateClosed;
}

void Connection::Close() {
  if (impl_) pool::give(pool_key_, std::move(impl_));
  spare_rows_.reset();
  applied_timeout_ = -1;
}

ResultSet Connection::take_rows() {
  if (!spare_rows_) return {};
  ResultSet rows = std::move(*spare_rows_);
  spare_rows_.reset();
  return rows;
}

void Connection::give_back_rows(ResultSet&& rows) {
  constexpr std::size_t kKeepAtMost = std::size_t{256} << 20;
  std::size_t held = rows.cells.capacity() * sizeof(Cell) + rows.bytes.capacity();
  if (held > kKeepAtMost) return;
  if (spare_rows_ && spare_rows_->cells.capacity() >= rows.cells.capacity()) return;
  rows.clear();
  spare_rows_ = std::make_unique<ResultSet>(std::move(rows));
}

std::string Connection::masked_connection_string() const {
  return mask_connection_string(connection_string_);
}

}  // namespace tessela::rs
