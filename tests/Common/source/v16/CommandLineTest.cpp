/*
 * Checks the process command line, which is kept both as a list of arguments and as one text.
 * InitCommandLine takes arguments and builds the quoted text, SetCommandLine takes a text that
 * both kinds of lookup then use, and SetCommandLineText changes the text alone. FindSwitch and
 * FindSwitchValue search the arguments, while ParamValue works from the text. This state is shared
 * by the whole process, so a test sets it before reading it.
 */
#include "Common/source/v16/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/SysUtils.h"

using namespace zenta;

namespace {

using Args = std::vector<std::string>;

struct ValueCase {
  const char* what;
  Args argv;
  const char* name;
  // nextParam lets the following argument serve as the value, and appended accepts text attached
  // to the name. With appended off, an attached form is no match and the search goes on: in
  // "/LogLevel:3 /LogLevel 4" the first is passed over and the result is 4.
  bool nextParam, appended;
  bool found;
  const char* value;
};

TEST(FindSwitchValue, ReadsEachSyntax) {
  const ValueCase cases[] = {
      {"next argument",
       {"prog", "/LogFile", "My Logs/a.txt"},
       "LogFile",
       true,
       true,
       true,
       "My Logs/a.txt"},
      {"an absolute path is a value",
       {"prog", "/LogFile", "/var/log/x.txt"},
       "LogFile",
       true,
       true,
       true,
       "/var/log/x.txt"},
      {"a path with a colon is a value",
       {"prog", "/LogFile", "/srv/a:b/x.txt"},
       "LogFile",
       true,
       true,
       true,
       "/srv/a:b/x.txt"},
      {"a switch whose value is a path is no value",
       {"prog", "/LogLevel", "/INI:/a/b.ini"},
       "LogLevel",
       true,
       true,
       true,
       ""},
      {"a switch with an equals sign and a path is no value",
       {"prog", "/LogLevel", "/INI=/a/b.ini"},
       "LogLevel",
       true,
       true,
       true,
       ""},
      {"a dash argument with a slash is a switch",
       {"prog", "/LogFile", "-x/y"},
       "LogFile",
       true,
       true,
       true,
       ""},
      {"after a colon",
       {"prog", "/LogFile:/tmp/My Logs/a.txt"},
       "LogFile",
       true,
       true,
       true,
       "/tmp/My Logs/a.txt"},
      {"next starts with a slash",
       {"prog", "/LogLevel", "/INSTALL"},
       "LogLevel",
       true,
       true,
       true,
       ""},
      {"next starts with a dash", {"prog", "/LogLevel", "-x"}, "LogLevel", true, true, true, ""},
      {"dash and lower case", {"prog", "-loglevel:2"}, "LogLevel", true, true, true, "2"},
      {"only a colon is skipped", {"prog", "/Port=8090"}, "Port", true, true, true, "=8090"},
      {"appended without separator", {"prog", "/LogLevelX"}, "LogLevel", true, true, true, "X"},
      {"appended refused", {"prog", "/LogLevelX"}, "LogLevel", true, false, false, ""},
      {"appended refused, later plain",
       {"prog", "/LogLevel:3", "/LogLevel", "4"},
       "LogLevel",
       true,
       false,
       true,
       "4"},
      {"next refused", {"prog", "/LogLevel", "3"}, "LogLevel", false, true, true, ""},
      {"last argument", {"prog", "/LogLevel"}, "LogLevel", true, true, true, ""},
      {"first match wins",
       {"prog", "/LogLevel:1", "/LogLevel:2"},
       "LogLevel",
       true,
       true,
       true,
       "1"},
      {"no switch character", {"prog", "LogLevel:3"}, "LogLevel", true, true, false, ""},
      {"shorter than the name", {"prog", "/Log"}, "LogLevel", true, true, false, ""},
      {"program is not an argument", {"/LogLevel:5"}, "LogLevel", true, true, false, ""},
      {"empty next argument", {"prog", "/LogFile", ""}, "LogFile", true, true, true, ""},
      {"empty argument skipped", {"prog", "", "/LogFile:x"}, "LogFile", true, true, true, "x"},
  };
  for (const ValueCase& c : cases) {
    InitCommandLine(c.argv);
    // The preset text shows that the output is always overwritten: a switch that is not found
    // leaves it empty, not stale.
    std::string value = "stale";
    EXPECT_EQ(FindSwitchValue(c.name, value, c.nextParam, c.appended), c.found) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
}

// Quotes are removed when the text is split, wherever they stand in an argument, so both spellings
// end in the same path. The blank inside the quotes does not end the argument, but the one after
// them does.
TEST(FindSwitchValue, QuotedPathNextOrAttachedGivesSameValue) {
  std::string next, attached;
  SetCommandLine(R"(C:\Zenta\svc.exe /LogFile "C:\My Logs\zenta.txt" /LogLevel:7)");
  ASSERT_TRUE(FindSwitchValue("LogFile", next, true, true));
  SetCommandLine(R"(C:\Zenta\svc.exe /LogFile:"C:\My Logs\zenta.txt" /LogLevel:7)");
  ASSERT_TRUE(FindSwitchValue("LogFile", attached, true, true));
  EXPECT_EQ(next, R"(C:\My Logs\zenta.txt)");
  EXPECT_EQ(attached, next);
}

// Unlike FindSwitchValue, this needs the name to fill the whole argument after the slash or dash,
// so /LogLevel:3 is not LogLevel. Letter case is ignored, and the program at index 0 is not
// searched.
TEST(FindSwitch, MatchesWholeArgumentOnly) {
  struct Case {
    Args argv;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {{"prog", "/LogLevel:3"}, "LogLevel", false},
      {{"prog", "-LOGLEVEL"}, "LogLevel", true},
      {{"prog", "/install"}, "INSTALL", true},
      {{"prog", "/INSTALLX"}, "INSTALL", false},
      {{"prog", "INSTALL"}, "INSTALL", false},
      {{"/INSTALL"}, "INSTALL", false},
      {{"prog", "/"}, "", true},
      {{"prog", "/?"}, "?", true},
  };
  for (const Case& c : cases) {
    InitCommandLine(c.argv);
    EXPECT_EQ(FindSwitch(c.name), c.found) << c.argv.back() << " / " << c.name;
  }
}

// Stricter than FindSwitchValue: only a slash introduces the name, and an equals sign or colon
// must follow it directly. The first match ends the search even when its value is empty, so
// "/Port= /Port=2" gives neither 2 nor the default.
TEST(ParamValue, NeedsSlashNameAndAttachedValue) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"svc.exe /Port=8090", "Port", "8090"},
      {"svc.exe /port:8090", "PORT", "8090"},
      {"svc.exe -Port=8090", "Port", "default"},
      {"svc.exe /Port 8090", "Port", "default"},
      {"svc.exe /Port", "Port", "default"},
      {"svc.exe /PortX=1", "Port", "default"},
      {"svc.exe /Port= /Port=2", "Port", ""},
      {R"(svc.exe /INI="C:\Zenta Data\DATABASE.INI")", "INI", R"(C:\Zenta Data\DATABASE.INI)"},
      {R"(svc.exe /Ad="Çağrı Bey" x)", "Ad", "Çağrı Bey"},
      {"/Port=1", "Port", "default"},  // the program is not searched
  };
  for (const Case& c : cases) {
    SetCommandLine(c.text);
    EXPECT_EQ(ParamValue(c.name, "default"), c.expected) << c.text;
  }
}

// The argument contains a blank, so the built text puts the opening quote before the slash. The
// lookup still finds the switch because it works on split arguments, not on the raw text.
TEST(ParamValue, ReadsTheTextBuiltFromArgv) {
  InitCommandLine(Args{"/opt/zenta/svc", "/INI=/srv/zenta data/DATABASE.INI"});
  EXPECT_EQ(CommandLineText(), R"(/opt/zenta/svc "/INI=/srv/zenta data/DATABASE.INI")");
  EXPECT_EQ(ParamValue("INI", ""), "/srv/zenta data/DATABASE.INI");
}

// A quote switches blank handling off and on without ending the argument, so a"b c"d becomes "ab
// cd". An unclosed quote runs to the end of the text, and a pair with nothing between them still
// counts as an argument. A leading blank leaves the program's place empty instead of moving the
// first word into it.
TEST(OwnSplitter, QuotesToggleAnywhereAndBlanksSeparate) {
  struct Case {
    const char* text;
    Args expected;
  };
  const Case cases[] = {
      {"prog a \"b c\" d", {"prog", "a", "b c", "d"}},
      {"prog a\"b c\"d e", {"prog", "ab cd", "e"}},
      {"prog \t\r\n a", {"prog", "a"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog \"open to the end", {"prog", "open to the end"}},
      {"prog /Ad=Çağ", {"prog", "/Ad=Çağ"}},
      {" prog", {"", "prog"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLineText(c.text), c.expected) << c.text;
}

// Whatever InitCommandLine quotes, the splitter must return unchanged. The rows mix quotes,
// trailing backslashes, tabs and outer blanks, because these are the places where quoting and
// splitting could disagree.
TEST(OwnSplitter, ReadsBackEveryArgumentOfTheKeptText) {
  const Args args[] = {
      {"/INI=\"/a b/x.ini\""},
      {"say \"hi\"", "\"", "\"\""},
      {"", "x", ""},
      {"a\\\"b", "C:\\my dir\\", "C:\\dir\\", "\\\\server\\share\\"},
      {"tab\there", "  lead", "trail  ", "\\\"\\"},
      {"/Ad=Çağrı \"Bey\"", "-x=\"\"", "'single'"},
  };
  for (const Args& a : args) {
    Args argv = {"/opt/zenta/svc"};
    argv.insert(argv.end(), a.begin(), a.end());
    InitCommandLine(argv);
    // The count leaves out the program, hence i + 1 below. A wrong count ends the test before
    // single arguments are compared.
    ASSERT_EQ(CommandLineArgCount(), static_cast<int>(a.size())) << CommandLineText();
    for (size_t i = 0; i < a.size(); ++i)
      EXPECT_EQ(CommandLineArg(static_cast<int>(i + 1)), a[i]) << CommandLineText();
  }
  // Quotes that belong to the argument itself are kept in the value; only those added for quoting
  // disappear.
  InitCommandLine(Args{"svc", "/INI=\"/a b/x.ini\""});
  EXPECT_EQ(ParamValue("INI", ""), "\"/a b/x.ini\"");
}

TEST(OwnSplitter, ArgumentZeroIsTheModule) {
  SetCommandLine("whatever.exe one \"two three\"");
  EXPECT_EQ(CommandLineArgCount(), 2);
  // Argument 0 is the path of the running module, whatever the text begins with. Indexes outside
  // the range give an empty string, and an empty text counts 0 arguments, not -1.
  EXPECT_EQ(CommandLineArg(0), ModuleFileName());
  EXPECT_EQ(CommandLineArg(1), "one");
  EXPECT_EQ(CommandLineArg(2), "two three");
  EXPECT_EQ(CommandLineArg(3), "");
  EXPECT_EQ(CommandLineArg(-1), "");
  SetCommandLine("");
  EXPECT_EQ(CommandLineArgCount(), 0);
}

TEST(CommandLineText, QuotesLikeWindowsAndSplitsBackExactly) {
  struct Case {
    Args argv;
    const char* text;
  };
  const Case cases[] = {
      {{"/opt/zenta/svc", "/INSTALL", "/LogLevel:7"}, "/opt/zenta/svc /INSTALL /LogLevel:7"},
      {{"/opt/my app/svc", "/LogFile", "/tmp/a b.txt"},
       R"("/opt/my app/svc" /LogFile "/tmp/a b.txt")"},
      {{"svc", ""}, R"(svc "")"},
      {{"svc", "C:\\dir\\"}, R"(svc C:\dir\)"},
      {{"svc", "C:\\my dir\\"}, R"(svc "C:\my dir\\")"},
      {{"svc", "say \"hi\""}, R"(svc "say \"hi\"")"},
      {{"svc", "a\\\"b"}, R"(svc a\\\"b)"},
      {{"svc", "tab\there"}, "svc \"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildCommandLineText(c.argv), c.text);
    EXPECT_EQ(ParseCommandLineArguments(c.text), c.argv) << c.text;
    InitCommandLine(c.argv);
    EXPECT_EQ(CommandLineText(), c.text);
    EXPECT_EQ(CommandLineArguments(), c.argv);
  }
}

// Here, unlike in the own splitter, leading blanks are skipped and a doubled quote inside quotes
// stands for one quote. In the second text the backslash before the quote makes it a literal
// character, so the quoted part runs on to the end and takes in the y.
TEST(CommandLineText, PlatformSplitOfWindowsTexts) {
  EXPECT_EQ(ParseCommandLineArguments(R"(  a   "b ""c"" d"  e\f )"),
            (Args{"a", "b \"c\" d", "e\\f"}));
  EXPECT_EQ(ParseCommandLineArguments(R"(x "\\server\share\" y)"),
            (Args{"x", "\\\\server\\share\" y"}));
}

// After this call the two lookups disagree on purpose: the argument list still holds the real
// value, and ParamValue sees the masked one.
TEST(CommandLineText, SetterReplacesTheTextOnly) {
  InitCommandLine(Args{"svc", "/Password=secret", "/Port=1"});
  SetCommandLineText("svc /Password=*** /Port=1");
  EXPECT_EQ(CommandLineText(), "svc /Password=*** /Port=1");
  std::string value;
  ASSERT_TRUE(FindSwitchValue("Password", value));
  EXPECT_EQ(value, "=secret");  // the switch lookup keeps the real arguments
  EXPECT_EQ(ParamValue("Password", ""), "***");
}

TEST(CommandLineText, InitFromArgcArgv) {
  const char* argv[] = {"svc", "/LogLevel:3", nullptr};
  // The count of 2 leaves out the closing null pointer, which must not become an argument.
  InitCommandLine(2, argv);
  EXPECT_EQ(CommandLineText(), "svc /LogLevel:3");
  std::string value;
  EXPECT_TRUE(FindSwitchValue("LogLevel", value));
  EXPECT_EQ(value, "3");
}

}  // namespace
