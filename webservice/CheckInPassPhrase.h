// The check-in pass phrase: a deployment secret shared with the desktop
// applications, from which the envelope key is derived. It is read at the
// service's start from the systemd credential "checkin-passphrase"
// ($CREDENTIALS_DIRECTORY/checkin-passphrase) when that exists, else from the
// file named by the value CheckInPassPhraseFile under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>\Parameters (constants and
// environment references in the name are expanded). The file holds the pass
// phrase on its first line; one trailing line end is dropped.
//
// A file is refused when group or others may read it, when it is owned by an
// account other than the process's own or root, when it is not a regular
// file (a symbolic link is not followed) or when it is larger than 4 KiB.
// Errors name the file, never its content; the pass phrase is never logged,
// shown, answered or written to the registry.
//
// Thread-safety: every function may be called from any thread; the pass
// phrase is guarded by a mutex and replaced whole.
#pragma once

#include <string>
#include <string_view>

#include "webservice/CheckInKey.h"

namespace zenta {

// The event source of every check-in entry.
constexpr std::string_view CheckInEventSource = "ClientWebService";
constexpr std::string_view CheckInCredentialName = "checkin-passphrase";
constexpr std::string_view CheckInPassPhraseFileValue = "CheckInPassPhraseFile";

// Replaces the pass phrase; "" leaves none.
void SetCheckInPassPhrase(std::string_view PassPhrase);
bool HasCheckInPassPhrase();
// The key of the current pass phrase, derived now; false without one.
bool CurrentCheckInKey(TCheckInKey& Key);

// Reads a pass-phrase file under the rules above. False with Error (naming
// the file) when it is refused or cannot be read; an empty file gives true
// and an empty pass phrase.
bool ReadCheckInPassPhraseFile(const std::string& Path, std::string& PassPhrase,
                               std::string& Error);

// The start of the service: finds and reads the pass phrase as above and makes
// it current. A refused or unreadable file gives one error entry; when no pass
// phrase results, one warning entry says how to configure it. Both under the
// source "ClientWebService". True when a pass phrase is current afterwards.
bool LoadCheckInPassPhrase(std::string_view ServiceName);

}  // namespace zenta
