// Readiness and keep-alive messages to systemd (sd_notify). A unit of
// Type=notify runs `zentactl sc run NAME` as its main process: that process
// reports READY=1, STOPPING=1 and STATUS= from the service's status reports,
// while the service process itself sends the watchdog keep-alives from its
// main loop, so the unit needs NotifyAccess=all.
// Without $NOTIFY_SOCKET every call does nothing. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace zenta {

class TEventLoop;
class TTimer;

// Sends one notification ("READY=1", "STATUS=...", several lines allowed);
// true when it was sent, false when $NOTIFY_SOCKET is unset or invalid or the
// datagram could not be sent.
bool SystemdNotify(const std::string& state);

// The watchdog interval systemd asks for ($WATCHDOG_USEC), or zero when none
// is set. $WATCHDOG_PID, when set, must name this process: the main process
// hands the watchdog to its service by removing it (see HandOnWatchdog).
std::chrono::microseconds SystemdWatchdogInterval();

// In the unit's main process: when the watchdog is meant for this process,
// lets the processes it starts take it over (removes $WATCHDOG_PID); when it
// is meant for another, removes $WATCHDOG_USEC too. Call before any thread
// starts.
void HandOnWatchdog();

// Sends WATCHDOG=1 from the loop every half interval while it lives, so a
// main loop that hangs gets the unit killed and restarted. Does nothing when
// no watchdog is asked for. Make and destroy it on the loop's thread or
// before the loop runs.
class TWatchdogKeepAlive {
 public:
  explicit TWatchdogKeepAlive(TEventLoop& loop);
  ~TWatchdogKeepAlive();
  TWatchdogKeepAlive(const TWatchdogKeepAlive&) = delete;
  TWatchdogKeepAlive& operator=(const TWatchdogKeepAlive&) = delete;
  bool Active() const { return FTimer != nullptr; }

 private:
  std::unique_ptr<TTimer> FTimer;
};

}  // namespace zenta
