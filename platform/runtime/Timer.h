// TTimer: a component that calls OnTimer on its event loop's thread every
// Interval milliseconds while Enabled. Switching Enabled or Interval restarts
// the interval; a handler that disables its own timer is not called again.
// Enabled, Interval and OnTimer may be set from any thread; the handler always
// runs on the loop's thread. Destroy the timer on the loop's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/core/Classes.h"
#include "platform/runtime/EventLoop.h"

namespace zenta {

class TTimer : public TComponent {
  ZENTA_CLASS(TTimer, TComponent)
 public:
  explicit TTimer(TComponent* owner, TEventLoop& loop = TEventLoop::Main());
  ~TTimer() override;

  bool Enabled() const;
  void SetEnabled(bool value);
  uint32_t Interval() const;
  void SetInterval(uint32_t ms);
  TEvent<TObject*> OnTimer() const;
  void SetOnTimer(TEvent<TObject*> handler);

  static void DescribeProperties(TPropertyBuilder<TTimer>& p) {
    p.Prop("Enabled", &TTimer::Enabled, &TTimer::SetEnabled).Default(true);
    p.Prop("Interval", &TTimer::Interval, &TTimer::SetInterval).Default(1000);
    p.Prop("OnTimer", &TTimer::OnTimer, &TTimer::SetOnTimer);
  }

 private:
  friend class TEventLoop;
  void UpdateTimer();  // arms or disarms with the loop
  void Fire();         // on the loop's thread

  TEventLoop& FLoop;
  mutable std::mutex FMutex;
  // State below is protected by FMutex.
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TEvent<TObject*> FOnTimer;
};

}  // namespace zenta
