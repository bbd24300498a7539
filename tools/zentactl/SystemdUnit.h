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

}  // namespace zentactl
