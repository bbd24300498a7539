#include "Common/source/IniFileIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta {

namespace {

uint32_t OpenErrorCode(const std::string& path, int err) {
  if (err == ENOENT) {
    std::string dir = ExtractFileDir(path);
    return dir.empty() || DirectoryExists(dir) ? win32::ERROR_FILE_NOT_FOUND
                                               : win32::ERROR_PATH_NOT_FOUND;
  }
  return Win32ErrorFromErrno(err);
}

// 0, EAGAIN when another holder conflicts, or another errno.
int TryLock(int fd, bool exclusive) {
  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno == EAGAIN || errno == EACCES) return EAGAIN;
  if (errno != EINVAL) return errno;
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EAGAIN : errno;
}

// Opens path without blocking and keeps it only when it is a regular file of
// at most MaxIniFileSize bytes; -1 with code set otherwise.
int OpenIniFile(const std::string& path, int flags, uint32_t& code) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    code = OpenErrorCode(path, errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0)
    code = Win32ErrorFromErrno(errno);
  else if (S_ISDIR(st.st_mode))
    code = Win32ErrorFromErrno(EISDIR);
  else if (!S_ISREG(st.st_mode))
    code = IniErrorNotAFile;
  else if (static_cast<uint64_t>(st.st_size) > MaxIniFileSize)
    code = IniErrorTooLarge;
  else
    return fd;
  ::close(fd);
  return -1;
}

// 0, an errno, or TooLarge when the file grew past the bound while read.
constexpr int TooLarge = -1;

int ReadWhole(int fd, std::string& bytes) {
  bytes.clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= MaxIniFileSize)
    bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > MaxIniFileSize) return TooLarge;
    offset += n;
  }
}

uint32_t ReadCode(int err) { return err == TooLarge ? IniErrorTooLarge : Win32ErrorFromErrno(err); }

int WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int PWriteWhole(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return 0;
}

[[noreturn]] void RaiseWriteError(const std::string& path, int err) {
  uint32_t code = Win32ErrorFromErrno(err);
  throw EOSError("Cannot write file \"" + path + "\". " + std::strerror(err), code);
}

std::string ResolveLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Writes the temporary file beside path and renames it over path; like (when
// given) supplies the mode and owner. With keepOwner, a folder that refuses
// the new file or an owner that cannot be given to it returns that errno
// (EACCES or EPERM) with nothing changed, for the caller to rewrite in place.
int ReplaceAtomically(const std::string& path, std::string_view bytes, const struct stat* like,
                      bool keepOwner = false) {
  std::string dir = ExtractFileDir(path);
  std::string temp = ExtractFilePath(path) + "." + ExtractFileName(path) + ".tmp";
  mode_t mode = like ? (like->st_mode & 07777) : 0666;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (keepOwner && (errno == EACCES || errno == EPERM)) return errno;
    RaiseWriteError(path, errno);
  }
  int err = 0;
  if (like) {
    if (::fchmod(fd, mode) != 0) err = errno;
    struct stat made;
    bool sameOwner =
        ::fstat(fd, &made) == 0 && made.st_uid == like->st_uid && made.st_gid == like->st_gid;
    if (!err && !sameOwner && ::fchown(fd, like->st_uid, like->st_gid) != 0 && keepOwner) {
      ::close(fd);
      ::unlink(temp.c_str());
      return EPERM;
    }
  }
  if (!err) err = WriteWhole(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    RaiseWriteError(path, err);
  }
  // The rename is durable only once the folder is on disk too.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

void RewriteInPlace(int fd, const std::string& path, std::string_view bytes) {
  int err = 0;
  if (::ftruncate(fd, 0) != 0) err = errno;
  if (!err) err = PWriteWhole(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (err) RaiseWriteError(path, err);
}

}  // namespace

std::string IniFileErrorText(uint32_t code) {
  switch (code) {
    case IniErrorNotAFile:
      return "It is not a regular file (a folder, device, pipe or socket)";
    case IniErrorTooLarge:
      return "It is larger than " + std::to_string(MaxIniFileSize >> 20) + " MiB";
  }
  // Codes with the customer bit carry an errno that has no Win32 twin.
  if (code & 0x20000000u) return std::strerror(static_cast<int>(code & 0xFFFFu));
  std::string text = SysErrorMessage(code);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

uint32_t TryReadUnlocked(const std::string& Path, std::string& Bytes) {
  uint32_t code = 0;
  int fd = OpenIniFile(Path, O_RDONLY, code);
  if (fd < 0) return code;
  int err = ReadWhole(fd, Bytes);
  ::close(fd);
  return err ? ReadCode(err) : win32::ERROR_SUCCESS;
}

uint32_t TryReadLocked(const std::string& Path, std::string& Bytes) {
  uint32_t code = 0;
  int fd = OpenIniFile(Path, O_RDONLY, code);
  if (fd < 0) return code;
  int err = TryLock(fd, false);
  if (!err) err = ReadWhole(fd, Bytes);
  ::close(fd);
  if (err == EAGAIN) return win32::ERROR_SHARING_VIOLATION;
  return err ? ReadCode(err) : win32::ERROR_SUCCESS;
}

uint32_t TIniFileWriter::TryAcquire(const std::string& Path, bool Create) {
  Release();
  std::string target = ResolveLink(Path);
  // A replacement between open and lock shows as a changed inode; a few
  // immediate retries follow it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t code = 0;
    int fd = OpenIniFile(target, O_RDWR | (Create ? O_CREAT : 0), code);
    if (fd < 0) return code;
    int err = TryLock(fd, true);
    if (err) {
      ::close(fd);
      return err == EAGAIN ? win32::ERROR_SHARING_VIOLATION : Win32ErrorFromErrno(err);
    }
    struct stat locked, current;
    if (::fstat(fd, &locked) != 0) {
      err = errno;
      ::close(fd);
      return Win32ErrorFromErrno(err);
    }
    if (::stat(target.c_str(), &current) == 0 && current.st_dev == locked.st_dev &&
        current.st_ino == locked.st_ino) {
      FFd = fd;
      FTarget = target;
      FStat = locked;
      return win32::ERROR_SUCCESS;
    }
    ::close(fd);
  }
  return win32::ERROR_SHARING_VIOLATION;
}

std::string TIniFileWriter::ReadAll() const {
  std::string bytes;
  if (int err = ReadWhole(FFd, bytes)) {
    uint32_t code = ReadCode(err);
    throw EOSError("Cannot read file \"" + FTarget + "\". " + IniFileErrorText(code) + ".", code);
  }
  return bytes;
}

void TIniFileWriter::Replace(std::string_view Bytes) {
  FInPlace = false;
  if (Bytes.size() > MaxIniFileSize) RaiseWriteError(FTarget, EFBIG);
  if (ReplaceAtomically(FTarget, Bytes, &FStat, true) == 0) return;
  // The folder or the file's owner forbids a new file: the locked file
  // itself takes the content.
  FInPlace = true;
  RewriteInPlace(FFd, FTarget, Bytes);
}

void TIniFileWriter::Release() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

void ReplaceFileContent(const std::string& Path, std::string_view Bytes) {
  std::string target = ResolveLink(Path);
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  ReplaceAtomically(target, Bytes, exists ? &st : nullptr);
}

}  // namespace zenta
