#include "tools/zentactl/SystemdUnit.h"

namespace zentactl {

namespace {

std::string NoControls(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

// A value of a plain setting: only specifiers expand there.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : NoControls(text)) {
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
  return "# The service " + Plain(o.ServiceName) +
         " under systemd (written by zentactl sc export-unit).\n"
         "# Site settings belong in a drop-in (systemctl edit): ReadWritePaths= for the\n"
         "# site's data folder, AmbientCapabilities=CAP_NET_BIND_SERVICE with\n"
         "# CapabilityBoundingSet=CAP_NET_BIND_SERVICE for a port below 1024.\n"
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
         Word(o.Zentactl) + " sc run " + Word(o.ServiceName) +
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

}  // namespace zentactl
