/*
 * Sends numbered program events through a replaceable reporter; the default one filters by
 * category, writes to the event log and may add a log line. ReportProgramEvent loads the reporter
 * once per call, so a swap on another thread takes effect from the next call. The event source is
 * registered on first use and dropped by the terminate message; the next reported event registers
 * it anew.
 */
#include "Common/source/v16/ProgramEvents.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "Common/source/v16/LogFacility.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/store/EventSource.h"

namespace zenta {

namespace {

std::atomic<TReportProgramEventProc> gReporter{&DefaultReportProgramEvent};
std::atomic<uint16_t> gCategoryMask{3};

std::mutex gSourceMutex;
std::shared_ptr<TEventSource> gSource;  // guarded by gSourceMutex

// Hands out a shared copy, so a source released by another thread stays alive until the report in
// progress is done with it.
std::shared_ptr<TEventSource> Source() {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  if (!gSource) {
    const std::string name = ChangeFileExt(ExtractFileName(ModuleFileName()), "");
    gSource = RegisterEventSource("", name);
  }
  return gSource;
}

void ReleaseSource() {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gSource.reset();
}

std::string EventLine(uint32_t eventId, const std::string& message) {
  std::string id = std::to_string(eventId);
  // Id 42 gets six spaces in front; an id of eight or more digits is kept whole.
  if (id.size() < 8) id.insert(0, 8 - id.size(), ' ');
  return "Event:" + id + message;
}

}  // namespace

uint16_t ProgramEventType(int kind) {
  switch (kind) {
    case 0:
      return EVENTLOG_SUCCESS;
    case 1:
      return EVENTLOG_WARNING_TYPE;
    case 2:
      return EVENTLOG_ERROR_TYPE;
    default:
      return EVENTLOG_INFORMATION_TYPE;
  }
}

void DefaultReportProgramEvent(uint32_t eventId, const std::string& message, int kind,
                               uint16_t category) {
  // With the mask at 3, category 2 passes (2 & 3 = 2) and category 4 is dropped (4 & 3 = 0).
  if (category != 0 && (category & (EventCategoryMask() & 255)) == 0) return;
  if (kind == 2 && message == "ProgramTerminate") {
    ReleaseSource();
    return;
  }
  try {
    if (auto source = Source()) {
      ReportEvent(source.get(), ProgramEventType(kind), category, eventId, message);
    }
  } catch (const Exception&) {
    // An event log that cannot be opened loses the event; the log line still follows.
  }
  if (LogLevel() >= 7) WriteLogLine(MainLog(), EventLine(eventId, message));
}

void ReportProgramEvent(uint32_t eventId, const std::string& message, int kind, uint16_t category) {
  gReporter.load()(eventId, message, kind, category);
}

TReportProgramEventProc SetReportProgramEventProc(TReportProgramEventProc proc) {
  return gReporter.exchange(proc != nullptr ? proc : &DefaultReportProgramEvent);
}

uint16_t EventCategoryMask() { return gCategoryMask.load(); }
void SetEventCategoryMask(uint16_t mask) { gCategoryMask.store(mask); }

}  // namespace zenta
