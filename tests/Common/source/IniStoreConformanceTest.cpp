// The section/key behaviour that both stores share, run against the INI file
// and the registry-backed store alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Common/source/IniVariant.h"
#include "Common/source/ZentaIniFile.h"
#include "Common/source/ZentaRegIniFile.h"
#include "platform/core/DateTime.h"
#include "tests/Common/source/SettingsTestSupport.h"

namespace zenta {
namespace {

using Lines = std::vector<std::string>;

// Makes a store and opens it again the way a later process would see it.
struct IniFileStore {
  testing::TempDir Dir;
  std::unique_ptr<TCustomIniFile> Open() {
    return std::make_unique<TZentaIniFile>(Dir.File("conformance.ini"));
  }
  // The old store is still alive when the new one opens, so UpdateFile has to come first; waiting
  // for the old store's destructor would be too late.
  std::unique_ptr<TCustomIniFile> Reopen(TCustomIniFile& store) {
    store.UpdateFile();
    return Open();
  }
};

struct RegistryKeyStore {
  // A member of the store, so it is in place before the first Open and outlasts every store object
  // the fixture holds.
  testing::ScopedStateDir State;
  std::unique_ptr<TCustomIniFile> Open() {
    return std::make_unique<TZentaRegIniFile>(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta\\Conformance",
                                              KEY_ALL_ACCESS);
  }
  std::unique_ptr<TCustomIniFile> Reopen(TCustomIniFile& store) {
    store.UpdateFile();
    return Open();
  }
};

// Each test body is compiled once per store and talks to it only through TCustomIniFile, so one
// set of expectations binds both. A further store needs just Open and Reopen and a place in
// Stores. The base class depends on the type parameter, which is why the tests write this->.
template <typename Store>
class IniStoreTest : public ::testing::Test {
 protected:
  IniStoreTest() : FFormat(TFormatSettings::Invariant()), FIni(FStore.Open()) {}
  TCustomIniFile& Ini() { return *FIni; }
  // Replaces FIni and thereby destroys the old store: a reference obtained from Ini() earlier
  // dangles after this call. The tests go on with the returned reference only.
  TCustomIniFile& Reopened() {
    FIni = FStore.Reopen(*FIni);
    return *FIni;
  }

  // The order of these members matters: FIni is opened from FStore, so it must be declared after
  // it, and it is destroyed first, while the directory or registry state still exists.
  testing::ScopedFormat FFormat;
  Store FStore;
  std::unique_ptr<TCustomIniFile> FIni;
};

using Stores = ::testing::Types<IniFileStore, RegistryKeyStore>;
TYPED_TEST_SUITE(IniStoreTest, Stores);

TYPED_TEST(IniStoreTest, StringsPresentEmptyAndMissing) {
  TCustomIniFile& ini = this->Ini();
  ini.WriteString("Roots", "Server", "db01\\SQL");
  ini.WriteString("Roots", "Empty", "");
  ini.WriteString("Roots", "Türkçe", "Şişli ğüç");
  TCustomIniFile& back = this->Reopened();
  EXPECT_EQ(back.ReadString("Roots", "Server", "d"), "db01\\SQL");
  EXPECT_EQ(back.ReadString("roots", "server", "d"), "db01\\SQL");  // names ignore case
  // The default "d" tells a stored empty text from a missing key: the first reads back as "", the
  // second as "d".
  EXPECT_EQ(back.ReadString("Roots", "Empty", "d"), "");
  EXPECT_EQ(back.ReadString("Roots", "Türkçe", "d"), "Şişli ğüç");
  EXPECT_EQ(back.ReadString("Roots", "Missing", "d"), "d");
  EXPECT_EQ(back.ReadString("NoSection", "Server", "d"), "d");
}

TYPED_TEST(IniStoreTest, SectionsAndKeys) {
  TCustomIniFile& ini = this->Ini();
  ini.WriteString("Beta", "one", "1");
  ini.WriteString("Beta", "two", "2");
  ini.WriteString("Alpha", "x", "y");
  ini.WriteString("Gamma", "g", "h");
  ini.DeleteKey("Beta", "one");
  ini.EraseSection("Gamma");
  ini.DeleteKey("NoSection", "x");  // nothing to delete: no error
  TCustomIniFile& back = this->Reopened();
  Lines sections, keys, values;
  back.ReadSections(sections);
  // Sorted because the order of sections is not part of the shared behaviour; the order of keys
  // is, and has its own test below.
  std::sort(sections.begin(), sections.end());
  EXPECT_EQ(sections, (Lines{"Alpha", "Beta"}));
  back.ReadSection("Beta", keys);
  EXPECT_EQ(keys, (Lines{"two"}));
  back.ReadSectionValues("Alpha", values);
  EXPECT_EQ(values, (Lines{"x=y"}));
  // keys still holds "two" from the call before, so this also checks that ReadSection clears the
  // list for a section that is gone.
  back.ReadSection("Gamma", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(back.SectionExists("alpha"));
  EXPECT_FALSE(back.SectionExists("Gamma"));
  EXPECT_TRUE(back.ValueExists("Beta", "TWO"));
  EXPECT_FALSE(back.ValueExists("Beta", "one"));
  EXPECT_FALSE(back.ValueExists("Gamma", "g"));
}

// The names are neither in ascending nor descending order, so a store that sorts them fails.
// Rewriting "alpha" must leave it in second place instead of moving it behind "mike".
TYPED_TEST(IniStoreTest, KeyOrderIsWriteOrder) {
  TCustomIniFile& ini = this->Ini();
  for (const char* k : {"zulu", "alpha", "mike"}) ini.WriteString("S", k, k);
  ini.WriteString("S", "alpha", "again");  // in place
  Lines keys;
  this->Reopened().ReadSection("S", keys);
  EXPECT_EQ(keys, (Lines{"zulu", "alpha", "mike"}));
}

TYPED_TEST(IniStoreTest, Integers) {
  TCustomIniFile& ini = this->Ini();
  ini.WriteInteger("N", "pos", 2147483647);
  ini.WriteInteger("N", "neg", -5);
  ini.WriteString("N", "text", "12abc");
  ini.WriteString("N", "dec", "77");
  TCustomIniFile& back = this->Reopened();
  EXPECT_EQ(back.ReadInteger("N", "pos", 0), 2147483647);
  EXPECT_EQ(back.ReadInteger("N", "neg", 0), -5);
  // Text that only starts with digits is not cut to 12; the whole text must be a number, otherwise
  // the default counts.
  EXPECT_EQ(back.ReadInteger("N", "text", -1), -1);
  // Written as a string and read as an integer: the reader accepts decimal text whichever method
  // stored it.
  EXPECT_EQ(back.ReadInteger("N", "dec", -1), 77);
  EXPECT_EQ(back.ReadInteger("N", "missing", 9), 9);
}

// Words match in any letter case and with quotes around them, and numbers count as true unless
// zero, so "-1" is true. "maybe" appears with both defaults to show that the result is the default
// and not a fixed value; the empty text behaves the same way.
TYPED_TEST(IniStoreTest, BooleansFromWordsNumbersAndQuotes) {
  SetBoolStrs({"True", "Evet"}, {"False", "Hayır"});
  TCustomIniFile& ini = this->Ini();
  struct Case {
    const char* text;
    bool def;
    bool expected;
  } cases[] = {{"true", false, true}, {"FALSE", true, false}, {"\"True\"", false, true},
               {"evet", false, true}, {"0", true, false},     {"1", false, true},
               {"-1", false, true},   {"maybe", true, true},  {"maybe", false, false},
               {"", true, true}};
  for (const Case& c : cases) {
    // Every case overwrites the same key and reads it from the same object, so a written value
    // must be visible before any UpdateFile.
    ini.WriteString("B", "v", c.text);
    EXPECT_EQ(ini.ReadBool("B", "v", c.def), c.expected) << c.text;
  }
  EXPECT_TRUE(ini.ReadBool("B", "missing", true));
}

TYPED_TEST(IniStoreTest, DatesTimesAndFloatsReadBack) {
  TCustomIniFile& ini = this->Ini();
  TDateTime date = EncodeDate(2024, 1, 31), time = EncodeTime(14, 5, 9, 123);
  // Passes a time of day as well; ReadDate must return the bare date, so the time is dropped on
  // the way.
  ini.WriteDate("D", "date", date + time);
  ini.WriteDateTime("D", "both", date + time);
  ini.WriteDateTime("D", "null", NullDate);
  ini.WriteFloat("D", "float", -1234567.25);
  ini.WriteString("D", "bad", "not a date");
  TCustomIniFile& back = this->Reopened();
  EXPECT_EQ(back.ReadDate("D", "date", 0), date);
  // The time passes through text with milliseconds, so only rounding may differ: 1e-9 of a day is
  // about 0.09 ms, well below one millisecond.
  EXPECT_NEAR(back.ReadDateTime("D", "both", 0), date + time, 1e-9);
  EXPECT_EQ(back.ReadDateTime("D", "null", 0), NullDate);
  EXPECT_DOUBLE_EQ(back.ReadFloat("D", "float", 0), -1234567.25);
  EXPECT_EQ(back.ReadDateTime("D", "bad", 7.5), 7.5);
  // ReadDate drops the fraction of the default too, so 7.5 comes back as 7.0, while ReadDateTime
  // above returns it unchanged.
  EXPECT_EQ(back.ReadDate("D", "bad", 7.5), 7.0);
  EXPECT_DOUBLE_EQ(back.ReadFloat("D", "bad", 2.5), 2.5);
}

TYPED_TEST(IniStoreTest, VariantRoundTrips) {
  TCustomIniFile& ini = this->Ini();
  // type is the type expected on reading, which need not be that of value: the string "0042" comes
  // back as an integer because the stored text carries no type.
  struct Case {
    const char* key;
    Variant value;
    TVarType type;
  } cases[] = {
      {"string", Variant("text with \"inner\" quotes"), TVarType::String},
      {"digits", Variant("0042"), TVarType::Integer},  // strings become typed values on reading
      {"integer", Variant(int32_t{-17}), TVarType::Integer},
      {"currency", Variant::FromCurrency(15000), TVarType::Currency},
      {"date", Variant::FromDate(EncodeDate(2024, 1, 31)), TVarType::Date},
  };
  for (const Case& c : cases) IniWriteVariant(ini, "V", c.key, c.value);
  TCustomIniFile& back = this->Reopened();
  // A second pass after the reopening, so that each value is rebuilt from what was stored and not
  // from the object that wrote it.
  for (const Case& c : cases) {
    Variant v = IniReadVariant(back, "V", c.key, Variant::Null());
    EXPECT_EQ(v.Type(), c.type) << c.key << " gave " << v.TypeName() << " " << v.AsString();
  }
  EXPECT_EQ(IniReadVariant(back, "V", "string", Variant::Null()).AsString(),
            "text with \"inner\" quotes");
  EXPECT_EQ(IniReadVariant(back, "V", "integer", Variant::Null()).AsInteger(), -17);
  EXPECT_EQ(IniReadVariant(back, "V", "currency", Variant::Null()).CurrencyValue(), 15000);
  EXPECT_DOUBLE_EQ(IniReadVariant(back, "V", "date", Variant::Null()).AsDouble(),
                   EncodeDate(2024, 1, 31));
  // For a missing key the default comes back with its own type, and a null default stays null.
  EXPECT_EQ(IniReadVariant(back, "V", "missing", Variant(int32_t{5})), Variant(int32_t{5}));
  EXPECT_TRUE(IniReadVariant(back, "V", "missing", Variant::Null()).IsNull());
}

// The text is looked up in both word lists regardless of case, and its position selects the pair
// to write from. "EVET" is the second true word, so false becomes "Hayır"; "hayır" with true
// becomes "Evet". "Yes" is third and has no false partner, so false falls back to the first pair's
// "False", as do unknown and empty texts with their value.
TYPED_TEST(IniStoreTest, BoolTextUsesTheWordPair) {
  SetBoolStrs({"True", "Evet", "Yes"}, {"False", "Hayır"});
  TCustomIniFile& ini = this->Ini();
  struct Case {
    const char* boolText;
    bool value;
    const char* stored;
  } cases[] = {{"True", true, "True"},  {"true", false, "False"}, {"EVET", false, "Hayır"},
               {"hayır", true, "Evet"}, {"Yes", false, "False"},  {"other", true, "True"},
               {"", false, "False"}};
  for (const Case& c : cases) {
    IniWriteBoolText(ini, "B", "v", c.value, c.boolText);
    EXPECT_EQ(ini.ReadString("B", "v", ""), c.stored) << c.boolText << " " << c.value;
    // Passes the opposite value as default, so a word that is not recognised cannot pass by luck.
    EXPECT_EQ(ini.ReadBool("B", "v", !c.value), c.value) << c.boolText;
  }
}

TYPED_TEST(IniStoreTest, BinaryData) {
  TCustomIniFile& ini = this->Ini();
  // Includes a zero byte and 0xFF, which a store treating the data as plain text would cut short
  // or alter.
  std::vector<uint8_t> bytes{0x00, 0xFF, 0x10, 0xAB};
  ini.WriteBinaryStream("Bin", "data", bytes);
  std::vector<uint8_t> back;
  EXPECT_EQ(this->Reopened().ReadBinaryStream("Bin", "data", back), 4u);
  EXPECT_EQ(back, bytes);
  // Ini() now returns the reopened store. back still holds the four bytes, so the next check shows
  // that a missing key empties the buffer.
  EXPECT_EQ(this->Ini().ReadBinaryStream("Bin", "missing", back), 0u);
  EXPECT_TRUE(back.empty());
}

}  // namespace
}  // namespace zenta
