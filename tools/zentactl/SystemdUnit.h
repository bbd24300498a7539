// The systemd unit of an installed service, as `zentactl sc export-unit`
// writes it and the package ships it (dist/systemd/zenta.service is this
// text for the default service under /usr/lib/zenta).
#pragma once

#include <string>

namespace zentactl {

struct TUnitOptions {
  std::string ServiceName;  // as installed
  std::string DisplayName;  // the unit's Description; the service name when empty
  std::string Zentactl;     // absolute path of zentactl for ExecStart
  std::string Account = "zenta";
};

// Names and paths are quoted and escaped for the unit syntax (specifiers,
// variables, quotes); control characters become blanks.
std::string SystemdUnitText(const TUnitOptions& options);

// What a systemd unit that runs a service ("zentactl sc run ... NAME") says
// about it, so that sc qc shows what really applies there.
struct TUnitFacts {
  std::string UnitName;  // "zenta.service"
  std::string User;      // its User=, empty when it has none (root)
  enum { Disabled, Enabled, Masked } State = Disabled;
};

// Looks for the unit in systemd's unit folders ($SYSTEMD_UNIT_PATH, else
// /etc/systemd/system, /run/systemd/system, /lib/systemd/system,
// /usr/lib/systemd/system; the first holding a unit file of a name wins).
// Enabled: a link in a *.wants folder of /etc/systemd/system (or the first
// folder of $SYSTEMD_UNIT_PATH); masked: the unit file is a link to /dev/null.
bool FindUnitOf(const std::string& serviceName, TUnitFacts& facts);

}  // namespace zentactl
