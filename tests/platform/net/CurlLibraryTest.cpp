// libcurl opened at run time: the real library loads and works; a missing
// library or one without curl's functions gives an error naming it.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/Exceptions.h"
#include "platform/net/CurlLibrary.h"

using namespace zenta;

namespace {

TEST(CurlLibraryTest, TheLibraryLoadsOnceAndWorks) {
  const TCurlLibrary& a = Curl();
  const TCurlLibrary& b = Curl();
  EXPECT_EQ(&a, &b);
  CURL* handle = a.EasyInit();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(a.EasySetopt(handle, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  EXPECT_EQ(a.EasySetopt(handle, static_cast<CURLoption>(99999), 1L), CURLE_UNKNOWN_OPTION);
  a.EasyCleanup(handle);
  curl_slist* list = a.SlistAppend(nullptr, "Accept: text/xml");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->data, "Accept: text/xml");
  a.SlistFreeAll(list);
  EXPECT_STRNE(a.EasyStrerror(CURLE_COULDNT_CONNECT), "");
}

TEST(CurlLibraryTest, ALibraryThatCannotServeNamesItselfAndTheReason) {
  struct Case {
    std::string soname;
    std::string expected;  // in the message besides the soname
  };
  const Case cases[] = {
      {"libzenta-no-such-library.so.1", "cannot open shared object file"},
      {"libm.so.6", "curl_global_init"},  // loads, but is not curl
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    try {
      LoadCurlLibrary(c.soname);
      ADD_FAILURE() << "loaded";
    } catch (const EZentaException& e) {
      EXPECT_NE(e.Message().find(c.soname), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.expected), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
