// A value behind its own mutex: every part of the shared state that threads change sits in
// one. `lock()` gives a handle that holds the mutex while it lives; `with` runs a function
// under the mutex; `snapshot` copies the value under it; `try_lock` gives the handle only when
// the mutex is free. Hold the lock only while copying or changing the value, never while
// writing a file or sending an event.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace qvx::shell {

template <typename T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Handle {
      public:
        explicit Handle(Guarded& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
        Handle(Guarded& owner, std::try_to_lock_t)
            : lock_(owner.mutex_, std::try_to_lock), value_(&owner.value_) {}
        bool owns_lock() const { return lock_.owns_lock(); }
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Handle lock() { return Handle(*this); }

    // The handle when nobody holds the mutex now; absent otherwise.
    std::optional<Handle> try_lock() {
        Handle handle(*this, std::try_to_lock);
        if (!handle.owns_lock())
            return std::nullopt;
        return handle;
    }

    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    T snapshot() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace qvx::shell
