/*
 * Pins down how check-in text and server names are read, using tables of inputs with expected
 * results and separate checks for inputs that must raise an exception. The three tests share no
 * state and can run in any order.
 */
#include "webservice/CheckInText.h"

#include <gtest/gtest.h>

#include "Common/source/v16/HostServices.h"
#include "platform/core/Exceptions.h"

using namespace zenta;

TEST(CheckInTextTest, ParseKeyValues) {
  const struct {
    const char* text;
    TKeyValues items;
  } cases[] = {
      {"ZCS:DC=corp.example;DBSRV=SRV01\\SQLEXPRESS",
       {{"DC", "corp.example"}, {"DBSRV", "SRV01\\SQLEXPRESS"}}},
      {"ZCS:", {}},
      {"", {}},
      {"zcs:DC=a", {}},  // the prefix is case-sensitive
      {"XZCS:DC=a", {}},
      {"ZCS:DC=a;;DBSRV=;FLAG;", {{"DC", "a"}, {"DBSRV", ""}, {"FLAG", ""}}},
      {"ZCS:DC=corp.example;X=a=b", {{"DC", "corp.example"}}},  // a value with "=" is skipped
      {"ZCS:DC=corp.example;DC=corp.example", {}},              // a duplicate empties all
      {"ZCS:dc=a;DC=b", {{"dc", "a"}, {"DC", "b"}}},            // keys are case-sensitive
      {"ZCS:=v", {{"", "v"}}},
  };
  // Empty pieces between semicolons vanish, while a piece without "=" becomes a key with an empty
  // value. Looking up an absent key throws instead of returning an empty string.
  for (const auto& c : cases) EXPECT_EQ(ParseKeyValues(c.text, "ZCS:"), c.items) << c.text;
  EXPECT_THROW(ItemOf(ParseKeyValues("ZCS:DC=a", "ZCS:"), "DBSRV"), EListError);
}

TEST(CheckInTextTest, LooksLikeIPv4) {
  const struct {
    const char* text;
    bool address;
  } cases[] = {
      {"10.0.0.5", true},         {"10.0.0.5\\SQLEXPRESS", true},
      {"255.255.255.255", true},  {"10.0.0.256", false},
      {"10.0.0", false},          {"1.2.3.4.5", false},
      {"SRV01\\SQL.2019", false},  // only the machine part counts
      {"SRV01", false},           {"", false},
      {"sql.corp.local", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeIPv4(c.text), c.address) << c.text;
  // Four parts are converted to numbers, so a name with four labels throws, while "sql.corp.local"
  // with three just returns false. 256 converts but is out of range; 99999999999 doesn't convert
  // at all.
  for (const char* text : {"sql.corp.example.local", "10.0..5", "10.0.0.0x1", "10.0.0.99999999999"})
    EXPECT_THROW(LooksLikeIPv4(text), EConvertError) << text;
}

TEST(CheckInTextTest, NormaliseServerName) {
  // Name and address differ per host, so the expected values are built at run time. With
  // useAddress true even SRV01 gives way to the address, but a blank name stays empty.
  const std::string host = ComputerName(), address = HostAddress();
  const struct {
    const char* text;
    bool useAddress;
    std::string result;
  } cases[] = {
      {"localhost\\SQLEXPRESS", false, host + "\\SQLEXPRESS"},
      {"(local)", true, address},
      {"(LOCAL)\\SQLEXPRESS", false, host + "\\SQLEXPRESS"},
      {".\\SQLEXPRESS", false, host + "\\SQLEXPRESS"},
      {"(localdb)\\MSSQLLocalDB", false, host + "\\MSSQLLocalDB"},
      {"SRV01\\SQL2019\\extra", false, "SRV01\\SQL2019"},
      {"SRV01\\SQL2019", true, address + "\\SQL2019"},
      {"  SRV01  ", false, "SRV01"},
      {"   ", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NormaliseServerName(c.text, c.useAddress), c.result) << c.text;

  for (const char* path :
       {"\\\\SRV01\\SQL", "\\\\?\\C:\\data", "\\\\?\\UNC\\srv\\share", "C:\\data", "d:sql"}) {
    // The exception is caught by hand because its message must repeat the rejected text unchanged.
    // A drive colon is enough for refusal, as "d:sql" shows.
    try {
      NormaliseServerName(path, false);
      ADD_FAILURE() << path << " was accepted";
    } catch (const EZentaException& e) {
      EXPECT_EQ(e.Message(), std::string("Bu değer ") + path + " şeklinde yazılamaz.");
    }
  }
}
