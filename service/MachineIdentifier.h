// The host's machine identifier as the check-in sends it back: a stable text
// made from the system's machine id and the site's parameter folder, so that
// two sites served from one host get different identifiers and the text
// gives away neither input.
//
// Thread-safety: the functions may run on any thread.
#pragma once

#include <string>
#include <vector>

namespace zenta {

// Where the machine id is looked for, in order.
const std::vector<std::string>& DefaultMachineIdFiles();

// The first 32 hex digits of SHA-256(machine id + "\n" + ParameterFolder),
// where the machine id is the first of IdFiles that holds one (32 hex
// digits on the first line, as systemd writes it); empty when none does.
// Raises EZentaException when OpenSSL cannot be loaded (OpenSslLibrary.h).
std::string MachineIdentifier(const std::string& ParameterFolder,
                              const std::vector<std::string>& IdFiles = DefaultMachineIdFiles());

// The same in two steps, so that the hash (which loads OpenSSL, some
// megabytes resident) can wait until an identifier is wanted:
// MachineIdSource reads the id files and answers the text to hash, empty
// when no file holds an id; MachineIdentifierOf hashes it ("" for "").
std::string MachineIdSource(const std::string& ParameterFolder,
                            const std::vector<std::string>& IdFiles = DefaultMachineIdFiles());
std::string MachineIdentifierOf(const std::string& Source);

}  // namespace zenta
