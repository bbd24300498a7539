/*
 * Copies event-log entries to the system log, as a journal record or as a syslog datagram. The
 * system forwarder picks the route anew for each entry by looking at which sockets exist, then
 * hands the entry to a temporary forwarder of that kind. Both routes share the mapping from event
 * type to priority. The process-wide forwarder sits in a slot behind a mutex, is made on first
 * request and can be replaced at run time; callers forward outside that lock.
 */
#include "platform/store/EventForwarder.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/core/Format.h"

namespace zenta {

// Success types rank as notice, one step above information. A value outside the listed types falls
// to LOG_INFO instead of being refused.
int EventSyslogPriority(uint16_t eventType) {
  switch (eventType) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    case EVENTLOG_SUCCESS:
    case EVENTLOG_AUDIT_SUCCESS:
      return LOG_NOTICE;
    default:
      return LOG_INFO;
  }
}

namespace {

// Keeps the "TAG[PID]:" header parseable whatever the source name holds.
std::string SyslogTag(const std::string& source) {
  // The cut is in bytes. "My App:1" becomes "My_App_1"; bytes above 0x7F stay, since the cast
  // keeps them from comparing as negative.
  std::string tag = source.substr(0, 48);
  for (char& c : tag)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '[' || c == ']') c = '_';
  return tag;
}

bool Exists(const char* path) { return ::access(path, F_OK) == 0; }

}  // namespace

TSyslogForwarder::TSyslogForwarder(std::string socketPath) : FSocketPath(std::move(socketPath)) {}

void TSyslogForwarder::Forward(const TEventLogEntry& e) {
  sockaddr_un addr{};
  // The copy below includes the terminating NUL, so a path that exactly fills sun_path is already
  // too long. The entry is then dropped without a sign.
  if (FSocketPath.size() >= sizeof(addr.sun_path)) return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, FSocketPath.c_str(), FSocketPath.size() + 1);

  std::time_t t = std::chrono::system_clock::to_time_t(e.TimeWritten);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  // Facility and priority share one number: LOG_USER is 8 and LOG_ERR is 3, so an error starts
  // with "<11>".
  std::string line =
      Format("<%d>%s %s[%d]: (event %u, category %u) ", LOG_USER | EventSyslogPriority(e.EventType),
             stamp, SyslogTag(e.Source), e.ProcessId, e.EventId, e.Category) +
      e.Message;

  // Non-blocking, so a full receiver costs the entry and not the caller's time.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  ::sendto(fd, line.data(), line.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
           sizeof addr);
  ::close(fd);
}

namespace {

using TJournalSendv = int (*)(const iovec* fields, int count);

// sd_journal_sendv from libsystemd, loaded at the first use rather than
// linked (it would map libgcrypt, liblzma, lz4 and zstd into every process
// at start); nullptr when the library is missing. Never unloaded.
TJournalSendv JournalSendv() {
  // The static keeps a failed load too: a null result is not tried again in this process.
  static const TJournalSendv sendv = [] {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return TJournalSendv(nullptr);
    return reinterpret_cast<TJournalSendv>(::dlsym(library, "sd_journal_sendv"));
  }();
  return sendv;
}

}  // namespace

bool TJournalForwarder::Available() { return JournalSendv() != nullptr; }

std::string JournalMessage(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  // Only a CR directly before an LF is dropped: "a\r\nb" gives "a\nb", while a lone CR or one at
  // the very end stays.
  for (size_t i = 0; i < message.size(); ++i)
    if (!(message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n'))
      out += message[i];
  return out;
}

void TJournalForwarder::Forward(const TEventLogEntry& e) {
  TJournalSendv sendv = JournalSendv();
  if (!sendv) return;
  // The iovecs below point into these strings, so the array has to live until sendv returns.
  std::string fields[] = {
      "MESSAGE=" + JournalMessage(e.Message),
      "PRIORITY=" + std::to_string(EventSyslogPriority(e.EventType)),
      "SYSLOG_IDENTIFIER=" + std::string(program_invocation_short_name),
      "ZENTA_SOURCE=" + e.Source,
      "ZENTA_EVENT_ID=" + std::to_string(e.EventId),
      "ZENTA_CATEGORY=" + std::to_string(e.Category),
      "ZENTA_EVENT_TYPE=" + std::string(EventTypeName(e.EventType)),
  };
  iovec iov[std::size(fields)];
  for (size_t i = 0; i < std::size(fields); ++i) iov[i] = iovec{fields[i].data(), fields[i].size()};
  sendv(iov, static_cast<int>(std::size(fields)));
}

void TSystemLogForwarder::Forward(const TEventLogEntry& e) {
  if (Exists("/run/systemd/journal/socket") && TJournalForwarder::Available()) {
    TJournalForwarder().Forward(e);
  } else if (Exists("/dev/log")) {
    TSyslogForwarder().Forward(e);
  }
}

namespace {
std::mutex ForwarderMutex;
std::shared_ptr<IEventForwarder>& ForwarderSlot() {  // guarded by ForwarderMutex
  // Allocated once and not destroyed, so the slot can still be used while static objects are torn
  // down.
  static auto* slot = new std::shared_ptr<IEventForwarder>();
  return *slot;
}
}  // namespace

std::shared_ptr<IEventForwarder> EventForwarder() {
  std::lock_guard lock(ForwarderMutex);
  auto& slot = ForwarderSlot();
  if (!slot) slot = std::make_shared<TSystemLogForwarder>();
  // The caller gets its own reference, so a forwarder replaced meanwhile lives until its last user
  // is done.
  return slot;
}

void SetEventForwarder(std::shared_ptr<IEventForwarder> forwarder) {
  std::lock_guard lock(ForwarderMutex);
  ForwarderSlot() = std::move(forwarder);
}

}  // namespace zenta
