#include "platform/runtime/SystemdNotify.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#ifdef ZENTA_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "platform/runtime/Timer.h"

namespace zenta {

bool SystemdNotify([[maybe_unused]] const std::string& state) {
#ifdef ZENTA_HAVE_SYSTEMD
  return ::sd_notify(0, state.c_str()) > 0;
#else
  return false;
#endif
}

namespace {

bool ParseNumber(const char* text, unsigned long long& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

}  // namespace

std::chrono::microseconds SystemdWatchdogInterval() {
  unsigned long long usec = 0, pid = 0;
  if (!ParseNumber(std::getenv("WATCHDOG_USEC"), usec) || usec == 0)
    return std::chrono::microseconds(0);
  if (const char* p = std::getenv("WATCHDOG_PID"); p && *p)
    if (!ParseNumber(p, pid) || pid != static_cast<unsigned long long>(::getpid()))
      return std::chrono::microseconds(0);
  return std::chrono::microseconds(usec);
}

void HandOnWatchdog() {
  if (SystemdWatchdogInterval().count() == 0) ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

TWatchdogKeepAlive::TWatchdogKeepAlive(TEventLoop& loop) {
  auto interval = SystemdWatchdogInterval();
  if (interval.count() == 0 || !std::getenv("NOTIFY_SOCKET")) return;
  auto half = std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2);
  FTimer = std::make_unique<TTimer>(nullptr, loop);
  FTimer->SetInterval(static_cast<uint32_t>(std::max<int64_t>(half.count(), 1)));
  FTimer->SetOnTimer(TEvent<TObject*>([](TObject*) { SystemdNotify("WATCHDOG=1"); }));
  FTimer->SetEnabled(true);
  SystemdNotify("WATCHDOG=1");
}

TWatchdogKeepAlive::~TWatchdogKeepAlive() = default;

}  // namespace zenta
