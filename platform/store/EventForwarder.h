// Forwarding of event-log entries to the system log: the journal
// (SYSLOG_IDENTIFIER = the program's name, MESSAGE with line ends as LF,
// PRIORITY from the event type, and the fields
// ZENTA_SOURCE, ZENTA_EVENT_ID, ZENTA_CATEGORY, ZENTA_EVENT_TYPE, so that
// `journalctl -u UNIT ZENTA_EVENT_ID=34` finds an entry) when
// /run/systemd/journal/socket exists and libsystemd can be loaded (at the
// first entry forwarded there),
// else syslog through /dev/log when that exists, else nowhere. Forwarding is
// best effort: it never blocks on a full socket and never reports failure.
// All forwarders are safe to use from several threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/store/EventLogStore.h"

namespace zenta {

class IEventForwarder {
 public:
  virtual ~IEventForwarder() = default;
  virtual void Forward(const TEventLogEntry& entry) = 0;
};

// Syslog priority (LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO) of an event type.
int EventSyslogPriority(uint16_t eventType);

// One RFC 3164 datagram per entry to a Unix socket:
// "<PRI>Mmm dd hh:mm:ss SOURCE[PID]: (event ID, category CAT) MESSAGE".
class TSyslogForwarder : public IEventForwarder {
 public:
  explicit TSyslogForwarder(std::string socketPath = "/dev/log");
  void Forward(const TEventLogEntry& entry) override;

 private:
  const std::string FSocketPath;
};

// sd_journal_sendv of libsystemd.so.0, loaded at the first call; does
// nothing when it cannot be loaded.
// The message as the journal gets it: CR LF turned into LF, so that a
// multi-line entry reads as text rather than as a blob.
std::string JournalMessage(std::string_view message);
class TJournalForwarder : public IEventForwarder {
 public:
  void Forward(const TEventLogEntry& entry) override;
  static bool Available();  // libsystemd loaded (tries once)
};

// Chooses the journal, syslog or nothing for each entry, as described above.
class TSystemLogForwarder : public IEventForwarder {
 public:
  void Forward(const TEventLogEntry& entry) override;
};

// The process-wide forwarder (a TSystemLogForwarder unless replaced);
// nullptr given to SetEventForwarder restores it.
std::shared_ptr<IEventForwarder> EventForwarder();
void SetEventForwarder(std::shared_ptr<IEventForwarder> forwarder);

}  // namespace zenta
