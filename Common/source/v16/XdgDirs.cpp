/*
 * Finds folders from environment variables, falling back to the password database, a path under
 * home or a fixed path. XdgUserDir reads its file below XdgConfigHome, which may itself rest on
 * HomeDirectory. An empty string means "not found" and is passed up, so no path is built on a
 * missing home.
 */
#include "Common/source/v16/XdgDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// A relative value counts as unset, so the caller takes its default.
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return {};
  return ExcludeTrailingPathDelimiter(v);
}

std::string UnderHome(std::string_view rest) {
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return IncludeTrailingPathDelimiter(home) + std::string(rest);
}

// The value of one user-dirs.dirs line: a double-quoted text in which "\"
// escapes the next character and "$HOME" starts the home folder.
std::string UserDirValue(std::string_view raw) {
  // For an all-blank value npos + 1 wraps to 0, leaving an empty view that the length test
  // rejects.
  raw = std::string_view(raw).substr(0, raw.find_last_not_of(" \t\r") + 1);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return {};
  raw = raw.substr(1, raw.size() - 2);
  std::string value;
  // With home /home/ann, "$HOME/Music" keeps "/Music" and gives /home/ann/Music.
  if (raw.substr(0, 5) == "$HOME") {
    value = HomeDirectory();
    if (value.empty()) return {};
    raw.remove_prefix(5);
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value += raw[i];
  }
  if (value.empty() || value[0] != '/') return {};
  return ExcludeTrailingPathDelimiter(value);
}

}  // namespace

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return ExcludeTrailingPathDelimiter(home);
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // The strings in pw point into buf, so the result is copied out before buf goes.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return ExcludeTrailingPathDelimiter(result->pw_dir);
  }
  return {};
}

std::string XdgDataHome() {
  std::string dir = AbsoluteEnv("XDG_DATA_HOME");
  return dir.empty() ? UnderHome(".local/share") : dir;
}

std::string XdgConfigHome() {
  std::string dir = AbsoluteEnv("XDG_CONFIG_HOME");
  return dir.empty() ? UnderHome(".config") : dir;
}

std::string XdgConfigDir() {
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
    for (const std::string& dir : SplitString(dirs, ':')) {
      if (!dir.empty() && dir[0] == '/') return ExcludeTrailingPathDelimiter(dir);
    }
  }
  return "/etc/xdg";
}

std::string XdgUserDir(std::string_view name) {
  const std::string config = XdgConfigHome();
  if (config.empty()) return {};
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t eq = line.find('=', start);
    // The key must touch the "="; a blank between them makes the line not match.
    if (eq == std::string::npos || line.compare(start, eq - start, key) != 0) continue;
    // A later malformed entry also replaces an earlier good one, with "".
    found =
        UserDirValue(std::string_view(line).substr(eq + 1));  // the last line wins, as in a shell
  }
  return found;
}

}  // namespace zenta
