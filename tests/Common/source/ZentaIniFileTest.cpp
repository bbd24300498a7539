// TZentaIniFile: layered lookup, remote-session sections, typed texts, the
// three-way merge of UpdateFile with its conflict rule, locks and time-outs,
// and the atomic replacement of the file.
#include "Common/source/ZentaIniFile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/source/IniFileIO.h"
#include "Common/source/IniText.h"
#include "Common/source/IniVariant.h"
#include "Common/source/v16/HostServices.h"
#include "platform/core/Exceptions.h"
#include "tests/Common/source/SettingsTestSupport.h"

namespace zenta {
namespace {

using Lines = std::vector<std::string>;
using testing::ReadBytes;
using testing::WriteBytes;

// An advisory lock on a file, as another process holding it open would have.
class HeldLock {
 public:
  // Takes the lock once, without waiting, and records the outcome in FLocked, so a test must check
  // Locked() before it relies on the lock. An open file description lock belongs to this open()
  // and not to the process, so it conflicts with locks on other descriptors even inside one test
  // program.
  HeldLock(const std::string& path, bool exclusive) {
    // A write lock needs a descriptor open for writing and a read lock one open for reading, so
    // the open mode follows the lock type.
    FFd = ::open(path.c_str(), exclusive ? O_RDWR : O_RDONLY);
    // The zeroed fields matter: a start and length of 0 cover the whole file, and F_OFD_SETLK
    // demands an l_pid of 0.
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    FLocked = FFd >= 0 && ::fcntl(FFd, F_OFD_SETLK, &fl) == 0;
  }
  ~HeldLock() { Release(); }
  bool Locked() const { return FLocked; }
  // Closing the descriptor drops the lock, as no other descriptor shares this open. Setting FFd to
  // -1 makes the later call from the destructor do nothing.
  void Release() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
  bool FLocked = false;
};

// Gives each test the invariant locale record and a path in its own empty folder. The file itself
// is not created, so a test that skips WriteBytes starts from a missing file.
class ZentaIniFileTest : public ::testing::Test {
 protected:
  ZentaIniFileTest()
      : FFormat(TFormatSettings::Invariant()), FPath(FDir.File("ZentaInformation.ini")) {}

  testing::ScopedFormat FFormat;
  // Must stay declared before FPath: members are built in this order, and FPath is made from this
  // folder's path.
  testing::TempDir FDir;
  std::string FPath;
};

TEST_F(ZentaIniFileTest, PresentEmptyValueIsNotTheDefault) {
  WriteBytes(FPath, "[S]\nempty=\nfull=x\n");
  TZentaIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("S", "empty", "default"), "");
  EXPECT_EQ(ini.ReadString("S", "full", "default"), "x");
  EXPECT_EQ(ini.ReadString("S", "missing", "default"), "default");
  EXPECT_EQ(ini.ReadString("Other", "full", "default"), "default");
}

// Even the parent folders are missing here. Loading still succeeds, and ReadSections has to clear
// the "stale" entry rather than append to the caller's list.
TEST_F(ZentaIniFileTest, MissingFileLoadsEmpty) {
  TZentaIniFile ini(FDir.File("no/such/dir/x.ini"));
  std::vector<std::string> sections{"stale"};
  ini.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  EXPECT_EQ(ini.OpenTimeOut(), 10);
  EXPECT_TRUE(ini.SaveOnlyModified());
}

// Looks keys up in the master first, then the file, then the inherited layer, then the caller's
// default. Key m is in all three layers and gives "master"; both is in the last two and gives
// "file". The empty value in the master counts as found, so it gives "" and not the default.
TEST_F(ZentaIniFileTest, LayeredLookup) {
  WriteBytes(FDir.File("master.ini"), "[S]\nm=master\nempty=\n");
  WriteBytes(FPath, "[S]\nm=file\nf=file\nboth=file\n");
  WriteBytes(FDir.File("base.ini"), "[S]\nboth=base\nb=base\nm=base\n");
  TZentaIniFile master(FDir.File("master.ini")), base(FDir.File("base.ini")), ini(FPath);
  // The layers are handed over as pointers. Both are declared before ini, so they are destroyed
  // after it.
  ini.SetMasterIni(&master);
  ini.SetInheritedIni(&base);
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {{"m", "master"},  {"empty", ""}, {"f", "file"},
               {"both", "file"}, {"b", "base"}, {"none", "default"}};
  for (const Case& c : cases) EXPECT_EQ(ini.ReadString("S", c.key, "default"), c.expected) << c.key;
  // The layers do not copy themselves into the file's own content.
  std::vector<std::string> keys;
  ini.ReadSection("S", keys);
  EXPECT_EQ(keys, (Lines{"m", "f", "both"}));
}

// Makes the process look like a remote session of client WS1 for one test. The environment is
// shared by the whole test program, so TearDown puts back the values that SetUp saved.
class ZentaIniRemoteTest : public ZentaIniFileTest {
 protected:
  void SetUp() override {
    for (const char* name : {"SSH_CONNECTION", "CLIENTNAME"}) {
      const char* v = std::getenv(name);
      // Copies the text before setenv below can invalidate the pointer from getenv. An empty
      // optional records that the variable was not set, which TearDown must tell apart from set
      // but empty.
      FSaved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("SSH_CONNECTION", "10.0.0.9 40000 10.0.0.1 22", 1);
    setenv("CLIENTNAME", "WS1", 1);
    // Has to follow the setenv calls, so that a client name remembered from an earlier test is not
    // used with the new variables.
    ClearRemoteClientNameCache();
  }
  void TearDown() override {
    for (auto& [name, value] : FSaved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Drops the name WS1 as well; otherwise it could outlive the variables and reach later tests.
    ClearRemoteClientNameCache();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// With the option on, section S is written as [WS1\S]. ReadString tries that section first and
// falls back key by key to [S], while ReadSection lists the plain keys just until the client's
// section has keys of its own.
TEST_F(ZentaIniRemoteTest, SectionsPerClientInRemoteSession) {
  WriteBytes(FPath, "[S]\nshared=plain\nk=plain\n");
  TZentaIniFile ini(FPath);
  ini.SetWithRemoteSession(true);
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "plain");  // falls back to the plain section
  std::vector<std::string> keys;
  ini.ReadSection("S", keys);
  EXPECT_EQ(keys, (Lines{"shared", "k"}));
  ini.WriteString("S", "k", "client");
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "client");
  EXPECT_EQ(ini.ReadString("S", "shared", "d"), "plain");
  ini.ReadSection("S", keys);
  EXPECT_EQ(keys, (Lines{"k"}));  // the client's own section now has keys
  EXPECT_FALSE(ini.ValueExists("S", "nothing"));
  ini.UpdateFile();
  // The write of k went to the client's section, so k=plain in [S] is untouched and other clients
  // still see it. A blank line closes each section.
  EXPECT_EQ(ReadBytes(FPath), "[S]\nshared=plain\nk=plain\n\n[WS1\\S]\nk=client\n\n");

  TZentaIniFile plain(FPath);  // without the option the plain section is used
  EXPECT_EQ(plain.ReadString("S", "k", "d"), "plain");
  // EraseSection does not add the client prefix: it removes [S] and leaves [WS1\S]. So k still
  // gives "client", while shared has lost its fallback and gives the default.
  ini.EraseSection("S");  // exactly as named
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "client");
  EXPECT_EQ(ini.ReadString("S", "shared", "d"), "d");
}

// CLIENTNAME is still WS1 here. Without SSH_CONNECTION the option has no effect, and the key lands
// in the plain [S].
TEST_F(ZentaIniRemoteTest, OutsideRemoteSessionSectionsArePlain) {
  unsetenv("SSH_CONNECTION");
  ClearRemoteClientNameCache();
  TZentaIniFile ini(FPath);
  ini.SetWithRemoteSession(true);
  ini.WriteString("S", "k", "v");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(FPath), "[S]\nk=v\n\n");
}

// A leading ";" makes ";k" the commented form of k. Writing k drops that line and appends the new
// one, so k ends up after other and not in the old place. The last, empty line is the separator
// that follows a section.
TEST_F(ZentaIniFileTest, WritingAKeyRemovesItsCommentedTwin) {
  TZentaIniFile ini(FPath);
  ini.WriteString("S", ";k", "old");
  ini.WriteString("S", "other", "1");
  ini.WriteString("S", "k", "new");
  Lines lines;
  ini.GetStrings(lines);
  EXPECT_EQ(lines, (Lines{"[S]", "other=1", "k=new", ""}));
}

// Fixes the exact text of each typed writer, then reads the values back through a second object,
// so that both the file format and the parsing are covered. Dates and times are stored in quotes,
// floats and Booleans bare.
TEST_F(ZentaIniFileTest, TypedTexts) {
  TZentaIniFile ini(FPath);
  TDateTime date = EncodeDate(2024, 1, 31), time = EncodeTime(14, 5, 9, 123);
  ini.WriteDate("T", "date", date + time);
  // WriteDateTime leaves out a part that is zero: midnight gives the date alone, and a value
  // without a day gives the time alone. WriteDate and WriteTime take their own part of a full
  // value.
  ini.WriteDateTime("T", "midnight", date);
  ini.WriteDateTime("T", "timeonly", time);
  ini.WriteDateTime("T", "both", date + time);
  ini.WriteTime("T", "time", date + time);
  ini.WriteFloat("T", "float", 1234.5);
  ini.WriteBool("T", "bool", true);
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(FPath),
            "[T]\ndate=\"20240131\"\nmidnight=\"2024-01-31\"\ntimeonly=\"14:05:09:123\"\n"
            "both=\"2024-01-31 14:05:09:123\"\ntime=\"140509123\"\nfloat=1,234.5000\nbool=1\n\n");
  TZentaIniFile back(FPath);
  EXPECT_EQ(back.ReadDate("T", "date", 0), date);
  EXPECT_EQ(back.ReadDateTime("T", "midnight", 0), date);
  // The unit is days, so 1e-9 is about 0.09 ms. That absorbs rounding of the fraction yet still
  // catches an error of one millisecond, which is about 1.2e-8.
  EXPECT_NEAR(back.ReadDateTime("T", "timeonly", 0), time, 1e-9);
  EXPECT_NEAR(back.ReadDateTime("T", "both", 0), date + time, 1e-9);
  EXPECT_EQ(back.ReadDate("T", "both", 0), date);
  EXPECT_NEAR(back.ReadTime("T", "both", 0), time, 1e-9);
  // Digits alone read as a date, so a written time reads back as midnight.
  EXPECT_EQ(back.ReadTime("T", "time", 5.5), 0.0);
  EXPECT_DOUBLE_EQ(back.ReadFloat("T", "float", 0), 1234.5);
  EXPECT_TRUE(back.ReadBool("T", "bool", false));
  // A missing key gives the matching part of the default, not the default as passed: 45000.75
  // becomes 45000.0 for a date and 0.75 for a time.
  EXPECT_EQ(back.ReadDate("T", "missing", 45000.75), 45000.0);
  EXPECT_EQ(back.ReadTime("T", "missing", 45000.75), 0.75);
}

TEST_F(ZentaIniFileTest, ReadFloatInLocaleWithDotThousands) {
  TFormatSettings tr = TFormatSettings::Invariant();
  tr.DecimalSeparator = ',';
  tr.ThousandSeparator = '.';
  // Nested inside the fixture's record: this object is destroyed first and restores the invariant
  // settings, then the fixture restores what was set before the test.
  testing::ScopedFormat format(tr);
  // Under this locale a loses its "." and reads as 1234,5000. The same step turns b into
  // 1,2345000, a valid number, so no second form is tried. c is no number and gives the default.
  WriteBytes(FPath, "[F]\na=1.234,5000\nb=1,234.5000\nc=x\n");
  TZentaIniFile ini(FPath);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "a", 0), 1234.5);
  // The locale's own form comes first: its '.' goes as thousands separator.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "b", 0), 1.2345);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "c", -1), -1);
  ini.WriteFloat("F", "d", 1234.5);
  EXPECT_EQ(ini.ReadString("F", "d", ""), "1.234,5000");
}

// The quotes mark a value as a string in the file and are removed on reading. A bare 42 comes back
// as a 32-bit integer, so the type survives the round trip as well as the value.
TEST_F(ZentaIniFileTest, StringVariantIsQuotedAndReadsBackBare) {
  TZentaIniFile ini(FPath);
  IniWriteVariant(ini, "V", "s", Variant("hello world"));
  IniWriteVariant(ini, "V", "n", Variant(int32_t{42}));
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(FPath), "[V]\ns=\"hello world\"\nn=42\n\n");
  TZentaIniFile back(FPath);
  Variant s = IniReadVariant(back, "V", "s", Variant::Null());
  EXPECT_EQ(s.Type(), TVarType::String);
  EXPECT_EQ(s.AsString(), "hello world");
  EXPECT_EQ(IniReadVariant(back, "V", "n", Variant::Null()), Variant(int32_t{42}));
  EXPECT_TRUE(IniReadVariant(back, "V", "missing", Variant::Null()).IsNull());
}

// One merge case: the file at construction, what this object does in
// memory, the file when UpdateFile runs, and the file it must leave.
struct MergeCase {
  // Printed with a failed check, as the rows share one loop and the line number alone would not
  // tell them apart.
  const char* name;
  std::string initial;
  // Runs between construction and the write of diskNow, so it sees a memory copy of initial.
  std::function<void(TZentaIniFile&)> memory;
  std::string diskNow;
  std::string expected;
};

// UpdateFile compares memory with the text read at construction to find its own changes, then
// applies them to the text now on disk. A value rewritten unchanged is no change, so b=2 leaves
// a=5 from elsewhere alone. A deletion elsewhere beats a change here. Erasing a section here also
// removes keys added to it elsewhere, as with new=3. With no handler set, a conflict goes to this
// object.
TEST_F(ZentaIniFileTest, MergeTable) {
  const std::string base = "[S]\na=1\nb=2\n";
  const MergeCase cases[] = {
      {"key added here", base, [](TZentaIniFile& i) { i.WriteString("S", "c", "3"); }, base,
       "[S]\na=1\nb=2\nc=3\n\n"},
      {"key changed here", base, [](TZentaIniFile& i) { i.WriteString("S", "a", "9"); }, base,
       "[S]\na=9\nb=2\n\n"},
      {"key deleted here", base, [](TZentaIniFile& i) { i.DeleteKey("S", "a"); }, base,
       "[S]\nb=2\n\n"},
      {"key changed elsewhere only", base, [](TZentaIniFile& i) { i.WriteString("S", "b", "2"); },
       "[S]\na=5\nb=2\n", "[S]\na=5\nb=2\n\n"},
      {"key added elsewhere", base, [](TZentaIniFile& i) { i.WriteString("S", "a", "9"); },
       "[S]\na=1\nb=2\nx=7\n", "[S]\na=9\nb=2\nx=7\n\n"},
      {"key deleted elsewhere, changed here, stays deleted", base,
       [](TZentaIniFile& i) { i.WriteString("S", "a", "9"); }, "[S]\nb=2\n", "[S]\nb=2\n\n"},
      {"key deleted elsewhere and here", base, [](TZentaIniFile& i) { i.DeleteKey("S", "a"); },
       "[S]\nb=2\n", "[S]\nb=2\n\n"},
      {"key added both places is a conflict that this object wins", base,
       [](TZentaIniFile& i) { i.WriteString("S", "n", "mine"); }, "[S]\na=1\nb=2\nn=theirs\n",
       "[S]\na=1\nb=2\nn=mine\n\n"},
      {"key added both places with one value", base,
       [](TZentaIniFile& i) { i.WriteString("S", "n", "same"); }, "[S]\na=1\nb=2\nn=same\n",
       "[S]\na=1\nb=2\nn=same\n\n"},
      {"section added both places merges its keys", base,
       [](TZentaIniFile& i) {
         // k exists on both sides and conflicts, so "mine" wins. t comes from the disk and keeps
         // its place, and m is appended, which gives k, t, m.
         i.WriteString("N", "k", "mine");
         i.WriteString("N", "m", "1");
       },
       "[S]\na=1\nb=2\n[N]\nk=theirs\nt=2\n", "[S]\na=1\nb=2\n\n[N]\nk=mine\nt=2\nm=1\n\n"},
      {"values compare with letter case", "[S]\na=abc\n",
       [](TZentaIniFile& i) { i.WriteString("S", "a", "ABC"); }, "[S]\na=abc\n", "[S]\na=ABC\n\n"},
      {"section added here, sorted walk", "[M]\nk=1\n",
       [](TZentaIniFile& i) {
         // Written in the order zeta, Alpha, yet the file gets Alpha first: new sections are added
         // in sorted order, after those already on disk.
         i.WriteString("zeta", "z", "1");
         i.WriteString("Alpha", "a", "1");
       },
       "[M]\nk=1\n", "[M]\nk=1\n\n[Alpha]\na=1\n\n[zeta]\nz=1\n\n"},
      {"section erased here", "[A]\nx=1\n[B]\ny=2\n", [](TZentaIniFile& i) { i.EraseSection("A"); },
       "[A]\nx=1\nnew=3\n[B]\ny=2\n", "[B]\ny=2\n\n"},
      {"section erased here and elsewhere", "[A]\nx=1\n[B]\ny=2\n",
       [](TZentaIniFile& i) { i.EraseSection("A"); }, "[B]\ny=2\n", "[B]\ny=2\n\n"},
      {"section erased elsewhere, changed here, stays erased", "[A]\nx=1\n[B]\ny=2\n",
       [](TZentaIniFile& i) { i.WriteString("A", "x", "5"); }, "[B]\ny=2\n", "[B]\ny=2\n\n"},
      {"section added elsewhere", "[A]\nx=1\n",
       [](TZentaIniFile& i) { i.WriteString("A", "x", "2"); }, "[A]\nx=1\n[C]\nc=1\n",
       "[A]\nx=2\n\n[C]\nc=1\n\n"},
      {"lines without = on disk survive", "[A]\nx=1\n",
       [](TZentaIniFile& i) { i.WriteString("A", "y", "2"); }, "[A]\nremark\nx=1\n",
       "[A]\nremark\nx=1\ny=2\n\n"},
  };
  for (const MergeCase& c : cases) {
    WriteBytes(FPath, c.initial);
    // The order of these steps is the test. The constructor takes initial as the base of the
    // merge, and diskNow must be written after that to look like another program's change.
    TZentaIniFile ini(FPath);
    c.memory(ini);
    WriteBytes(FPath, c.diskNow);
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(FPath), c.expected) << c.name;
    // Memory equals the file afterwards.
    Lines lines;
    ini.GetStrings(lines);
    // Encoded without a mark, the lines in memory must equal the file byte for byte. Otherwise the
    // next UpdateFile would compare against a wrong base.
    EXPECT_EQ(EncodeTextLines(lines, TIniEncoding::None), c.expected) << c.name;
    EXPECT_FALSE(ini.Modified()) << c.name;
  }
}

// Both objects start from A=0, B=0. When second saves, its A still equals its base, so A=1 on disk
// is kept and B=2 alone is applied.
TEST_F(ZentaIniFileTest, TwoObjectsChangingDifferentKeysBothSurvive) {
  WriteBytes(FPath, "[Update]\nA=0\nB=0\n");
  TZentaIniFile first(FPath), second(FPath);
  first.WriteString("Update", "A", "1");
  second.WriteString("Update", "B", "2");
  first.UpdateFile();
  second.UpdateFile();
  TZentaIniFile check(FPath);
  EXPECT_EQ(check.ReadString("Update", "A", ""), "1");
  EXPECT_EQ(check.ReadString("Update", "B", ""), "2");
  EXPECT_EQ(second.ReadString("Update", "A", ""), "1");  // memory follows the file
}

// k is 0 in the base, "first" on disk and "second" in memory, so both sides changed it. The key
// other is changed by second alone and must reach the file whichever side wins k.
TEST_F(ZentaIniFileTest, SameKeyCallsOnConflict) {
  struct Case {
    const char* name;
    bool handler;
    // What the handler answers. Without a handler the value is not used.
    TZentaIniConflictAction action;
    const char* expected;
  } cases[] = {
      {"no handler: this object wins", false, TZentaIniConflictAction::caSelectCurrent, "second"},
      {"select current", true, TZentaIniConflictAction::caSelectCurrent, "second"},
      {"select underlying", true, TZentaIniConflictAction::caSelectUnderlying, "first"},
  };
  for (const Case& c : cases) {
    WriteBytes(FPath, "[S]\nk=0\nother=0\n");
    TZentaIniFile first(FPath), second(FPath);
    first.WriteString("S", "k", "first");
    second.WriteString("S", "k", "second");
    second.WriteString("S", "other", "changed");
    first.UpdateFile();
    std::vector<std::string> calls;
    if (c.handler) {
      // The captures are references, which works because second and its UpdateFile call end within
      // this pass of the loop.
      second.SetOnConflict([&](const std::string& section, const std::string& key,
                               const std::string& underlying, const std::string& current,
                               TZentaIniConflictAction& action) {
        // The action arrives preset to caSelectCurrent, so a handler that does nothing gives the
        // same result as having no handler.
        EXPECT_EQ(action, TZentaIniConflictAction::caSelectCurrent);
        calls.push_back(section + "|" + key + "|" + underlying + "|" + current);
        action = c.action;
      });
    }
    second.UpdateFile();
    if (c.handler) {
      EXPECT_EQ(calls, (Lines{"S|k|first|second"})) << c.name;
    }
    EXPECT_EQ(ReadBytes(FPath), std::string("[S]\nk=") + c.expected + "\nother=changed\n\n")
        << c.name;
  }
}

// The key is absent from the base, so there is no original value to compare with. Two different
// new values still count as a conflict, also when the whole section is new on both sides.
TEST_F(ZentaIniFileTest, SameNewKeyCallsOnConflict) {
  struct Case {
    const char* name;
    std::string section;
    const char* expectedFile;
  } cases[] = {
      {"new key", "S", "[S]\nold=0\nk=second\n\n"},
      {"new section", "New", "[S]\nold=0\n\n[New]\nk=second\n\n"},
  };
  for (const Case& c : cases) {
    WriteBytes(FPath, "[S]\nold=0\n");
    TZentaIniFile first(FPath), second(FPath);
    first.WriteString(c.section, "k", "first");
    second.WriteString(c.section, "k", "second");
    first.UpdateFile();
    std::vector<std::string> calls;
    // Leaves the action as preset, so the value of second is the one saved.
    second.SetOnConflict([&](const std::string& s, const std::string& key,
                             const std::string& underlying, const std::string& current,
                             TZentaIniConflictAction&) {
      calls.push_back(s + "|" + key + "|" + underlying + "|" + current);
    });
    second.UpdateFile();
    EXPECT_EQ(calls, (Lines{c.section + "|k|first|second"})) << c.name;
    EXPECT_EQ(second.ReadString(c.section, "k", ""), "second") << c.name;
    EXPECT_EQ(ReadBytes(FPath), c.expectedFile) << c.name;
  }
  // A handler that raises leaves the file as the first writer left it.
  WriteBytes(FPath, "[S]\n");
  TZentaIniFile first(FPath), second(FPath);
  first.WriteString("S", "k", "first");
  second.WriteString("S", "k", "second");
  first.UpdateFile();
  // caRaiseError makes UpdateFile throw in place of choosing a side, before the file is written.
  second.SetOnConflict(
      [](const std::string&, const std::string&, const std::string&, const std::string&,
         TZentaIniConflictAction& a) { a = TZentaIniConflictAction::caRaiseError; });
  EXPECT_THROW(second.UpdateFile(), EIniFileException);
  EXPECT_EQ(ReadBytes(FPath), "[S]\nk=first\n\n");
}

// A line break in a value would split it into lines of its own on disk. The first case would read
// back as a [Security] section with a key AllowRemote. CR is refused like LF, and section names
// and keys are checked like values.
TEST_F(ZentaIniFileTest, LineBreaksAreRefusedByTheWriter) {
  WriteBytes(FPath, "[S]\nnote=old\n");
  TZentaIniFile ini(FPath);
  const struct {
    const char* section;
    const char* key;
    const char* value;
    const char* what;
  } cases[] = {
      {"S", "note", "hello\n[Security]\nAllowRemote=1", "value"},
      {"S", "note", "a\rb", "value"},
      {"S", "no\nte", "x", "key"},
      {"S]\n[Security", "k", "x", "section name"},
  };
  for (const auto& c : cases) {
    try {
      ini.WriteString(c.section, c.key, c.value);
      ADD_FAILURE() << c.what;
    } catch (const EIniFileException& e) {
      // The message must name the part at fault, as a caller passes section, key and value
      // together.
      EXPECT_NE(e.Message().find(std::string("the ") + c.what + " holds a line break"),
                std::string::npos)
          << e.Message();
    }
  }
  // The check comes before memory is touched, so a refused write leaves neither a changed value
  // nor the Modified flag.
  EXPECT_FALSE(ini.Modified());
  EXPECT_EQ(ini.ReadString("S", "note", ""), "old");
  EXPECT_THROW(IniWriteVariant(ini, "S", "note", Variant(std::string("a\nb"))), EIniFileException);
  // Nothing was changed, yet the file is still written out in its normal form, with the blank line
  // after the section.
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(FPath), "[S]\nnote=old\n\n");
}

// Key a=b with value c would be stored as a=b=c and read back as key a with value b=c. A key that
// begins with "[" could be taken for a section header, and blanks or tabs before the "[" do not
// hide it.
TEST_F(ZentaIniFileTest, KeysThatWouldNotReadBackAreRefused) {
  WriteBytes(FPath, "[S]\nnote=old\n");
  TZentaIniFile ini(FPath);
  const struct {
    const char* key;
    const char* reason;
  } cases[] = {
      {"a=b", "holds \"=\""},
      {"=", "holds \"=\""},
      {"[Security]", "starts with \"[\""},
      {" \t[x", "starts with \"[\""},
  };
  for (const auto& c : cases) {
    try {
      ini.WriteString("S", c.key, "c");
      ADD_FAILURE() << c.key;
    } catch (const EIniFileException& e) {
      EXPECT_NE(e.Message().find(std::string("the key ") + c.reason), std::string::npos)
          << e.Message();
    }
  }
  EXPECT_FALSE(ini.Modified());
  ini.WriteString("S", "x[1]", "v");  // "[" or "=" further in is a plain key
  ini.UpdateFile();
  TZentaIniFile back(FPath);
  EXPECT_EQ(back.ReadString("S", "x[1]", ""), "v");
  // Makes sure that the refused a=b did not leave a key a behind.
  EXPECT_EQ(back.ReadString("S", "a", "<none>"), "<none>");
  EXPECT_EQ(ReadBytes(FPath), "[S]\nnote=old\nx[1]=v\n\n");
}

TEST_F(ZentaIniFileTest, AnsiCodePageFilesReadAsTextAndKeepTheirEncoding) {
  // Windows-1254 as the desktop programs write it: CR LF, no mark.
  const std::string ansi =
      "[Info]\r\nLoginInfo=Ba\xFE\xFDk\r\nLetters=\xD0\xDD\xDE\xF0\xFD\xFE\xC7\xE7\x80\r\n"
      "Undefined=\x81\x8D\x90\x9D\r\n";
  WriteBytes(FPath, ansi);
  {
    TZentaIniFile ini(FPath);
    // The bytes have no mark and are not valid UTF-8, so the file is taken as code page text.
    EXPECT_EQ(ini.FileEncoding(), TIniEncoding::Ansi);
    EXPECT_EQ(ini.ReadString("Info", "LoginInfo", ""), "Başık");
    EXPECT_EQ(ini.ReadString("Info", "Letters", ""), "ĞİŞğışÇç€");
    // These four bytes have no character in the code page. They are read as the control characters
    // of the same number, which lets them be written back unchanged.
    EXPECT_EQ(ini.ReadString("Info", "Undefined", ""), "\u0081\u008D\u0090\u009D");
    ini.WriteString("Info", "DownloadedVersion", "17.05a");
    // The ş must become the single byte FE. The expected text below is split after that byte
    // because the hex escape would otherwise take the following e as one more digit.
    ini.WriteString("Info", "Name", "Ayşe");
    // Keeps the encoding but not the line ends: CR LF is written back as LF.
    ini.UpdateFile();
  }
  // Written back in the code page: the desktop programs read their text again.
  EXPECT_EQ(ReadBytes(FPath),
            "[Info]\nLoginInfo=Ba\xFE\xFDk\nLetters=\xD0\xDD\xDE\xF0\xFD\xFE\xC7\xE7\x80\n"
            "Undefined=\x81\x8D\x90\x9D\nDownloadedVersion=17.05a\nName=Ay\xFE"
            "e\n\n");
  {
    // Text the code page cannot hold: the file becomes UTF-8 with its mark.
    TZentaIniFile ini(FPath);
    // One value outside the code page is enough to convert the whole file, so the older Turkish
    // values and the undefined bytes are checked again after the change.
    ini.WriteString("Info", "City", "東京");
    ini.UpdateFile();
  }
  const std::string bytes = ReadBytes(FPath);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  TZentaIniFile back(FPath);
  EXPECT_EQ(back.FileEncoding(), TIniEncoding::UTF8);
  EXPECT_EQ(back.ReadString("Info", "LoginInfo", ""), "Başık");
  EXPECT_EQ(back.ReadString("Info", "City", ""), "東京");
  EXPECT_EQ(back.ReadString("Info", "Undefined", ""), "\u0081\u008D\u0090\u009D");
}

// An ASCII file that gains ş becomes UTF-8 without a mark, not code page text. A mark is kept
// where there was one and not added where there was none.
TEST_F(ZentaIniFileTest, UnicodeFilesKeepTheirForm) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"ASCII", "[S]\nk=1\n", "[S]\nk=1\nn=ş\n\n"},
      {"UTF-8 without mark", "[S]\nk=ğ\n", "[S]\nk=ğ\nn=ş\n\n"},
      {"UTF-8 with mark", "\xEF\xBB\xBF[S]\nk=1\n", "\xEF\xBB\xBF[S]\nk=1\nn=ş\n\n"},
  };
  for (const auto& c : cases) {
    WriteBytes(FPath, c.before);
    TZentaIniFile ini(FPath);
    ini.WriteString("S", "n", "ş");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(FPath), c.after) << c.name;
  }
}

TEST_F(ZentaIniFileTest, OnlyRegularFilesOfASaneSizeAreOpened) {
  using Maker = std::function<bool(const std::string&)>;
  const struct {
    const char* what;
    // Creates the special object at the given path and returns whether that worked.
    Maker make;
    // Text that must appear in the error after the file name.
    const char* reason;
  } cases[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "not a regular file"},
      {"/dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
       "not a regular file"},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
       "Is a directory"},
      {"too large",
       [](const std::string& p) {
         // Gives the file one byte more than MaxIniFileSize. ftruncate sets the size without
         // writing data, so the test needs no real 64 MiB.
         int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(MaxIniFileSize) + 1) == 0;
         if (fd >= 0) ::close(fd);
         return ok;  // sparse
       },
       "larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    const std::string path = FDir.File(std::string("special-") + std::to_string(&c - cases));
    WriteBytes(path, "[S]\nk=0\n");
    // Loaded while the path is still an ordinary file. The path is swapped afterwards, so
    // UpdateFile meets the special object on a path that was fine at construction.
    TZentaIniFile writer(path);
    // A zero time-out keeps retries from using up the ten seconds allowed below.
    writer.SetOpenTimeOut(0);
    writer.WriteString("S", "k", "v");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(c.make(path)) << c.what;
    // Bounded: a blocking open would hang here.
    auto attempts = std::async(std::launch::async, [&] {
      std::vector<std::string> errors;
      // Records one text per attempt. "<no error>" contains neither the path nor the reason, so an
      // open that succeeds fails the checks below. Exceptions of other types leave the thread and
      // come out of attempts.get().
      auto attempt = [&errors](const std::function<void()>& f) {
        try {
          f();
          errors.push_back("<no error>");
        } catch (const EFOpenError& e) {
          errors.push_back(e.Message());
        }
      };
      attempt([&] { TZentaIniFile ini(path); });
      attempt([&] { TMemIniFile ini(path); });
      attempt([&] { writer.UpdateFile(); });
      return errors;
    });
    ASSERT_EQ(attempts.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
    for (const std::string& e : attempts.get()) {
      EXPECT_NE(e.find("Cannot open file \"" + path + "\""), std::string::npos) << c.what << e;
      EXPECT_NE(e.find(c.reason), std::string::npos) << c.what << ": " << e;
    }
  }
}

// Runs f as an unprivileged account ("nobody") in a child process when this
// one is root (root passes every permission check), else here. The exit
// status: 0 when f returned, 1 when it raised (the message on stderr).
int RunUnprivileged(const std::function<void()>& f) {
  // An exception must not leave the child, where it would unwind into a copy of the test program,
  // so it is turned into a status here.
  auto run = [&f] {
    try {
      f();
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  };
  // Without root, f runs in this process and under the current account.
  if (::geteuid() != 0) return run();
  // The child works on a copy of the memory: failed checks recorded inside f would not reach the
  // parent, so f has to report by throwing.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The user is changed last, because dropping root first would take away the right to change
    // the groups. Status 2 means that the account could not be switched and f did not run.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    // _exit skips the exit handlers and stream buffers inherited from the parent, which must not
    // run or be flushed twice.
    _exit(run());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Status 3 stands for a child that did not exit normally, such as one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// A file that cannot be replaced by a new one without losing its owner, or at all, is rewritten in
// place. Inode, mode, user and group must therefore stay the same.
TEST_F(ZentaIniFileTest, AWritableFileInAFolderThatIsNotIsRewrittenInPlace) {
  const bool root = ::geteuid() == 0;
  // mkdtemp makes the folder for its owner alone. The unprivileged account needs to pass through
  // it to reach the folders below.
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0755), 0);
  struct Case {
    const char* what;
    mode_t folderMode, fileMode;
    bool needsRoot;
  } cases[] = {
      // The administrator lets the account write the file, not its folder.
      {"folder not writable", 0555, 0666, false},
      // The folder takes a new file, but it could not keep the file's owner.
      {"owner could not be kept", 0777, 0646, true},
  };
  for (const Case& c : cases) {
    // The second row needs a file whose owner differs from the account that writes it, and that
    // takes root to set up.
    if (c.needsRoot && !root) continue;
    const std::string dir = FDir.File(std::string("d") + std::to_string(&c - cases));
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/ZentaInformation.ini";
    WriteBytes(path, "[S]\nk=0\nother=1\n");
    // Set explicitly, as the mode of a newly created file depends on the umask. The folder comes
    // last, since 0555 would keep an ordinary account from creating the file in it.
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int rc = RunUnprivileged([&path] {
      TZentaIniFile ini(path);
      ini.SetOpenTimeOut(0);
      ini.WriteString("S", "k", "1");
      ini.UpdateFile();
    });
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(ReadBytes(path), "[S]\nk=1\nother=1\n\n") << c.what;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode shows that the existing file was rewritten and no other file was moved onto
    // its path.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode & 07777, c.fileMode) << c.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir + "/.ZentaInformation.ini.tmp")) << c.what;
  }
  // Where the folder allows it the file is still replaced whole.
  WriteBytes(FPath, "[S]\nk=0\n");
  struct stat before, after;
  ASSERT_EQ(::stat(FPath.c_str(), &before), 0);
  TZentaIniFile ini(FPath);
  ini.WriteString("S", "k", "2");
  ini.UpdateFile();
  ASSERT_EQ(::stat(FPath.c_str(), &after), 0);
  // In the fixture's own folder a new file can be created with the same owner, so the usual
  // replacement applies and the inode changes.
  EXPECT_NE(after.st_ino, before.st_ino);
}

TEST_F(ZentaIniFileTest, ConflictRaisingLeavesFileAndMemory) {
  WriteBytes(FPath, "[S]\nk=0\n");
  TZentaIniFile first(FPath), second(FPath);
  first.WriteString("S", "k", "first");
  first.UpdateFile();
  // The base of second is still k=0, read before first saved, so this makes k a conflict. The key
  // new has no conflict but must not reach the file either, as the update fails as a whole.
  second.WriteString("S", "k", "second");
  second.WriteString("S", "new", "x");
  second.SetOnConflict(
      [](const std::string&, const std::string&, const std::string&, const std::string&,
         TZentaIniConflictAction& action) { action = TZentaIniConflictAction::caRaiseError; });
  std::string before = ReadBytes(FPath);
  try {
    second.UpdateFile();
    FAIL() << "no conflict error";
  } catch (const EIniFileException& e) {
    // The message names the file, the section in brackets and the key directly after it.
    EXPECT_EQ(e.Message(), FPath + " dosyasında [S]k değeri değiştirilmiş");
  }
  EXPECT_EQ(ReadBytes(FPath), before);
  // The failed update also leaves memory as it was. Both changes stay pending and Modified() stays
  // true.
  EXPECT_EQ(second.ReadString("S", "k", ""), "second");
  EXPECT_EQ(second.ReadString("S", "new", ""), "x");
  EXPECT_TRUE(second.Modified());
}

TEST_F(ZentaIniFileTest, SecondUpdateKeepsNewerValuesOfOthers) {
  WriteBytes(FPath, "[S]\nk=1\nmine=0\n");
  TZentaIniFile ini(FPath);
  {
    TZentaIniFile other(FPath);
    other.WriteString("S", "k", "2");
    other.UpdateFile();
  }
  ini.WriteString("S", "mine", "1");
  ini.UpdateFile();  // reads k=2 back into memory
  // After a save the merged file becomes the new base, including k=2 from the other object.
  EXPECT_EQ(ini.OriginalValues(), (Lines{"[S]", "k=2", "mine=1", ""}));
  {
    TZentaIniFile other(FPath);
    other.WriteString("S", "k", "3");
    other.UpdateFile();
  }
  int conflicts = 0;
  ini.SetOnConflict([&](const std::string&, const std::string&, const std::string&,
                        const std::string&, TZentaIniConflictAction&) { ++conflicts; });
  ini.WriteString("S", "mine", "2");
  // Memory and base both hold k=2, so k counts as unchanged here. Had the base stayed at k=1, the
  // 2 in memory would look like a change of this object and conflict with the 3 on disk.
  ini.UpdateFile();  // k was never changed here: the newer 3 stays
  EXPECT_EQ(conflicts, 0);
  EXPECT_EQ(ReadBytes(FPath), "[S]\nk=3\nmine=2\n\n");
}

TEST_F(ZentaIniFileTest, SaveOnlyModifiedFalseLeavesNoTail) {
  WriteBytes(FPath, "[Long]\n" + std::string(5000, 'x') + "=1\n[S]\nk=1\n");
  TZentaIniFile ini(FPath);
  ini.EraseSection("Long");
  ini.WriteString("S", "k", "2");
  // Turns merging off: memory is written as the complete file, and what others put there is lost.
  ini.SetSaveOnlyModified(false);
  WriteBytes(FPath, "[Other]\nfrom=elsewhere\n");  // overwritten whole, no merge
  ini.UpdateFile();
  // The file on disk held 23 bytes and the new text has 9, so leftover bytes of the old content
  // would show up here.
  EXPECT_EQ(ReadBytes(FPath), "[S]\nk=2\n\n");
}

TEST_F(ZentaIniFileTest, UpdateCreatesMissingFoldersAndFile) {
  std::string path = FDir.File("a/b/c/new.ini");
  // The backslashes are taken as folder separators, so the file must appear at the path spelled
  // with slashes, and the three missing folders are created on the way.
  TZentaIniFile ini(FDir.Path() + "\\a\\b\\c\\new.ini");  // a Windows-style setting
  ini.SetOpenTimeOut(0);
  ini.WriteString("S", "k", "v");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path), "[S]\nk=v\n\n");
}

TEST_F(ZentaIniFileTest, EncodingIsKeptOnWrite) {
  // There is no file whose encoding could be detected, so the one passed here is used for writing.
  TZentaIniFile ini(FPath, TIniEncoding::UTF16LE);
  ini.WriteString("Ş", "ğ", "ü");
  ini.UpdateFile();
  std::string bytes = ReadBytes(FPath);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  TZentaIniFile back(FPath);  // the mark selects the encoding
  EXPECT_EQ(back.ReadString("Ş", "ğ", ""), "ü");
}

// The object is given the link, not the file. The link must be followed and its target replaced;
// replacing the link itself would leave FPath with k=1.
TEST_F(ZentaIniFileTest, ReplacementIsAtomicAndKeepsModeAndLink) {
  WriteBytes(FPath, "[S]\nk=1\n");
  ASSERT_EQ(::chmod(FPath.c_str(), 0640), 0);
  std::string link = FDir.File("link.ini");
  ASSERT_EQ(::symlink(FPath.c_str(), link.c_str()), 0);
  struct stat before, after, linkStat;
  ASSERT_EQ(::stat(FPath.c_str(), &before), 0);
  TZentaIniFile ini(link);
  ini.WriteString("S", "k", "2");
  ini.UpdateFile();
  ASSERT_EQ(::stat(FPath.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the old one's place
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // lstat looks at the link itself, where stat would follow it to the file.
  ASSERT_EQ(::lstat(link.c_str(), &linkStat), 0);
  EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
  EXPECT_EQ(ReadBytes(FPath), "[S]\nk=2\n\n");
  // Lists the folder to show that no temporary file is left. The order of a directory listing is
  // not defined, hence the sort; "Z" comes before "l" because capitals sort first.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(FDir.Path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{"ZentaInformation.ini", "link.ini"}));
}

TEST_F(ZentaIniFileTest, LockedFileGivesOpenErrorNamingFileAndReason) {
  WriteBytes(FPath, "[S]\nk=1\n");
  TZentaIniFile ini(FPath);
  // Taken after the constructor above, which has to read the file, and released at the end of the
  // test.
  HeldLock writer(FPath, true);
  ASSERT_TRUE(writer.Locked());
  ini.SetOpenTimeOut(0);
  // Step 0 loads and step 1 saves. Both must give the same kind of error, with the path and the
  // reason in it.
  for (int step = 0; step < 2; ++step) {
    try {
      if (step == 0)
        ini.LoadFile(FPath);
      else
        ini.UpdateFile();
      FAIL() << "no open error at step " << step;
    } catch (const EFOpenError& e) {
      EXPECT_NE(e.Message().find(FPath), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("being used by another process"), std::string::npos)
          << e.Message();
    }
  }
  ini.SetOpenTimeOut(1);  // retried for more than a second, then given up
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ini.UpdateFile(), EFOpenError);
  // Uses the steady clock, so a change of the system time cannot disturb the measured wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Still without the blank line that a save adds, which shows that the file was not written at
  // all.
  EXPECT_EQ(ReadBytes(FPath), "[S]\nk=1\n");
}

TEST_F(ZentaIniFileTest, ReadersDenyWritersButNotReaders) {
  WriteBytes(FPath, "[S]\nk=1\n");
  TZentaIniFile ini(FPath);
  ini.SetOpenTimeOut(0);
  // A shared lock: loading can share it, while saving needs the file for itself and fails at once
  // with a time-out of 0.
  HeldLock reader(FPath, false);
  ASSERT_TRUE(reader.Locked());
  EXPECT_NO_THROW(ini.LoadFile(FPath));
  ini.WriteString("S", "k", "2");
  EXPECT_THROW(ini.UpdateFile(), EFOpenError);
  reader.Release();
  // The change to k outlived the failed save, so the same call succeeds once the reader is gone.
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(FPath), "[S]\nk=2\n\n");
}

TEST_F(ZentaIniFileTest, WriterWaitsForTheLockThenMergesTheFileOnDiskNow) {
  WriteBytes(FPath, "[S]\nmine=0\n");
  TZentaIniFile ini(FPath);
  ini.WriteString("S", "mine", "1");
  // Another writer holds the lock and replaces the file while this one waits.
  TIniFileWriter other;
  // A result of 0 means that the lock was taken.
  ASSERT_EQ(other.TryAcquire(FPath, false), 0u);
  auto update = std::async(std::launch::async, [&ini] { ini.UpdateFile(); });
  // Still running after 50 ms means that the update waits for the lock. The default time-out of 10
  // seconds leaves ample room for the steps below.
  EXPECT_EQ(update.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The new text is put in place before the lock is released. The waiting update must merge with
  // this text: had it used content read earlier, theirs=1 would be missing at the end.
  other.Replace("[S]\nmine=0\ntheirs=1\n");
  other.Release();
  // Waits for the thread and rethrows an exception from UpdateFile, so a failed update fails the
  // test.
  update.get();
  EXPECT_EQ(ReadBytes(FPath), "[S]\nmine=1\ntheirs=1\n\n");
}

TEST_F(ZentaIniFileTest, OtherOpenFailuresPropagate) {
  std::string dirAsFile = FDir.File("folder.ini");
  // Built while the path does not exist, so it loads as empty. The folder is created afterwards,
  // so that UpdateFile can be tested on it too.
  TZentaIniFile ini(dirAsFile);
  std::filesystem::create_directory(dirAsFile);
  EXPECT_THROW(TZentaIniFile loaded(dirAsFile), EFOpenError);  // not a file
  ini.WriteString("S", "k", "v");
  try {
    ini.UpdateFile();
    FAIL() << "no open error";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(dirAsFile), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Is a directory"), std::string::npos) << e.Message();
  }
  // Mode 0 does not stop root from reading, so this part would fail under root.
  if (::geteuid() != 0) {
    WriteBytes(FPath, "[S]\nk=1\n");
    ::chmod(FPath.c_str(), 0);
    EXPECT_THROW(TZentaIniFile unreadable(FPath), EFOpenError);
  }
}

TEST_F(ZentaIniFileTest, OnlyAMissingFileLoadsAsEmpty) {
  // A file that cannot even be looked at is an error, not a reset to defaults.
  std::string loopA = FDir.File("loop-a.ini"), loopB = FDir.File("loop-b.ini");
  // The two links point at each other, so resolving either one fails with an error other than "not
  // found".
  ASSERT_EQ(::symlink(loopB.c_str(), loopA.c_str()), 0);
  ASSERT_EQ(::symlink(loopA.c_str(), loopB.c_str()), 0);
  try {
    TZentaIniFile ini(loopA);
    FAIL() << "loaded as empty";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(loopA), std::string::npos) << e.Message();
  }
  // The name has 304 characters, above the usual limit of 255 for one path component.
  std::string tooLong = FDir.File(std::string(300, 'n') + ".ini");
  EXPECT_THROW(TZentaIniFile ini(tooLong), EFOpenError);
  if (::geteuid() != 0) {  // root passes every permission check
    std::string sealed = FDir.File("sealed");
    // With its mode set to 0 the folder cannot be entered, so it is unknown whether the file
    // exists. The mode is restored afterwards so that the fixture can delete the folder.
    std::filesystem::create_directory(sealed);
    WriteBytes(sealed + "/s.ini", "[S]\nk=1\n");
    ::chmod(sealed.c_str(), 0);
    EXPECT_THROW(TZentaIniFile ini(sealed + "/s.ini"), EFOpenError);
    ::chmod(sealed.c_str(), 0700);
  }
  // Missing: no file, and a path through something that is not a folder.
  TZentaIniFile missing(FDir.File("none.ini"));
  EXPECT_EQ(missing.ReadString("S", "k", "default"), "default");
  WriteBytes(FPath, "[S]\nk=1\n");
  // FPath is an ordinary file, so nothing can exist below it. This counts as missing and gives the
  // defaults, unlike the errors above.
  TZentaIniFile throughFile(FPath + "/inside.ini");
  EXPECT_EQ(throughFile.ReadString("S", "k", "default"), "default");
}

}  // namespace
}  // namespace zenta
