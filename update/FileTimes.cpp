/*
 * Reads and sets file times through Linux system calls, converting between TDateTime and Unix
 * seconds and nanoseconds. SetFileCreationTime stores a decimal nanosecond count in an extended
 * attribute, and GetFileTimes prefers that value to the file system's birth time.
 */
#include "update/FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zenta {

namespace {
constexpr const char* kCreationAttr = "user.zenta.creation_time";

TDateTime FromTimespec(int64_t sec, int64_t nsec) {
  using namespace std::chrono;
  return FromTimePoint(system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(sec) + nanoseconds(nsec))));
}

int64_t ToUnixNanos(TDateTime v) {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(ToTimePoint(v).time_since_epoch()).count();
}

timespec ToTimespec(TDateTime v) {
  int64_t ns = ToUnixNanos(v);
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder, which
  // utimensat rejects. For -1500000000 ns, -1 s and -500000000 ns become -2 s and 500000000 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  return ts;
}
}  // namespace

bool GetFileTimes(const std::string& FileName, TFileTimes& Times) {
  struct statx sx;
  if (statx(AT_FDCWD, FileName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
            &sx) != 0)
    return false;
  Times.LastAccess = FromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  Times.LastWrite = FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  Times.Creation = 0;
  char buf[32];
  // One byte is kept back for the terminator that strtoll needs. A longer value makes the call
  // fail, and the birth time is used instead.
  ssize_t n = lgetxattr(FileName.c_str(), kCreationAttr, buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = 0;
    char* end = nullptr;
    errno = 0;
    long long ns = std::strtoll(buf, &end, 10);
    // The whole value must be a number within range; anything else falls through to the birth
    // time.
    if (errno == 0 && end == buf + n) {
      Times.Creation = FromTimespec(ns / 1000000000, ns % 1000000000);
      return true;
    }
  }
  if (sx.stx_mask & STATX_BTIME)
    Times.Creation = FromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return true;
}

bool SetFileLastWriteTime(const std::string& FileName, TDateTime Value) {
  timespec ts[2];
  ts[0].tv_sec = 0;
  // Leaves the last access time as it is.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1] = ToTimespec(Value);
  return utimensat(AT_FDCWD, FileName.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileCreationTime(const std::string& FileName, TDateTime Value) {
  std::string text = std::to_string(ToUnixNanos(Value));
  return lsetxattr(FileName.c_str(), kCreationAttr, text.data(), text.size(), 0) == 0;
}

bool SameFileTime(TDateTime A, TDateTime B) {
  // Both are rounded to whole milliseconds first, so 999.6 and 1000.4 ms count as equal.
  return std::llround(A * MSecsPerDay) == std::llround(B * MSecsPerDay);
}

}  // namespace zenta
