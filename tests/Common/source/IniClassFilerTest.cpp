/*
 * Saves sample objects through TClassINIFiler to an INI file or a registry key, and reads them
 * back into new objects. Many tests also look at the stored form in between, either as file text
 * or through TZentaIniFile and RegistryStore, so that a writer and a reader sharing the same
 * mistake can't hide it. The property lists in DescribeProperties decide which fields take part
 * and under which names. Writing filers are built with false as the last argument and reading ones
 * with true, and the writers go out of scope before their output is read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Common/source/IniClassFiler.h"
#include "Common/source/ZentaIniFile.h"
#include "platform/core/Exceptions.h"
#include "platform/store/RegistryStore.h"
#include "tests/support/StateDirFixture.h"

using namespace zenta;
using O = TClassFilerOption;

namespace {

class TTick : public TComponent {
  ZENTA_CLASS(TTick, TComponent)
 public:
  explicit TTick(TComponent* owner) : TComponent(owner) {}
  int32_t Interval = 1000;
  static void DescribeProperties(TPropertyBuilder<TTick>& p) {
    // The declared default has to agree with the initializer: a value left out under
    // cfExceptDefaultValues is restored only because a new object already starts with it.
    p.Prop("Interval", &TTick::Interval, &TTick::Interval).Default(1000);
  }
};

class TCol : public TCollectionItem {
  ZENTA_CLASS(TCol, TCollectionItem)
 public:
  explicit TCol(TCollection* c) : TCollectionItem(c) {}
  int32_t Width = 0;
  std::string Caption;
  static void DescribeProperties(TPropertyBuilder<TCol>& p) {
    p.Prop("Width", &TCol::Width, &TCol::Width);
    p.Prop("Caption", &TCol::Caption, &TCol::Caption);
  }
};

class TGridSettings : public TComponent {
  ZENTA_CLASS(TGridSettings, TComponent)
 public:
  // The collection is told its item class here, which lets a reader add TCol items to a collection
  // that starts out empty.
  explicit TGridSettings(TComponent* owner)
      : TComponent(owner), Columns(this, TCol::ClassInfoStatic()) {}
  int32_t Port = 8090;
  bool OnLive = true;
  std::string HostName;
  TDateTime Since = 0;
  double Ratio = 0;
  TOwnedCollection Columns;
  // The getter is const but has to hand out a collection that can be changed, hence the cast.
  // Columns is published without a setter, so a read fills this object in place and doesn't
  // replace it.
  TOwnedCollection* GetColumns() const { return const_cast<TOwnedCollection*>(&Columns); }
  static void DescribeProperties(TPropertyBuilder<TGridSettings>& p) {
    p.Prop("Port", &TGridSettings::Port, &TGridSettings::Port);
    p.Prop("OnLive", &TGridSettings::OnLive, &TGridSettings::OnLive);
    p.Prop("HostName", &TGridSettings::HostName, &TGridSettings::HostName);
    // The explicit type makes the value go out as date text such as "2024-01-31 14:05:09:123" and
    // not as a bare number like Ratio.
    p.Prop("Since", &TGridSettings::Since, &TGridSettings::Since).Type(TypeInfoDateTime());
    p.Prop("Ratio", &TGridSettings::Ratio, &TGridSettings::Ratio);
    p.Prop("Columns", &TGridSettings::GetColumns);
  }
};

// Gives an empty string when the file can't be opened, so in a failure message an empty dump can
// also mean that nothing was written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

class IniClassFiler : public StateDirTest {
 protected:
  // TTick is registered so that a class name found in a file can be turned into a new component.
  // TearDown takes it out again, in reverse order, so the registration doesn't leak into other
  // tests.
  void SetUp() override {
    StateDirTest::SetUp();
    RegisterClass(TTick::ClassInfoStatic());
  }
  void TearDown() override {
    UnRegisterClass(TTick::ClassInfoStatic());
    StateDirTest::TearDown();
  }
};

// The same object is saved in both layouts. With the section option, Timer1 gets its own section
// "Parameters.Timer1" and a plain key "Interval". Without it, the value stays in "Parameters"
// under the key "Timer1:TTick.Interval", which carries the class name as well.
TEST_F(IniClassFiler, ComponentSectionsWithAndWithoutTheSectionOption) {
  TGridSettings obj(nullptr);
  obj.SetName("Grid");
  auto* t = new TTick(&obj);
  t->SetName("Timer1");
  // Differs from the declared default of 1000; otherwise cfExceptDefaultValues would leave the
  // entry out.
  t->Interval = 250;
  std::string file = Dir + "/a.ini";
  {
    TClassINIFiler f(file, "", false);
    f.SetOptions({O::cfComponentList, O::cfExceptDefaultValues, O::cfOnlyPath});
    f.WriteOptions = {TClassWriterOption::cwoEachComponentInNewSection};
    f.WriteProperties("Parameters", &obj, nullptr);
  }
  TZentaIniFile a(file);
  EXPECT_EQ(a.ReadString("Parameters.Timer1", "Interval", "-"), "250");
  // Port is written although it still holds its initial 8090, since its property declares no
  // Default.
  EXPECT_EQ(a.ReadString("Parameters", "Port", "-"), "8090");
  EXPECT_EQ(a.ReadString("Parameters", "OnLive", "-"), "True");
  EXPECT_FALSE(a.ValueExists("Parameters", "HostName"));  // empty string: at its default

  std::string file2 = Dir + "/b.ini";
  {
    TClassINIFiler f(file2, "", false);
    // WriteOptions stays untouched here; that is the only difference in setup from the first
    // filer.
    f.SetOptions({O::cfComponentList, O::cfExceptDefaultValues, O::cfOnlyPath});
    f.WriteProperties("Parameters", &obj, nullptr);
  }
  TZentaIniFile b(file2);
  EXPECT_EQ(b.ReadString("Parameters", "Timer1:TTick.Interval", "-"), "250");

  // Reading the second file back locates the component by its class.
  TGridSettings copy(nullptr);
  copy.SetName("Grid");
  TClassINIFiler r(file2, "", true);
  r.SetOptions({O::cfOnlyPath});
  r.ReadProperties("Parameters", &copy);
  // copy was created without children, so finding Timer1 proves that the reader made it. The
  // assertion also guards the cast and dereference below.
  ASSERT_NE(copy.FindComponent("Timer1"), nullptr);
  EXPECT_EQ(static_cast<TTick*>(copy.FindComponent("Timer1"))->Interval, 250);
}

// Items are stored as indexed paths, such as "Columns.Items[0].Width=10". In the file, strings and
// dates are quoted while numbers are not.
TEST_F(IniClassFiler, CollectionItemsWrittenAndReadBackIntoAnEmptyCollection) {
  TGridSettings obj(nullptr);
  obj.SetName("Grid");
  for (int w : {10, 20, 30}) {
    auto* c = static_cast<TCol*>(obj.Columns.Add());
    c->Width = w;
    // A non-ASCII letter checks that captions keep their UTF-8 bytes through the file.
    c->Caption = "Sütun " + std::to_string(w);
  }
  obj.HostName = "srv01";
  obj.Since = EncodeDateTime({2024, 1, 31, 14, 5, 9, 123});
  obj.Ratio = 1234.5;
  std::string file = Dir + "/grid.ini";
  {
    TClassINIFiler f(file, "Grid", false);
    f.SetOptions({O::cfChildObjects, O::cfCollections, O::cfExceptDefaultValues});
    // No section is passed, so the "Grid" given to the constructor is used. That is also why copy
    // needs no name when it is read back.
    f.WriteProperties(&obj, nullptr);
  }
  std::string text = ReadAll(file);
  EXPECT_NE(text.find("[Grid]"), std::string::npos) << text;
  EXPECT_NE(text.find("Columns.Items[0].Width=10"), std::string::npos) << text;
  EXPECT_NE(text.find("Columns.Items[2].Caption=\"Sütun 30\""), std::string::npos) << text;
  EXPECT_NE(text.find("HostName=\"srv01\""), std::string::npos) << text;
  EXPECT_NE(text.find("Since=\"2024-01-31 14:05:09:123\""), std::string::npos) << text;

  TGridSettings copy(nullptr);
  TClassINIFiler r(file, "Grid", true);
  r.ReadProperties(&copy);
  // Stops the test here if items are missing, before they are accessed by index.
  ASSERT_EQ(copy.Columns.Count(), 3);
  EXPECT_EQ(static_cast<TCol*>(copy.Columns.Items(1))->Width, 20);
  EXPECT_EQ(static_cast<TCol*>(copy.Columns.Items(2))->Caption, "Sütun 30");
  EXPECT_EQ(copy.HostName, "srv01");
  // Compared with a tolerance because the value went through text that ends at milliseconds.
  EXPECT_NEAR(copy.Since, obj.Since, 1e-9);
  EXPECT_DOUBLE_EQ(copy.Ratio, 1234.5);
}

// A key that matches no property, like NoSuchThing, is passed over and the read goes on. A path
// that can't be parsed raises EClassFiler instead.
TEST_F(IniClassFiler, UnlocatedEntriesAreSkippedAndBadPathsStopTheRead) {
  std::string file = Dir + "/c.ini";
  {
    std::ofstream out(file);
    // The stream closes at the end of this block, so the text is on disk before the filer opens
    // the file.
    out << "[Other]\nNoSuchThing=1\nPort=9001\n[Parameters]\nHostName=\"h\"\n";
  }
  TGridSettings obj(nullptr);
  TClassINIFiler r(file, "", true);
  r.ReadProperties("Parameters",
                   &obj);  // "Parameters:TGridSettings" is missing: every section is read
  // Port stands in [Other], not in the requested section, so 9001 shows that the read covered all
  // sections.
  EXPECT_EQ(obj.Port, 9001);
  EXPECT_EQ(obj.HostName, "h");

  {
    std::ofstream out(file, std::ios::app);
    out << "[Enum]\n0=x\n";
  }
  // A new filer is needed to see the appended section. Its entry gives the path "Enum.0", section
  // and key joined by a dot, which the message quotes.
  TClassINIFiler bad(file, "", true);
  try {
    bad.ReadProperties("Parameters", &obj);
    // Reached only if the read didn't throw.
    ADD_FAILURE();
  } catch (const EClassFiler& e) {
    EXPECT_EQ(e.Message(), "Invalid property path:Enum.0");
  }
}

// The section name becomes a subkey of the path given to the constructor. Integers are stored as
// REG_DWORD and strings as REG_SZ without the quotes that a file gets, while a Boolean is stored
// as the text "False".
TEST_F(IniClassFiler, RegistryKeyKeepsIntegersAsDwordsAndStringsUnquoted) {
  TGridSettings obj(nullptr);
  obj.SetName("Grid");
  obj.Port = 9000;
  // The opposite of the initial value, so a reader that skipped the entry would leave true and
  // fail the last checks.
  obj.OnLive = false;
  obj.HostName = "web.local";
  {
    TClassINIFiler f(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Grid", false);
    f.SetOptions({O::cfComponentList, O::cfExceptDefaultValues, O::cfOnlyPath});
    f.WriteProperties("Parameters", &obj, nullptr);
  }
  // The values are read directly from the store, past the filer, to check their types and raw
  // text.
  auto store = RegistryStore();
  TRegKey key;
  ASSERT_EQ(store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                           "SYSTEM\\CurrentControlSet\\Services\\Grid\\Parameters", KEY_READ, key),
            0u);
  TRegValue v;
  ASSERT_EQ(store->QueryValue(key, "Port", v), 0u);
  EXPECT_EQ(v.Type(), REG_DWORD);
  EXPECT_EQ(v.AsDWord(), 9000u);
  ASSERT_EQ(store->QueryValue(key, "HostName", v), 0u);
  EXPECT_EQ(v.Type(), REG_SZ);
  EXPECT_EQ(v.AsString(), "web.local");
  ASSERT_EQ(store->QueryValue(key, "OnLive", v), 0u);
  EXPECT_EQ(v.AsString(), "False");

  TGridSettings copy(nullptr);
  TClassINIFiler r(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Grid", true);
  r.SetOptions({O::cfOnlyPath});
  r.ReadProperties("Parameters", &copy);
  EXPECT_EQ(copy.Port, 9000);
  EXPECT_FALSE(copy.OnLive);
  EXPECT_EQ(copy.HostName, "web.local");
}

// The number splits into millions, thousands and a rest: 1002003 gives 1, 2 and 3. A rest of 3
// becomes the letter c and 25 becomes y, whereas 0 and 26 are written as three digits, giving
// "1.2.000" and "3.1.026".
TEST_F(IniClassFiler, VersionTexts) {
  EXPECT_EQ(TClassINIFiler::VersionText(1002003), "1.2c");
  EXPECT_EQ(TClassINIFiler::VersionText(1002000), "1.2.000");
  EXPECT_EQ(TClassINIFiler::VersionText(3001026), "3.1.026");
  EXPECT_EQ(TClassINIFiler::VersionText(17004025), "17.4y");
}

namespace {
class TLetters : public TComponent {
  ZENTA_CLASS(TLetters, TComponent)
 public:
  explicit TLetters(TComponent* owner) : TComponent(owner) {}
  // Starts at 0, a value no case below uses, so a character that wasn't read back can't pass for
  // the expected one.
  char Letter = 0;
  char16_t Wide = 0;
  static void DescribeProperties(TPropertyBuilder<TLetters>& p) {
    p.Prop("Letter", &TLetters::Letter, &TLetters::Letter);
    p.Prop("Wide", &TLetters::Wide, &TLetters::Wide);
  }
};
}  // namespace

TEST_F(IniClassFiler, CharPropertiesReadBackFromAFileAndAKey) {
  struct Case {
    char letter;
    char16_t wide;
  };
  // Each case is a character that text storage could distort: digits look like numbers, quotes
  // clash with the quoting of values, a lone blank could be trimmed, and ğ needs more than one
  // byte in UTF-8.
  for (Case c : {Case{'Q', u'ğ'}, Case{'5', u'7'}, Case{'"', u'\''}, Case{' ', u'"'}}) {
    std::string file = Dir + "/letters.ini";
    // The file name is the same for each case, so the file of the previous one is removed first.
    std::remove(file.c_str());
    TLetters obj(nullptr);
    obj.Letter = c.letter;
    obj.Wide = c.wide;
    {
      TClassINIFiler f(file, "Letters", false);
      f.WriteProperties(&obj, nullptr);
      TClassINIFiler k(HKEY_LOCAL_MACHINE, "SOFTWARE\\Letters", false);
      k.WriteProperties("Parameters", &obj, nullptr);
    }
    TLetters fromFile(nullptr), fromKey(nullptr);
    TClassINIFiler f(file, "Letters", true);
    f.ReadProperties(&fromFile);
    TClassINIFiler k(HKEY_LOCAL_MACHINE, "SOFTWARE\\Letters", true);
    k.ReadProperties("Parameters", &fromKey);
    EXPECT_EQ(fromFile.Letter, c.letter) << ReadAll(file);
    EXPECT_EQ(fromFile.Wide, c.wide) << ReadAll(file);
    EXPECT_EQ(fromKey.Letter, c.letter);
    EXPECT_EQ(fromKey.Wide, c.wide);
  }
}

TEST_F(IniClassFiler, BinaryStreamsPassToTheStore) {
  // Includes a zero byte, a line feed (0x0A) and bytes with the high bit set, which would suffer
  // if the data were handled as plain text.
  const std::vector<uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF, 0x0A};
  std::string file = Dir + "/bin.ini";
  {
    TClassINIFiler f(file, "S", false);
    f.WriteBinaryStream("S", "Blob", bytes);
    // WriteBinaryStream goes straight to the store, so the file is saved explicitly before another
    // filer reads it.
    f.Store()->UpdateFile();
    TClassINIFiler k(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bin", false);
    k.WriteBinaryStream("S", "Blob", bytes);
  }
  for (bool registry : {false, true}) {
    std::unique_ptr<TClassINIFiler> f =
        registry ? std::make_unique<TClassINIFiler>(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bin", true)
                 : std::make_unique<TClassINIFiler>(file, "S", true);
    // Filled beforehand to show that a read replaces the contents and doesn't append to them.
    std::vector<uint8_t> read = {1, 2, 3};
    EXPECT_EQ(f->ReadBinaryStream("S", "Blob", read), bytes.size()) << registry;
    EXPECT_EQ(read, bytes) << registry;
    // A missing entry returns 0 and empties the vector, which still holds the bytes of the
    // successful read.
    EXPECT_EQ(f->ReadBinaryStream("S", "Missing", read), 0u) << registry;
    EXPECT_TRUE(read.empty()) << registry;
  }
}

// An empty name can occur in both kinds of storage: as the default value of a registry key, or as
// a file line that starts with "=". Both must raise EClassFiler with a message that tells the user
// where the entry is.
TEST_F(IniClassFiler, AnEntryWithoutANameSaysWhereItIs) {
  {
    TRegKey key;
    ASSERT_EQ(RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                                         "SOFTWARE\\Unnamed\\Parameters", KEY_ALL_ACCESS, key),
              0u);
    // In the registry, an empty value name addresses the default value of the key.
    ASSERT_EQ(RegistryStore()->SetValue(key, "", TRegValue::String("x")), 0u);
  }
  std::string file = Dir + "/unnamed.ini";
  {
    std::ofstream out(file);
    out << "[Parameters]\nPort=1\n=x\n";
  }
  TGridSettings obj(nullptr);
  struct Case {
    // Owning the filer makes Case impossible to copy, so the loop below goes over the array by
    // reference.
    std::unique_ptr<TClassINIFiler> filer;
    std::string message;
  };
  Case cases[] = {
      {std::make_unique<TClassINIFiler>(HKEY_LOCAL_MACHINE, "SOFTWARE\\Unnamed", true),
       "The default (unnamed) value of the registry key "
       "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Unnamed\\Parameters\" names no property; delete it or "
       "give it a name"},
      {std::make_unique<TClassINIFiler>(file, "", true),
       "An entry without a name in section [Parameters] of \"" + file + "\" names no property"},
  };
  for (Case& c : cases) {
    try {
      c.filer->ReadProperties("Parameters", &obj);
      ADD_FAILURE() << c.message;
    } catch (const EClassFiler& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

namespace {
class TWideValues : public TComponent {
  ZENTA_CLASS(TWideValues, TComponent)
 public:
  explicit TWideValues(TComponent* owner) : TComponent(owner) {}
  Variant Any;
  int64_t Big = 0;
  static void DescribeProperties(TPropertyBuilder<TWideValues>& p) {
    p.Prop("Any", &TWideValues::Any, &TWideValues::Any);
    p.Prop("Big", &TWideValues::Big, &TWideValues::Big);
  }
};
}  // namespace

// The large numbers don't fit in 32 bits, and the last two are the limits of int64_t. The text
// "42" next to the integer 42 checks that a string which looks like a number comes back as a
// string.
TEST_F(IniClassFiler, VariantsAndWideIntegersSurviveRepeatedSaves) {
  struct Case {
    Variant any;
    int64_t big;
  } cases[] = {
      {Variant(std::string("any text")), 5000000000LL},
      {Variant(std::string("\"quoted\" inside")), -5000000000LL},
      {Variant(int32_t(42)), INT64_MAX},
      {Variant(std::string("42")), INT64_MIN},
  };
  for (const Case& c : cases) {
    std::string file = Dir + "/wide.ini";
    // Removed between cases but not between rounds, so rounds two and three save over an existing
    // file.
    std::remove(file.c_str());
    TWideValues obj(nullptr);
    obj.Any = c.any;
    obj.Big = c.big;
    // Three save-and-load rounds through a file and a registry key: what
    // was read is saved again, so a quote added per round would show.
    for (int round = 0; round < 3; ++round) {
      {
        TClassINIFiler f(file, "Wide", false);
        f.WriteProperties(&obj, nullptr);
        TClassINIFiler k(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide", false);
        k.WriteProperties("Parameters", &obj, nullptr);
      }
      TWideValues fromFile(nullptr), fromKey(nullptr);
      TClassINIFiler f(file, "Wide", true);
      f.ReadProperties(&fromFile);
      TClassINIFiler k(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide", true);
      k.ReadProperties("Parameters", &fromKey);
      // Adds the round and the file text to any failure reported later in this pass of the loop.
      SCOPED_TRACE("round " + std::to_string(round) + "\n" + ReadAll(file));
      EXPECT_EQ(fromFile.Any.AsString(), c.any.AsString());
      EXPECT_EQ(fromFile.Big, c.big);
      EXPECT_EQ(fromKey.Big, c.big);
      // The type is compared only for strings; for the integer case the test relies on the text
      // form alone.
      if (c.any.Type() == TVarType::String) {
        EXPECT_EQ(fromFile.Any.Type(), TVarType::String);
      }
      // The values just read become the input of the next round, so a small change in quoting
      // would build up.
      obj.Any = fromFile.Any;
      obj.Big = fromFile.Big;
    }
  }
}
