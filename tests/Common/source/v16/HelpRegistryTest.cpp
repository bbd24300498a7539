/*
 * Tests the registry of help procedures and the help that the library itself adds to it. A help
 * screen is built by calling the registered procedures once per kind of help, oldest first, so
 * small procedures that print a letter and the kind make the call order readable in the output.
 * The registry, the command line and the text expander are process-wide; a test sets up the
 * command line first, then asks for the screen, and the fixture empties the registry afterwards.
 * The library's screens are compared word for word with the Turkish texts below.
 */
#include "Common/source/v16/HelpRegistry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/DevUtilsHelp.h"

using namespace zenta;

namespace {

using Args = std::vector<std::string>;

void ProcA(int kind, std::ostream& out) { out << "A" << kind << '\n'; }
void ProcB(int kind, std::ostream& out) { out << "B" << kind << '\n'; }
void ProcC(int kind, std::ostream& out) {
  if (kind == hkSummary) out << "C" << kind << '\n';  // ignores the other kinds
}

// Writes the screen whether or not a help switch was given, so a test of the order needs no
// command line.
std::string Screen() {
  std::ostringstream out;
  WriteHelpScreen(out);
  return out.str();
}

class HelpRegistryTest : public ::testing::Test {
 protected:
  // A procedure left over from an earlier test would add lines to the screens compared here.
  void SetUp() override { ASSERT_EQ(HelpProcCount(), 0); }
  void TearDown() override {
    // One call removes one registration, and a test may register a procedure twice, so the removal
    // is repeated. Calls for procedures that are not registered do nothing.
    for (int i = 0; i < 3; ++i)
      for (THelpProc p : {&ProcA, &ProcB, &ProcC}) UnregisterHelpProc(p);
    FinalizeDevUtilsHelp();
    SetHelpTextExpander(nullptr);
  }
};

TEST_F(HelpRegistryTest, ScreenAsksEveryKindOldestProcedureFirst) {
  THelpNode* node = RegisterHelpProc(&ProcA);
  EXPECT_EQ(node->Proc, &ProcA);
  RegisterHelpProc(&ProcB);
  RegisterHelpProc(&ProcC);
  // The kinds are asked in the order 1, 2, 4, and within a kind the procedures follow in order of
  // registration. ProcC answers the summary alone, hence the single C2.
  EXPECT_EQ(Screen(), "A1\nB1\nA2\nB2\nC2\nA4\nB4\n");
}

void SameSwitchA(int kind, std::ostream& out) {
  if (kind == hkHelpSwitch) out << "/?  : help\n\n";
}
void SameSwitchB(int kind, std::ostream& out) {
  if (kind == hkSummary) out << "/?  : help\n\n/X  : x\n";
}

// Two procedures that list the same switch: the screen shows it once, and
// the empty line after the dropped one goes with it.
TEST_F(HelpRegistryTest, ALineListedTwiceIsShownOnce) {
  RegisterHelpProc(&SameSwitchA);
  RegisterHelpProc(&SameSwitchB);
  EXPECT_EQ(Screen(), "/?  : help\n\n/X  : x\n");
  // The fixture's teardown does not know these two procedures, so they are removed here.
  UnregisterHelpProc(&SameSwitchA);
  UnregisterHelpProc(&SameSwitchB);
}

TEST_F(HelpRegistryTest, UnregisterKeepsTheOthers) {
  RegisterHelpProc(&ProcA);
  RegisterHelpProc(&ProcB);
  RegisterHelpProc(&ProcC);
  UnregisterHelpProc(&ProcC);  // the most recent
  EXPECT_EQ(HelpProcCount(), 2);
  EXPECT_EQ(Screen(), "A1\nB1\nA2\nB2\nA4\nB4\n");
  UnregisterHelpProc(&ProcA);  // the oldest
  EXPECT_EQ(Screen(), "B1\nB2\nB4\n");
  UnregisterHelpProc(&ProcC);  // not registered: ignored
  EXPECT_EQ(HelpProcCount(), 1);
}

TEST_F(HelpRegistryTest, UnregisterRemovesOnlyTheNewestOfTwins) {
  RegisterHelpProc(&ProcA);
  RegisterHelpProc(&ProcB);
  RegisterHelpProc(&ProcA);
  UnregisterHelpProc(&ProcA);
  // The remaining ProcA still stands before ProcB. Had the older twin been removed, the B lines
  // would come first.
  EXPECT_EQ(Screen(), "A1\nB1\nA2\nB2\nA4\nB4\n");
}

// A help switch counts at any place after the program name, with "/" or "-" and in either case. A
// value as in "/h:1" or a longer name makes it a different switch, and the spelling with a dotless
// "ı" is not recognised.
TEST_F(HelpRegistryTest, HelpSwitches) {
  struct Case {
    const char* arg;
    bool help;
  };
  const Case cases[] = {{"/?", true},       {"-?", true},    {"/h", true},      {"-H", true},
                        {"/help", true},    {"-HELP", true}, {"/yardim", true}, {"-Yardim", true},
                        {"/helpme", false}, {"help", false}, {"/h:1", false},   {"/yardım", false}};
  RegisterHelpProc(&ProcA);
  for (const Case& c : cases) {
    InitCommandLine(Args{"svc", "/INSTALL", c.arg});
    EXPECT_EQ(IsHelpRequested(), c.help) << c.arg;
    std::ostringstream out;
    EXPECT_EQ(ShowHelpIfRequested(out), c.help) << c.arg;
    EXPECT_EQ(out.str(), c.help ? "A1\nA2\nA4\n" : "") << c.arg;
  }
}

const char* const kHelpAndSummary =
    "/?|/h|/help|/yardim : Bu yardım ekranlarının açılmasını sağlar\n"
    "\n"
    "/LogFile:<DosyaYolu>: Programın günlük kayıtlarının hangi dosyaya yapılacağını gösterir\n"
    "/LogLevel           : Günlük dosyalarındaki detay düzeyini gösterir.\n"
    "\n";

const char* const kLogLevelDetails =
    "/LogLevel[:Deep]    \n"
    "\tProgramdaki hataları tespit edebilmek için koda yerleştirilmiş günlük kayıt sistemini "
    "aktif hale getirir.\n"
    "\n"
    "\tDeep : Günlük kayıtlarının detay düzeyini gösterir. 1 en basit 9 en detaylı olacak şekilde "
    "belirlenir.\n"
    "\t       Değer atanmamışsa 1 olarak kabul edilir\n"
    "\t   1 : Açılış/Kapanış bilgileri, Program parametreleri, Windows bilgileri\n"
    "\t   2 : Çalıştırılan menüler, uyarılar, dialog ekranları ve kullanıcının seçimleri\n"
    "\t   3 : Açılan dosyalar / tablolar, form içinde yapılan işlemler, çalıştırılan sql "
    "komutları\n"
    "\t   8 : Çalıştırılan komutlar ve detayları\n"
    "\t   9 : Windows mesajları\n"
    "\tÖrnekler\n"
    "\t       /LogLevel:7\n"
    "\t\n";

std::string LogFileDetails(const std::string& folder, const std::string& file) {
  return "/LogFile:<DosyaYolu>\n"
         "\tProgram tarafından oluşturulacak günlük kayıtlarının hangi dosyaya yapılacağını "
         "belirler.\n"
         "\tDosya ismi yerine \"console\" yazılırsa cmd ekranı açılır ve çıktılar oraya "
         "alınır.\n"
         "\tBu yöntemde programdan çıkıldığında veriler kaybolacaktır.\n"
         "\n"
         "\tDosyaYolu : Kayıtların yapılacağı dosyanın yoludur. Eğer içinde boşluk karakteri "
         "varsa \"\" içine alınmalıdır.\n"
         "\t            Tam dosya yolu verilmezse " +
         folder +
         " adresinde \n"
         "\t            " +
         file +
         " adıyla oluşturulur\n"
         "\t\n"
         "\tÖrnekler\n"
         "\t            /LogFile:%windir%\\Logs\\Zenta\\ZentaLog.txt\n"
         "\t            /LogFile:%windir%\\Logs\\Zenta\\ZentaLog{date:yyyymmdd}.txt\n"
         "\t\n";
}

// Marks the texts that pass through the expander, so the test can see that folder and file name
// are handed over separately.
std::string Bracket(std::string_view text) { return "[" + std::string(text) + "]"; }

TEST_F(HelpRegistryTest, LibraryHelpSummary) {
  InitializeDevUtilsHelp();
  InitializeDevUtilsHelp();  // idempotent
  EXPECT_EQ(HelpProcCount(), 1);
  InitCommandLine(Args{"svc", "/?"});
  std::ostringstream out;
  ASSERT_TRUE(ShowHelpIfRequested(out));
  EXPECT_EQ(out.str(), kHelpAndSummary);
  // Every switch line is padded to 20 characters before its description.
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      // The longest switch text, "/LogFile:<DosyaYolu>", is 9 + 11 = 20 characters and gets no
      // padding. The part before the colon is ASCII, so the byte position equals the column.
      EXPECT_EQ(line.find(": "), 20u) << line;
    }
  }
  FinalizeDevUtilsHelp();
  EXPECT_EQ(HelpProcCount(), 0);
}

TEST_F(HelpRegistryTest, LibraryHelpDetailsFollowThePlainSwitches) {
  InitializeDevUtilsHelp();
  SetHelpTextExpander(&Bracket);
  struct Case {
    Args argv;
    std::string details;
  };
  const std::string logFile =
      LogFileDetails("[{tmp}/{company}/LogFiles]", "[Log_{appexename}_{date:yyyymmdd}_XXX.txt]");
  // The details come in the library's own order, LogLevel before LogFile, even when the command
  // line names them the other way round.
  const Case cases[] = {
      {{"svc", "/h"}, ""},
      {{"svc", "/h", "/LogLevel"}, kLogLevelDetails},
      {{"svc", "/h", "/LogLevel:7"}, ""},  // details only for plain switches
      {{"svc", "/h", "-logfile"}, logFile},
      {{"svc", "/LogFile", "/h", "/LogLevel"}, kLogLevelDetails + logFile},
  };
  for (const Case& c : cases) {
    InitCommandLine(c.argv);
    std::ostringstream out;
    ASSERT_TRUE(ShowHelpIfRequested(out));
    EXPECT_EQ(out.str(), kHelpAndSummary + c.details) << c.argv.back();
  }
  SetHelpTextExpander(nullptr);
  InitCommandLine(Args{"svc", "/h", "/LogFile"});
  // Without an expander the constants appear in the screen as they are written.
  EXPECT_EQ(Screen(), kHelpAndSummary + LogFileDetails("{tmp}/{company}/LogFiles",
                                                       "Log_{appexename}_{date:yyyymmdd}_XXX.txt"));
}

TEST_F(HelpRegistryTest, LibraryHelpComesBeforeLaterModules) {
  InitializeDevUtilsHelp();
  RegisterHelpProc(&ProcC);
  InitCommandLine(Args{"svc", "/?"});
  const std::string screen = Screen();
  // Details are not expected although the library is registered, because the command line names no
  // switch besides "/?".
  EXPECT_EQ(screen, std::string(kHelpAndSummary) + "C2\n");
}

}  // namespace
