/*
 * Checks how version numbers are read from Windows executables and turned into text. A Python
 * script builds small sample files in the fixture's folder; the tests read them whole, or damage a
 * copy in memory and expect the reader to reject it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/StateDirFixture.h"
#include "update/PEVersion.h"
#include "update/ZentaClientWebData.h"

using namespace zenta;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PEVersion : public StateDirTest {
 protected:
  // Runs the script through the shell, which splits args at spaces. EXPECT is used because ASSERT
  // cannot return from a function with a result.
  std::string Make(const std::string& name, const std::string& args) {
    std::string out = Dir + "/" + name;
    std::string cmd = std::string("python3 ") + MAKE_PE_SAMPLE + " " + out + " " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
};

TEST_F(PEVersion, ReadsProductVersionOfBothFormats) {
  struct Case {
    const char* Args;
    uint32_t ProductMS, ProductLS, FileMS;
    const char* Text;
  } cases[] = {
      {"--product-version 17.5.0.1", 0x00110005, 0x00000001, 0x00110005, "17.05`"},
      {"--product-version 17.4.6.0 --file-version 1.2.3.4 --pe32plus", 0x00110004, 0x00060000,
       0x00010002, "17.04f"},
      {"--product-version 17.12.1.9 --size 300000", 0x0011000C, 0x00010009, 0x0011000C, "17.12a"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    std::string path = Make("f" + std::to_string(n++) + ".exe", c.Args);
    TPEFixedVersion v;
    ASSERT_TRUE(ReadPEFileVersion(path, v));
    EXPECT_EQ(v.ProductVersionMS, c.ProductMS);
    EXPECT_EQ(v.ProductVersionLS, c.ProductLS);
    EXPECT_EQ(v.FileVersionMS, c.FileMS);
    EXPECT_EQ(FileVersionText(path), c.Text);
  }
}

TEST_F(PEVersion, DamagedOrForeignDataHasNoVersion) {
  std::string good = ReadAll(Make("good.exe", "--product-version 17.5.0.1"));
  ASSERT_GT(good.size(), 0x200u);
  TPEFixedVersion v;
  // The undamaged file must be readable, or the rejections below would prove nothing.
  ASSERT_TRUE(ReadPEFixedVersion(reinterpret_cast<const uint8_t*>(good.data()), good.size(), v));

  // Overwrites bytes in a copy without changing its length, so the other offsets stay right.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // The offsets fit the layout the script writes. Explicit lengths keep zero bytes, which would
  // otherwise end a literal. Numbers are little-endian: ff ff ff 7f is 0x7fffffff, far past the
  // end of the data.
  struct Case {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"empty", ""},
      {"archive", "PK\3\4 not an executable"},
      {"truncated headers", good.substr(0, 0x100)},
      {"truncated resource", good.substr(0, 0x220)},
      {"no PE signature", patched(0x80, "XX")},
      {"PE offset far away", patched(0x3C, std::string("\xff\xff\xff\x7f", 4))},
      {"unknown magic", patched(0x98, std::string("\x07\x01", 2))},
      {"no resource type 16", patched(0x210, std::string("\x0f", 1))},
      {"resource leaf loops to root", patched(0x214, std::string("\0\0\0\x80", 4))},
      {"data entry outside section", patched(0x248, std::string("\0\0\0\x70", 4))},
      {"wrong fixed info signature", patched(0x258 + 40, "XXXX")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(
        ReadPEFixedVersion(reinterpret_cast<const uint8_t*>(c.Data.data()), c.Data.size(), v));
  }
}

TEST_F(PEVersion, FilesThatCannotBeReadGiveAnEmptyText) {
  std::string real = Make("real.exe", "--product-version 17.5.0.1");
  std::string link = Dir + "/link.exe";
  // The link points to a readable sample, so the empty text is due to the link itself.
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(FileVersionText(link), "");  // a link is not followed
  EXPECT_EQ(FileVersionText(Dir + "/missing.exe"), "");
  EXPECT_EQ(FileVersionText(Dir), "");
}

}  // namespace
