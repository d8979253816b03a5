#pragma once
// A value behind its own mutex, reached only through a guard that holds the
// lock. A holder that leaves by an exception marks the value poisoned: the
// data may be half updated, so the next locker stops the process instead of
// reading it.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace base {

template <typename T>
class Guarded;

template <typename T>
class GuardedLock {
 public:
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;
  GuardedLock(GuardedLock&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        lock_(std::move(other.lock_)),
        unwinding_(other.unwinding_) {}
  ~GuardedLock() {
    if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
  }

  T* operator->() const { return &owner_->value_; }
  T& operator*() const { return owner_->value_; }

 private:
  friend class Guarded<T>;
  GuardedLock(Guarded<T>& owner, std::unique_lock<std::mutex> lock)
      : owner_(&owner), lock_(std::move(lock)), unwinding_(std::uncaught_exceptions()) {}

  Guarded<T>* owner_;
  std::unique_lock<std::mutex> lock_;
  int unwinding_;
};

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Blocks until the lock is free. Never re-entrant.
  GuardedLock<T> lock() {
    std::unique_lock lk(mu_);
    if (poisoned_) {
      std::fputs("zav-desktop: a shared table was left half updated by a failed holder\n", stderr);
      std::abort();
    }
    return GuardedLock<T>(*this, std::move(lk));
  }

  // A copy taken under the lock.
  T copy() { return *lock(); }

 private:
  friend class GuardedLock<T>;
  std::mutex mu_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace base
