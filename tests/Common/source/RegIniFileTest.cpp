// TZentaRegIniFile: value types in the registry, the texts of
// ReadSectionValues, WithQuote, the REG_DWORD tolerance of ReadBool and of
// IniReadVariant, and opening without traces under HKEY_CURRENT_USER.
#include "Common/source/ZentaRegIniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/source/IniVariant.h"
#include "Common/source/Registry.h"
#include "platform/core/Exceptions.h"
#include "tests/Common/source/SettingsTestSupport.h"

namespace zenta {
namespace {

using Lines = std::vector<std::string>;

// The tests give this path to the store and reach the same sections through SetRaw and TypeOf, so
// both sides must build on the same constant.
constexpr const char* KeyPath = "SYSTEM\\CurrentControlSet\\Services\\ZentaTest\\Parameters";

// SetRaw plants values of types that the store's own writers may not produce, and TypeOf looks at
// the type a write left behind. Both use a TRegistry of their own, so the checks do not lean on
// the store being tested.
class RegIniFileTest : public ::testing::Test {
 protected:
  RegIniFileTest() : FFormat(TFormatSettings::Invariant()) {}

  // Sets a raw value below KeyPath\section.
  void SetRaw(const std::string& section, const std::string& name, const TRegValue& value) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // The section is created if missing, since tests call this before any store has written to it.
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(reg.OpenKey(std::string(KeyPath) + "\\" + section, true));
    reg.WriteValue(name, value);
  }
  uint32_t TypeOf(const std::string& section, const std::string& name) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // A section that cannot be opened gives REG_NONE, which matches none of the types the tests
    // expect.
    if (!reg.OpenKeyReadOnly(std::string(KeyPath) + "\\" + section)) return REG_NONE;
    return reg.GetDataType(name);
  }

  testing::ScopedStateDir FState;
  testing::ScopedFormat FFormat;
};

TEST_F(RegIniFileTest, IntegersKeepTheirStoredType) {
  // The last argument selects read-only access; false lets the store create its key and write.
  TZentaRegIniFile ini(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, false);
  ASSERT_TRUE(ini.Opened());
  ini.WriteInteger("S", "fresh", 8090);
  SetRaw("S", "text", TRegValue::String("12"));
  // The value already exists as text, so the integer is stored as the text "13" and REG_SZ stays;
  // only a new value such as "fresh" becomes a REG_DWORD.
  ini.WriteInteger("S", "text", 13);
  SetRaw("S", "bad", TRegValue::String("x1"));
  SetRaw("S", "bin", TRegValue::Binary({1, 2}));
  EXPECT_EQ(TypeOf("S", "fresh"), REG_DWORD);
  EXPECT_EQ(TypeOf("S", "text"), REG_SZ);
  EXPECT_EQ(ini.ReadString("S", "text", ""), "13");
  EXPECT_EQ(ini.ReadInteger("S", "fresh", 0), 8090);
  // Text that is no number yields the default, but a value of an unsuitable type throws: binary
  // data for ReadInteger, and a REG_DWORD for ReadString.
  EXPECT_EQ(ini.ReadInteger("S", "bad", -3), -3);
  EXPECT_THROW(ini.ReadInteger("S", "bin", 0), ERegistryException);
  EXPECT_THROW(ini.ReadString("S", "fresh", ""), ERegistryException);
}

TEST_F(RegIniFileTest, SectionValuesShowEveryType) {
  SetRaw("V", "name", TRegValue::String("text"));
  SetRaw("V", "port", TRegValue::DWord(0x1F9A));
  SetRaw("V", "blob", TRegValue::Binary({0xDE, 0xAD, 0x00, 0x0F}));
  SetRaw("V", "empty", TRegValue::Binary({}));
  SetRaw("V", "big", TRegValue::QWord(1));
  // Opened after the SetRaw calls, because a read-only store does not create a missing key and
  // would stay unopened.
  TZentaRegIniFile ini(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, true);
  Lines values;
  ini.ReadSectionValues("V", values);
  // A DWORD appears as eight lower-case hex digits, other non-text types as a list of bytes. The
  // 64-bit 1 is listed lowest byte first, hence 01 in front, and empty data leaves just "hex:".
  EXPECT_EQ(values, (Lines{"name=text", "port=dword:00001f9a", "blob=hex:de,ad,00,0f",
                           "empty=hex:", "big=hex:01,00,00,00,00,00,00,00"}));
}

TEST_F(RegIniFileTest, WithQuoteDecidesQuotesOfTypedTexts) {
  TDateTime date = EncodeDate(2024, 1, 31);
  // The second pass overwrites the values of the first under the same names, so the quotes must
  // follow the current setting and not what was stored before.
  for (bool quote : {false, true}) {
    TZentaRegIniFile ini(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, false);
    ini.SetWithQuote(quote);
    ini.WriteDate("Q", "date", date);
    ini.WriteTime("Q", "time", EncodeTime(14, 5, 9, 123));
    ini.WriteDateTime("Q", "both", date + 0.5);
    ini.WriteFloat("Q", "float", 1234.5);
    std::string q = quote ? "\"" : "";
    // ReadString returns the stored text with its quotes, which makes them visible here; the typed
    // readers further down must remove them and give the same values in both passes.
    EXPECT_EQ(ini.ReadString("Q", "date", ""), q + "20240131" + q);
    EXPECT_EQ(ini.ReadString("Q", "time", ""), q + "140509123" + q);
    EXPECT_EQ(ini.ReadString("Q", "both", ""), q + "2024-01-31 12:00:00:000" + q);
    EXPECT_EQ(ini.ReadString("Q", "float", ""), q + "1,234.5000" + q);
    EXPECT_EQ(TypeOf("Q", "float"), REG_SZ);
    EXPECT_EQ(ini.ReadDate("Q", "date", 0), date);
    // Exact comparison works because half a day, 12:00, is a fraction that a double holds exactly.
    EXPECT_EQ(ini.ReadDateTime("Q", "both", 0), date + 0.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Q", "float", 0), 1234.5) << "quoted: " << quote;
  }
}

TEST_F(RegIniFileTest, ReadBoolToleratesDwordValues) {
  SetRaw("B", "one", TRegValue::DWord(1));
  SetRaw("B", "zero", TRegValue::DWord(0));
  SetRaw("B", "word", TRegValue::String("True"));
  SetRaw("B", "bin", TRegValue::Binary({1}));
  TZentaRegIniFile ini(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, true);
  // Each default is the opposite of the stored value, so these results can only come from the
  // registry. Only the missing name may return its default, and binary data throws instead of
  // falling back to it.
  EXPECT_TRUE(ini.ReadBool("B", "one", false));
  EXPECT_FALSE(ini.ReadBool("B", "zero", true));
  EXPECT_TRUE(ini.ReadBool("B", "word", false));
  EXPECT_TRUE(ini.ReadBool("B", "missing", true));
  EXPECT_THROW(ini.ReadBool("B", "bin", false), ERegistryException);
}

TEST_F(RegIniFileTest, VariantsKeepRegistryTypes) {
  TZentaRegIniFile ini(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, false);
  IniWriteVariant(ini, "T", "int", Variant(int32_t{-2}));
  IniWriteVariant(ini, "T", "bool", Variant(true));
  // 0x100000005 is 2^32 + 5, so only the 5 remains in the 32 bits read back below.
  IniWriteVariant(ini, "T", "big", Variant(int64_t{0x100000005}));
  IniWriteVariant(ini, "T", "text", Variant("plain"));
  IniWriteVariant(ini, "T", "null", Variant::Null());
  IniWriteVariant(ini, "T", "float", Variant(2.5));
  IniWriteVariant(ini, "T", "gone", Variant("x"));
  // An empty Variant deletes the value, whereas Null above stores an empty text; "gone" must
  // therefore no longer exist, while "null" reads as "" and not as the default.
  IniWriteVariant(ini, "T", "gone", Variant());
  EXPECT_EQ(TypeOf("T", "int"), REG_DWORD);
  EXPECT_EQ(TypeOf("T", "bool"), REG_DWORD);
  EXPECT_EQ(ini.ReadInteger("T", "big", 0), 5);         // the low 32 bits
  EXPECT_EQ(ini.ReadString("T", "text", ""), "plain");  // no quotes without WithQuote
  EXPECT_EQ(ini.ReadString("T", "null", "d"), "");
  EXPECT_EQ(ini.ReadString("T", "float", ""), "2.5000");
  EXPECT_FALSE(ini.ValueExists("T", "gone"));

  EXPECT_EQ(IniReadVariant(ini, "T", "int", Variant::Null()), Variant(int32_t{-2}));
  // The Boolean shares REG_DWORD with integers, so its type is lost: true comes back as the
  // integer -1.
  EXPECT_EQ(IniReadVariant(ini, "T", "bool", Variant::Null()), Variant(int32_t{-1}));
  EXPECT_EQ(IniReadVariant(ini, "T", "missing", Variant("d")), Variant("d"));
  SetRaw("T", "bin", TRegValue::Binary({1}));
  EXPECT_THROW(IniReadVariant(ini, "T", "bin", Variant::Null()), ERegistryException);

  ini.SetWithQuote(true);
  IniWriteVariant(ini, "T", "quoted", Variant(int32_t{7}));
  // With WithQuote on, even an integer is stored as quoted text instead of a REG_DWORD, which
  // ReadString would refuse. Reading removes the quotes and finds the integer 7 again.
  EXPECT_EQ(ini.ReadString("T", "quoted", ""), "\"7\"");
  EXPECT_EQ(IniReadVariant(ini, "T", "quoted", Variant::Null()), Variant(int32_t{7}));
}

// The inner block closes both stores before the registry is examined, so anything their
// destructors do is covered as well.
TEST_F(RegIniFileTest, OpeningLeavesNoTraceUnderCurrentUser) {
  {
    TZentaRegIniFile ini(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta\\NoTrace", KEY_ALL_ACCESS, false);
    ini.WriteString("S", "k", "v");
    TZentaRegIniFile reader(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta\\Missing", KEY_ALL_ACCESS, true);
    // A missing key is no error for a read-only store: reads return their defaults, and only a
    // write throws.
    EXPECT_FALSE(reader.Opened());
    EXPECT_EQ(reader.ReadString("S", "k", "d"), "d");
    EXPECT_THROW(reader.WriteString("S", "k", "v"), ERegistryException);
  }
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Zenta\\NoTrace"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Zenta\\Missing"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Zenta"));
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  // The counterpart to the checks above: the write did arrive, under HKEY_LOCAL_MACHINE, so the
  // empty current-user branch is not due to a store that wrote nothing.
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Zenta\\NoTrace\\S"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Zenta\\Missing"));
}

TEST_F(RegIniFileTest, ReadOnlyStoreRefusesWrites) {
  TZentaRegIniFile writer(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, false);
  writer.WriteString("S", "k", "v");
  TZentaRegIniFile reader(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, true);
  // The reader sees the value without an UpdateFile on the writer, as registry writes take effect
  // at once.
  EXPECT_EQ(reader.ReadString("S", "k", ""), "v");
  EXPECT_THROW(reader.WriteString("S", "other", "x"), ERegistryException);
  // Unlike WriteString, DeleteKey on a read-only store does not throw; it leaves the value alone,
  // which the writer confirms.
  reader.DeleteKey("S", "k");
  EXPECT_TRUE(writer.ValueExists("S", "k"));
}

TEST_F(RegIniFileTest, EraseSectionTakesSubkeysAlong) {
  TZentaRegIniFile ini(HKEY_LOCAL_MACHINE, KeyPath, KEY_ALL_ACCESS, false);
  ini.WriteString("Top", "a", "1");
  // A backslash in a section name makes a nested key, so "Top" has a subkey of its own that must
  // go before or with it.
  ini.WriteString("Top\\Nested", "b", "2");
  ini.WriteString("Keep", "c", "3");
  ini.EraseSection("Top");
  // An empty section name would address the store's own key and take "Keep" along; the call must
  // change nothing.
  ini.EraseSection("");  // never the store's own key
  Lines sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (Lines{"Keep"}));
  EXPECT_EQ(ini.ReadString("Top\\Nested", "b", "d"), "d");
}

}  // namespace
}  // namespace zenta
