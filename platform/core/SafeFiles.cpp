#include "platform/core/SafeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta {

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

namespace {

// Every folder above p (or the link that stands for it) belongs to root or
// this user: nobody else can rename or replace a step of the way.
bool TrustedAncestors(const std::string& p) {
  std::string dir = ExtractFileDir(p);
  while (!dir.empty() && dir != "/") {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !TrustedOwner(st.st_uid)) return false;
    std::string up = ExtractFileDir(dir);
    if (up == dir) break;
    dir = up;
  }
  return true;
}

}  // namespace

uint32_t EnsureOwnedDirectory(const std::string& path, mode_t mode, bool tighten) {
  std::string p = ExcludeTrailingPathDelimiter(path);
  if (p.empty()) return win32::ERROR_PATH_NOT_FOUND;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return Win32ErrorFromErrno(errno);
    std::string parent = ExtractFileDir(p);
    if (!parent.empty() && parent != p) {
      if (::stat(parent.c_str(), &st) != 0) {
        if (uint32_t rc = EnsureOwnedDirectory(parent, mode, false)) return rc;
      } else if (!S_ISDIR(st.st_mode)) {
        return win32::ERROR_ALREADY_EXISTS;  // a file stands where the folder goes
      }
    }
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ELOOP || errno == ENOTDIR ? win32::ERROR_ACCESS_DENIED
                                              : Win32ErrorFromErrno(errno);
  uint32_t rc = win32::ERROR_SUCCESS;
  if (::fstat(fd, &st) != 0) {
    rc = Win32ErrorFromErrno(errno);
  } else if (!TrustedOwner(st.st_uid) || !TrustedAncestors(p)) {
    rc = win32::ERROR_ACCESS_DENIED;
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (tighten && st.st_uid == ::geteuid() && !(st.st_mode & S_ISVTX)) {
      // A folder shared with a group (an older layout) becomes this user's alone.
      if (::fchmod(fd, st.st_mode & 0777 & ~(S_IWGRP | S_IWOTH)) != 0)
        rc = Win32ErrorFromErrno(errno);
    } else if (::geteuid() == 0 && (st.st_mode & S_IWOTH)) {
      rc = win32::ERROR_ACCESS_DENIED;  // root never writes into a shared folder such as /tmp
    }
  }
  ::close(fd);
  return rc;
}

int OpenFileForWriting(const std::string& path, bool append, mode_t mode, uint32_t& error) {
  int base = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : 0);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), base);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, mode);
      if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: look again
      created = fd >= 0;
    }
    if (fd < 0) {
      error = errno == ELOOP ? win32::ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
      return -1;
    }
    struct stat st;
    // A device (/dev/null, /dev/full) is root's and cannot be planted; a
    // regular file must have no other name that someone else made.
    bool device = false;
    if (::fstat(fd, &st) != 0 || !TrustedOwner(st.st_uid) ||
        !((device = S_ISCHR(st.st_mode)) || (S_ISREG(st.st_mode) && st.st_nlink == 1))) {
      ::close(fd);
      error = win32::ERROR_ACCESS_DENIED;
      return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!append && !created && !device && ::ftruncate(fd, 0) != 0) {
      error = Win32ErrorFromErrno(errno);
      ::close(fd);
      return -1;
    }
    error = win32::ERROR_SUCCESS;
    return fd;
  }
  error = win32::ERROR_ACCESS_DENIED;
  return -1;
}

}  // namespace zenta
