// The ref-counted base of every public object, and Ref<T>, its holder.
#pragma once
#include <atomic>
#include <cstddef>
#include <utility>

#include "core/export.h"

namespace tessela {

class DispatchTable;

class TESSELA_API Object {
 public:
  Object() noexcept { live_.fetch_add(1, std::memory_order_relaxed); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Stop steps run in the most derived destructor, at the last release.
  virtual ~Object() { live_.fetch_sub(1, std::memory_order_relaxed); }

  void add_ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  long ref_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

  // Late-binding members of the object's class; null for objects with none.
  virtual const DispatchTable* dispatch() const { return nullptr; }

  // Objects alive in the process (DllCanUnloadNow answers from it).
  static long live_objects() noexcept { return live_.load(std::memory_order_relaxed); }

 private:
  std::atomic<long> refs_{0};
  static inline std::atomic<long> live_{0};
};

// Holds one reference. Ref<T>(p) takes a new reference on p.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->add_ref();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) noexcept : Ref(o.get()) {}
  ~Ref() {
    if (p_) p_->release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> make(A&&... a) {
  return Ref<T>(new T(std::forward<A>(a)...));
}

// Null when o is not a T.
template <class T, class U>
Ref<T> ref_cast(const Ref<U>& o) {
  return Ref<T>(dynamic_cast<T*>(o.get()));
}

}  // namespace tessela
