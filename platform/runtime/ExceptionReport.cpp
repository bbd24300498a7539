#include <cstdio>
#include <exception>
#include <string>

#include "platform/core/SysUtils.h"
#include "platform/runtime/EventLoop.h"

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
  // Until the event-log store is linked in, the report goes to standard error.
  std::fprintf(stderr, "%s: %s\n", ExtractFileName(ModuleFileName()).c_str(), message.c_str());
}

}  // namespace zenta
