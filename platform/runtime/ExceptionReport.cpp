/*
 * Rethrows the stored exception to get at its text, what() for a standard exception and a fixed
 * text for others, then writes one error entry.
 */
#include <exception>
#include <string>

#include "platform/core/SysUtils.h"
#include "platform/runtime/EventLoop.h"
#include "platform/store/EventSource.h"

namespace zenta {

void ReportExceptionToEventLog(std::exception_ptr e) {
  std::string message;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (...) {
    message = "Unknown exception";
  }
  auto source = RegisterEventSource("", ExtractFileName(ModuleFileName()));
  ReportEvent(source.get(), EVENTLOG_ERROR_TYPE, 0, 0, message);
}

}  // namespace zenta
