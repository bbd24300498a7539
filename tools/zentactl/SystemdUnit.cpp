/*
 * Writes the systemd unit for a service and later finds the unit that runs it. SystemdUnitText
 * puts the escaped names into a fixed text whose ExecStart line ends with the quoted service name.
 * FindUnitOf walks the unit folders in order of precedence and recognizes a unit by that same line
 * ending, through RunsService. Both sides quote with Word, so a change to the quoting or to the
 * end of the command line must keep them in step.
 */
#include "tools/zentactl/SystemdUnit.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace zentactl {

namespace {

// A line break in a name would otherwise end the setting and start a new line of the unit. The
// cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be taken for
// control characters.
std::string NoControls(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

// A value of a plain setting: only specifiers expand there.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : NoControls(text)) {
    // Doubling makes a literal percent sign: "50% load" becomes "50%% load".
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// One quoted word of a command line: specifiers, variables, quotes and
// backslashes lose their meaning.
std::string Word(const std::string& text) {
  std::string out = "\"";
  for (char c : NoControls(text)) {
    // Specifiers and variables are escaped by doubling, quotes and backslashes by a backslash: the
    // name a$b"c becomes "a$$b\"c" with the outer quotes included.
    if (c == '%' || c == '$') out += c;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string SystemdUnitText(const TUnitOptions& o) {
  const std::string description = o.DisplayName.empty() ? o.ServiceName : o.DisplayName;
  std::string account = Plain(o.Account);
  // The %S in ZENTA_STATE_DIR is meant to expand and so does not pass through Plain. It names the
  // folder that StateDirectory= creates, which stays writable although ProtectSystem=strict makes
  // the rest of the system largely read-only. The order of the two SystemCallFilter lines counts:
  // the first sets the allowed group, the second takes calls away from it.
  return "# The service " + Plain(o.ServiceName) +
         " under systemd (written by zentactl sc export-unit).\n"
         "# Site settings belong in a drop-in (systemctl edit): ReadWritePaths= for the\n"
         "# site's data folder, AmbientCapabilities=CAP_NET_BIND_SERVICE with\n"
         "# CapabilityBoundingSet=CAP_NET_BIND_SERVICE for a port below 1024.\n"
         "# The service's registry settings: the .reg files of /etc/zenta/registry.d,\n"
         "# applied at every start (they win over zentactl reg add).\n"
         "[Unit]\n"
         "Description=" +
         Plain(description) +
         "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "# Three failed starts within five minutes leave the unit failed.\n"
         "StartLimitIntervalSec=300\n"
         "StartLimitBurst=3\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "# The main process is zentactl (READY, STOPPING, STATUS); the watchdog\n"
         "# keep-alives come from the service process below it.\n"
         "NotifyAccess=all\n"
         "ExecStart=" +
         Word(o.Zentactl) + " sc run --settings /etc/zenta/registry.d " + Word(o.ServiceName) +
         "\n"
         "KillMode=mixed\n"
         "TimeoutStartSec=90\n"
         "TimeoutStopSec=60\n"
         "# Room for the web service's connections (its MaxConnection, 4096 by default).\n"
         "LimitNOFILE=8192\n"
         "WatchdogSec=60\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "# Usage, permission and configuration errors do not mend by restarting.\n"
         "RestartPreventExitStatus=64 77 78\n"
         "User=" +
         account +
         "\n"
         "Group=" +
         account +
         "\n"
         "StateDirectory=zenta\n"
         "StateDirectoryMode=0750\n"
         "Environment=ZENTA_STATE_DIR=%S/zenta\n"
         "LoadCredential=checkin-passphrase:/etc/zenta/checkin-passphrase\n"
         "UMask=0027\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=\n"
         "AmbientCapabilities=\n"
         "ProtectSystem=strict\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "DevicePolicy=closed\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "PrivateMounts=yes\n"
         "ProtectProc=invisible\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

namespace {

// An unset or empty variable gives the default list. Empty parts are dropped, so "/a::/b" yields
// /a and /b. The order is the order of precedence that FindUnitOf relies on.
std::vector<std::string> UnitFolders() {
  std::vector<std::string> folders;
  const char* env = std::getenv("SYSTEMD_UNIT_PATH");
  std::string list = env && *env ? env
                                 : "/etc/systemd/system:/run/systemd/system:/lib/systemd/system:"
                                   "/usr/lib/systemd/system";
  std::stringstream in(list);
  for (std::string f; std::getline(in, f, ':');)
    if (!f.empty()) folders.push_back(f);
  return folders;
}

// A folder that cannot be opened gives an empty list. The entries "." and ".." are included and
// come unsorted; the callers pick by suffix.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  return names;
}

// The unit's ExecStart runs "sc run [--settings F] <quoted name>" of this service.
bool RunsService(const std::string& text, const std::string& serviceName) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ExecStart=", 0) != 0) continue;
    if (line.find(" sc run ") == std::string::npos) continue;
    // The leading blank and the opening quote make the whole word match: for "zenta", a line
    // ending in "myzenta" in quotes does not fit. A name written without quotes is not recognized
    // either.
    const std::string quoted = " " + Word(serviceName);
    if (line.size() >= quoted.size() &&
        line.compare(line.size() - quoted.size(), quoted.size(), quoted) == 0)
      return true;
  }
  return false;
}

// The last line with the key wins, whatever section it is in: User=a followed by User=b gives b. A
// missing key gives an empty string.
std::string Setting(const std::string& text, const std::string& key) {
  std::string value;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
  return value;
}

}  // namespace

// facts is written only when a unit is found; on false it keeps what the caller had in it.
bool FindUnitOf(const std::string& serviceName, TUnitFacts& facts) {
  const std::vector<std::string> folders = UnitFolders();
  std::set<std::string> seen;
  for (const std::string& folder : folders) {
    for (const std::string& name : Names(folder)) {
      if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".service") != 0) continue;
      // The name is recorded before the content is looked at, so an earlier file hides later ones
      // even when it runs another service.
      if (!seen.insert(name).second) continue;  // an earlier folder's file of this name wins
      const std::string path = folder + "/" + name;
      char target[64];
      // Fails with -1 for an ordinary file, which is then not masked. readlink adds no terminator,
      // so the string is built from n; a target cut off at 63 bytes cannot equal "/dev/null".
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      bool masked = n > 0 && std::string(target, static_cast<size_t>(n)) == "/dev/null";
      std::ifstream file(path);
      std::stringstream text;
      text << file.rdbuf();
      if (masked) {
        // Masked: the unit of this name elsewhere tells whether it is this service's.
        for (const std::string& other : folders) {
          if (other == folder) continue;
          std::ifstream f(other + "/" + name);
          // This folder has no file of that name, so the next one is tried.
          if (!f) continue;
          std::stringstream t;
          t << f.rdbuf();
          // The first readable file of this name decides; if it runs something else, the masked
          // name is passed over and the search goes on.
          if (!RunsService(t.str(), serviceName)) break;
          facts.UnitName = name;
          // The masked file itself is empty, so the user comes from the unit it hides.
          facts.User = Setting(t.str(), "User");
          facts.State = TUnitFacts::Masked;
          return true;
        }
        continue;
      }
      if (!RunsService(text.str(), serviceName)) continue;
      facts.UnitName = name;
      facts.User = Setting(text.str(), "User");
      facts.State = TUnitFacts::Disabled;
      // folders[0] exists here, since the loop is running over folders. If the variable is set but
      // empty, it is the first default, /etc/systemd/system, so both branches agree.
      const std::string config = std::getenv("SYSTEMD_UNIT_PATH") ? folders[0] : "/etc/systemd/system";
      for (const std::string& wants : Names(config)) {
        if (wants.size() < 6 || wants.compare(wants.size() - 6, 6, ".wants") != 0) continue;
        struct stat st;
        // lstat looks at the link itself, so the unit counts as enabled even if the link's target
        // does not exist.
        if (::lstat((config + "/" + wants + "/" + name).c_str(), &st) == 0)
          facts.State = TUnitFacts::Enabled;
      }
      return true;
    }
  }
  return false;
}

}  // namespace zentactl
