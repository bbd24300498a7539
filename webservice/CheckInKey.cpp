/*
 * Reduces a pass phrase to a 16-byte key. CheckInKeyOf spells the phrase as UTF-16LE bytes, and
 * TKeyDigest folds each byte into both a 256-byte state and a mixing key. Finish pads the input,
 * then uses the mixing key to encipher the state with TBlockCipher and returns its first 16 bytes.
 * The arithmetic relies on 32-bit unsigned wrap-around, and any change to a constant, shift or
 * order yields different keys.
 */
#include "webservice/CheckInKey.h"

#include <string.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/SysUtils.h"

namespace zenta {

const std::array<uint8_t, 256> CheckInDigestInitialState = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44,
    0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89,
    0x45, 0x28, 0x21, 0xE6, 0x38, 0xD0, 0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C,
    0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F, 0x84, 0xD5, 0xB5, 0xB5, 0x47, 0x09, 0x17,
    0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B, 0xD1, 0x31, 0x0B, 0xA6, 0x98, 0xDF, 0xB5, 0xAC,
    0x2F, 0xFD, 0x72, 0xDB, 0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E, 0x96,
    0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47, 0xB3, 0x91, 0x6C, 0xF7,
    0x08, 0x01, 0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16, 0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69,
    0xA4, 0x58, 0xFE, 0xA3, 0xF4, 0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58,
    0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE, 0x7B, 0x54, 0xA4, 0x1D, 0xC2, 0x5A, 0x59, 0xB5,
    0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13, 0xC5, 0xD1, 0xB0, 0x23, 0x28, 0x60, 0x85, 0xF0,
    0xCA, 0x41, 0x79, 0x18, 0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A, 0x18, 0x0E,
    0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1, 0xBD, 0x31, 0x4B, 0x27,
    0x78, 0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60, 0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94,
    0x57, 0x48, 0x98, 0x62, 0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6,
    0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8, 0xCE, 0xA1, 0x54, 0x86, 0xAF, 0x7C, 0x72, 0xE9, 0x93,
};

namespace {

// Each salt produces four subkeys, sixteen in all. With DigestRounds at 8, Encipher reads only the
// eight that come from the first two salts.
constexpr uint32_t Salts[4] = {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu};
constexpr int DigestRounds = 8;

// Assembles the word byte by byte, so the result does not depend on the host's byte order: 01 02
// 03 04 gives 0x04030201.
inline uint32_t LoadLE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// clang-format off
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  // Each statement uses the values the previous ones have just changed, so none can be reordered.
  // Every step can be undone, so four different input words never collapse into the same output.
  a += d; d += a; a ^= a >> 7;
  b += a; a += b; b ^= b << 13;
  c += b; b += c; c ^= c >> 17;
  d += c; c += d; d ^= d << 9;
  a += d; d += a; a ^= a >> 3;
  b += a; a += b; b ^= b << 7;
  c += b; b += c; c ^= d >> 15;  // D, not C: the shift reads the fourth word
  d += c; c += d; d ^= d << 11;
}
// clang-format on

// The Feistel block cipher that finishes the digest (enciphering only).
class TBlockCipher {
 public:
  // Key must point to 16 readable bytes. The round count is clamped to 4 to 16, and the upper
  // bound keeps Encipher inside the sixteen entries of FSubkeys.
  TBlockCipher(const uint8_t* key, int rounds)
      : FRounds(rounds < 4    ? 4
                : rounds > 16 ? 16
                              : rounds) {
    const uint32_t k0 = LoadLE(key), k1 = LoadLE(key + 4), k2 = LoadLE(key + 8),
                   k3 = LoadLE(key + 12);
    for (int i = 0; i < 4; ++i) {
      const uint32_t s = Salts[i];
      // The working words restart from the key for every salt, so the four groups of subkeys
      // differ only through s.
      uint32_t a = k0, b = s, c = k1, d = s, e = k2, f = s, g = k3, h = s;
      // clang-format off
      for (int n = 0; n < 8; ++n) {
        a ^= b << 11; d += a; b += c;
        b ^= c >> 2;  e += b; c += d;
        c ^= d << 8;  f += c; d += e;
        d ^= e >> 16; g += d; e += f;
        e ^= f << 10; h += e; f += g;
        f ^= g >> 4;  a += f; g += h;
        g ^= h << 8;  b += g; h += a;
        h ^= a >> 9;  c += h; a += b;
      }
      // clang-format on
      FSubkeys[4 * i] = {a, b};
      FSubkeys[4 * i + 1] = {c, d};
      FSubkeys[4 * i + 2] = {e, f};
      FSubkeys[4 * i + 3] = {g, h};
    }
  }

  // Enciphers 16 bytes in place. Each round mixes the x half with two subkey words, folds the
  // result into the y half and swaps the halves.
  void Encipher(uint8_t* block) const {
    uint32_t x0 = LoadLE(block), x1 = LoadLE(block + 4);
    uint32_t y0 = LoadLE(block + 8), y1 = LoadLE(block + 12);
    for (int i = 0; i < FRounds; ++i) {
      uint32_t a = x0, b = FSubkeys[i][0], c = x1, d = FSubkeys[i][1];
      Mix(a, b, c, d);
      // Exchanging the pairs makes the second Mix start from the other half word and its subkey.
      std::swap(a, c);
      std::swap(b, d);
      Mix(a, b, c, d);
      const uint32_t w0 = y0 ^ a ^ b, w1 = y1 ^ c ^ d;
      y0 = x0;
      y1 = x1;
      x0 = w0;
      x1 = w1;
    }
    // Writing y before x undoes the swap made by the last round.
    StoreLE(block, y0);
    StoreLE(block + 4, y1);
    StoreLE(block + 8, x0);
    StoreLE(block + 12, x1);
  }

 private:
  int FRounds;
  std::array<uint32_t, 2> FSubkeys[16];
};

class TKeyDigest {
 public:
  TKeyDigest() : FDigest(CheckInDigestInitialState) {
    for (int i = 0; i < 4; ++i) StoreLE(FKey + 4 * i, 0x55555555u);
  }

  void Absorb(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) Absorb(b);
  }

  TCheckInKey Finish() {
    // Read before the absorbs below move FKeyIndex. The 0x01 and the zeros complete a group of
    // eight, so the last bytes are mixed too: after 6 bytes 01 00 follows, after 8 bytes a whole
    // group of 01 and seven zeros. Finish changes the state, so it is good for one call per
    // object.
    const int padding = 8 - FKeyIndex;
    Absorb(uint8_t{0x01});
    for (int i = 1; i < padding; ++i) Absorb(uint8_t{0x00});
    const TBlockCipher cipher(FKey, DigestRounds);
    for (size_t off = 0; off < FDigest.size(); off += 16) cipher.Encipher(FDigest.data() + off);
    TCheckInKey result;
    std::memcpy(result.data(), FDigest.data(), result.size());
    return result;
  }

 private:
  void Absorb(uint8_t b) {
    FDigest[FDigestIndex] ^= b;
    FDigestIndex = (FDigestIndex + 1) & 0xFF;
    // Input enters only the first 8 of the 16 key bytes; the mixing that follows every eighth byte
    // spreads it over the rest.
    FKey[FKeyIndex++] ^= b;
    if (FKeyIndex == 8) {
      // The words are loaded last to first but stored first to last, so the next eight bytes meet
      // the half that took no input this time.
      uint32_t a = LoadLE(FKey + 12), bb = LoadLE(FKey + 8), c = LoadLE(FKey + 4), d = LoadLE(FKey);
      for (int i = 0; i < 4; ++i) Mix(a, bb, c, d);
      StoreLE(FKey, a);
      StoreLE(FKey + 4, bb);
      StoreLE(FKey + 8, c);
      StoreLE(FKey + 12, d);
      FKeyIndex = 0;
    }
  }

  std::array<uint8_t, 256> FDigest;
  int FDigestIndex = 0;
  uint8_t FKey[16];
  int FKeyIndex = 0;
};

}  // namespace

TCheckInKey CheckInKeyDigest(std::span<const uint8_t> Bytes) {
  TKeyDigest digest;
  digest.Absorb(Bytes);
  return digest.Finish();
}

TCheckInKey CheckInKeyOf(std::string_view PassPhrase) {
  std::u16string units = Utf8ToUtf16(PassPhrase);
  std::vector<uint8_t> bytes;
  // Reserving the full size keeps the vector from reallocating and leaving unwiped copies of the
  // phrase in freed memory.
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Low byte first: "abc" becomes 61 00 62 00 63 00, to which Finish adds 01 00.
    bytes.push_back(uint8_t(u & 0xFF));
    bytes.push_back(uint8_t(u >> 8));
  }
  const TCheckInKey key = CheckInKeyDigest(bytes);
  ::explicit_bzero(bytes.data(), bytes.size());
  ::explicit_bzero(units.data(), units.size() * sizeof(char16_t));
  return key;
}

}  // namespace zenta
