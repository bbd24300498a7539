/*
 * Maps a service name to the paths of its runtime files, and reads, writes and tests those files.
 * A caller takes the paths from ServiceFiles and passes the one it needs to the record or lock
 * functions; nothing is kept between calls. One field table drives both the writing and the
 * reading of a status record, so the two stay in step.
 */
#include "platform/svcctl/ServiceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/Exceptions.h"
#include "platform/core/SafeFiles.h"
#include "platform/core/StateDir.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/svcctl/Channel.h"

namespace zenta::svc {

namespace {

// 64-bit FNV-1a as 16 hex digits: a short, stable stand-in for a long name.
std::string NameHash(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (char c : text) {
    // The cast keeps a byte above 127 from being sign-extended, which would flip the upper bits of
    // h and give another hash where char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Room for ".status.tmp<pid>" within the 255 bytes of a file name.
constexpr size_t MaxStem = 200;

}  // namespace

std::string ServiceFileStem(std::string_view name) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string stem;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    // A '/' becomes "%2F", so a name cannot lead out of the folder, and ".x" becomes "%2Ex", so no
    // file is hidden. '%' is escaped too ("a%20" gives "a%2520"), which keeps it apart from "a ",
    // written "a%20".
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                 (c == '.' && i > 0);
    if (plain) {
      stem += static_cast<char>(c);
    } else {
      stem += '%';
      stem += Hex[c >> 4];
      stem += Hex[c & 15];
    }
  }
  // Keeps 183 bytes, then '~' and 16 digits: 200 in all. The hash covers the whole stem, so long
  // names with the same start stay apart, and since '~' is otherwise escaped, a shortened stem
  // never equals a plain one.
  if (stem.size() > MaxStem) stem = stem.substr(0, MaxStem - 17) + "~" + NameHash(stem);
  return stem;
}

TServiceFiles ServiceFiles(std::string_view serviceName) {
  TServiceFiles f;
  f.StateDir = StateDirectory();
  // Resolving a relative folder once keeps the paths valid if the working directory changes later.
  if (!f.StateDir.empty() && f.StateDir[0] != '/') {
    char buf[PATH_MAX];
    if (::realpath(f.StateDir.c_str(), buf)) f.StateDir = buf;
  }
  f.Dir = f.StateDir + "/services";
  // Root creates and trusts what is here: the folder must be its own.
  if (uint32_t rc = EnsureOwnedDirectory(f.Dir, 0755)) RaiseLastOSError(rc);
  std::string base = f.Dir + "/" + ServiceFileStem(serviceName);
  f.Status = base + ".status";
  f.Lock = base + ".lock";
  // A socket address holds 107 bytes: a long name gets a short socket name.
  f.Socket = base + ".sock";
  // The hash is taken of the stem, not the raw name, so spellings that differ only in ASCII case
  // still meet at one socket.
  if (f.Socket.size() > MaxSocketPath)
    f.Socket = f.Dir + "/~" + NameHash(ServiceFileStem(serviceName)) + ".sock";
  f.Output = base + ".log";
  return f;
}

namespace {

struct TField {
  const char* Name;
  uint32_t TServiceStatus::*Member;
};
constexpr TField Fields[] = {
    {"ServiceType", &TServiceStatus::ServiceType},
    {"CurrentState", &TServiceStatus::CurrentState},
    {"ControlsAccepted", &TServiceStatus::ControlsAccepted},
    {"Win32ExitCode", &TServiceStatus::Win32ExitCode},
    {"ServiceSpecificExitCode", &TServiceStatus::ServiceSpecificExitCode},
    {"CheckPoint", &TServiceStatus::CheckPoint},
    {"WaitHint", &TServiceStatus::WaitHint},
    {"ProcessId", &TServiceStatus::ProcessId},
};

}  // namespace

// Parses into a local record and copies it out at the end, so the caller's record is replaced
// whole or not at all. Lines with no '=', an unknown key or an unusable number are skipped.
bool ReadStatusRecord(const std::string& path, TStatusRecord& record) {
  std::ifstream in(path);
  if (!in) return false;
  TStatusRecord r;
  bool haveState = false;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int64_t v;
    // The range spans signed and unsigned 32-bit values, because the pid is signed and the status
    // fields are not: 4294967295 is accepted, 4294967296 is skipped.
    if (!TryStrToInt64(line.substr(eq + 1), v) || v < INT32_MIN || v > UINT32_MAX) continue;
    if (key == "ControllerPid") r.ControllerPid = static_cast<int32_t>(v);
    for (const auto& f : Fields) {
      if (key != f.Name) continue;
      r.Status.*f.Member = static_cast<uint32_t>(v);
      if (f.Member == &TServiceStatus::CurrentState) haveState = true;
    }
  }
  if (!haveState) return false;
  record = r;
  return true;
}

uint32_t WriteStatusRecord(const std::string& path, const TStatusRecord& record) {
  std::ostringstream text;
  for (const auto& f : Fields) text << f.Name << '=' << record.Status.*f.Member << '\n';
  text << "ControllerPid=" << record.ControllerPid << '\n';
  std::string data = text.str();
  // The temporary file lies in the same folder, so the rename stays within one file system, and
  // the pid keeps writers in different processes apart.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // left by a writer that died
  // O_EXCL makes the open fail if a file or link has appeared at the name since the unlink, so
  // nothing existing is written through.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  ::fchmod(fd, 0644);  // whatever the umask
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  int err = errno;
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return win32::ERROR_SUCCESS;
  if (ok) err = errno;
  ::unlink(tmp.c_str());
  return Win32ErrorFromErrno(err);
}

// Asks the kernel which lock would block a write lock on the whole file; F_GETLK sets l_type to
// F_UNLCK when none would. A lock file that cannot be opened counts as no controller, and *holder
// is written only when the answer is true.
bool ControllerRunning(const std::string& lockPath, int32_t* holder) {
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  // Closing a descriptor drops this process's record locks on the file; a
  // test never holds one.
  ::close(fd);
  if (held && holder) *holder = fl.l_pid;
  return held;
}

int TryLockController(const std::string& lockPath, uint32_t& error) {
  error = win32::ERROR_SUCCESS;
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Win32ErrorFromErrno(errno);
    return -1;
  }
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // The caller must keep this descriptor open: closing it, or another descriptor of the same file
  // in this process, releases the lock.
  if (::fcntl(fd, F_SETLK, &fl) == 0) return fd;
  // POSIX allows either code for a lock held elsewhere; both leave error at ERROR_SUCCESS, which
  // tells "busy" from a real failure.
  if (errno != EAGAIN && errno != EACCES) error = Win32ErrorFromErrno(errno);
  ::close(fd);
  return -1;
}

}  // namespace zenta::svc
