// Internal interface between the parts of the log facility.
// Thread-safety: as LogFacility.h.
#pragma once

#include <string>
#include <string_view>

#include "Common/source/v16/LogFacility.h"

namespace zenta::log_facility {

// The process-wide open/close lock.
TReentrantLock& OpenCloseLock();
void SetLogFileName(std::string_view name);
// Releases a lock taken by LockLog without flushing (error paths).
void AbandonLock(TLogStream& f);
// Closes f whatever its count, writing the footer (finalization).
void CloseLogCompletely(TLogStream& f);

}  // namespace zenta::log_facility
