#include "platform/runtime/SystemdNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/runtime/Timer.h"

namespace zenta {

// The notification protocol itself (one datagram to the socket named by
// $NOTIFY_SOCKET), so the programs need not link libsystemd and the libraries
// it pulls in.
bool SystemdNotify(const std::string& state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return false;
  // A path, or '@' and a name in the abstract namespace.
  if (name[0] != '/' && name[0] != '@') return false;
  sockaddr_un addr{};
  const size_t length = std::strlen(name);
  if (length >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name, length);
  socklen_t addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  if (name[0] == '@')
    addr.sun_path[0] = '\0';  // the name is exactly the bytes after it, no terminator
  else
    ++addrLength;  // with the terminating zero
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&addr), addrLength);
  ::close(fd);
  return sent >= 0 && static_cast<size_t>(sent) == state.size();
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
