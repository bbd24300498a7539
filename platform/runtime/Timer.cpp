/*
 * Holds the settings under the timer's own mutex, while the loop holds the due time. Each setter
 * stores its value, releases that mutex and calls UpdateTimer, which takes both mutexes in the
 * fixed order; calling it with the lock still held would deadlock.
 */
#include "platform/runtime/Timer.h"

namespace zenta {

TTimer::TTimer(TComponent* owner, TEventLoop& loop) : TComponent(owner), FLoop(loop) {}

TTimer::~TTimer() {
  std::lock_guard<std::mutex> lock(FLoop.FMutex);
  FLoop.DisarmTimer(this);
}

bool TTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEnabled;
}

void TTimer::SetEnabled(bool value) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FEnabled == value) return;  // the same value keeps the running interval
    FEnabled = value;
  }
  UpdateTimer();
}

uint32_t TTimer::Interval() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FInterval;
}

void TTimer::SetInterval(uint32_t ms) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FInterval == ms) return;
    FInterval = ms;
  }
  UpdateTimer();
}

TEvent<TObject*> TTimer::OnTimer() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FOnTimer;
}

void TTimer::SetOnTimer(TEvent<TObject*> handler) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FOnTimer = std::move(handler);
  }
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  // Lock order: the loop's mutex, then the timer's.
  std::lock_guard<std::mutex> loopLock(FLoop.FMutex);
  std::lock_guard<std::mutex> lock(FMutex);
  // Setting a new handler passes here as well, so it restarts the interval. The wake-up below
  // makes a sleeping loop work out its next due time again.
  if (FEnabled && FInterval > 0 && FOnTimer)
    FLoop.ArmTimer(this, FInterval);
  else
    FLoop.DisarmTimer(this);
  FLoop.FWake.notify_all();
}

void TTimer::Fire() {
  TEvent<TObject*> handler;
  {
    std::lock_guard<std::mutex> loopLock(FLoop.FMutex);
    std::lock_guard<std::mutex> lock(FMutex);
    // Another thread may have disabled the timer since the loop checked it.
    if (!FEnabled || !FOnTimer) return;
    handler = FOnTimer;
    // Next tick counts from now, as a message-based timer does.
    FLoop.ArmTimer(this, FInterval);
  }
  // Called on a copy with both mutexes released, so the handler can use the setters.
  handler(this);
}

}  // namespace zenta
