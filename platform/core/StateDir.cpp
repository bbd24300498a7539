#include "platform/core/StateDir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"

namespace zenta {

std::string StateDirectory() {
  std::string dir;
  if (const char* env = std::getenv("ZENTA_STATE_DIR"); env && *env) {
    dir = env;
  } else if (::geteuid() == 0) {
    dir = "/var/lib/zenta";
  } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    dir = std::string(xdg) + "/zenta";
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : "/tmp") + "/.local/state/zenta";
  }
  dir = ExcludeTrailingPathDelimiter(dir);
  if (!ForceDirectories(dir)) RaiseLastOSErrorFromErrno();
  return dir;
}

}  // namespace zenta
