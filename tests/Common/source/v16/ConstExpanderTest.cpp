/*
 * These tests pin down how text with brace constants such as {app} or {reg:...} becomes plain
 * text. Free-standing tests cover the scanning helpers, the environment references and the text
 * excerpt, while the fixture tests drive ExpandConstEx, ExpandConst and ExpandClientPath. Inputs
 * come from state shared by the whole process: the command line, the environment, the registry
 * store, INI files in the test folder and the expander's own caches and registered constants. The
 * fixture therefore sets that state up before each of its tests and puts it back afterwards. Most
 * checks are tables of an input and its expected text, and ErrorOf turns an expected exception
 * into its message so that errors can be compared the same way.
 */
#include "Common/source/v16/ConstExpander.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Common/source/v16/BuiltinConsts.h"
#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/ConstSyntax.h"
#include "Common/source/v16/DevUtilsHelp.h"
#include "Common/source/v16/EnvStrings.h"
#include "Common/source/v16/HostServices.h"
#include "Common/source/v16/LogFacility.h"
#include "Common/source/v16/PrivateProfile.h"
#include "Common/source/v16/XdgDirs.h"
#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegistryStore.h"
#include "tests/Common/source/v16/DiagTestEnv.h"

namespace zenta {
namespace {

using test::ReadFile;
using test::WriteFile;

constexpr size_t npos = std::string_view::npos;

// Fixture for tests that need a running expander. What it changes is global to the process, so a
// test that alters further global state must have it undone here or undo it itself.
class ConstExpanderTest : public test::TDiagTest {
 protected:
  // The base part runs first because it prepares the environment the rest builds on. The caches
  // are cleared last, so that a folder remembered from an earlier test cannot answer for this one.
  void SetUp() override {
    TDiagTest::SetUp();
    SetCommandLine("ZentaClientService.exe");
    InitializeConstExpander();
    ClearConstCaches();
  }
  // Works in the reverse order of SetUp and ends with the base part. It also resets what single
  // tests switch, so a failed assertion in a test body cannot leave that behind.
  void TearDown() override {
    FinalizeConstExpander();
    // CustomMessageConstant installs TestMessages and relies on this line to take it out again.
    SetMessageTextProvider(nullptr);
    // Undoes WithoutSixtyFourBitSupport, without which later tests of {pf64} or {dotnet4064} would
    // get errors.
    Set64BitSupportForTests(true);
    ClearConstCaches();
    TDiagTest::TearDown();
  }

  // The folder that {app} and {src} are expected to give, without a trailing separator.
  std::string App() const { return Dir() + "/bin"; }

  // The view flag is merged into the access mask, so KEY_WOW64_32KEY writes to the 32-bit tree and
  // 0 to the default one. A failing ASSERT leaves this helper but not the calling test, which then
  // goes on without the value.
  static void SetRegString(const std::string& key, const std::string& name,
                           const std::string& value, uint32_t view = 0) {
    auto store = RegistryStore();
    TRegKey k;
    ASSERT_EQ(
        store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), key, KEY_ALL_ACCESS | view, k),
        win32::ERROR_SUCCESS);
    ASSERT_EQ(store->SetValue(k, name, TRegValue::String(value)), win32::ERROR_SUCCESS);
  }

  // Makes a key without values, for constants that depend on the mere presence of a key, such as
  // the .NET policy keys.
  static void CreateRegKey(const std::string& key, uint32_t view = 0) {
    TRegKey k;
    ASSERT_EQ(RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), key,
                                         KEY_ALL_ACCESS | view, k),
              win32::ERROR_SUCCESS);
  }
};

// Returns the message of the expected exception type E. Any other standard exception comes back
// with a prefix, so a comparison fails with a readable text instead of ending the test. The
// handler for E has to stand first, since handlers are tried in order and the general one could
// catch E too.
template <typename E>
std::string ErrorOf(const std::string& text, const TCustomConsts& custom = {}) {
  try {
    ExpandConstEx(text, custom);
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("wrong exception: ") + e.what();
  }
  return "no exception";
}

// --- Syntax helpers ---

TEST(ConstSyntax, SkipPastConstFindsTheClosingBrace) {
  // p is the index of the opening brace and want the index just after the matching closing one. In
  // "x{app}y" the brace opens at 1 and closes at 5, which gives 6. For a literal "{{" the result
  // is the index after both braces, and npos means that no closing brace was found.
  struct Case {
    const char* text;
    size_t p;
    size_t want;
  } cases[] = {
      {"{app}", 0, 5},    {"x{app}y", 1, 6},  {"{{app}", 0, 2},  // "{{" is a literal brace
      {"{a{b}c}", 0, 7},                                         // nested constant
      {"{a{{b}", 0, 6},    // "{{" inside a constant is a literal brace
      {"{a{{{b}}", 0, 8},  // a third brace opens a new level
      {"{", 0, npos},      // the last position
      {"{abc", 0, npos},  {"{a{b}", 0, npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SkipPastConst(c.text, c.p), c.want) << c.text;
  }
}

// ConstPos finds the first separator that lies outside every constant. "{x|y}" fills the indexes 0
// to 4, so its inner bar is passed over and the bar at 5 is found. A literal "{{" opens no
// constant, hence the 2 for "{{|".
TEST(ConstSyntax, ConstPosSkipsNestedConstants) {
  EXPECT_EQ(ConstPos('|', "a|b"), 1u);
  EXPECT_EQ(ConstPos('|', "{x|y}|b"), 5u);
  EXPECT_EQ(ConstPos(',', "{reg:a,b},c"), 9u);
  EXPECT_EQ(ConstPos('|', "abc"), npos);
  EXPECT_EQ(ConstPos('|', "{x|y"), npos);  // unclosed constant ends the search
  EXPECT_EQ(ConstPos('|', "{{|"), 2u);
}

TEST(ConstSyntax, DecodeEscapes) {
  struct Case {
    const char* text;
    bool ok;
    const char* want;
  } cases[] = {
      {"a%2cb", true, "a,b"},
      {"%25", true, "%"},
      {"%7C%7d", true, "|}"},
      {"{x%2c}%2c", true, "{x%2c},"},  // escapes of a nested constant stay for it
      {"%e7", true, "\xC3\xA7"},       // U+00E7 in UTF-8
      {"%", false, ""},
      {"%4", false, ""},
      {"%zz", false, ""},
      {"a{b", false, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeEscapes(c.text, out), c.ok) << c.text;
    // The output is compared on success alone, so the empty want of a failing row asserts nothing
    // about what is left in out.
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

// This test has no fixture to restore the environment, so it sets and removes its variables
// itself.
TEST(EnvStrings, ExpandsWindowsStyleReferencesOnly) {
  ::setenv("ZENTA_T_A", "alpha", 1);
  ::setenv("Zenta_T_Mixed", "mixed", 1);
  ::unsetenv("ZENTA_T_UNSET");
  // A percent sign that starts no known name stays as text, and the scan must still find the
  // reference after it. In "100% %ZENTA_T_A%" the first sign must not use up the one that opens
  // the name, and in "%%ZENTA_T_A%" the second sign is the opening one.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"%ZENTA_T_A%/x", "alpha/x"},
      {"%zenta_t_a%", "alpha"},  // names ignore letter case, as on Windows
      {"%ZENTA_T_MIXED%", "mixed"},
      {"%ZENTA_T_UNSET%", "%ZENTA_T_UNSET%"},
      {"100% %ZENTA_T_A%", "100% alpha"},
      {"%%ZENTA_T_A%", "%alpha"},
      {"$ZENTA_T_A ${ZENTA_T_A}", "$ZENTA_T_A ${ZENTA_T_A}"},
      {"50%", "50%"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvironmentStrings(c.text), c.want) << c.text;
  ::unsetenv("ZENTA_T_A");
  ::unsetenv("Zenta_T_Mixed");
}

// --- The edge cases of the expander ---

TEST_F(ConstExpanderTest, EdgeCaseTable) {
  // Both ":" and "=" may separate a switch from its value. The value of /Lone holds a brace that
  // is not closed, which the error check further down needs.
  SetCommandLine("prog /port:9000 /INI=C:\\Data\\A.ini /Lone:C:\\a{b");
  SetEnv("TEMP", "/var/tmp/zenta");
  SetEnv("NOVAR", std::nullopt);
  // The letter case of a constant's name does not matter. The date rows rely on the fixed clock of
  // the test environment, and "nn" stands for minutes because "mm" is the month.
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"{app}\\DATABASE.INI", App() + "\\DATABASE.INI"},
      {"{app}/DATABASE.INI", App() + "/DATABASE.INI"},
      {"{\\}", ""},
      {"{{app}", "{app}"},
      {"{APP}", App()},
      {"{App}", App()},
      {"{app}", App()},
      {"{param:Port|8090}", "9000"},
      {"{param:INI}", "C:\\Data\\A.ini"},
      {"{param:Missing|C:\\Data\\B.INI}", "C:\\Data\\B.INI"},
      {"{date:yyyymmddhhnn}", "202410011230"},
      {"{%TEMP|x}", "/var/tmp/zenta"},
      {"{%NOVAR|x}", "x"},
      {"x}", "x}"},
      {"{company}", "Zenta"},
      {"{group}-{version}-{ZentalibVer}-[{family}]", "v16-v16-24.10.01-[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandConstEx(c.text), c.want) << c.text;

  // The result is read again after a pass that replaced a constant. Here the first pass turns
  // "{{x}" into "{x}" and expands {app}, so the second pass meets "{x}" as a constant. The row
  // "{{app}" above replaces nothing and so keeps its brace.
  EXPECT_EQ(ErrorOf<EParserError>("{{x} {app}"), "Unknown constant \"x\"");
  EXPECT_EQ(ErrorOf<EParserError>("{x"), "Unclosed constant");
  // The constant itself is well formed. The error comes from its value "C:\a{b", which is scanned
  // in the next pass.
  EXPECT_EQ(ErrorOf<EParserError>("{param:Lone}"), "Unclosed constant");
  EXPECT_EQ(ExpandConstEx("{%A%zz}"), "");  // bad escape: empty, no error
}

// With no switch, variable, key or file present, each row falls back to its default. The names are
// matched without regard to letter case, yet the default must come out as written, which matters
// for paths on a case-sensitive file system.
TEST_F(ConstExpanderTest, DefaultsKeepTheirLetterCase) {
  SetCommandLine("prog");
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"{param:INI|/Data/DATABASE.INI}", "/Data/DATABASE.INI"},
      {"{PARAM:Ini|{APP}/Data/X.ini}", App() + "/Data/X.ini"},
      {"{%NO_SUCH_VAR|/Srv/Logs}", "/Srv/Logs"},
      {"{reg:HKLM\\Software\\NoSuchKey,Dir|/Opt/Zenta}", "/Opt/Zenta"},
      {"{ini:{app}/missing.ini,Sec,Key|Yok}", "Yok"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandConstEx(c.text), c.want) << c.text;
}

TEST_F(ConstExpanderTest, ParamDefaultWithoutSwitch) {
  SetCommandLine("prog");
  EXPECT_EQ(ExpandConstEx("{param:Port|8090}"), "8090");
  // A missing switch without a default gives an empty text, not an error.
  EXPECT_EQ(ExpandConstEx("{param:Port}"), "");
  SetCommandLine("prog -Port=1 /Port 2");  // neither form is a parameter
  EXPECT_EQ(ExpandConstEx("{param:Port|8090}"), "8090");
}

// ExpandConst resolves %NAME% references and trims blanks, tabs and line ends in addition to
// expanding constants. ExpandConstEx leaves the references alone, as the last check shows.
TEST_F(ConstExpanderTest, ExpandConstResolvesEnvironmentAndTrims) {
  SetEnv("WINDIR", "/srv/windows");
  EXPECT_EQ(ExpandConst("  %WINDIR%\\x  "), "/srv/windows\\x");
  EXPECT_EQ(ExpandConst("\t{company}\r\n"), "Zenta");
  // OUTER becomes "%ZENTA_T_INNER%/logs", then "{company}/logs", and the constant in it is
  // expanded last to give "Zenta/logs".
  SetEnv("ZENTA_T_INNER", "{company}");
  SetEnv("ZENTA_T_OUTER", "%ZENTA_T_INNER%/logs");
  EXPECT_EQ(ExpandConst("%ZENTA_T_OUTER%"), "Zenta/logs");  // repeated until stable
  EXPECT_EQ(ExpandConstEx("%ZENTA_T_OUTER%"), "%ZENTA_T_OUTER%");
}

TEST_F(ConstExpanderTest, RegisteredConstants) {
  // This replaces a built-in constant, and the test later removes it. Other tests expect {company}
  // to be "Zenta", so the finalize and initialize steps of the fixture have to bring it back.
  RegisterConst("company", "Other");
  EXPECT_EQ(ExpandConstEx("{company}"), "Other");
  RegisterConst("COMPANY", "Third");  // same name, letter case ignored
  int count = 0;
  // Each match adds 1, so a second registration that appended an entry instead of replacing it
  // would give 2.
  for (const TPredefConst& c : RegisteredConsts()) count += SameText(c.Name, "company");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ExpandConstEx("{Company}"), "Third");
  UnregisterConst("company");
  EXPECT_EQ(ErrorOf<EParserError>("{company}"), "Unknown constant \"company\"");

  // The trailing slash of the returned path must not be doubled: "/opt/my/" followed by "/x" gives
  // "/opt/my/x".
  RegisterPathConst("mydir", [] { return std::string("/opt/my/"); });
  EXPECT_EQ(ExpandConstEx("{mydir}/x"), "/opt/my/x");
  std::string seen;
  RegisterFormattedConst(
      "fmt", [&](const std::string& name, const std::string& arg, const Variant& value) {
        seen = name + "|" + arg + "|" + value.AsString();
        return std::string("F");
      });
  // The callback gets the argument in lower case. Its value is empty because this registration
  // names no custom constant to take it from.
  EXPECT_EQ(ExpandConstEx("{fmt:Some Arg}"), "F");
  EXPECT_EQ(seen, "fmt|some arg|");
  // The last argument names a custom constant whose value is handed to the callback. With who set
  // to "me", {fmt2:x} gives "x=me".
  RegisterFormattedConst(
      "fmt2",
      [&](const std::string&, const std::string& arg, const Variant& value) {
        return arg + "=" + value.AsString();
      },
      "who");
  EXPECT_EQ(ExpandConstEx("{fmt2:x}", {{"who", "me"}}), "x=me");
  // The callback of {fmt} writes to the local variable seen, so it has to be unregistered before
  // the test returns.
  UnregisterConst("mydir");
  UnregisterConst("fmt");
  UnregisterConst("fmt2");
}

TEST_F(ConstExpanderTest, CustomConstantsComeFirst) {
  // The variant is built from the address of this object, so the object has to outlive the
  // expansion.
  TPersistent object;
  // The names mix letter cases on purpose, and "company" also exists as a built-in constant, which
  // the custom one must hide. 1 << 40 is 1099511627776, a value that would be lost in 32 bits.
  const TCustomConsts custom = {{"prcID", Variant(int32_t{4242})},
                                {"Big", Variant(int64_t{1} << 40)},
                                {"text", Variant("abc")},
                                {"company", Variant("Custom")},
                                {"obj", Variant(static_cast<TObject*>(&object))},
                                {"flag", Variant(true)}};
  EXPECT_EQ(ExpandConstEx("{PRCID}-{big}-{text}-{company}-{obj}", custom),
            "4242-1099511627776-abc-Custom-TPersistent");
  // Compared with the variant's own text, so the test does not fix how a Boolean is spelled.
  EXPECT_EQ(ExpandConstEx("{flag}", custom), Variant(true).AsString());
  // Custom constants count for the one call they are passed to, so the built-in value is back
  // here.
  EXPECT_EQ(ExpandConstEx("{company}"), "Zenta");
}

TEST_F(ConstExpanderTest, ValuesAreScannedAgain) {
  // {param:Twice} takes three passes: first "{param:Where}", then "{app}/data", then the real
  // folder.
  SetCommandLine("prog /Where={app}/data /Brace:{{x} /Twice:{param:Where}");
  EXPECT_EQ(ExpandConstEx("{param:Where}"), App() + "/data");
  EXPECT_EQ(ExpandConstEx("{param:Twice}"), App() + "/data");
  // A value is read in the next pass only: there "{{" is a literal brace.
  EXPECT_EQ(ExpandConstEx("{param:Brace}"), "{x}");
  // The key does not exist, so the default is used, and the {app} inside it is expanded as well.
  EXPECT_EQ(ExpandConstEx("{reg:HKLM\\Software\\{company},Dir|{app}}"), App());
}

// Covers the limits that stop expansions feeding on themselves: a number of passes, a text size
// and a nesting depth. Each message quotes the text the caller passed in, not the intermediate
// one.
TEST_F(ConstExpanderTest, ExpansionThatDoesNotEndIsCutOff) {
  // The value equals the constant, so the text stays at three characters and the pass limit alone
  // can end it.
  EXPECT_EQ(ErrorOf<EParserError>("{a}", {{"a", "{a}"}}),
            "Constant expansion does not end after 100 passes: {a}");
  // The text doubles with each pass. After n passes it would hold 1 + 3 * 2^n characters, which is
  // 786433 for 18 and 1572865 for 19, so the size limit is met long before 100 passes.
  EXPECT_EQ(ErrorOf<EParserError>("x{a}", {{"a", "{a}{a}"}}),
            "Constant expansion grows past 1048576 characters: x{a}");
  SetCommandLine("prog /P:{param:P}");
  EXPECT_EQ(ErrorOf<EParserError>("{param:P}"),
            "Constant expansion does not end after 100 passes: {param:P}");
  std::string deep;
  // Builds 70 constants inside each other, a few more than the 64 levels allowed.
  for (int i = 0; i < 70; ++i) deep += "{%";
  deep += "x";
  for (int i = 0; i < 70; ++i) deep += "}";
  EXPECT_NE(ErrorOf<EParserError>(deep).find("nested more than 64 levels"), std::string::npos);
  // Each round adds an "x", so the text never becomes stable and the loop has to be cut off.
  SetEnv("ZENTA_T_LOOP", "%ZENTA_T_LOOP%x");
  try {
    ExpandConst("%ZENTA_T_LOOP%");
    ADD_FAILURE() << "no exception";
  } catch (const EParserError& e) {
    EXPECT_EQ(e.Message(),
              "Environment variable expansion does not end after 100 passes: %ZENTA_T_LOOP%");
  }
}

// --- Built-in constants ---

TEST_F(ConstExpanderTest, ProgramAndHostConstants) {
  // With COMSPEC removed, {cmd} falls back to SHELL. COMSPEC is set again below to show that it
  // takes precedence.
  SetEnv("COMSPEC", std::nullopt);
  SetEnv("SHELL", "/bin/bash");
  // Both spellings are removed, so that neither can hide the fallback to USER.
  SetEnv("USERNAME", std::nullopt);
  SetEnv("username", std::nullopt);
  SetEnv("USER", "zenta");
  EXPECT_EQ(ExpandConstEx("{appexe}"), "ZentaClientService");
  EXPECT_EQ(ExpandConstEx("{appexename}"), "ZentaClientService");
  // {appexe} and {srcexe} keep the extension of the module's file name while {appexename} drops
  // it. {src} stays the same because the new name lies in the same folder.
  SetModuleFileNameForTests(Dir() + "/bin/Tool.exe");
  EXPECT_EQ(ExpandConstEx("{appexe}|{appexename}|{srcexe}"), "Tool.exe|Tool|Tool.exe");
  EXPECT_EQ(ExpandConstEx("{src}"), App());
  EXPECT_EQ(ExpandConstEx("{tmp}"), Dir() + "/tmp");
  // {tmp} follows TMPDIR without its trailing slash, and becomes "/tmp" when the variable is
  // missing.
  SetEnv("TMPDIR", Dir() + "/other/");
  EXPECT_EQ(ExpandConstEx("{tmp}/x"), Dir() + "/other/x");
  SetEnv("TMPDIR", std::nullopt);
  EXPECT_EQ(ExpandConstEx("{tmp}"), "/tmp");
  // {sd} gives an empty text here, so a path written after it starts at the root.
  EXPECT_EQ(ExpandConstEx("{sd}/etc"), "/etc");
  EXPECT_EQ(ExpandConstEx("{cmd}"), "/bin/bash");
  SetEnv("COMSPEC", "C:\\Windows\\cmd.exe");
  EXPECT_EQ(ExpandConstEx("{cmd}"), "C:\\Windows\\cmd.exe");
  EXPECT_EQ(ExpandConstEx("{username}"), "zenta");
  SetEnv("USERNAME", "Admin");
  EXPECT_EQ(ExpandConstEx("{username}"), "Admin");
  // The host name differs between machines, so it is compared with the function that supplies it.
  EXPECT_EQ(ExpandConstEx("{computername}"), ComputerName());
  EXPECT_EQ(ExpandConstEx("{log}"), LogFileName());
}

TEST_F(ConstExpanderTest, RegistryFolders) {
  const std::string cv = "Software\\Microsoft\\Windows\\CurrentVersion";
  // A fresh machine: empty, or the error of the constant.
  for (const char* c : {"{pf}", "{cf}", "{pf32}", "{cf64}", "{win}", "{sys}", "{sysuserinfoname}",
                        "{sysuserinfoorg}"}) {
    EXPECT_EQ(ExpandConstEx(c), "") << c;
  }
  EXPECT_EQ(ErrorOf<EZentaException>("{syswow64}"),
            "Cannot expand \"syswow64\" constant because there is no SysWOW64 directory");
  // With 64-bit support on, {pf} and {pf64} read the default view and {pf32} the 32-bit one. The
  // 32-bit view gets no CommonFilesDir, which is why {cf32} stays empty while {cf} has a value.
  SetRegString(cv, "ProgramFilesDir", "/opt/programs");
  SetRegString(cv, "CommonFilesDir", "/opt/common/");
  SetRegString(cv, "ProgramFilesDir", "/opt/programs32", KEY_WOW64_32KEY);
  SetRegString(cv, "RegisteredOwner", "Owner");
  SetRegString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", "C:\\Windows");
  SetRegString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SysWOW64Directory",
               "C:\\Windows\\SysWOW64");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{pf}", "/opt/programs"},
      {"{pf64}", "/opt/programs"},
      {"{pf32}", "/opt/programs32"},
      {"{cf}/x", "/opt/common/x"},
      {"{cf32}", ""},
      {"{dao}", "/opt/common/Microsoft Shared/DAO"},
      {"{sysuserinfoname}", "Owner"},
      {"{win}", "C:\\Windows"},
      {"{syswow64}", "C:\\Windows\\SysWOW64"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandConstEx(c.text), c.want) << c.text;
}

// Two things are looked up in turn: the install root and the policy key of the wanted version.
// Each has its own error, and the checks add them one at a time. The folder name carries the full
// version, so v4.0 becomes v4.0.30319.
TEST_F(ConstExpanderTest, DotNetFolders) {
  EXPECT_EQ(ErrorOf<EZentaException>("{dotnet20}"), ".NET Framework not found");
  SetRegString("SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot", "C:\\NET\\Framework64\\");
  EXPECT_EQ(ErrorOf<EZentaException>("{dotnet40}"), ".NET Framework version 4.0 not found");
  CreateRegKey("SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0");
  EXPECT_EQ(ExpandConstEx("{dotnet40}"), "C:\\NET\\Framework64\\v4.0.30319");
  EXPECT_EQ(ExpandConstEx("{dotnet4064}"), "C:\\NET\\Framework64\\v4.0.30319");
  // The 32-bit view is a tree of its own.
  EXPECT_EQ(ErrorOf<EZentaException>("{dotnet4032}"), ".NET Framework not found");
  // This root has no trailing separator and uses slashes, and the version is joined to it with a
  // slash. The 64-bit root above keeps its backslash.
  SetRegString("SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot", "/opt/net32", KEY_WOW64_32KEY);
  CreateRegKey("SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v1.1", KEY_WOW64_32KEY);
  // Version 1.1 exists in the 32-bit view alone, and the constant without a suffix still finds it
  // there.
  EXPECT_EQ(ExpandConstEx("{dotnet11}"), "/opt/net32/v1.1.4322");
  EXPECT_EQ(ErrorOf<EZentaException>("{dotnet2032}"), ".NET Framework version 2.0 not found");
}

// Constants that ask for the 64-bit view by name must fail with their own name in the message,
// instead of quietly reading the other view.
TEST_F(ConstExpanderTest, WithoutSixtyFourBitSupport) {
  Set64BitSupportForTests(false);
  for (const char* c : {"pf64", "cf64", "dotnet2064", "dotnet4064"}) {
    EXPECT_EQ(ErrorOf<EZentaException>(std::string("{") + c + "}"),
              std::string("Cannot expand \"") + c + "\" constant on this version of Windows");
  }
  EXPECT_EQ(ErrorOf<EZentaException>("{reg:HKLM64\\Software,X}"),
            "Cannot access a 64-bit key in a \"reg\" constant on this version of Windows");
  SetRegString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemDirectory",
               "C:\\Windows\\System32");
  EXPECT_EQ(ExpandConstEx("{syswow64}"), "C:\\Windows\\System32");  // falls back to {sys}
}

TEST_F(ConstExpanderTest, ShellFolders) {
  SetEnv("HOME", Dir() + "/home");
  SetEnv("XDG_DATA_HOME", Dir() + "/data");
  SetEnv("XDG_CONFIG_HOME", Dir() + "/config");
  SetEnv("XDG_CONFIG_DIRS", std::nullopt);
  // A "$HOME" in this file is replaced by the HOME variable. The desktop has no entry, so
  // {userdesktop} falls back to the Desktop folder under HOME.
  WriteFile(Dir() + "/config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n"
            "XDG_TEMPLATES_DIR=\"/srv/templates\"\n");
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"{localappdata}", Dir() + "/data"},
      {"{userappdata}", Dir() + "/config"},
      {"{userdocs}", Dir() + "/home/Belgeler"},
      {"{usertemplates}", "/srv/templates"},
      {"{userdesktop}", Dir() + "/home/Desktop"},
      {"{userstartup}", Dir() + "/config/autostart"},
      {"{userprograms}", Dir() + "/data/applications"},
      {"{commonappdata}", "/etc/xdg"},
      {"{commonstartup}", "/etc/xdg/autostart"},
      {"{userpf}", Dir() + "/data/Programs"},
      {"{usercf}", Dir() + "/data/Programs/Common"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandConstEx(c.text), c.want) << c.text;
  // These folders have no place to map to in this setup, so they raise an error rather than give
  // an empty path.
  for (const char* c : {"userfavorites", "sendto", "commondocs"}) {
    EXPECT_EQ(ErrorOf<EZentaException>(std::string("{") + c + "}"),
              std::string("Failed to expand shell folder constant \"") + c + "\"");
  }
  // {localappdata} is worked out anew and follows the change, while {userpf} keeps the folder it
  // found in the table above.
  SetEnv("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(ExpandConstEx("{localappdata}"), Dir() + "/home/.local/share");
  EXPECT_EQ(ExpandConstEx("{userpf}"), Dir() + "/data/Programs");  // cached
  ::unlink((Dir() + "/config/user-dirs.dirs").c_str());
  // The entry is gone with the file. {userdocs} is read anew and, unlike the desktop, has no
  // fallback folder.
  EXPECT_EQ(ErrorOf<EZentaException>("{userdocs}"),
            "Failed to expand shell folder constant \"userdocs\"");
}

// --- Parametrised constants ---

TEST_F(ConstExpanderTest, RegistryConstant) {
  // The trailing backslash must be dropped from the result, so that "{reg:...}/y" does not end up
  // with two separators.
  SetRegString("Software\\Zenta", "Dir", "/srv/zenta\\");
  SetRegString("Software\\Zenta", "", "default value");
  SetRegString("Software\\Zenta", "Dir", "/srv/zenta32", KEY_WOW64_32KEY);
  {
    TRegKey k;
    auto store = RegistryStore();
    ASSERT_EQ(store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "Software\\Zenta",
                               KEY_ALL_ACCESS, k),
              win32::ERROR_SUCCESS);
    // A number is not accepted as text, so {reg:...,Count|notastring} gives its default.
    store->SetValue(k, "Count", TRegValue::DWord(5));
    // The length is given because a plain literal would end at its first NUL. The expansion has to
    // cut both trailing NULs and return "v".
    store->SetValue(k, "Nul", TRegValue::String(std::string("v\0\0", 3)));
    store->SetValue(k, "a,b", TRegValue::String("comma"));
  }
  // Escapes are decoded after the constant is split, so "a%2cb" names the value "a,b" instead of
  // ending the key at the comma. An empty name after the comma reads the key's default value.
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"{reg:HKLM\\Software\\Zenta,Dir|x}/y", "/srv/zenta/y"},
      {"{reg:hklm\\SOFTWARE\\zenta,dir}", "/srv/zenta"},
      {"{reg:HKLM32\\Software\\Zenta,Dir}", "/srv/zenta32"},
      {"{reg:HKLM64\\Software\\Zenta,Dir}", "/srv/zenta"},
      {"{reg:HKLM\\Software\\Zenta,}", "default value"},
      {"{reg:HKLM\\Software\\Zenta,Count|notastring}", "notastring"},
      {"{reg:HKLM\\Software\\Zenta,Nul}", "v"},
      {"{reg:HKLM\\Software\\Zenta,a%2cb}", "comma"},
      {"{reg:HKLM\\Software\\X,Y|d}", "d"},
      {"{reg:HKCU\\Software\\Zenta,Dir|%7cnone%7d}", "|none}"},
      {"{reg:HKLM\\Software\\{company},Dir|{app}}", "/srv/zenta"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandConstEx(c.text), c.want) << c.text;
  // In turn: no comma before the default, an unknown root, no key at all, and a broken escape in
  // the default and in the key.
  for (const char* bad : {"{reg:HKLM\\Software\\X|d}", "{reg:HKXX\\A,B}", "{reg:HKLM}",
                          "{reg:HKLM\\A,B|%zz}", "{reg:HKLM32\\A%g,B}"}) {
    EXPECT_EQ(ErrorOf<EParserError>(bad), "Failed to parse \"reg\" constant") << bad;
  }
}

TEST_F(ConstExpanderTest, IniConstant) {
  // The file starts with a byte order mark, has CRLF line ends and blanks around the key and the
  // value. The surrounding quotes are removed, and of two equal keys the first one wins, so Key
  // gives "quoted value" and not "second".
  WriteFile(App() + "/a.ini",
            "\xEF\xBB\xBF[Other]\r\nKey=wrong\r\n[Sec]\r\n  key = \"quoted value\" \r\n"
            "Key=second\r\nPath={app}/x\r\n[sec]\r\nOnly=in second section\r\n");
  WriteFile(App() + "/Site/Database.INI", "[Roots]\nServer=db01\n");
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"{ini:{app}/a.ini,Sec,Key|none}", "quoted value"},
      {"{ini:{app}\\a.ini,SEC,KEY}", "quoted value"},
      {"{ini:{app}/a.ini,Sec,Missing|none}", "none"},
      {"{ini:{app}/a.ini,Sec,Only|none}", "none"},   // the first section of the name only
      {"{ini:{app}/a.ini,Sec,Path}", App() + "/x"},  // the value is scanned again
      {"{ini:{app}/missing.ini,Sec,Key|none}", "none"},
      {"{ini:{app}/Site/Database.INI,Roots,Server}", "db01"},  // lower-cased name still found
      {"{ini:{app}/a.ini,Sec%2c,Key|d%2ce}", "d,e"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandConstEx(c.text), c.want) << c.text;
  // The file, section and key must all be there. A missing file is no error and gives the default,
  // but a constant that cannot be split is one.
  for (const char* bad :
       {"{ini:,Sec,Key}", "{ini:a.ini}", "{ini:a.ini,SecOnly}", "{ini:a.ini,Sec,Key|%zz}"}) {
    EXPECT_EQ(ErrorOf<EParserError>(bad), "Failed to parse \"ini\" constant") << bad;
  }
}

TEST_F(ConstExpanderTest, PrivateProfileCutsLongValues) {
  WriteFile(Dir() + "/long.ini", "[S]\nK=" + std::string(70000, 'v') + "\n");
  // A value of 70000 characters is cut to 65535. The section and key are given in lower case to
  // show that their case does not matter.
  EXPECT_EQ(ReadPrivateProfileString(Dir() + "/long.ini", "s", "k", "").size(), 65535u);
  EXPECT_EQ(ReadPrivateProfileString("", "s", "k", "def"), "def");
}

TEST_F(ConstExpanderTest, DriveDateAndParamConstants) {
  // The drive of a network path is its server and share, or the server alone if there is no share,
  // and a path with neither has an empty drive. The argument is lower-cased before its escapes are
  // decoded, which is why "%43" still gives an upper-case C.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{drive:C:\\Data\\x.ini}", "c:"},
      {"{drive:\\\\Server\\Share\\dir\\x}", "\\\\server\\share"},
      {"{drive:\\\\server}", "\\\\server"},
      {"{drive:/usr/share}", ""},
      {"{drive:%43:}", "C:"},  // an escape keeps its upper case
      {"{date:yyyy-mm-dd hh:nn:ss.zzz}", "2024-10-01 12:30:05.123"},
      {"{date:dd/mm/yy}", "01/10/24"},
      {"{param:a%7cb|x%7cy}", "x|y"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandConstEx(c.text), c.want) << c.text;
  EXPECT_EQ(ErrorOf<EParserError>("{drive:%g0}"), "Failed to parse \"drive\" constant");
  EXPECT_EQ(ErrorOf<EParserError>("{param:a%zz}"), "Failed to parse \"param\" constant");
  EXPECT_EQ(ErrorOf<EParserError>("{param:a|%}"), "Failed to parse \"param\" constant");
}

// Stands in for the message table. Message 5 mixes placeholders, a doubled percent sign and two
// signs that match no argument. Other ids get the default text back, which the constant reports as
// an unknown name.
std::string TestMessages(int id, const std::string& defaultText) {
  if (id == 5) return "%1 and %2: 100%% %3 %x";
  if (id == 6) return "no args";
  return defaultText;
}

TEST_F(ConstExpanderTest, CustomMessageConstant) {
  // No provider is installed yet, so even a number used below is unknown.
  EXPECT_EQ(ErrorOf<EZentaException>("{cm:5}"),
            "Unknown custom message name \"5\" in \"cm\" constant");
  SetMessageTextProvider(&TestMessages);
  // The arguments are split at the commas before decoding, so "a%2c" is one argument, "a,". "%%"
  // becomes one sign, while %3 has no argument and %x is no placeholder, so both stay as they are.
  EXPECT_EQ(ExpandConstEx("{cm:5,a%2c,{company}}"), "a, and Zenta: 100% %3 %x");
  EXPECT_EQ(ExpandConstEx("{cm:6}"), "no args");
  EXPECT_EQ(ErrorOf<EZentaException>("{cm:Name,a}"),
            "Unknown custom message name \"name\" in \"cm\" constant");
  EXPECT_EQ(ErrorOf<EZentaException>("{cm:7}"),
            "Unknown custom message name \"7\" in \"cm\" constant");
  EXPECT_EQ(ErrorOf<EParserError>("{cm:5,%zz}"), "Failed to parse \"cm\" constant");
  // Ten arguments are refused as a parse error, although the message uses just two.
  EXPECT_EQ(ErrorOf<EParserError>("{cm:5,1,2,3,4,5,6,7,8,9,10}"),
            "Failed to parse \"cm\" constant");
}

TEST_F(ConstExpanderTest, EnvironmentConstant) {
  SetEnv("ZENTA_T_NAME", "ZENTA_T_VALUE");
  SetEnv("ZENTA_T_VALUE", "found");
  SetEnv("ZENTA_T_EMPTY", "");
  // The inner constant gives ZENTA_T_VALUE, which the outer one then uses as the name to look up.
  EXPECT_EQ(ExpandConstEx("{%{%zenta_t_name}}"), "found");  // the name is expanded first
  // A variable that is set but empty counts as missing, so the default is used.
  EXPECT_EQ(ExpandConstEx("{%ZENTA_T_EMPTY|{company}}"), "Zenta");
  EXPECT_EQ(ExpandConstEx("{%ZENTA_T_UNSET_X|a%7cb}"), "a|b");
  // A broken escape gives an empty text here, whereas {reg:...}, {ini:...}, {param:...} and
  // {cm:...} raise a parse error for it.
  EXPECT_EQ(ExpandConstEx("{%ZENTA_T_UNSET_X|%zz}"), "");
}

TEST_F(ConstExpanderTest, HelpScreenShowsExpandedFolder) {
  SetCommandLine("prog /LogFile");
  std::ostringstream out;
  DevUtilsHelpProc(4, out);
  EXPECT_NE(out.str().find(Dir() + "/tmp/Zenta/LogFiles adresinde"), std::string::npos)
      << out.str();
  // TearDown finalizes the expander once more, so that function has to accept a second call.
  FinalizeConstExpander();  // the help screen then shows the texts unexpanded
  std::ostringstream raw;
  DevUtilsHelpProc(4, raw);
  EXPECT_NE(raw.str().find("{tmp}/{company}/LogFiles"), std::string::npos) << raw.str();
}

// ExpandClientPath takes a few constants for fixed folders and names. Those that read files, the
// registry, the environment or the command line must be refused with an exception, and so must
// {cmd} and {date}.
TEST_F(ConstExpanderTest, ClientPathTakesMachineFoldersOnly) {
  SetEnv("TMPDIR", Dir() + "/tmp");
  // The value is a recognisable word, so the check below notices if a refusal repeats what the
  // file holds.
  WriteFile(Dir() + "/s.ini", "[S]\nK=secret\n");
  const std::string ini = "{ini:" + Dir() + "/s.ini,S,K}";
  // The last row yields text that looks like a complete {ini:...} constant. A second pass over it
  // would read the file, so the path is expanded once.
  const std::pair<std::string, std::string> taken[] = {
      {"{tmp}/media", Dir() + "/tmp/media"},
      {"{TMP}/{company}/{sd}x", Dir() + "/tmp/Zenta/x"},
      {"/plain/{{app}/100%", "/plain/{app}/100%"},
      {"/a/{" + ini, "/a/" + ini},  // a literal brace is not read again
  };
  for (const auto& [in, out] : taken) EXPECT_EQ(ExpandClientPath(in), out) << in;
  const std::string refused[] = {
      "/a/" + ini,         "/a/{reg:HKLM\\Software,X}", "/a/{%HOME}", "/a/%HOME%",
      "/a/{param:X|y}",    "/a/{cmd}",                   "/a/{date:yyyy}", "/a/{app",
      "/a/{app" + ini + "}",
  };
  for (const std::string& in : refused) {
    try {
      // The call is made while the failure text is being built. If it throws, as it should, the
      // failure is not recorded and control goes to the handler.
      ADD_FAILURE() << in << " taken as " << ExpandClientPath(in);
    } catch (const EZentaException& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), npos) << e.what();
    }
  }
}

// The limit counts characters and not bytes: with a limit of 2, three two-byte letters leave four
// bytes and the marker. The last check fixes the default limit at 256, and the marker is added on
// top of it.
TEST(ClientTextExcerpt, CutsWholeCharactersWithAMarker) {
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(ClientTextExcerpt("short", 5), "short");
  EXPECT_EQ(ClientTextExcerpt("longer", 5), "longe" + ellipsis);
  EXPECT_EQ(ClientTextExcerpt("\xC3\xA7\xC3\xA7\xC3\xA7", 2), "\xC3\xA7\xC3\xA7" + ellipsis);
  EXPECT_EQ(ClientTextExcerpt(std::string(1000, 'x')).size(), 256 + ellipsis.size());
}

}  // namespace
}  // namespace zenta
