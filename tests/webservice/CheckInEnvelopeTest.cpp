/*
 * Builds check-in envelopes in two independent ways and expects them to match: UTF-16LE bytes, a
 * filled final block, AES-128 in ECB mode, then Base64. Seal and Utf16Le produce the expected
 * envelope, which the tests feed to the decipher calls and compare with what the encipher calls
 * return. The first three tests pass the key explicitly, while the last one goes through the
 * process-wide pass phrase and clears it afterwards.
 */
#include "webservice/CheckInEnvelope.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "webservice/CheckInPassPhrase.h"

using namespace zenta;

namespace {

const TCheckInKey Key = CheckInKeyOf("Zk7#qP2!mW9$rT4&vX1@");

// An envelope made straight with OpenSSL, the final block laid out here.
std::string Seal(const std::string& bytes, const TCheckInKey& key, int count = -1) {
  // The last byte of the final block counts the data bytes in that block. With 15 bytes, rest is
  // 15, no zeros are added and one block results; with 16 bytes, rest is 0 and a second block of
  // 15 zeros and a 0 follows. A count of 0 or more replaces the true one, to build a bad final
  // block.
  const size_t rest = bytes.size() % 16;
  std::string blocks = bytes + std::string(15 - rest, '\0');
  blocks += static_cast<char>(count < 0 ? rest : count);
  std::vector<unsigned char> out(blocks.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // OpenSSL's own padding would add another 16-byte block after the one laid out above.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(blocks.data()),
                    static_cast<int>(blocks.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which the resize drops:
  // 16 bytes need 24 characters in a buffer of 25.
  std::string b64(4 * ((n + m + 2) / 3) + 1, '\0');
  b64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out.data(), n + m));
  return b64;
}

std::string Utf16Le(const std::string& ascii) {
  std::string s;
  for (char c : ascii) s += {c, '\0'};
  return s;
}

}  // namespace

TEST(CheckInEnvelopeTest, BlockBoundaries) {
  struct Case {
    std::string bytes;  // the UTF-16LE bytes inside the envelope
    std::string text;   // what they read as
    size_t base64Length;
  };
  const Case cases[] = {
      {"", "", 24},                                 // 0 bytes: the final block alone
      {Utf16Le("ZCS:DC=") + "x", "ZCS:DC=", 24},    // 15 bytes: the odd byte is dropped
      {Utf16Le("ZCS:DC=x"), "ZCS:DC=x", 44},        // 16 bytes: two blocks
      {Utf16Le("ZCS:DC=x") + "y", "ZCS:DC=x", 44},  // 17 bytes
      {Utf16Le("ZCS:DC=corp.example;DB"), "ZCS:DC=corp.example;DB",
       64},  // 32: a final block with 0 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const std::string sealed = Seal(c.bytes, Key);
    EXPECT_EQ(sealed.size(), c.base64Length);
    std::string plain, error;
    EXPECT_TRUE(TryDecipherCheckIn(sealed, Key, plain, error)) << error;
    EXPECT_EQ(plain, c.text);
    // UTF-16 text can't have an odd byte count, so only the even cases can be compared in the
    // enciphering direction.
    if (c.bytes.size() % 2 == 0) {
      EXPECT_EQ(EncipherCheckIn(c.text, Key), sealed);
    }
  }
}

TEST(CheckInEnvelopeTest, NonAsciiTextRoundTrips) {
  const std::string text =
      "ZCS:STATUS=1000;STATUS_DESC=İşlem başarılı;MID=𝄞";  // a surrogate pair too
  EXPECT_EQ(DecipherCheckIn(EncipherCheckIn(text, Key), Key), text);
}

TEST(CheckInEnvelopeTest, BadEnvelopes) {
  const std::string fifteen = "AAAAAAAAAAAAAAAAAAAA";  // 15 bytes of Base64
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "Invalid file format"},
      {"QUJD", "Invalid file format"},  // 3 bytes
      {fifteen, "Invalid file format"},
      {"@@@@", "Invalid Base64 Character"},
      {"AAA", "Invalid Base64 Character"},
      {"A=AA", "Invalid Base64 Character"},
      {"AA==AAAA", "Invalid Base64 Character"},
      {Seal("", Key).insert(12, "\r\n"), "Invalid Base64 Character"},
      {Seal("", Key, 16), "Invalid final block"},
      {Seal(Utf16Le("ZCS:DC=x"), Key, 255), "Invalid final block"},
  };
  for (const auto& c : cases) {
    // The stale value proves that a failed call empties the output.
    std::string plain = "stale", error;
    EXPECT_FALSE(TryDecipherCheckIn(c.text, Key, plain, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(plain, "") << c.text;
    EXPECT_EQ(DecipherCheckIn(c.text, Key), "") << c.text;
  }
}

TEST(CheckInEnvelopeTest, TheConfiguredPassPhraseGivesTheKey) {
  // An empty phrase means no key, so both directions return an empty string.
  SetCheckInPassPhrase("");
  EXPECT_EQ(EncipherCheckIn("ZCS:DC=x"), "");
  EXPECT_EQ(DecipherCheckIn(Seal(Utf16Le("ZCS:DC=x"), Key)), "");

  SetCheckInPassPhrase("Zk7#qP2!mW9$rT4&vX1@");
  EXPECT_EQ(EncipherCheckIn("ZCS:DC=x"), Seal(Utf16Le("ZCS:DC=x"), Key));
  EXPECT_EQ(DecipherCheckIn(Seal(Utf16Le("ZCS:DC=x"), Key)), "ZCS:DC=x");
  SetCheckInPassPhrase("");
}
