// TUseCount: how many calls are inside a section, kept in one counter per
// thread (each on its own cache line), so that request threads entering and
// leaving do not fight over one shared line; a single shared counter cost
// more than the work it guarded on a busy port. The total is exact once new
// uses are kept out (the caller's flag, set before WaitIdle).
//
// Thread-safety: any thread. Enter and Leave on the same thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zenta {

class TUseCount {
 public:
  void Enter() { Slot().fetch_add(1); }

  void Leave() {
    Slot().fetch_sub(1);
    // Only a waiter needs a wake-up; the empty lock orders it after the
    // waiter's check.
    if (FWaiting.load()) {
      { std::lock_guard lock(FMutex); }
      FIdle.notify_all();
    }
  }

  int64_t Total() const {
    int64_t n = 0;
    for (const TSlot& s : FSlots) n += s.Count.load();
    return n;
  }

  // Waits until no use is left, at most `within`; true when none is.
  template <class Rep, class Period>
  bool WaitIdle(std::chrono::duration<Rep, Period> within) {
    std::unique_lock lock(FMutex);
    ++FWaiters;
    FWaiting.store(true);
    bool idle = FIdle.wait_for(lock, within, [this] { return Total() == 0; });
    if (--FWaiters == 0) FWaiting.store(false);
    return idle;
  }

  void WaitIdle() {
    std::unique_lock lock(FMutex);
    ++FWaiters;
    FWaiting.store(true);
    FIdle.wait(lock, [this] { return Total() == 0; });
    if (--FWaiters == 0) FWaiting.store(false);
  }

 private:
  static constexpr size_t kSlots = 64;
  struct alignas(64) TSlot {
    std::atomic<int64_t> Count{0};
  };

  std::atomic<int64_t>& Slot() {
    static std::atomic<unsigned> next{0};
    thread_local unsigned index = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return FSlots[index].Count;
  }

  std::array<TSlot, kSlots> FSlots{};
  std::atomic<bool> FWaiting{false};
  std::mutex FMutex;
  int FWaiters = 0;  // guarded by FMutex
  std::condition_variable FIdle;
};

}  // namespace zenta
