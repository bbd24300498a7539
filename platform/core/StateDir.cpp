/*
 * Picks the folder for machine or user state from environment variables, the effective user and
 * built-in defaults, then has it created and checked before handing out its path. Both public
 * getters end in one helper, so a refused folder surfaces as an exception and not as a path.
 * Nothing is cached: each call reads the environment and checks the folder again.
 */
#include "platform/core/StateDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/core/Exceptions.h"
#include "platform/core/SafeFiles.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta {

namespace {

std::string Ensure(std::string dir, mode_t mode) {
  dir = ExcludeTrailingPathDelimiter(dir);
  // With tighten set, a non-sticky folder of this user loses the write bits of group and others.
  if (uint32_t rc = EnsureOwnedDirectory(dir, mode, true)) {
    if (rc == win32::ERROR_ACCESS_DENIED)
      throw EOSError("The state folder " + dir + " is owned by another user or is a link.", rc);
    RaiseLastOSError(rc);
  }
  // The stores refuse a link anywhere on their path: give them the real one
  // (a trusted link above the folder, such as /var/run, is fine).
  char real[PATH_MAX];
  return ::realpath(dir.c_str(), real) ? std::string(real) : dir;
}

std::string UserDefault() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
    return std::string(xdg) + "/zenta";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/zenta";
}

}  // namespace

std::string StateDirectory() {
  if (const char* env = std::getenv("ZENTA_STATE_DIR"); env && *env)
    return Ensure(env, ::geteuid() == 0 ? 0755 : 0700);
  if (::geteuid() == 0) return Ensure("/var/lib/zenta", 0755);
  return Ensure(UserDefault(), 0700);
}

bool OwnsStateDirectory(const std::string& stateDir) {
  if (::geteuid() == 0) return true;
  struct stat st;
  // A folder that stat cannot reach counts as not owned.
  return ::stat(stateDir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::string UserStateDirectory() {
  if (const char* env = std::getenv("ZENTA_USER_STATE_DIR"); env && *env) return Ensure(env, 0700);
  return Ensure(UserDefault(), 0700);
}

}  // namespace zenta
