// Program events: numbered events of the program, sent to the event log
// under the executable's file name without extension as source and, at log
// level 7 and above, written to the main log as "Event:" + id right-aligned
// in 8 characters + message.
//
// Kinds: 0 success, 1 warning, 2 error, 3 information (any other kind is
// reported as information). A category that is not 0 is reported only when
// it shares a bit with EventCategoryMask() & 255. The message
// "ProgramTerminate" with kind 2 releases the event source instead. An event
// source that cannot be registered or written to leaves the event out of
// the event log; the log line is written all the same.
//
// Thread-safety: any thread; the source handle is guarded, the reporter and
// the mask are swapped atomically.
#pragma once

#include <cstdint>
#include <string>

namespace zenta {

using TReportProgramEventProc = void (*)(uint32_t eventId, const std::string& message, int kind,
                                         uint16_t category);

// Calls the installed reporter.
void ReportProgramEvent(uint32_t eventId, const std::string& message, int kind, uint16_t category);
// The facility's reporter (above).
void DefaultReportProgramEvent(uint32_t eventId, const std::string& message, int kind,
                               uint16_t category);
// nullptr restores the default; returns the reporter it replaces.
TReportProgramEventProc SetReportProgramEventProc(TReportProgramEventProc proc);

uint16_t EventCategoryMask();  // 3 at start
void SetEventCategoryMask(uint16_t mask);

// The event-log type of a kind: EVENTLOG_SUCCESS, _WARNING_TYPE,
// _ERROR_TYPE, _INFORMATION_TYPE.
uint16_t ProgramEventType(int kind);

}  // namespace zenta
