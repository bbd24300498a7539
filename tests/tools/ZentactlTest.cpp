/*
 * Runs the zentactl command-line program as a separate process and checks its exit code, its
 * output and what it leaves in the registry and event log stores. The fixture points the program
 * at the test's own state directory, and the tests open the same stores through the store API or
 * with plain SQL, so the tool's effect is checked without relying on its own output. A typical
 * test prepares data, runs one command, then compares a dump of a key tree taken before with one
 * taken after. The later tests cover stores damaged or overfilled on purpose, a process that
 * follows the event log until it is terminated, and a folder of settings files applied before a
 * service starts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/core/DateTime.h"
#include "platform/core/SysUtils.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/EventSource.h"
#include "platform/store/RegFile.h"
#include "platform/store/RegistryStore.h"
#include "platform/store/SqliteEventLogStore.h"
#include "tests/platform/store/TestStateDir.h"

using namespace zenta;

namespace {

// The tool is driven through Run and RunOk, while Snapshot reads the result in the test process
// through the store API. A command that reports success but stores something wrong is therefore
// still caught.
class ZentactlTest : public test::TStateDirTest {
 protected:
  // The arguments are taken by value because the program's path is inserted in front of them; the
  // caller's list stays as it was and can still be used in failure messages.
  test::TProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), ZENTACTL_PATH);
    return test::RunProgram(args, StateDir());
  }
  // Only for commands that print exactly the success line; queries and an export to "-" print data
  // and go through Run instead. The assertion leaves this helper only, so after a failed step the
  // calling test goes on and may report follow-up failures.
  void RunOk(const std::vector<std::string>& args) {
    auto r = Run(args);
    ASSERT_EQ(r.ExitCode, 0) << JoinStrings(args, " ") << "\n" << r.Err;
    EXPECT_EQ(r.Out, "The operation completed successfully.\n") << JoinStrings(args, " ");
  }
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the tool is started on it. Binary mode keeps line ends and odd bytes as given.
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(StateDir() + "/" + name, std::ios::binary) << text;
  }

  // Every key below root\path with its values, through the store API.
  std::string Snapshot(HKEY root, const std::string& path, uint32_t view = 0) {
    // The view, such as KEY_WOW64_32KEY, is simply added to the access mask. Any failure to open
    // gives "<missing>", not only an absent key, and no real dump equals that text because a dump
    // starts with "[".
    auto store = RegistryStore();
    TRegKey key;
    if (store->OpenKey(TRegKey::Predefined(root), path, KEY_READ | view, key)) return "<missing>";
    std::string out;
    Walk(*store, key, path, out);
    return out;
  }
  // Depth first: a key's values come before its subkeys, both in the order the store lists them,
  // so two equal dumps also agree in that order. Data is written as raw bytes next to the type,
  // which shows differences that a formatted value would hide. The text grows in out because
  // gtest's ASSERT macros need a function that returns void.
  void Walk(IRegistryStore& store, const TRegKey& key, const std::string& path, std::string& out) {
    std::vector<TRegNamedValue> values;
    std::vector<std::string> names;
    ASSERT_EQ(store.EnumValues(key, values), 0u);
    ASSERT_EQ(store.EnumKeys(key, names), 0u);
    out += "[" + path + "]\n";
    for (const auto& v : values) {
      out += v.Name + " type " + std::to_string(v.Value.Type()) + " bytes";
      for (uint8_t b : v.Value.ToRawBytes()) out += " " + std::to_string(b);
      out += "\n";
    }
    for (const auto& n : names) {
      TRegKey sub;
      ASSERT_EQ(store.OpenKey(key, n, KEY_READ, sub), 0u);
      Walk(store, sub, path + "\\" + n, out);
    }
  }
};

TEST_F(ZentactlTest, HelpVersionAndUsageErrors) {
  auto help = Run({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("reg "), std::string::npos);
  EXPECT_NE(help.Out.find("eventlog "), std::string::npos);
  EXPECT_TRUE(help.Err.empty());
  auto version = Run({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test; the same
  // idiom is used further down for exported files and error lines.
  EXPECT_EQ(version.Out.rfind("zentactl ", 0), 0u);
  auto regHelp = Run({"reg", "--help"});
  EXPECT_EQ(regHelp.ExitCode, 0);
  EXPECT_NE(regHelp.Out.find("UTF-8"), std::string::npos);
  EXPECT_EQ(Run({"eventlog", "--help"}).ExitCode, 0);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  };
  // The codes match those of sysexits.h: 64 for wrong usage, 69 for an unreachable machine, 77 for
  // denied access; 1 means the key or value was not found. 4294967296 is 2^32, one more than a
  // REG_DWORD holds, and -1 must be refused too instead of wrapping to 0xFFFFFFFF. "abc" has an
  // odd number of digits and so cannot form whole bytes.
  const Case cases[] = {
      {{}, 64, "Usage:"},
      {{"frobnicate"}, 64, "unknown command"},
      {{"reg"}, 64, "missing operation"},
      {{"reg", "copy", "HKCU\\X"}, 64, "unknown operation"},
      {{"reg", "query"}, 64, "missing argument"},
      {{"reg", "query", "HKCU\\X", "/t", "REG_SZ"}, 64, "invalid switch"},
      {{"reg", "query", "HKXX\\Software"}, 64, "ERROR: Invalid key name."},
      // What an unquoted HKLM\SOFTWARE\Zenta becomes in a shell.
      {{"reg", "query", "HKLMSOFTWAREZenta"}, 64, "Quote the key: 'HKLM\\SOFTWARE\\Zenta'"},
      {{"reg", "add", "HKEY_LOCAL_MACHINESYSTEMX", "/f"}, 64, "has no backslash"},
      {{"reg", "export", "hkcuSoftware", "-"}, 64, "has no backslash"},
      {{"--frobnicate"}, 64, "unknown switch \"--frobnicate\""},
      {{"reg", "add", "HKCU\\X", "/v", "a", "/ve"}, 64, "exclude each other"},
      {{"reg", "add", "HKCU\\X", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"},
       64,
       "invalid REG_DWORD data"},
      {{"reg", "add", "HKCU\\X", "/v", "n", "/t", "REG_DWORD", "/d", "-1"},
       64,
       "invalid REG_DWORD data"},
      {{"reg", "add", "HKCU\\X", "/v", "n", "/t", "REG_BINARY", "/d", "abc"},
       64,
       "hex digit pairs"},
      {{"reg", "add", "HKCU\\X", "/v", "n", "/t", "REG_WHATEVER"}, 64, "invalid type"},
      {{"reg", "query", "HKCU\\Missing"},
       1,
       "ERROR: The system was unable to find the specified registry key or value."},
      {{"reg", "query", "\\\\server\\HKLM\\SOFTWARE"},
       69,
       "ERROR: The network path was not found."},
      {{"reg", "add", "HKLM\\NewHive"}, 77, "ERROR: Access is denied."},
      {{"reg", "delete", "HKCU\\Software", "/f", "/reg:32", "/reg:64"}, 64, "exclude each other"},
      {{"eventlog", "list", "--type", "fatal"}, 64, "unknown event type"},
      {{"eventlog", "--since", "yesterday"}, 64, "invalid time"},
      {{"eventlog", "--limit"}, 64, "needs a value"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.ExitCode, c.exitCode) << JoinStrings(c.args, " ");
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << JoinStrings(c.args, " ") << " -> " << r.Err;
    // Only a usage error may print something on standard output; with the other codes it must stay
    // empty, so that a script reading the output never takes an error for data.
    EXPECT_TRUE(c.exitCode == 64 || r.Out.empty()) << r.Out;
  }
}

TEST_F(ZentactlTest, AddAndQueryInTheFormsOfReg) {
  const std::string key = "HKLM\\SOFTWARE\\Zenta\\App";
  struct Case {
    std::vector<std::string> add;
    const char* line;
  };
  // Each row pairs the switches of one add with the line a query prints for it. 9000 comes back as
  // 0x2328, and without /t the type is REG_SZ. In REG_MULTI_SZ data the two typed characters \0
  // separate the strings, and one at the end adds no empty string: a\0b\0 is shown as a\0b. With
  // /s # the separator is # instead, but the output still uses \0.
  const Case cases[] = {
      {{"/v", "Port", "/t", "REG_DWORD", "/d", "9000"}, "    Port    REG_DWORD    0x2328"},
      {{"/v", "Mask", "/t", "reg_dword", "/d", "0xFFFFFFFF"},
       "    Mask    REG_DWORD    0xffffffff"},
      {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x100000000"},
       "    Big    REG_QWORD    0x100000000"},
      {{"/v", "Name", "/d", "Zenta Kullanıcı Servisi"},
       "    Name    REG_SZ    Zenta Kullanıcı Servisi"},
      {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\x"},
       "    Path    REG_EXPAND_SZ    %TEMP%\\x"},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b\\0"}, "    List    REG_MULTI_SZ    a\\0b"},
      {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "x#y"},
       "    Sep    REG_MULTI_SZ    x\\0y"},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00ff10"}, "    Bin    REG_BINARY    00FF10"},
      {{"/ve", "/d", "standard"}, "    (Default)    REG_SZ    standard"},
      {{"/v", "Empty"}, "    Empty    REG_SZ    "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"reg", "add", key};
    args.insert(args.end(), c.add.begin(), c.add.end());
    RunOk(args);
  }
  auto q = Run({"reg", "query", "hklm\\software\\zenta\\app"});
  ASSERT_EQ(q.ExitCode, 0) << q.Err;
  // The key is found whatever its case. The heading spells out the root but keeps the rest as the
  // query typed it, here in lower case, not as it was stored.
  std::string expected = "\nHKEY_LOCAL_MACHINE\\software\\zenta\\app\n";
  // The values are expected in the order of the table, the default value included, so moving a row
  // changes what the query must print.
  for (const auto& c : cases) expected += std::string(c.line) + "\n";
  EXPECT_EQ(q.Out, expected + "\n");

  // Value names ignore case as well, but here the stored spelling is printed: asked for PORT, the
  // answer says Port.
  auto one = Run({"reg", "query", key, "/v", "PORT"});
  EXPECT_EQ(one.Out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zenta\\App\n    Port    REG_DWORD    0x2328\n\n");
  auto missing = Run({"reg", "query", key, "/v", "Nope"});
  EXPECT_EQ(missing.ExitCode, 1);

  // No prompts: overwriting or deleting needs /f.
  auto refused = Run({"reg", "add", key, "/v", "Port", "/t", "REG_DWORD", "/d", "1"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Err.find("/f"), std::string::npos);
  RunOk({"reg", "add", key, "/v", "Port", "/t", "REG_DWORD", "/d", "1", "/f"});
  EXPECT_NE(Run({"reg", "query", key, "/v", "Port"}).Out.find("0x1"), std::string::npos);
  EXPECT_EQ(Run({"reg", "delete", key, "/v", "Port"}).ExitCode, 1);
  RunOk({"reg", "delete", key, "/v", "Port", "/f"});
  EXPECT_EQ(Run({"reg", "query", key, "/v", "Port"}).ExitCode, 1);
  RunOk({"reg", "delete", key, "/ve", "/f"});
  RunOk({"reg", "add", key + "\\Sub"});
  RunOk({"reg", "delete", key, "/va", "/f"});
  // The delete with /va removed the remaining values and left the subkey. A key without values
  // gets no heading of its own, so just the path of Sub is printed.
  EXPECT_EQ(Run({"reg", "query", key}).Out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zenta\\App\\Sub\n");

  // The views: /reg:32 lands under WOW6432Node.
  RunOk({"reg", "add", "HKLM\\SOFTWARE\\Zenta", "/v", "Bits", "/d", "32", "/reg:32"});
  auto wow = Run({"reg", "query", "HKLM\\SOFTWARE\\WOW6432Node\\Zenta", "/v", "Bits"});
  EXPECT_NE(wow.Out.find("Bits    REG_SZ    32"), std::string::npos) << wow.Err;
  // The same path without /reg:32 must not show the value, which proves that the two views are
  // kept apart and not merely that the add succeeded.
  EXPECT_EQ(Run({"reg", "query", "HKLM\\SOFTWARE\\Zenta", "/v", "Bits"}).ExitCode, 1);
}

TEST_F(ZentactlTest, ExportDeleteImportRestoresTheTreeExactly) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Zenta";
  RunOk({"reg", "add", key, "/ve", "/d", "top"});
  RunOk({"reg", "add", key + "\\Parameters", "/v", "Port", "/t", "REG_DWORD", "/d", "8090"});
  // Quotes inside the text and a backslash at its end: if the export failed to escape either, the
  // closing quote in the file would be misread on import.
  RunOk({"reg", "add", key + "\\Parameters", "/v", "Quote", "/d", "say \"hi\" C:\\dir\\"});
  RunOk({"reg", "add", key + "\\Parameters", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d",
         "bir\\0iki\\0üç"});
  // 18446744073709551615 is 2^64 - 1, the largest REG_QWORD, which a detour through a signed
  // number would spoil.
  RunOk({"reg", "add", key + "\\Parameters", "/v", "Q", "/t", "REG_QWORD", "/d",
         "18446744073709551615"});
  RunOk({"reg", "add", key + "\\Parameters", "/v", "Exp", "/t", "REG_EXPAND_SZ", "/d",
         "%APPDATA%\\z"});
  // 200 hex digits make 100 zero bytes.
  RunOk({"reg", "add", key + "\\Parameters", "/v", "Zeros", "/t", "REG_BINARY", "/d",
         std::string(200, '0')});
  RunOk({"reg", "add", key + "\\Parameters", "/v", "None", "/t", "REG_NONE"});
  RunOk({"reg", "add", key + "\\Parameters\\Deep\\Er", "/v", "", "/d", ""});
  RunOk({"reg", "add", key + "\\Empty"});
  {
    // A string that only hex(1) can carry, written through the API.
    auto store = RegistryStore();
    TRegKey k;
    ASSERT_EQ(store->OpenKey(TRegKey::Predefined(HKEY_CURRENT_USER), "Software\\Zenta",
                             KEY_ALL_ACCESS, k),
              0u);
    ASSERT_EQ(store->SetValue(k, "Lines", TRegValue::String("one\r\ntwo")), 0u);
  }
  // Taken before the export and compared after delete and import, so types, raw bytes and order
  // must all survive the trip through the file.
  const std::string before = Snapshot(HKEY_CURRENT_USER, "Software\\Zenta");
  const std::string file = StateDir() + "/zenta.reg";

  RunOk({"reg", "export", key, file});
  std::string exported = test::ReadWholeFile(file);
  EXPECT_EQ(
      exported.rfind(
          "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Zenta]\n", 0),
      0u);
  auto again = Run({"reg", "export", key, file});
  EXPECT_EQ(again.ExitCode, 1);  // exists, no /y
  RunOk({"reg", "export", key, file, "/y"});

  RunOk({"reg", "delete", key, "/f"});
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Zenta"), "<missing>");
  RunOk({"reg", "import", file});
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Zenta"), before);
  // Exporting the imported tree again must give the same text byte for byte; "-" writes it to
  // standard output instead of a file.
  EXPECT_EQ(Run({"reg", "export", key, "-"}).Out, exported);

  // The same file into the 32-bit view of HKLM\SOFTWARE, and a UTF-16 copy.
  std::string moved =
      StringReplace(exported, "HKEY_CURRENT_USER\\Software", "HKEY_LOCAL_MACHINE\\SOFTWARE");
  // The byte order mark for little-endian UTF-16, followed by each code unit with its low byte
  // first: ü is U+00FC and becomes FC 00. Line ends become CR LF, so this import covers another
  // encoding and another line end in one go.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(StringReplace(moved, "\n", "\r\n"))) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  WriteFile("utf16.reg", utf16);
  RunOk({"reg", "import", StateDir() + "/utf16.reg", "/reg:32"});
  // The two dumps differ in the spelling of the first key only, SOFTWARE here and Software in the
  // one taken before, so it is made equal before comparing.
  EXPECT_EQ(StringReplace(Snapshot(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta", KEY_WOW64_32KEY),
                          "SOFTWARE", "Software"),
            before);
  EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zenta"), "<missing>");
}

TEST_F(ZentactlTest, ImportNamesTheBadLineAndChangesNothing) {
  WriteFile("bad.reg",
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Partial]\n"
            "\"ok\"=dword:00000001\n"
            "\"bad\"=dword:nothex\n"
            "\"later\"=\"x\"\n");
  auto r = Run({"reg", "import", StateDir() + "/bad.reg"});
  EXPECT_EQ(r.ExitCode, 65);
  EXPECT_NE(r.Err.find("bad.reg:5: invalid dword value"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Partial"), "<missing>");

  // The length is given because the data starts with a zero byte; without it the string would end
  // there and be empty. It counts 4 bytes, the 9 characters of " garbage " and the last zero byte,
  // 14 in all.
  WriteFile("binary.reg", std::string("\x00\x01\x02\xFF garbage \x00", 14));
  EXPECT_EQ(Run({"reg", "import", StateDir() + "/binary.reg"}).ExitCode, 65);
  auto missing = Run({"reg", "import", StateDir() + "/none.reg"});
  EXPECT_EQ(missing.ExitCode, 66);
  EXPECT_NE(missing.Err.find("none.reg"), std::string::npos);
  auto denied = Run({"reg", "import", StateDir() + "/hive.reg"});
  WriteFile("hive.reg", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Hive]\n");
  denied = Run({"reg", "import", StateDir() + "/hive.reg"});
  EXPECT_EQ(denied.ExitCode, 77);
  EXPECT_NE(denied.Err.find("[HKEY_LOCAL_MACHINE\\Hive]"), std::string::npos) << denied.Err;
}

// Runs SQL straight on a store's file, as a damaged or older store would hold it.
void RunSql(const std::string& file, const std::string& sql) {
  // sqlite3_exec sets error only when it fails, and sqlite3_free accepts a null pointer, so the
  // release below needs no condition.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(ZentactlTest, ImportNeverEmptiesAWholeRoot) {
  RunOk({"reg", "add", "HKCU\\Software\\Keep", "/v", "v", "/d", "1"});
  RunOk({"reg", "add", "HKCR\\.keep", "/ve", "/d", "kept"});
  // An empty path dumps a whole root, so a change anywhere below either root would show.
  const std::string before = Snapshot(HKEY_CURRENT_USER, "") + Snapshot(HKEY_CLASSES_ROOT, "");
  // Deleting a root directly is refused first, and its error text is kept: an import that tries
  // the same must contain that very text, so both ways in have to give the same reason.
  auto refused = Run({"reg", "delete", "HKCU", "/f"});
  EXPECT_EQ(refused.ExitCode, 77);
  for (const char* section : {"[-HKEY_CURRENT_USER]", "[-HKEY_CLASSES_ROOT]", "[-HKCU\\]",
                              "[-HKEY_USERS]", "[-HKEY_CURRENT_CONFIG]"}) {
    // A harmless section that adds a key stands before the forbidden one. An import that applied
    // sections as it read them would leave Software\New behind and fail the comparison below.
    WriteFile("root.reg", std::string(RegFileHeader) +
                              "\n\n[HKEY_CURRENT_USER\\Software\\New]\n\"n\"=\"1\"\n\n" + section +
                              "\n");
    auto r = Run({"reg", "import", StateDir() + "/root.reg"});
    EXPECT_EQ(r.ExitCode, 77) << section;
    EXPECT_NE(r.Err.find(refused.Err), std::string::npos) << section << "\n" << r.Err;
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "") + Snapshot(HKEY_CLASSES_ROOT, ""), before) << section;
  }
}

TEST_F(ZentactlTest, ImportAppliesAllOrNothing) {
  RunOk({"reg", "add", "HKCU\\Software\\Gone", "/v", "v", "/d", "1"});
  RunOk({"reg", "add", "HKCU\\Software\\Kept", "/v", "old", "/d", "1"});
  const std::string before = Snapshot(HKEY_CURRENT_USER, "Software");
  // These two sections change one key and delete another, and both are valid. They are first
  // imported with a third section that is denied, then alone; that the second import succeeds
  // shows that the third section was the only reason for the refusal.
  const std::string sections = std::string(RegFileHeader) +
                               "\n\n[HKEY_CURRENT_USER\\Software\\Kept]\n\"old\"=-\n\"new\"=\"2\"\n"
                               "\n[-HKEY_CURRENT_USER\\Software\\Gone]\n";
  WriteFile("third.reg", sections + "\n[HKEY_LOCAL_MACHINE\\Hive]\n");
  auto r = Run({"reg", "import", StateDir() + "/third.reg"});
  EXPECT_EQ(r.ExitCode, 77);
  EXPECT_NE(r.Err.find("[HKEY_LOCAL_MACHINE\\Hive]"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software"), before);

  WriteFile("two.reg", sections);
  RunOk({"reg", "import", StateDir() + "/two.reg"});
  // Kept has lost "old" and gained "new", and Gone is gone. Type 1 is REG_SZ, and the string "2"
  // is stored as UTF-16 with its terminator: 50 0 for the character, then 0 0.
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software"),
            "[Software]\n[Software\\Kept]\nnew type 1 bytes 50 0 0 0\n");
}

TEST_F(ZentactlTest, NamesWithControlCharactersAreRefusedAndOddNamesRoundTrip) {
  const std::string key = "HKCU\\Software\\Names";
  // Into the registry: every writer refuses them.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"reg", "add", key + "\\line\nbreak"},
                                             {"reg", "add", key, "/v", "line\nbreak", "/d", "x"},
                                             {"reg", "add", key, "/v", "esc\x1b[31m", "/d", "x"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.ExitCode, 64) << JoinStrings(args, " ");
    EXPECT_NE(r.Err.find("cannot hold control characters"), std::string::npos) << r.Err;
  }
  struct Case {
    std::string line;
    const char* error;
  };
  // In the first row \\tab is a backslash and the letters tab, and only the \t after them is a
  // real tab. The last row has a lone carriage return inside a name, which must be reported as a
  // control character and not taken for the end of a line. From a file the exit code is 65, while
  // the same mistake on the command line gives 64.
  const Case cases[] = {{"[HKEY_CURRENT_USER\\Software\\Names\\tab\there]", "key name"},
                        {"[HKEY_CURRENT_USER\\Software\\Names]\n\"bell\a\"=\"x\"", "value name"},
                        {"[HKEY_CURRENT_USER\\Software\\Names]\n\"c\r1\"=dword:1", "value name"}};
  for (const auto& c : cases) {
    WriteFile("ctl.reg", std::string(RegFileHeader) + "\n\n" + c.line + "\n");
    auto r = Run({"reg", "import", StateDir() + "/ctl.reg"});
    EXPECT_EQ(r.ExitCode, 65) << c.line;
    EXPECT_NE(r.Err.find(std::string("control character in the ") + c.error), std::string::npos)
        << r.Err;
  }
  // None of the refused commands may leave even the key behind: the names have to be checked
  // before anything is created.
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Names"), "<missing>");

  // Names with quotes, backslashes, brackets and non-ASCII text go out and back exactly.
  const std::string odd = key + "\\Brackets [x] = \"q\" ü";
  RunOk({"reg", "add", odd, "/v", "say \"hi\" \\ = ; [x]", "/d", "C:\\dir\\"});
  // In a .reg file a bare @ stands for the default value. A value really named @ must therefore be
  // written in quotes, or the import would turn it into the default.
  RunOk({"reg", "add", odd, "/v", "@", "/d", "not the default"});
  const std::string before = Snapshot(HKEY_CURRENT_USER, "Software\\Names");
  const std::string file = StateDir() + "/names.reg";
  RunOk({"reg", "export", key, file});
  RunOk({"reg", "delete", key, "/f"});
  RunOk({"reg", "import", file});
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Names"), before);

  // Out of the registry: a name that a store took before the check stops the
  // export with a clear error, shown escaped, and no file is written.
  RunSql(StateDir() + "/registry.db",
         "INSERT INTO vals(key, name, type, data) SELECT id, 'two' || char(10) || 'lines', 1, 'x'"
         " FROM keys WHERE name = 'Names'");
  auto r = Run({"reg", "export", key, StateDir() + "/legacy.reg"});
  EXPECT_EQ(r.ExitCode, 70);
  EXPECT_NE(r.Err.find("Stopped at [HKEY_CURRENT_USER\\Software\\Names]"), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("control character"), std::string::npos) << r.Err;
  EXPECT_FALSE(FileExists(StateDir() + "/legacy.reg"));
}

// Gives a path of that many keys, all named K: 3 gives K\K\K. The first K is always there, so 0
// gives the same as 1.
std::string DeepPath(size_t levels) {
  std::string path = "K";
  for (size_t i = 1; i < levels; ++i) path += "\\K";
  return path;
}

TEST_F(ZentactlTest, KeyTreesAreAtMost512LevelsDeep) {
  const std::string top = "HKEY_CURRENT_USER\\Software\\";
  // Software counts as a level too: with the limit at 512, 512 keys below it make 513 and are
  // refused, while MaxKeyDepth - 1 gives 511 + 1 = 512, the deepest tree that is allowed.
  auto add = Run({"reg", "add", top + DeepPath(MaxKeyDepth)});
  EXPECT_EQ(add.ExitCode, 64);
  EXPECT_NE(add.Err.find("at most 512 levels"), std::string::npos) << add.Err;
  WriteFile("deep.reg", std::string(RegFileHeader) + "\n\n[" + top + "A]\n\n[" + top +
                            DeepPath(MaxKeyDepth) + "]\n");
  auto import = Run({"reg", "import", StateDir() + "/deep.reg"});
  EXPECT_EQ(import.ExitCode, 65);
  EXPECT_NE(import.Err.find("deep.reg:5: key more than 512 levels below its root"),
            std::string::npos)
      << import.Err;
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\A"), "<missing>");

  // The deepest allowed tree goes out and back in.
  RunOk({"reg", "add", top + DeepPath(MaxKeyDepth - 1), "/v", "x", "/d", "bottom"});
  auto query = Run({"reg", "query", top + "K", "/s"});
  ASSERT_EQ(query.ExitCode, 0) << query.Err;
  EXPECT_NE(query.Out.find(top + DeepPath(MaxKeyDepth - 1) + "\n    x    REG_SZ    bottom\n"),
            std::string::npos);
  const std::string file = StateDir() + "/ok.reg";
  RunOk({"reg", "export", top + "K", file});
  const std::string before = Snapshot(HKEY_CURRENT_USER, "Software\\K");
  RunOk({"reg", "delete", top + "K", "/f"});
  RunOk({"reg", "import", file});
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\K"), before);

  // A store written without the limit holds 5,000 levels below Software\Old:
  // query and export stop with a clear error instead of running out of stack.
  RunOk({"reg", "add", top + "Old"});
  // The recursive query counts i from 1 to 5000 and adds one key named L for each. Row i gets the
  // id 1000000 + i and, as parent, the id of the row before it; only the first row hangs on Old
  // itself. The result is one single chain, built without the tool, which would refuse it.
  RunSql(StateDir() + "/registry.db",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
         " INSERT INTO keys(id, parent, name) SELECT 1000000 + i, CASE i WHEN 1 THEN"
         " (SELECT k.id FROM keys k JOIN keys p ON k.parent = p.id"
         "  WHERE k.name = 'Old' AND p.name = 'Software' AND p.parent = 2)"
         " ELSE 1000000 + i - 1 END, 'L' FROM n");
  // The export gets /y and the name of an existing file, so it may replace that file. It still has
  // to leave the old content alone when it stops half way.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"reg", "query", top + "Old", "/s"}, {"reg", "export", top + "Old", file, "/y"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.ExitCode, 70) << JoinStrings(args, " ") << r.Err;
    EXPECT_NE(r.Err.find("more than 512 levels below its root"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(test::ReadWholeFile(file).find("Old"), std::string::npos);  // the old file stays
}

// The text ends with a newline, so splitting leaves an empty piece at the end, which is dropped:
// "a\nb\n" counts as two lines, not three.
std::vector<std::string> Lines(const std::string& text) {
  auto lines = SplitString(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(ZentactlTest, EventLogListsEntriesOfTwoProcesses) {
  EventLogStore();
  // Two processes report at the same time: index 0 is ProcessA with event 100, index 1 is ProcessB
  // with event 101. Each child returns 0 only if its report was stored.
  auto codes = test::RunForkedAtOnce(2, [](int index) {
    auto source = RegisterEventSource("", index ? "ProcessB" : "ProcessA");
    uint32_t rc = source->Report(index ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 1,
                                 static_cast<uint32_t>(100 + index),
                                 "reported by " + std::to_string(::getpid()) + "\r\nsecond line");
    return rc ? 1 : 0;
  });
  ASSERT_EQ(codes, (std::vector<int>{0, 0}));
  auto r = Run({"eventlog"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 4u) << r.Out;
  // Which process comes first is not fixed, so each entry is looked up by its source. The line
  // right after it must be its own second line, so the lines of two entries may not be mixed.
  for (const char* source : {"ProcessA", "ProcessB"}) {
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(source) != l.npos; });
    ASSERT_NE(it, lines.end()) << source;
    EXPECT_EQ(*std::next(it), "    second line");
  }
  EXPECT_NE(r.Out.find("Information  ProcessA  event 100  category 1  reported by "),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("Error        ProcessB  event 101  category 1  reported by "),
            std::string::npos)
      << r.Out;
}

TEST_F(ZentactlTest, EventLogFiltersBySourceTypeAndTime) {
  test::KeepEventsOfAnyAge();
  auto store = EventLogStore();
  auto at = [](int hour) {
    return ToTimePoint(EncodeDate(2024, 10, 1) + EncodeTime(hour, 0, 0, 0));
  };
  struct Row {
    const char* source;
    uint16_t type;
    std::chrono::system_clock::time_point time;
    uint32_t id;
  };
  auto now = std::chrono::system_clock::now();
  // Ids follow the time order, and "svc" in lower case stands among the "Svc" rows to show that
  // the source filter ignores case. The first three rows have fixed times, the last two are
  // relative to now for the filters with relative times.
  const Row rows[] = {{"Svc", EVENTLOG_ERROR_TYPE, at(10), 1},
                      {"Svc", EVENTLOG_WARNING_TYPE, at(12), 2},
                      {"Web", EVENTLOG_ERROR_TYPE, at(14), 3},
                      {"svc", EVENTLOG_SUCCESS, now - std::chrono::hours(1), 4},
                      {"Svc", EVENTLOG_INFORMATION_TYPE, now, 5}};
  for (const auto& row : rows) {
    TEventLogEntry e;
    e.Source = row.source;
    e.EventType = row.type;
    e.TimeWritten = row.time;
    e.EventId = row.id;
    e.Message = "m";
    ASSERT_EQ(store->Append(e), 0u);
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ids;
  };
  // The word list may be left out. Both time limits include their own moment: --until 14:00 still
  // finds row 3, written at 14:00 sharp. A date alone means its midnight, and -2h to -30m holds
  // only the row written an hour ago. --limit keeps the newest matches but prints them oldest
  // first: svc matches 1, 2, 4 and 5, and a limit of 2 leaves 4 and 5.
  const Case cases[] = {
      {{"list"}, {"1", "2", "3", "4", "5"}},
      {{"list", "--source", "SVC"}, {"1", "2", "4", "5"}},
      {{"--type", "error"}, {"1", "3"}},
      {{"--type=warning,success"}, {"2", "4"}},
      {{"--since", "2024-10-01 11:00", "--until", "2024-10-01T14:00:00"}, {"2", "3"}},
      {{"--since", "2024-10-01", "--until", "2024-10-01 12:00"}, {"1", "2"}},
      {{"--since", "-10m"}, {"5"}},
      {{"--since", "-2h", "--until", "-30m"}, {"4"}},
      {{"--source", "svc", "--limit", "2"}, {"4", "5"}},
      // Times beyond what the clock holds clamp instead of overflowing.
      {{"--since", "2263-01-01"}, {}},
      {{"--since", "-200000d"}, {"1", "2", "3", "4", "5"}},
      {{"--since", "-99999999d", "--until", "9999-12-31 23:59"}, {"1", "2", "3", "4", "5"}},
      {{"--until", "0001-01-01"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"eventlog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    ASSERT_EQ(r.ExitCode, 0) << JoinStrings(args, " ") << r.Err;
    std::vector<std::string> ids;
    for (const auto& line : Lines(r.Out)) {
      // "  event " is 8 characters long, so the id starts at at + 8 and ends before the next
      // space: from "  event 3  category 0" this takes "3".
      size_t at = line.find("  event ");
      ASSERT_NE(at, std::string::npos) << line;
      ids.push_back(line.substr(at + 8, line.find(' ', at + 8) - at - 8));
    }
    EXPECT_EQ(ids, c.ids) << JoinStrings(args, " ");
  }
  // The limit applies after the filter: the newest error is event 3, although events 4 and 5 are
  // newer.
  auto first = Lines(Run({"eventlog", "--limit", "1", "--type", "error"}).Out);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "2024-10-01 14:00:00  Error        Web  event 3  category 0  m");
}

TEST_F(ZentactlTest, EventLogShowsControlCharactersEscaped) {
  // C2 9B is the UTF-8 form of U+009B, a control character above ASCII, and the lone FF is not
  // valid UTF-8. The literal is split after \x9b because a hex escape takes as many digits as
  // follow and would swallow the 0.
  TEventSource("Evil\x1b[2J")
      .Report(EVENTLOG_ERROR_TYPE, 0, 9,
              "red \x1b[31mtext\a\r\nnext\tline \xc2\x9b"
              "0m \xff ünï");
  auto r = Run({"eventlog"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 2u) << r.Out;
  EXPECT_NE(lines[0].find("  Evil\\x1B[2J  event 9  category 0  red \\x1B[31mtext\\x07"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], "    next\\x09line \\u009B0m \\xFF ünï");
}

TEST_F(ZentactlTest, DamagedStoresAreNamedAsDamaged) {
  // A file that is no database at all, and one whose table pages were overwritten.
  const std::string registry = StateDir() + "/registry.db", eventlog = StateDir() + "/eventlog.db";
  RunOk({"reg", "add", "HKCU\\Software\\Data", "/v", "v", "/d", "x"});
  {
    // The block ends before the file is spoiled, so this store object no longer has the database
    // open when its bytes are replaced.
    TSqliteEventLogStore store(eventlog);
    TEventLogEntry e;
    e.Source = "S";
    ASSERT_EQ(store.Append(e), 0u);
  }
  // With header set the whole file is overwritten, and SQLite no longer recognises it as a
  // database. Otherwise the first 4096 bytes stay, so the file still opens and the damage shows
  // only when a later page is read. The two ways lead to the two different error texts expected
  // below.
  auto spoil = [](const std::string& file, bool header) {
    RunSql(file, "PRAGMA wal_checkpoint(TRUNCATE)");  // everything into the file itself
    std::string bytes = test::ReadWholeFile(file);
    // Ensures that there is content behind the first 4096 bytes; in a smaller file the milder
    // damage might touch nothing that the tool reads.
    ASSERT_GT(bytes.size(), 8192u) << file;
    std::fill(bytes.begin() + (header ? 0 : 4096), bytes.end(), '\x5A');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    std::string file;
    bool header;
    std::vector<std::string> args;
    std::string text;
  };
  // For each file the row that keeps the header must come first: spoil runs SQL on the file before
  // damaging it, and that would fail once the header is gone.
  const Case cases[] = {
      {registry,
       false,
       {"reg", "query", "HKCU\\Software\\Data"},
       "ERROR: The registry file \"" + registry +
           "\" is damaged (database disk image is malformed)."},
      {registry,
       true,
       {"reg", "add", "HKCU\\Software\\X"},
       "ERROR: The registry file \"" + registry + "\" is damaged (file is not a database)."},
      {eventlog,
       false,
       {"eventlog", "list"},
       "zentactl eventlog: The event log file \"" + eventlog +
           "\" is damaged (database disk image is malformed)."},
      {eventlog,
       true,
       {"eventlog", "list"},
       "zentactl eventlog: The event log file \"" + eventlog +
           "\" is damaged (file is not a database)."},
  };
  for (const auto& c : cases) {
    spoil(c.file, c.header);
    auto r = Run(c.args);
    EXPECT_EQ(r.ExitCode, 70) << JoinStrings(c.args, " ");
    EXPECT_EQ(r.Err, c.text + "\n") << JoinStrings(c.args, " ");
  }
}

TEST_F(ZentactlTest, FollowPrintsNewEntriesUntilTerminated) {
  TEventSource("Old").Report(EVENTLOG_INFORMATION_TYPE, 0, 1, "before");
  std::string out = StateDir() + "/follow.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output of the child goes to a file that the test can read while the tool is still
  // running. Run is no use here, since it gives its result with an exit code, and follow does not
  // end by itself.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* argv[] = {ZENTACTL_PATH, "eventlog", "follow", "--source", "New", nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  TEventSource source("New");
  std::string text;
  // Bounded wait: the tool polls every 250 ms; give a slow sanitizer build ample time.
  for (int i = 0; i < 200 && text.find("second") == std::string::npos; ++i) {
    // The second entry is written ten rounds of 50 ms after the first, longer than one polling
    // interval, so the tool has to find new entries more than once. The loop ends as soon as
    // "second" shows up, or after 200 rounds, about 10 seconds.
    if (i == 0) source.Report(EVENTLOG_WARNING_TYPE, 0, 7, "first");
    if (i == 10) source.Report(EVENTLOG_WARNING_TYPE, 0, 8, "second");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = test::ReadWholeFile(out);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A process killed by the signal would not count as exited, so this demands that the tool
  // handles SIGTERM and ends by itself with code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto lines = Lines(test::ReadWholeFile(out));
  // Exactly two lines: the entry "before", from another source and written before the start, must
  // not appear.
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_NE(lines[0].find("event 7  category 0  first"), std::string::npos);
  EXPECT_NE(lines[1].find("event 8  category 0  second"), std::string::npos);
}

// sc run --settings: the .reg files of a folder are applied before the
// service starts, in name order and all at once, for this service's keys only.
// An unknown service lets the run stop right after the settings (exit 1).
class SettingsFolderTest : public ZentactlTest {
 protected:
  // The base class goes first because Folder lies inside StateDir().
  void SetUp() override {
    ZentactlTest::SetUp();
    Folder = StateDir() + "/registry.d";
    ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  }
  void Put(const std::string& name, const std::string& body, mode_t mode = 0644) {
    const std::string path = Folder + "/" + name;
    std::ofstream(path, std::ios::binary) << "Windows Registry Editor Version 5.00\n\n" << body;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  test::TProcessResult RunWith() { return Run({"sc", "run", "--settings", Folder, "Svc"}); }
  // Returns the output from the value's name to the end, for example "Port    REG_DWORD
  // 0x2328\n\n". The search also covers the heading with the key's path, so name must not be a
  // part of that path.
  std::string Value(const std::string& service, const std::string& name) {
    auto r = Run({"reg", "query", Key(service), "/v", name});
    return r.ExitCode == 0 ? r.Out.substr(r.Out.find(name)) : "<none>";
  }
  static std::string Key(const std::string& service) {
    return "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Parameters";
  }
  static std::string Section(const std::string& service) {
    return "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + service +
           "\\Parameters]\n";
  }
  std::string Folder;
};

TEST_F(SettingsFolderTest, FilesApplyInNameOrderAndWinOverRegAdd) {
  RunOk({"reg", "add", Key("Svc"), "/v", "Port", "/t", "REG_DWORD", "/d", "1", "/f"});
  RunOk({"reg", "add", Key("Svc"), "/v", "Kept", "/d", "mine", "/f"});
  // The file that sorts last is created first, so the order of creation cannot produce the
  // expected result. 10-service.reg sets 0x1f9a, then 20-site.reg replaces it with 0x2328, and
  // both win over the 1 set by reg add. Kept is in no file and stays, and notes.txt is passed over
  // because it is not a .reg file.
  Put("20-site.reg", Section("Svc") + "\"Port\"=dword:00002328\n");
  Put("10-service.reg", Section("Svc") + "\"Port\"=dword:00001f9a\n;\"HostName\"=\"\"\n" +
                            Section("Other") + "\"Port\"=dword:00000063\n");
  Put("notes.txt", "not a settings file");
  auto r = RunWith();
  EXPECT_EQ(r.ExitCode, 1) << r.Err;  // the settings went in; Svc is no service
  EXPECT_NE(r.Err.find("OpenService FAILED 1060"), std::string::npos) << r.Err;
  EXPECT_EQ(Value("Svc", "Port"), "Port    REG_DWORD    0x2328\n\n");
  EXPECT_EQ(Value("Svc", "Kept"), "Kept    REG_SZ    mine\n\n");
  EXPECT_EQ(Value("Svc", "HostName"), "<none>");   // a comment
  EXPECT_EQ(Value("Other", "Port"), "<none>");     // another service's, left to it
}

TEST_F(SettingsFolderTest, ARefusedFileStopsTheRunAndChangesNothing) {
  RunOk({"reg", "add", Key("Svc"), "/v", "Port", "/t", "REG_DWORD", "/d", "1", "/f"});
  struct Case {
    std::string name, body;
    mode_t mode;
    std::string err;  // after the file's path
  };
  // The second row deletes the service's whole key and not something in its Parameters, so it is
  // refused even though the service is the right one. In the last row the 1 << 20 = 1048576
  // letters alone reach the size limit, and the header and section put the file above it.
  const Case cases[] = {
      {"20-x.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]\n\"a\"=\"b\"\n", 0644,
       ":3: [HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil] is not a settings key of a service"},
      {"20-x.reg", "[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Svc]\n", 0644,
       ":3: [-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Svc] is not"},
      {"20-x.reg", Section("Svc") + "\"Port\"=dword:zz\n", 0644, ":4: "},
      {"20-x.reg", Section("Svc"), 0664, " may be written by its group or others (chmod go-w "},
      {"20-x.reg", Section("Svc") + ";" + std::string(1 << 20, 'x') + "\n", 0644,
       " is larger than 1048576 bytes"},
  };
  // A good file first: nothing of it may stay when a later one is refused.
  Put("10-ok.reg", Section("Svc") + "\"Port\"=dword:00000002\n\"New\"=\"v\"\n");
  for (const Case& c : cases) {
    Put(c.name, c.body, c.mode);
    auto r = RunWith();
    EXPECT_EQ(r.ExitCode, 78) << c.err << "\n" << r.Err;
    EXPECT_EQ(r.Err.rfind("zentactl sc run: " + Folder + "/" + c.name + c.err, 0), 0u) << r.Err;
    // The message must be a single line, so a refusal does not bring further errors after it.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    // 10-ok.reg sorts before the refused file and would set Port to 2. The old value 1 shows that
    // nothing is applied until all files have been accepted.
    EXPECT_EQ(Value("Svc", "Port"), "Port    REG_DWORD    0x1\n\n") << c.err;
    EXPECT_EQ(Value("Svc", "New"), "<none>") << c.err;
    ::unlink((Folder + "/" + c.name).c_str());
  }
  // A link is not followed, a writable folder is refused.
  ASSERT_EQ(::symlink((Folder + "/10-ok.reg").c_str(), (Folder + "/30-link.reg").c_str()), 0);
  // The link points to 10-ok.reg, whose content was acceptable, so the refusal can only be about
  // the link itself.
  auto r = RunWith();
  EXPECT_EQ(r.ExitCode, 78);
  EXPECT_NE(r.Err.find("30-link.reg: a symbolic link is not followed"), std::string::npos) << r.Err;
  ::unlink((Folder + "/30-link.reg").c_str());
  ASSERT_EQ(::chmod(Folder.c_str(), 0777), 0);
  r = RunWith();
  EXPECT_EQ(r.ExitCode, 78);
  EXPECT_NE(r.Err.find(Folder + " may be written by its group or others"), std::string::npos)
      << r.Err;
  // Restored so that the mode cannot influence the last step. There the exit code is 1 for the
  // unknown service instead of 78, which shows that the run got past the settings.
  ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
  // A folder that does not exist holds no settings.
  ASSERT_EQ(::rename(Folder.c_str(), (Folder + ".off").c_str()), 0);
  r = RunWith();
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_EQ(Value("Svc", "Port"), "Port    REG_DWORD    0x1\n\n");
}

}  // namespace
