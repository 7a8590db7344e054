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

using Word = std::atomic<std::uint32_t>;
static_assert(Word::is_always_lock_free && sizeof(Word) == sizeof(std::uint32_t));

void sleep_on(Word& word, std::uint32_t value, std::chrono::nanoseconds for_at_most) {
  const auto ns = std::max<std::int64_t>(for_at_most.count(), 1);
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // Not private: the word is shared with other processes.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, value, &t, nullptr, 0);
}

void wake_all(Word& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr,
          nullptr, 0);
}
}  // namespace

// The shared file's contents; all zero when it is made.
struct Turns::Page {
  Word next;      // the ticket the next taker gets
  Word serving;   // the ticket whose turn it is
  Word sleepers;  // waiters asleep (or about to be) on a bell
  // Rung as a ticket's turn comes, so that only its waiter wakes: ticket t's is t % kBells.
  Word bells[kBells];

  Word& bell(std::uint32_t ticket) { return bells[ticket % kBells]; }
  void serve(std::uint32_t ticket) {
    Word& b = bell(ticket);
    b.fetch_add(1);
    if (sleepers.load() > 0) wake_all(b);
  }
  // Moves on from `ticket` to the next, unless that happened already.
  void pass(std::uint32_t ticket) {
    if (serving.compare_exchange_strong(ticket, ticket + 1)) serve(ticket + 1);
  }
};


std::string Turns::file_for(const std::string& database) {
  return database + "-tessela-turns";
}

Turns::Turns(const std::string& database) {
  static_assert(sizeof(Page) <= kFileSize);
  struct stat db{};
  if (database.empty() || stat(database.c_str(), &db) != 0 || !S_ISREG(db.st_mode)) return;
  const mode_t mode = db.st_mode & 0666;
  const int fd = open(file_for(database).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return;
  struct stat st{};
  bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Whoever may write the database may take turns at it, whatever the umask of its maker.
  if (usable && (st.st_mode & 0777) != mode && st.st_uid == geteuid()) fchmod(fd, mode);
  // Both of two processes making it at once extend it to the same size: nothing is lost.
  if (usable && st.st_size < static_cast<off_t>(kFileSize))
    usable = ftruncate(fd, kFileSize) == 0;
  void* at = usable ? mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
  close(fd);
  if (at != MAP_FAILED) page_ = static_cast<Page*>(at);
}

Turns::~Turns() {
  give_back();
  if (page_) munmap(page_, kFileSize);
}

void Turns::take(std::chrono::steady_clock::time_point deadline) {
  if (!page_ || held_) return;
  using Clock = std::chrono::steady_clock;
  ticket_ = page_->next.fetch_add(1);
  held_ = true;
  Word& bell = page_->bell(ticket_);
  std::uint32_t seen = page_->serving.load();
  auto since = Clock::now();  // when `seen` was first seen served
  for (;;) {
    page_->sleepers.fetch_add(1);
    // The bell before the turn: a turn that comes after this look rings it, and the sleep
    // below then returns at once.
    const std::uint32_t rung = bell.load();
    const std::uint32_t serving = page_->serving.load();
    // Reached or passed over (the difference, as the counters wrap).
    if (static_cast<std::int32_t>(serving - ticket_) >= 0) break;
    const auto now = Clock::now();
    if (serving != seen) {
      seen = serving;
      since = now;
    }
    if (now >= deadline) break;  // on to SQLite's lock, which keeps the deadline
    if (now - since >= kStall) {
      // Its holder died, or its transaction lasts long: waiting longer would gain nothing.
      page_->sleepers.fetch_sub(1);
      page_->pass(serving);
      since = now;
      continue;
    }
    sleep_on(bell, rung, std::min(since + kStall, deadline) - now);
    page_->sleepers.fetch_sub(1);
  }
  page_->sleepers.fetch_sub(1);
}

void Turns::give_back() {
  if (!held_) return;
  held_ = false;
  page_->pass(ticket_);
}

}  // namespace tessela::rs::sqlite
