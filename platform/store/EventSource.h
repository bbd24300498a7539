// Event sources: the handle through which the service frame, the log facility
// and the main loop write to the event log, in the shape of
// RegisterEventSource / ReportEvent / DeregisterEventSource. Each report is
// stored in the process-wide event-log store (EventLogStore()) with the
// current time and process id, then forwarded to the system log
// (EventForwarder()); forwarding never makes a report fail.
// A TEventSource is immutable; Report may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/EventLogStore.h"

namespace zenta {

class TEventSource {
 public:
  explicit TEventSource(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  // type: EVENTLOG_ERROR_TYPE, ...; message: the one insertion string.
  // Returns the store's Win32 result.
  uint32_t Report(uint16_t type, uint16_t category, uint32_t eventId,
                  std::string_view message) const;

 private:
  const std::string FName;
};

// nullptr, with *error set, for a remote server (ERROR_BAD_NETPATH) or an
// empty source name (ERROR_INVALID_PARAMETER). The caller owns the result.
std::unique_ptr<TEventSource> RegisterEventSource(std::string_view serverName,
                                                  std::string_view sourceName,
                                                  uint32_t* error = nullptr);
// ERROR_INVALID_HANDLE for a null source.
uint32_t ReportEvent(const TEventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                     std::string_view message);
// Releases the handle and clears it.
void DeregisterEventSource(std::unique_ptr<TEventSource>& source);

// Which sources belong to a service. A service's controller relays only
// these (a service account cannot write under another program's name):
// the service's name, the file name of its executable (with and without
// extension), and every source registered for that executable: a key
// <EventLogSettingsKey>\<source> in HKLM whose EventMessageFile value is the
// executable's path. A service's install registers the sources the program
// declares (DeclareEventSource, at static initialisation or start-up);
// only root writes those keys. Source names compare without regard to ASCII
// letter case.
constexpr const char* EventSourceFileValue = "EventMessageFile";
void DeclareEventSource(std::string_view name);
std::vector<std::string> DeclaredEventSources();  // in declaration order, no duplicates
// Writes the keys for the sources; a key another executable registered is
// left alone (ERROR_ALREADY_EXISTS). Returns the first failure.
uint32_t RegisterEventSources(const std::string& executable,
                              const std::vector<std::string>& sources);
// Removes the keys of those sources that name this executable.
void UnregisterEventSources(const std::string& executable, const std::vector<std::string>& sources);
bool EventSourceBelongsTo(std::string_view source, std::string_view serviceName,
                          const std::string& executable);

}  // namespace zenta
