#include "platform/store/EventSource.h"

#include <unistd.h>

#include <chrono>

#include "platform/core/Win32Error.h"
#include "platform/store/EventForwarder.h"

namespace zenta {

uint32_t TEventSource::Report(uint16_t type, uint16_t category, uint32_t eventId,
                              std::string_view message) const {
  TEventLogEntry entry;
  entry.Source = FName;
  entry.EventType = type;
  entry.Category = category;
  entry.EventId = eventId;
  entry.Message = std::string(message);
  entry.TimeWritten = std::chrono::system_clock::now();
  entry.ProcessId = static_cast<int32_t>(::getpid());
  uint32_t rc = EventLogStore()->Append(entry);
  if (rc != win32::ERROR_INVALID_PARAMETER) {
    try {
      EventForwarder()->Forward(entry);
    } catch (...) {
      // The system log is a copy; the report stands without it.
    }
  }
  return rc;
}

std::unique_ptr<TEventSource> RegisterEventSource(std::string_view serverName,
                                                  std::string_view sourceName, uint32_t* error) {
  uint32_t rc = win32::ERROR_SUCCESS;
  if (!serverName.empty()) {
    rc = win32::ERROR_BAD_NETPATH;
  } else if (sourceName.empty()) {
    rc = win32::ERROR_INVALID_PARAMETER;
  }
  if (error) *error = rc;
  if (rc != win32::ERROR_SUCCESS) return nullptr;
  return std::make_unique<TEventSource>(std::string(sourceName));
}

uint32_t ReportEvent(const TEventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                     std::string_view message) {
  if (!source) return win32::ERROR_INVALID_HANDLE;
  return source->Report(type, category, eventId, message);
}

void DeregisterEventSource(std::unique_ptr<TEventSource>& source) { source.reset(); }

}  // namespace zenta
