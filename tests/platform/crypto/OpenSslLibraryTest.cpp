// OpenSSL opened at run time: the real libraries load and work; a missing
// library or one without OpenSSL's functions gives an error naming it.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/Exceptions.h"
#include "platform/crypto/OpenSslLibrary.h"

using namespace zenta;

namespace {

TEST(OpenSslLibraryTest, TheLibrariesLoadOnceAndWork) {
  const TCryptoLibrary& a = Crypto();
  EXPECT_EQ(&a, &Crypto());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(a.Digest("abc", 3, digest, &length, a.Sha256(), nullptr), 1);
  ASSERT_EQ(length, 32u);
  EXPECT_EQ(digest[0], 0xba);  // SHA-256("abc") = ba7816bf...f20015ad
  EXPECT_EQ(digest[31], 0xad);
  unsigned char text[8] = {};
  EXPECT_EQ(a.EncodeBlock(text, reinterpret_cast<const unsigned char*>("abc"), 3), 4);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "YWJj");
  BIO* bio = a.BioNew(a.BioSMem());
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(a.BioFree(bio), 1);
  const TSslLibrary& s = Ssl();
  EXPECT_EQ(&s, &Ssl());
  EXPECT_GE(s.GetExDataX509StoreCtxIdx(), 0);
}

TEST(OpenSslLibraryTest, ALibraryThatCannotServeNamesItselfAndTheReason) {
  struct Case {
    bool ssl;
    std::string soname;
    std::string expected;  // in the message besides the soname
  };
  const Case cases[] = {
      {false, "libzenta-no-such-library.so.1", "cannot open shared object file"},
      {true, "libzenta-no-such-library.so.1", "cannot open shared object file"},
      {false, "libm.so.6", "EVP_CIPHER_CTX_new"},  // loads, but is not libcrypto
      {true, "libcrypto.so.3", "SSL_CTX_get_ex_data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    try {
      if (c.ssl)
        LoadSslLibrary(c.soname);
      else
        LoadCryptoLibrary(c.soname);
      ADD_FAILURE() << "loaded";
    } catch (const EZentaException& e) {
      EXPECT_NE(e.Message().find(c.soname), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.expected), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
