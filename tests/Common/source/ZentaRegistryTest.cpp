// Registry access through text paths: parsing, views, opening, and the three
// reads that never raise.
#include "Common/source/ZentaRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/Win32Error.h"
#include "tests/Common/source/SettingsTestSupport.h"

namespace zenta {
namespace {

// Each row pins how one spelling splits into machine, root and key. The prefix and the root names
// match in either case, and a view suffix is OR-ed into the root as extra bits, so HKLM_32 gives
// HKEY_LOCAL_MACHINE | RootView32. An unknown root gives 0 while the rest still lands in Key, so a
// caller has to test Root, not Key, to see that a path is unusable.
TEST(RegistryPath, Parsing) {
  struct Case {
    const char* path;
    const char* machine;
    HKEY root;
    const char* key;
  } cases[] = {
      {"reg:HKLM\\Software\\X", "", HKEY_LOCAL_MACHINE, "Software\\X"},
      {"HKEY_LOCAL_MACHINE\\Software\\X", "", HKEY_LOCAL_MACHINE, "Software\\X"},
      {"REG:hklm_64\\Software\\X", "", HKEY_LOCAL_MACHINE | RootView64, "Software\\X"},
      {"HKLM_32\\Software\\X", "", HKEY_LOCAL_MACHINE | RootView32, "Software\\X"},
      {"HKEY_CLASSES_ROOT_WOW\\CLSID\\", "", HKEY_CLASSES_ROOT | RootViewWow, "CLSID\\"},
      {"hkcu\\A", "", HKEY_CURRENT_USER, "A"},
      {"HKU\\.DEFAULT", "", HKEY_USERS, ".DEFAULT"},
      {"HKPD\\x", "", HKEY_PERFORMANCE_DATA, "x"},
      {"HKCC\\x", "", HKEY_CURRENT_CONFIG, "x"},
      {"HKDD\\x", "", HKEY_DYN_DATA, "x"},
      {"\\\\host\\HKLM\\Software\\X", "host", HKEY_LOCAL_MACHINE, "Software\\X"},
      {"reg:\\\\host\\HKLM_WOW\\Software", "host", HKEY_LOCAL_MACHINE | RootViewWow, "Software"},
      {"HKXX\\Software", "", 0, "Software"},
      {"HKXX_32\\Software", "", 0, "Software"},
      {"HKLM", "", HKEY_LOCAL_MACHINE, ""},
      {"", "", 0, ""},
  };
  for (const auto& c : cases) {
    TRegistryPath p = ParseRegistryPath(c.path);
    EXPECT_EQ(p.Machine, c.machine) << c.path;
    EXPECT_EQ(p.Root, c.root) << c.path;
    EXPECT_EQ(p.Key, c.key) << c.path;
  }
  std::string key, value;
  // The value name is what follows the last backslash. A path that ends in a backslash has an
  // empty value name, which is how the reads below address the default value of a key.
  SplitRegistryValuePath("HKCR\\CLSID\\{id}\\AppID", key, value);
  EXPECT_EQ(key, "HKCR\\CLSID\\{id}");
  EXPECT_EQ(value, "AppID");
  SplitRegistryValuePath("HKCR\\CLSID\\{id}\\", key, value);
  EXPECT_EQ(key, "HKCR\\CLSID\\{id}");
  EXPECT_EQ(value, "");
}

// The registry object starts with KEY_WOW64_64KEY, yet the plain root expects no view flag, so
// setting a root replaces the old view instead of adding to it. RootViewWow becomes the 32-bit
// flag only while the 64-bit setting is on.
TEST(RegistryPath, RootWithViewBitsSetsTheAccessViewFlags) {
  struct Case {
    HKEY root;
    bool win64;
    uint32_t view;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, true, 0},
      {HKEY_LOCAL_MACHINE | RootView32, true, KEY_WOW64_32KEY},
      {HKEY_LOCAL_MACHINE | RootView64, true, KEY_WOW64_64KEY},
      {HKEY_LOCAL_MACHINE | RootViewWow, true, KEY_WOW64_32KEY},
      {HKEY_LOCAL_MACHINE | RootViewWow, false, 0},
  };
  for (const auto& c : cases) {
    TZentaRegistry reg(KEY_READ | KEY_WOW64_64KEY);
    reg.SetIsWin64(c.win64);
    reg.SetRootKeyEx(c.root);
    // RootKey gives the bare root without view bits, while RootKeyEx returns exactly what was set.
    EXPECT_EQ(reg.RootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.RootKeyEx(), c.root);
    EXPECT_EQ(reg.Access() & KEY_WOW64_RES, c.view) << std::hex << c.root << " " << c.win64;
    EXPECT_EQ(reg.Access() & ~KEY_WOW64_RES, KEY_READ);
  }
  // Here the root comes before the setting. The check holds only if SetIsWin64 works the view out
  // again and leaves no flag behind from the first call.
  TZentaRegistry reg(0);
  reg.SetRootKeyEx(HKEY_CLASSES_ROOT | RootViewWow);
  reg.SetIsWin64(false);  // applies the root again
  EXPECT_EQ(reg.Access() & KEY_WOW64_RES, 0u);
}

class RegistryReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRegistry reg;
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reads a half-filled
    // registry.
    ASSERT_TRUE(reg.OpenKey("CLSID\\{11111111-2222-3333-4444-555555555555}", true));
    reg.WriteString("AppID", "{AAAA}");
    // An empty name writes the default value of the key, which the string test reads through a
    // path ending in a backslash.
    reg.WriteString("", "Default text");
    reg.WriteInteger("Flags", 25);
    reg.WriteBinaryData("Blob", {1, 2});
    reg.CloseKey();
    // This class goes into the 32-bit view only. That is why HKCR misses it and
    // HKEY_CLASSES_ROOT_WOW finds it.
    TRegistry wow(KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    wow.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(wow.OpenKey("CLSID\\{32}", true));
    wow.WriteString("RemoteServerName", "server32");
    TRegistry lm;
    lm.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(lm.OpenKey("Software\\X", true));
    lm.WriteString("Name", "native");
  }
  // As a member it is constructed before SetUp and destroyed after TearDown, so it outlives every
  // registry object used in between.
  testing::ScopedStateDir FState;
};

TEST_F(RegistryReadTest, KeyExists) {
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {
      {"reg:HKLM\\Software\\X", true},
      {"HKEY_LOCAL_MACHINE\\Software\\X", true},
      {"hklm_64\\Software\\X", true},
      {"HKLM_32\\Software\\X", false},  // another view
      {"HKEY_CLASSES_ROOT_WOW\\CLSID\\{32}", true},
      {"HKCR\\CLSID\\{32}", false},
      {"HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}", true},
      {"HKXX\\Software", false},
      {"HKPD\\Software", false},
      {"\\\\host\\HKLM\\Software\\X", false},
      {"HKLM\\Software\\Missing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RegKeyExists(c.path), c.exists) << c.path;
}

TEST_F(RegistryReadTest, ReadStringAndInteger) {
  const std::string clsid = "HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}\\";
  struct Case {
    std::string path;
    bool ok;
    std::string value;
  } strings[] = {
      {clsid + "AppID", true, "{AAAA}"},
      {clsid, true, "Default text"},
      {"reg:HKEY_CLASSES_ROOT_WOW\\CLSID\\{32}\\RemoteServerName", true, "server32"},
      {clsid + "Missing", false, "unchanged"},
      {clsid + "Flags", false, "unchanged"},  // no conversion from another type
      {"HKCR\\CLSID\\{none}\\AppID", false, "unchanged"},
      {"HKXX\\Software\\X\\Name", false, "unchanged"},
      {"\\\\host\\HKLM\\Software\\X\\Name", false, "unchanged"},
      {"HKLM\\Software\\X\\Name", true, "native"},
  };
  for (const auto& c : strings) {
    // The preset text shows that a failed read leaves the caller's variable alone, so a caller can
    // put a default there before the call.
    std::string v = "unchanged";
    EXPECT_EQ(RegReadString(c.path, v), c.ok) << c.path;
    EXPECT_EQ(v, c.value) << c.path;
  }
  int32_t n = -1;
  EXPECT_TRUE(RegReadInteger(clsid + "Flags", n));
  EXPECT_EQ(n, 25);
  // These fail for different reasons: a text value, a binary value, a missing value and a remote
  // machine. Resetting n in each round keeps one path from hiding what another wrote.
  for (const std::string& path : {clsid + "AppID", clsid + "Blob", clsid + "None",
                                  std::string("\\\\host\\HKCR\\CLSID\\x\\Flags")}) {
    n = -1;
    EXPECT_FALSE(RegReadInteger(path, n)) << path;
    EXPECT_EQ(n, -1) << path;
  }
}

// The third argument decides whether a missing key is created, parents included. An object comes
// back even when opened is false, so the caller can ask it for LastError.
TEST_F(RegistryReadTest, OpenRegistryPath) {
  bool opened = true;
  auto reg = OpenRegistryPath("HKLM\\Software\\New\\Key", false, true, opened);
  ASSERT_NE(reg, nullptr);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(RegKeyExists("HKLM\\Software\\New\\Key"));
  reg = OpenRegistryPath("HKLM\\Software\\Other", false, false, opened);
  EXPECT_FALSE(opened);
  EXPECT_EQ(reg->LastError(), win32::ERROR_FILE_NOT_FOUND);
  reg = OpenRegistryPath("\\\\host\\HKLM\\Software\\X", true, false, opened);
  EXPECT_FALSE(opened);
  EXPECT_EQ(reg->RemoteMachine(), "");
  // The error code tells an unreachable machine from a missing key, which gave
  // ERROR_FILE_NOT_FOUND above.
  EXPECT_EQ(reg->LastError(), win32::ERROR_BAD_NETPATH);
  reg = OpenRegistryPath("reg:HKCR_WOW\\CLSID\\{32}", true, false, opened);
  EXPECT_TRUE(opened);
  EXPECT_EQ(reg->ReadString("RemoteServerName"), "server32");
  EXPECT_EQ(reg->RootKeyEx(), HKEY_CLASSES_ROOT | RootViewWow);
}

}  // namespace
}  // namespace zenta
