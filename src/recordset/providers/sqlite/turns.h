// Turns at a database file's write lock, shared by every process that writes to it. SQLite's
// lock has no queue: whoever asks first once it is free gets it, so with many writers some
// wait far longer than others. A ticket taken here before asking for the lock, and given
// back once the write transaction ended, makes them take it in order.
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
  // How long the turn being served may stay unchanged before a waiter passes over it: far
  // longer than one of the layer's write transactions lasts.
  static constexpr std::chrono::milliseconds kStall{5};

  // Turns for the database file at `database`, kept in a small file beside it; none (each
  // call below does nothing) where that file cannot be made or shared.
  explicit Turns(const std::string& database);
  ~Turns();
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  bool shared() const { return page_ != nullptr; }
  bool held() const { return held_; }
  // Waits for this connection's turn: until it comes, `deadline` passes, or the turn served
  // stalls for kStall (then passed over). Does nothing while a turn is held.
  void take(std::chrono::steady_clock::time_point deadline);
  // Gives the turn back, if held, waking the next waiter.
  void give_back();

  // The file kept beside `database`.
  static std::string file_for(const std::string& database);

 private:
  struct Page;
  Page* page_ = nullptr;
  std::uint32_t ticket_ = 0;
  bool held_ = false;
};

}  // namespace tessela::rs::sqlite
