// The state directory: all machine state of the emulated platform (registry,
// event log, service control channels) lives here. $ZENTA_STATE_DIR when set,
// else /var/lib/zenta for root, else $XDG_STATE_HOME/zenta
// (~/.local/state/zenta). Created on first use (mode 0755 for root, whose
// machine state every account reads; 0700 otherwise).
//
// Who may write it: its owner, which must be root or the effective user (a
// folder owned by another user is refused). A process of another account
// reads the machine stores there and keeps its own (HKCU, its events outside
// a controller) in its user state directory.
#pragma once

#include <string>

namespace zenta {

// Without trailing delimiter, links above it resolved. Raises EOSError when
// it cannot be created, is a link, or it or a folder above it is owned by
// another user (root excepted).
std::string StateDirectory();

// True when this process may change the machine state: it is root or owns
// the state directory.
bool OwnsStateDirectory(const std::string& stateDir);

// The state directory of the effective user when the machine's is not its
// own: $ZENTA_USER_STATE_DIR (the controller gives a service its own under
// <state>/users/), else $XDG_STATE_HOME/zenta, else ~/.local/state/zenta;
// created with mode 0700. Raises EOSError as StateDirectory.
std::string UserStateDirectory();

}  // namespace zenta
