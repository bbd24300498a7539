// The shell-folder constants, mapped onto the XDG folders (see BuiltinConsts.h).
#include <string>
#include <unordered_map>

#include "Common/source/v16/ConstExpanderImpl.h"
#include "Common/source/v16/XdgDirs.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"

namespace zenta::const_expander {

namespace {

// An empty base stays empty, so a folder that cannot be found reaches TryShellFolderConst as a
// failure and not as a path such as "/autostart".
std::string Below(const std::string& dir, const char* rest) {
  return dir.empty() ? std::string() : dir + "/" + rest;
}

std::string Desktop() {
  std::string dir = XdgUserDir("DESKTOP");
  return dir.empty() ? Below(HomeDirectory(), "Desktop") : dir;
}

// Marks names that are known but have no folder here: expanding one raises, whereas a name absent
// from the table is merely not recognized.
std::string None() { return {}; }

using TShellFolder = std::string (*)();

// Built at first use and never freed, so it can still be read while static objects are being
// destroyed. Keys are matched exactly, in lower case.
const std::unordered_map<std::string, TShellFolder>& ShellFolders() {
  static const auto* table = new std::unordered_map<std::string, TShellFolder>{
      {"userdesktop", &Desktop},
      {"userstartmenu", [] { return Below(XdgDataHome(), "applications"); }},
      {"userprograms", [] { return Below(XdgDataHome(), "applications"); }},
      {"userstartup", [] { return Below(XdgConfigHome(), "autostart"); }},
      {"userappdata", [] { return XdgConfigHome(); }},
      {"userdocs", [] { return XdgUserDir("DOCUMENTS"); }},
      {"usertemplates", [] { return XdgUserDir("TEMPLATES"); }},
      {"userfavorites", &None},
      {"sendto", &None},
      {"fonts", [] { return std::string("/usr/share/fonts"); }},
      {"localappdata", [] { return XdgDataHome(); }},
      {"commondesktop", &None},
      {"commonstartmenu", [] { return std::string("/usr/share/applications"); }},
      {"commonprograms", [] { return std::string("/usr/share/applications"); }},
      {"commonstartup", [] { return Below(XdgConfigDir(), "autostart"); }},
      {"commonappdata", [] { return XdgConfigDir(); }},
      {"commondocs", &None},
      {"commontemplates", &None},
      {"commonfavorites", &None},
  };
  return *table;
}

}  // namespace

// Returns false only for an unknown name and then leaves value untouched, so the caller can look
// elsewhere. A known name gives a path or raises, and value is already empty when it raises.
bool TryShellFolderConst(const std::string& k, std::string& value) {
  const auto& table = ShellFolders();
  auto it = table.find(k);
  if (it == table.end()) return false;
  value = it->second();
  if (value.empty()) {
    throw EZentaException(Format("Failed to expand shell folder constant \"%s\"", k));
  }
  return true;
}

}  // namespace zenta::const_expander
