/*
 * Reads the .reg files of one folder, checks them, and imports the sections meant for one service
 * into the registry with a single call. ApplySettingsFolder opens the folder once and hands that
 * descriptor to ReadSettingsFile, which opens, checks and reads each file relative to it. KindOf
 * then sorts the parsed sections into kept, skipped and refused. Kept ones gather in one TRegFile,
 * and ImportRegFile runs only after the last file has passed, so a refused file stops the work
 * before the registry is touched.
 */
#include "tools/zentactl/SettingsFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/AccessDenial.h"
#include "platform/store/RegFile.h"
#include "tools/zentactl/Command.h"

namespace zentactl {

using namespace zenta;

namespace {

// Root's or this account's, and nobody else may write it.
bool SafeOwnerAndMode(const struct stat& st, const std::string& path, std::string& error) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    error = path + " belongs to " + AccountName(st.st_uid) +
            "; settings must belong to root (chown root: " + path + ")";
    return false;
  }
  // 022 covers the write bits of the group (020) and of others (002): mode 0644 passes, while 0664
  // & 022 gives 020 and is refused.
  if (st.st_mode & 022) {
    error = path + " may be written by its group or others (chmod go-w " + path + ")";
    return false;
  }
  return true;
}

// Appends to bytes, so the caller passes an empty string for each file. The checks use fstat on
// the open descriptor and so apply to the very file that is read, even if its name is replaced
// meanwhile.
bool ReadSettingsFile(int dirFd, const std::string& folder, const std::string& name,
                      std::string& bytes, std::string& error) {
  const std::string path = folder + "/" + name;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which S_ISREG
  // then refuses. O_NOFOLLOW makes a link as the last path part fail with ELOOP.
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + (errno == ELOOP ? std::string("a symbolic link is not followed")
                                          : std::string(std::strerror(errno)));
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) error = path + ": " + std::strerror(errno);
  if (ok && !S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    ok = false;
  }
  // The && keeps error at the text of the first check that failed.
  ok = ok && SafeOwnerAndMode(st, path, error);
  if (ok && static_cast<uint64_t>(st.st_size) > MaxSettingsFileSize) {
    error = path + " is larger than " + std::to_string(MaxSettingsFileSize) + " bytes";
    ok = false;
  }
  // Read to the cap only: a file that grows meanwhile cannot take more.
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (bytes.size() + static_cast<size_t>(n) > MaxSettingsFileSize) {
      error = path + " is larger than " + std::to_string(MaxSettingsFileSize) + " bytes";
      ok = false;
    } else {
      bytes.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

enum class TKeyKind { ThisService, ThisServiceKey, OtherService, Outside };

// Where a section's key lies: at or below this service's key, below another
// service's key (left to that service's unit), or elsewhere.
TKeyKind KindOf(const TRegFileKey& key, const std::string& serviceName) {
  static const std::string Services = "SYSTEM\\CurrentControlSet\\Services\\";
  if (key.Root != HKEY_LOCAL_MACHINE) return TKeyKind::Outside;
  // Trailing backslashes go first, so that a key written with one at its end still counts as the
  // service's own key and not as one below it.
  std::string sub = key.SubKey;
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  if (sub.size() <= Services.size() || !SameText(sub.substr(0, Services.size()), Services))
    return TKeyKind::Outside;
  std::string rest = sub.substr(Services.size());
  // With serviceName "zenta", "zenta\Parameters" is longer than its first part and gives
  // ThisService; plain "zenta" gives ThisServiceKey; "zenta2\Parameters" gives OtherService, since
  // the whole first part is compared.
  std::string service = rest.substr(0, rest.find('\\'));
  if (!SameText(service, serviceName)) return TKeyKind::OtherService;
  return rest.size() == service.size() ? TKeyKind::ThisServiceKey : TKeyKind::ThisService;
}

}  // namespace

bool ApplySettingsFolder(const std::string& folder, const std::string& serviceName,
                         std::string& error, int* applied) {
  if (applied) *applied = 0;
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    if (errno == ENOENT) return true;
    error = folder + ": " + (errno == ELOOP || errno == ENOTDIR
                                 ? std::string("not a folder (a symbolic link is not followed)")
                                 : std::string(std::strerror(errno)));
    return false;
  }
  struct stat st;
  if (::fstat(dirFd, &st) != 0 || !SafeOwnerAndMode(st, folder, error)) {
    if (error.empty()) error = folder + ": " + std::strerror(errno);
    ::close(dirFd);
    return false;
  }
  std::vector<std::string> names;
  // closedir also closes the descriptor it was given, so the listing works on a duplicate and
  // dirFd stays open for the openat calls below.
  if (DIR* dir = ::fdopendir(::dup(dirFd))) {
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0 && name[0] != '.')
        names.push_back(std::move(name));
    }
    ::closedir(dir);
  }
  // Byte order, not numeric order: "10.reg" comes before "9.reg".
  std::sort(names.begin(), names.end());

  const std::string serviceKey = "SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
  TRegFile merged;
  for (const std::string& name : names) {
    std::string bytes;
    if (!ReadSettingsFile(dirFd, folder, name, bytes, error)) {
      ::close(dirFd);
      return false;
    }
    TRegFile parsed = ParseRegFile(bytes);
    const std::string path = folder + "/" + name;
    if (parsed.Error) {
      error = path + ":" + std::to_string(parsed.Error->Line) + ": " + parsed.Error->Message;
      ::close(dirFd);
      return false;
    }
    for (TRegFileKey& key : parsed.Keys) {
      TKeyKind kind = KindOf(key, serviceName);
      if (kind == TKeyKind::OtherService) continue;
      // A section that deletes the service's own key is refused, while deleting a key below it is
      // allowed.
      if (kind == TKeyKind::Outside || (key.Delete && kind == TKeyKind::ThisServiceKey)) {
        error = path + ":" + std::to_string(key.Line) + ": [" + (key.Delete ? "-" : "") +
                std::string(RootKeyName(key.Root)) + "\\" + key.SubKey +
                "] is not a settings key of a service (HKEY_LOCAL_MACHINE\\" + serviceKey +
                "\\...)";
        ::close(dirFd);
        return false;
      }
      merged.Keys.push_back(std::move(key));
    }
  }
  ::close(dirFd);
  // Reached when there are no files or when they hold no section for this service; the files still
  // count as applied.
  if (merged.Keys.empty()) {
    if (applied) *applied = static_cast<int>(names.size());
    return true;
  }
  std::string failedKey;
  if (uint32_t rc = ImportRegFile(*RegistryStore(), merged, 0, &failedKey)) {
    error = "the settings of " + folder + " could not be applied at [" + failedKey + "]: " +
            (rc == win32::ERROR_ACCESS_DENIED ? AccessDeniedText() : SysErrorMessage(rc));
    return false;
  }
  if (applied) *applied = static_cast<int>(names.size());
  return true;
}

}  // namespace zentactl
