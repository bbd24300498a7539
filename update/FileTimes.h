// File times as the downloader compares them: last write, last access and
// creation, in local TDateTime.
//
// A creation time that this system sets is kept in the extended attribute
// "user.zenta.creation_time" (the time as Unix nanoseconds in decimal) and
// read back from there first; otherwise the file system's birth time
// (statx) is the creation time, and 0 when the file system keeps none.
// Setting it fails quietly where extended attributes are not allowed.
//
// Thread-safety: plain system calls; thread-safe.
#pragma once

#include <string>

#include "platform/core/DateTime.h"

namespace zenta {

struct TFileTimes {
  TDateTime Creation = 0, LastAccess = 0, LastWrite = 0;
};

// False (errno set) when the file cannot be examined. Symbolic links are
// not followed.
bool GetFileTimes(const std::string& FileName, TFileTimes& Times);
// False (errno set) on failure.
bool SetFileLastWriteTime(const std::string& FileName, TDateTime Value);
bool SetFileCreationTime(const std::string& FileName, TDateTime Value);

// Two file times are the same moment when they agree to the millisecond.
bool SameFileTime(TDateTime A, TDateTime B);

}  // namespace zenta
