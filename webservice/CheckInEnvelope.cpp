/*
 * Turns a check-in text into enciphered Base64 and back. Enciphering converts the text to UTF-16
 * bytes, adds the counted final block, runs the cipher in place and encodes the result;
 * deciphering takes these steps in reverse and names the one that failed. The overloads without a
 * key borrow the current key through TCurrentKey and pass it to the keyed ones.
 */
#include "webservice/CheckInEnvelope.h"

#include <string.h>

#include <climits>
#include <memory>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/crypto/OpenSslLibrary.h"
#include "webservice/CheckInPassPhrase.h"

namespace zenta {

namespace {

constexpr size_t BlockSize = 16;

// AES-128-ECB over whole blocks, OpenSSL's padding off: the final-block rule is ours.
bool RunCipher(const TCryptoLibrary& lib, bool encipher, const TCheckInKey& key,
               std::vector<uint8_t>& data) {
  // The cipher call takes its length as int, so a larger size would be cut by the cast below.
  if (data.size() > static_cast<size_t>(INT_MAX)) return false;
  const auto release = [&lib](EVP_CIPHER_CTX* ctx) { lib.CipherCtxFree(ctx); };
  std::unique_ptr<EVP_CIPHER_CTX, decltype(release)> ctx(lib.CipherCtxNew(), release);
  if (!ctx) return false;
  if (lib.CipherInitEx(ctx.get(), lib.Aes128Ecb(), nullptr, key.data(), nullptr,
                       encipher ? 1 : 0) != 1)
    return false;
  // Must come before the update. With padding on, enciphering would write an extra block past the
  // end of data, and deciphering would look for padding bytes that the final-block rule does not
  // produce.
  lib.CipherCtxSetPadding(ctx.get(), 0);
  int outLen = 0, finalLen = 0;
  if (lib.CipherUpdate(ctx.get(), data.data(), &outLen, data.data(),
                       static_cast<int>(data.size())) != 1)
    return false;
  if (lib.CipherFinalEx(ctx.get(), data.data() + outLen, &finalLen) != 1) return false;
  return static_cast<size_t>(outLen + finalLen) == data.size();
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict standard Base64: whole quads, padding only at the end.
bool DecodeBase64(const TCryptoLibrary& lib, std::string_view text, std::vector<uint8_t>& out) {
  // OpenSSL counts in int; nothing near that size is a check-in.
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(INT_MAX)) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // OpenSSL's decoder skips white space at the ends of its input, so the characters are checked
  // here first. "A===" counts as two padding characters and fails on the "=" left at index 1.
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (Base64Value(text[i]) < 0) return false;
  out.resize(text.size() / 4 * 3);
  if (text.empty()) return true;
  const int n = lib.DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return false;
  // DecodeBlock counts padding as zero bytes: 24 characters ending in "==" decode to 18 bytes, of
  // which 16 are data.
  out.resize(out.size() - padding);
  return true;
}

std::string EncodeBase64(const TCryptoLibrary& lib, const std::vector<uint8_t>& bytes) {
  // The extra character takes the NUL that EncodeBlock writes: 16 bytes need 25 characters here,
  // and the resize below keeps 24.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = lib.EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// The current key, wiped when it goes out of scope, raise or not.
struct TCurrentKey {
  // Must stay declared before Present, whose initialiser fills it; in the other order this
  // initialiser would clear the derived key again.
  TCheckInKey Key{};
  bool Present = CurrentCheckInKey(Key);
  ~TCurrentKey() { ::explicit_bzero(Key.data(), Key.size()); }
};

}  // namespace

std::string EncipherCheckIn(std::string_view Text, const TCheckInKey& Key) {
  // Stays outside the try, so that a failure to load OpenSSL reaches the caller instead of
  // becoming "".
  const TCryptoLibrary& lib = Crypto();
  try {
    const std::u16string units = Utf8ToUtf16(Text);
    const size_t length = units.size() * 2;
    const size_t rest = length % BlockSize;
    // Five ASCII letters make 10 bytes: rest is 10 and one block is enough. Eight letters make 16
    // bytes: rest is 0 and a second block holds only the count.
    std::vector<uint8_t> data(length - rest + BlockSize, 0);
    for (size_t i = 0; i < units.size(); ++i) {
      data[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
      data[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    // Cannot overwrite text: rest is even and at most 14, so the data ends at byte 13 of the final
    // block at the latest.
    data.back() = static_cast<uint8_t>(rest);
    if (!RunCipher(lib, true, Key, data)) return {};
    return EncodeBase64(lib, data);
  } catch (...) {
    return {};
  }
}

bool TryDecipherCheckIn(std::string_view Text, const TCheckInKey& Key, std::string& Plain,
                        std::string& Error) {
  Plain.clear();
  Error.clear();
  const TCryptoLibrary& lib = Crypto();
  try {
    std::vector<uint8_t> data;
    if (!DecodeBase64(lib, Text, data)) {
      Error = "Invalid Base64 Character";
      return false;
    }
    if (data.empty() || data.size() % BlockSize != 0) {
      Error = "Invalid file format";
      return false;
    }
    if (!RunCipher(lib, false, Key, data)) {
      Error = "Cipher failure";
      return false;
    }
    const size_t count = data.back();
    if (count >= BlockSize) {
      Error = "Invalid final block";
      return false;
    }
    // For 32 bytes with a count of 6 this gives 16 + 6 = 22 bytes, or 11 code units; a count of 7
    // gives the same 22.
    const size_t length =
        (data.size() - BlockSize + count) & ~size_t{1};  // an odd last byte is dropped
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    Plain = Utf16ToUtf8(units);
    return true;
  } catch (const std::exception& e) {
    Plain.clear();
    Error = e.what();
    return false;
  }
}

std::string DecipherCheckIn(std::string_view Text, const TCheckInKey& Key) {
  std::string plain, error;
  TryDecipherCheckIn(Text, Key, plain, error);
  return plain;
}

std::string EncipherCheckIn(std::string_view Text) {
  TCurrentKey key;
  return key.Present ? EncipherCheckIn(Text, key.Key) : std::string();
}

std::string DecipherCheckIn(std::string_view Text) {
  TCurrentKey key;
  return key.Present ? DecipherCheckIn(Text, key.Key) : std::string();
}

}  // namespace zenta
