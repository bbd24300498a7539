// Collects the program events that code under test reports, from any thread,
// so that a test can look at their ids, texts, kinds and categories.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Common/source/v16/ProgramEvents.h"

namespace zenta::test {

struct TCapturedEvent {
  uint32_t Id;
  std::string Message;
  int Kind;
  uint16_t Category;
};

namespace detail {
inline std::mutex& CapturedMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<TCapturedEvent>& Captured() {
  static std::vector<TCapturedEvent> events;
  return events;
}
inline void CaptureEvent(uint32_t id, const std::string& message, int kind, uint16_t category) {
  std::lock_guard<std::mutex> lock(CapturedMutex());
  Captured().push_back({id, message, kind, category});
}
}  // namespace detail

inline void ClearCapturedEvents() {
  std::lock_guard<std::mutex> lock(detail::CapturedMutex());
  detail::Captured().clear();
}

// Starts collecting afresh; answers the reporter it replaced, which the test
// puts back with SetReportProgramEventProc.
inline TReportProgramEventProc CaptureProgramEvents() {
  ClearCapturedEvents();
  return SetReportProgramEventProc(&detail::CaptureEvent);
}

inline std::vector<TCapturedEvent> CapturedEvents() {
  std::lock_guard<std::mutex> lock(detail::CapturedMutex());
  return detail::Captured();
}

inline std::vector<TCapturedEvent> CapturedEvents(uint32_t id) {
  std::vector<TCapturedEvent> out;
  for (TCapturedEvent& e : CapturedEvents())
    if (e.Id == id) out.push_back(std::move(e));
  return out;
}

}  // namespace zenta::test
