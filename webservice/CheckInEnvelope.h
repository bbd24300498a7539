// The check-in envelope: a text as UTF-16LE bytes, AES-128 in ECB mode under
// the check-in key, then Base64 (standard alphabet, "=" padding, no line
// breaks). The bytes are cut into full 16-byte blocks plus one final block
// that is always present: the 0 to 15 remaining bytes, zero-padded, with the
// count of data bytes in its byte 15.
//
// EncipherCheckIn and DecipherCheckIn use the key of the configured pass
// phrase (CheckInPassPhrase.h), derived anew for every call; without a pass
// phrase both give "". The functions raise EZentaException only when OpenSSL
// cannot be loaded (OpenSslLibrary.h); every other failure gives "".
//
// Thread-safety: every function may be called from any thread at once.
#pragma once

#include <string>
#include <string_view>

#include "webservice/CheckInKey.h"

namespace zenta {

std::string EncipherCheckIn(std::string_view Text);
std::string DecipherCheckIn(std::string_view Text);

// The same with an explicit key.
std::string EncipherCheckIn(std::string_view Text, const TCheckInKey& Key);
std::string DecipherCheckIn(std::string_view Text, const TCheckInKey& Key);

// The deciphering steps with the reason of a failure: "Invalid Base64
// Character" for a character outside the alphabet or misplaced padding,
// "Invalid file format" for a ciphertext that is empty or not a whole
// number of blocks, "Invalid final block" for a count above 15. Raises as
// above when OpenSSL cannot be loaded.
bool TryDecipherCheckIn(std::string_view Text, const TCheckInKey& Key, std::string& Plain,
                        std::string& Error);

}  // namespace zenta
