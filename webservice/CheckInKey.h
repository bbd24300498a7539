// The check-in key: a 128-bit digest of the shared pass phrase that the
// service and every desktop application derive the same way. A byte-oriented
// digest with a 256-byte state (initialised with the fraction of pi) and a
// 128-bit mixing key, finished by enciphering the state with a small Feistel
// block cipher keyed by the mixing key.
//
// Thread-safety: pure functions; every call builds its own state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zenta {

using TCheckInKey = std::array<uint8_t, 16>;

// The first 2048 bits of the binary fraction of pi, most significant first:
// the digest's initial 256-byte state.
extern const std::array<uint8_t, 256> CheckInDigestInitialState;

TCheckInKey CheckInKeyDigest(std::span<const uint8_t> Bytes);
// The key of a pass phrase (UTF-8): the digest of its UTF-16LE code units.
TCheckInKey CheckInKeyOf(std::string_view PassPhrase);

}  // namespace zenta
