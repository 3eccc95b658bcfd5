// SPDX-License-Identifier: MIT
// The open handles of one kind, so that every call can refuse a handle that was closed (or
// never opened) before it touches it.
#ifndef CORE_API_HANDLES_H
#define CORE_API_HANDLES_H

#include <mutex>
#include <unordered_set>

template <typename Handle> class HandleSet {
  public:
    void Add(const Handle* h) {
        std::lock_guard<std::mutex> hold(lock_);
        open_.insert(h);
    }
    // False when h was not open; otherwise it is no longer.
    bool Remove(const Handle* h) {
        std::lock_guard<std::mutex> hold(lock_);
        return open_.erase(h) != 0;
    }
    bool Contains(const Handle* h) const {
        std::lock_guard<std::mutex> hold(lock_);
        return h != nullptr && open_.count(h) != 0;
    }

  private:
    mutable std::mutex lock_;
    std::unordered_set<const Handle*> open_;
};

#endif
