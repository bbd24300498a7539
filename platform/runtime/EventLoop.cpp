/*
 * Sleeps on one condition variable until there is posted work, a due timer, a deadline or a quit
 * request, then runs what it found. RunOnce is the single pass that Run, ProcessMessages and
 * RunUntil share; it collects under the mutex and calls handlers without it, so a handler may
 * post, quit or change timers. Failures of handlers end in Report and do not stop the pass.
 */
#include "platform/runtime/EventLoop.h"

#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/runtime/Timer.h"

namespace zenta {

TEventLoop::TEventLoop() = default;

TEventLoop::~TEventLoop() = default;

TEventLoop& TEventLoop::Main() {
  static TEventLoop* loop =
      new TEventLoop;  // never destroyed: timers may outlive static destruction order
  return *loop;
}

void TEventLoop::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.push_back(std::move(work));
  }
  FWake.notify_all();
}

void TEventLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQuit = true;
  }
  FWake.notify_all();
}

bool TEventLoop::InLoopThread() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FLoopThread == std::this_thread::get_id();
}

void TEventLoop::SetExceptionReporter(ExceptionReporter reporter) {
  std::lock_guard<std::mutex> lock(FMutex);
  FReporter = std::move(reporter);
}

void TEventLoop::Report(std::exception_ptr e) {
  ExceptionReporter r;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // The reporter is copied so that it runs unlocked; one that posts work would otherwise block
    // on the mutex this thread holds.
    r = FReporter;
  }
  try {
    if (r)
      r(e);
    else
      ReportExceptionToEventLog(e);
  } catch (...) {
    // A reporter that fails must not take the loop down.
  }
}

void TEventLoop::ArmTimer(TTimer* timer, uint32_t intervalMs) {
  // Each arming gets a fresh generation. If a tick was collected with generation 7 and a handler
  // then restarts the timer as 8, RunOnce drops the old tick.
  FTimers[timer] = {Clock::now() + std::chrono::milliseconds(intervalMs), ++FGeneration};
}

void TEventLoop::DisarmTimer(TTimer* timer) { FTimers.erase(timer); }

bool TEventLoop::RunOnce(bool wait, Clock::time_point until) {
  std::deque<std::function<void()>> work;
  std::vector<std::pair<TTimer*, uint64_t>> due;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FLoopThread = std::this_thread::get_id();
    for (;;) {
      if (FQuit || !FQueue.empty()) break;
      auto now = Clock::now();
      Clock::time_point next = until;
      for (auto& [t, e] : FTimers) {
        if (e.Due <= now) {
          next = now;
          break;
        }
        // Sleep ends at the earliest of the deadline and the due times: with 500 ms left and a
        // timer due in 200 ms, it waits 200 ms, then looks at everything again.
        if (e.Due < next) next = e.Due;
      }
      if (next <= now || !wait || now >= until) break;
      FWake.wait_until(lock, next);
    }
    // Leaves before the queue is taken, so work posted but not yet run stays for a later run.
    if (FQuit) return false;
    // Work that these handlers post lands in the emptied queue and waits for the next pass, so it
    // cannot starve the timers.
    work.swap(FQueue);
    auto now = Clock::now();
    for (auto& [t, e] : FTimers)
      if (e.Due <= now) due.emplace_back(t, e.Generation);
  }
  for (auto& w : work) {
    try {
      w();
    } catch (...) {
      Report(std::current_exception());
    }
  }
  for (auto& [timer, generation] : due) {
    {
      // A handler that ran before may have stopped, restarted or freed this timer.
      std::lock_guard<std::mutex> lock(FMutex);
      auto it = FTimers.find(timer);
      if (it == FTimers.end() || it->second.Generation != generation) continue;
    }
    try {
      timer->Fire();
    } catch (...) {
      Report(std::current_exception());
    }
  }
  return !work.empty() || !due.empty();
}

void TEventLoop::Run() {
  for (;;) {
    RunOnce(true, Clock::time_point::max());
    std::lock_guard<std::mutex> lock(FMutex);
    if (FQuit) {
      FQuit = false;
      return;
    }
  }
}

// Without waiting, the pass leaves its wait loop on the first look.
bool TEventLoop::ProcessMessages() { return RunOnce(false, Clock::now()); }

bool TEventLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= until) return false;
    RunOnce(true, until);
    std::lock_guard<std::mutex> lock(FMutex);
    // FQuit stays set here, so an outer Run on this loop ends too.
    if (FQuit) return pred();
  }
  return true;
}

}  // namespace zenta
