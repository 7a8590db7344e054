// Turns at a database file's write lock, shared by every process that writes to it. SQLite's
// lock has no queue: whoever asks first once it is free gets it, so with many writers some
// wait far longer than others. A ticket taken here before asking for the lock makes them take
// it in order.
//
// Handing the lock on means waking the next process, which on an idle processor costs more
// than one of the layer's write transactions; so a turn covers up to kBatch of them begun
// within kLease of its start. A holder idle at its lease's end is passed over.
//
// Only advisory: SQLite's lock still decides who writes. A turn not given back (its process
// died, or its transaction lasts long) is passed over after kStall, and the waiter goes on to
// SQLite's lock as it would without turns.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace tessela::rs::sqlite {

class Turns {
 public:
  static constexpr int kBatch = 8;
  static constexpr std::chrono::microseconds kLease{300};
  // How long the turn being served may stay unchanged before a waiter passes over it: far
  // longer than a turn of the layer's write transactions lasts.
  static constexpr std::chrono::milliseconds kStall{5};

  // Turns for the database file at `database`, kept in a small file beside it; none (each
  // call below does nothing) where that file cannot be made or shared.
  explicit Turns(const std::string& database);
  ~Turns();
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  bool shared() const { return page_ != nullptr; }
  // Inside a write transaction begun with take().
  bool in_transaction() const { return in_; }
  // Called as a write transaction begins: keeps the turn still held, or waits for the next
  // one until it comes, `deadline` passes, or the turn served stalls for kStall.
  void take(std::chrono::steady_clock::time_point deadline);
  // Called as the write transaction ended: the turn is kept while its lease lasts.
  void end();
  // Gives the turn back, if held, waking the next waiter.
  void give_back();
  // Tickets taken and not yet served nor passed over, the one served included.
  std::uint32_t queued() const;

  // The file kept beside `database`.
  static std::string file_for(const std::string& database);

 private:
  struct Page;
  Page* page_ = nullptr;
  std::uint32_t ticket_ = 0;
  bool held_ = false;  // ticket_ taken and not given back
  bool in_ = false;    // inside a write transaction under ticket_
  int batch_ = 0;      // write transactions ended under ticket_
};

}  // namespace tessela::rs::sqlite
