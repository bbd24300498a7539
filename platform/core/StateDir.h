// The state directory: all machine state of the emulated platform (registry,
// event log, service control channels) lives here. $ZENTA_STATE_DIR when set,
// else /var/lib/zenta for root, else $XDG_STATE_HOME/zenta
// (~/.local/state/zenta). Created on first use.
#pragma once

#include <string>

namespace zenta {

// Without trailing delimiter. Raises EOSError when it cannot be created.
std::string StateDirectory();

}  // namespace zenta
