#include "recordset/providers/sqlite/turns.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace tessela::rs::sqlite {

namespace {
constexpr std::size_t kFileSize = 4096;
constexpr std::uint32_t kBells = 64;

using Clock = std::chrono::steady_clock;  // the system's monotonic clock: the same in every process
using Word = std::atomic<std::uint32_t>;
using Nanoseconds = std::atomic<std::int64_t>;
static_assert(Word::is_always_lock_free && sizeof(Word) == sizeof(std::uint32_t));
static_assert(Nanoseconds::is_always_lock_free);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void sleep_on(Word& word, std::uint32_t value, std::int64_t for_at_most_ns) {
  const std::int64_t ns = std::max<std::int64_t>(for_at_most_ns, 1);
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // Not private: the word is shared with other processes.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, value, &t, nullptr, 0);
}

void wake_all(Word& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
          0);
}
}  // namespace

// The shared file's contents; all zero when it is made.
struct Turns::Page {
  Word next;              // the ticket the next taker gets
  Word serving;           // the ticket whose turn it is
  Word sleepers;          // waiters asleep (or about to be) on a bell
  Word busy;              // the ticket served is inside a write transaction
  Nanoseconds lease_end;  // on Clock: the ticket served may begin transactions until then
  // Rung as a ticket's turn comes, so that only its waiter wakes: ticket t's is t % kBells.
  Word bells[kBells];

  void ring(std::uint32_t ticket) {
    Word& b = bells[ticket % kBells];
    b.fetch_add(1);
    if (sleepers.load() > 0) wake_all(b);
  }
  // Moves on from `ticket` to the next, unless that happened already.
  void pass(std::uint32_t ticket) {
    // The lease counts from here: the next is not passed over while it wakes.
    lease_end.store(now_ns() + std::chrono::nanoseconds(kLease).count());
    if (!serving.compare_exchange_strong(ticket, ticket + 1)) return;
    ring(ticket + 1);
    ring(ticket + 2);  // the next after it now watches the lease
  }
};

std::string Turns::file_for(const std::string& database) {
  return database + "-tessela-turns";
}

Turns::Turns(const std::string& database) {
  static_assert(sizeof(Page) <= kFileSize);
  struct stat db {};
  if (database.empty() || stat(database.c_str(), &db) != 0 || !S_ISREG(db.st_mode)) return;
  const mode_t mode = db.st_mode & 0666;
  const int fd = open(file_for(database).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return;
  struct stat st {};
  bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Whoever may write the database may take turns at it, whatever the umask of its maker.
  if (usable && (st.st_mode & 0777) != mode && st.st_uid == geteuid()) fchmod(fd, mode);
  // Both of two processes making it at once extend it to the same size: nothing is lost.
  if (usable && st.st_size < static_cast<off_t>(kFileSize)) usable = ftruncate(fd, kFileSize) == 0;
  void* at =
      usable ? mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (at != MAP_FAILED) page_ = static_cast<Page*>(at);
}

Turns::~Turns() {
  give_back();
  if (page_) munmap(page_, kFileSize);
}

std::uint32_t Turns::queued() const {
  return page_ ? page_->next.load() - page_->serving.load() : 0;
}

void Turns::take(Clock::time_point deadline) {
  if (!page_ || in_) return;
  if (held_) {
    if (batch_ < kBatch && page_->serving.load() == ticket_ && now_ns() < page_->lease_end.load()) {
      page_->busy.store(1);
      // A waiter that found it idle at the lease's end passed it over: both go on to SQLite's
      // lock, which decides.
      in_ = true;
      return;
    }
    give_back();
  }
  ticket_ = page_->next.fetch_add(1);
  held_ = in_ = true;
  batch_ = 0;
  Word& bell = page_->bells[ticket_ % kBells];
  std::uint32_t seen = page_->serving.load();
  std::int64_t since = now_ns();  // when `seen` was first seen served
  const std::int64_t stall = std::chrono::nanoseconds(kStall).count();
  const std::int64_t until =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  for (;;) {
    page_->sleepers.fetch_add(1);
    // The bell before the turn: a turn that comes after this look rings it, and the sleep
    // below then returns at once.
    const std::uint32_t rung = bell.load();
    const std::uint32_t serving = page_->serving.load();
    // Reached or passed over (the difference, as the counters wrap).
    if (static_cast<std::int32_t>(serving - ticket_) >= 0) break;
    const std::int64_t now = now_ns();
    if (serving != seen) {
      seen = serving;
      since = now;
    }
    if (now >= until) break;  // on to SQLite's lock, which keeps the deadline
    // Next in line, it watches the lease of the turn served.
    const bool next = serving + 1 == ticket_;
    const std::int64_t lease_end = page_->lease_end.load();
    const bool idle_past_lease = next && page_->busy.load() == 0 && now >= lease_end;
    // A stalled turn's holder died, or its transaction lasts long: waiting would gain nothing.
    if (idle_past_lease || now - since >= stall) {
      page_->sleepers.fetch_sub(1);
      page_->pass(serving);
      since = now;
      continue;
    }
    std::int64_t wake = std::min(since + stall, until);
    if (next && lease_end > now) wake = std::min(wake, lease_end);
    sleep_on(bell, rung, wake - now);
    page_->sleepers.fetch_sub(1);
  }
  page_->sleepers.fetch_sub(1);
  if (page_->serving.load() == ticket_) page_->busy.store(1);
}

void Turns::end() {
  if (!in_) return;
  in_ = false;
  ++batch_;
  if (page_->serving.load() != ticket_ || batch_ >= kBatch || now_ns() >= page_->lease_end.load())
    give_back();
  else
    page_->busy.store(0);
}

void Turns::give_back() {
  if (!held_) return;
  held_ = in_ = false;
  if (page_->serving.load() == ticket_) page_->busy.store(0);
  page_->pass(ticket_);
}

}  // namespace tessela::rs::sqlite
