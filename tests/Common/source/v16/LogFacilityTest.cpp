/*
 * Tests the log facility from the command line switches to the bytes in the file. The switches set
 * level and file name, OpenLog expands the name, opens the file and writes a header, and the lines
 * then pass through a locked, buffered stream until the last CloseLog adds the footer. Opens are
 * counted, and a new day makes the stream reopen. Failed opens are reported as program events,
 * which the tests read back from the event log. The clock stands still unless a test moves it, so
 * whole files can be compared exactly.
 */
#include "Common/source/v16/LogFacility.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/DevUtils.h"
#include "Common/source/v16/ProgramEvents.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Win32Error.h"
#include "platform/store/EventLogStore.h"
#include "tests/Common/source/v16/DiagTestEnv.h"

namespace zenta {
namespace {

using test::At;
using test::ReadFile;

const std::string kStars(80, '*');
// Set by a second thread to show that it could take the lock of a stream after a failed write.
std::atomic<bool> gOtherThreadLocked{false};

// Splits at CR LF. A last piece without that ending is marked, so "a\r\nb" gives "a" and "b<no CR
// LF>" and a comparison with a complete line fails.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Builds the expected thread field independently of the log code: 42 becomes "0000042", and of
// 123456789 the first seven digits stay.
std::string Tid7(uint32_t id) {
  std::string s = std::to_string(id);
  return s.size() >= 7 ? s.substr(0, 7) : std::string(7 - s.size(), '0') + s;
}

std::string Pid() { return std::to_string(::getpid()); }

// Returns the records of this program's source in the order the store reads them. The tests
// compare their number, so they count on finding just their own events.
std::vector<TEventLogRecord> Events() {
  TEventLogFilter filter;
  filter.Source = "ZentaClientService";
  std::vector<TEventLogRecord> records;
  EXPECT_EQ(EventLogStore()->Read(filter, records), win32::ERROR_SUCCESS);
  return records;
}

class LogFacilityTest : public test::TDiagTest {
 protected:
  void SetUp() override {
    // The base comes first, since it provides the folders, the clock and the program path that the
    // log code works with.
    TDiagTest::SetUp();
    SetCommandLine("ZentaClientService");
    SetProgramKind(pkExecutable);
    InitializeConstExpander();
    // At level 0 OpenLog would open nothing, so the tests start with the lowest level that writes.
    SetLogLevel(1);
  }
  void TearDown() override {
    // Also run by tests that initialized nothing or stopped halfway. The log has to be closed
    // before the base class deletes the folder and takes the clock away, so the base teardown
    // comes last.
    FinalizeDevUtils();
    FinalizeStartupHooks();
    FinalizeLogFacility();
    FinalizeConstExpander();
    SetLogLevel(0);
    SetLogFileParam("");
    SetDefaultLogFolder("");
    // These settings outlive a test because they belong to the process, not to a stream; they are
    // put back to what the other tests expect.
    SetDefaultLogInfo(DefaultLogInfoValue);
    SetEventCategoryMask(3);
    SetProgramKind(pkExecutable);
    TDiagTest::TearDown();
  }

  // Reads the command line at the time of the call, so it has to be called while the command line
  // that the log recorded is still set. The path is that of the program file, even if the command
  // line begins with "prog".
  std::string Header(const std::string& time) const {
    return kStars + "\r\n  Exe :\tZentaClientService\r\n  Path:\t" + Dir() + "/bin\r\n  Time:\t" +
           time + "\r\n  CmdLine:\t" + CommandLineText() + "\r\n" + kStars + "\r\n";
  }
  // Root never logs into the shared temporary folder: its own is the state folder's.
  std::string DefaultFolder() const {
    return ::geteuid() == 0 ? Dir() + "/state/LogFiles/" : Dir() + "/tmp/Zenta/LogFiles/";
  }
};

// --- Switches and the main log's life ---

TEST_F(LogFacilityTest, SwitchesReadAtInitialization) {
  struct Case {
    std::string commandLine;
    int level;
    std::string file;
  } cases[] = {
      {"prog", 0, ""},
      {"prog /LogLevel:0", 0, ""},
      {"prog /LogLevel", 0, ""},
      {"prog /LogLevel:abc", 0, ""},
      {"prog /LogLevel=3", 0, ""},  // only ":" separates a value
      {"prog /LogLevel:3", 3, ""},
      {"prog -loglevel:7", 7, ""},
      {"prog /LogLevel 5", 5, ""},
      {"prog /LogLevel /INSTALL", 0, ""},
      {"prog /LogFile:console /LogLevel:1", 1, "console"},
      {"prog /LogFile \"my logs/a.txt\" /LogLevel:2", 2, "my logs/a.txt"},
      {"prog /LogFile:\"/my logs/a.txt\" /LogLevel:2", 2, "/my logs/a.txt"},
      // A path is a value although it starts with "/": switch names hold no "/".
      {"prog /LogFile /var/log/a.txt /LogLevel:2", 2, "/var/log/a.txt"},
  };
  for (const Case& c : cases) {
    SetCommandLine(c.commandLine);
    // A level that no case asks for, to tell "left alone" from "set to 0". A switch without a
    // usable number gives 0.
    SetLogLevel(99);
    InitializeLogFacility();
    // Without the switch the level is left as it was.
    EXPECT_EQ(LogLevel(), c.commandLine == "prog" ? 99 : c.level) << c.commandLine;
    EXPECT_EQ(LogFileParam(), c.file) << c.commandLine;
    // Undone after each case, so that the next initialization reads its own command line afresh.
    FinalizeLogFacility();
    FinalizeStartupHooks();
  }
}

TEST_F(LogFacilityTest, MainLogWithDefaultNameAndFolder) {
  SetCommandLine("\"" + Dir() + "/bin/ZentaClientService\" /LogLevel:3");
  SetProgramKind(pkExecutable | pkWindowed);
  InitializeDevUtils();
  EXPECT_FALSE(MainLog().IsOpen());  // a windowed program opens it when the application initializes
  CallInitProc();
  ASSERT_TRUE(MainLog().IsOpen());
  // The default name is made of the program name, the time of opening to the minute and the
  // process number. With the fixture's clock at 12:30:05 the time part is 202410011230.
  const std::string file =
      DefaultFolder() + "Log_ZentaClientService_202410011230_" + Pid() + ".txt";
  EXPECT_EQ(LogFileName(), file);
  EXPECT_EQ(ExpandConst("{log}"), file);
  // Moved within the same day, so no reopening is due. The header must still show the time of
  // opening and not that of closing.
  Clock().Set(At(2024, 10, 1, 12, 31, 0));
  FinalizeDevUtils();  // the shutdown procedure closes it
  EXPECT_FALSE(MainLog().IsOpen());
  EXPECT_EQ(ReadFile(file), Header("2024-10-01 12:30:05") + kStars + "\r\n");
  struct stat st;
  ASSERT_EQ(::stat(DefaultFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the writer's alone
}

TEST_F(LogFacilityTest, NoLogWithoutPositiveLevel) {
  for (const char* commandLine :
       {"prog", "prog /LogLevel:0", "prog /LogLevel=3", "prog /LogLevel:abc /LogFile:x.txt"}) {
    SetCommandLine(commandLine);
    // The fixture has set level 1, and "prog" has no switch to change it, so without this line
    // that case would open a log.
    SetLogLevel(0);
    SetProgramKind(pkExecutable | pkWindowed);
    InitializeDevUtils();
    CallInitProc();
    EXPECT_FALSE(MainLog().IsOpen()) << commandLine;
    EXPECT_EQ(ExpandConst("{log}"), "") << commandLine;
    FinalizeDevUtils();
    // Not even the folder may be created when nothing is logged.
    EXPECT_FALSE(std::filesystem::exists(DefaultFolder())) << commandLine;
  }
}

// A bare name goes to the default folder, a path ending in "/" gets the default name, and
// backslashes are turned into slashes. Constants such as {prcID} are expanded, and quotes let a
// path contain blanks.
TEST_F(LogFacilityTest, LogFileSwitchChoosesTheFile) {
  struct Case {
    std::string switchText;
    std::string file;
  } cases[] = {
      {"/LogFile:" + Dir() + "/logs/svc.txt", Dir() + "/logs/svc.txt"},
      {"/LogFile:svc.txt", DefaultFolder() + "svc.txt"},
      {"/LogFile:console", DefaultFolder() + "console"},  // a file: the name came from the switch
      {"/LogFile:" + Dir() + "\\win\\svc_{prcID}.txt", Dir() + "/win/svc_" + Pid() + ".txt"},
      {"/LogFile:" + Dir() + "/only/",
       Dir() + "/only/Log_ZentaClientService_202410011230_" + Pid() + ".txt"},
      {"/LogFile:\"" + Dir() + "/my logs/a.txt\"", Dir() + "/my logs/a.txt"},
  };
  for (const Case& c : cases) {
    SetCommandLine("prog /LogLevel:1 " + c.switchText);
    SetProgramKind(pkExecutable | pkWindowed);
    InitializeDevUtils();
    CallInitProc();
    EXPECT_EQ(LogFileName(), c.file) << c.switchText;
    FinalizeDevUtils();
    EXPECT_EQ(ReadFile(c.file), Header("2024-10-01 12:30:05") + kStars + "\r\n") << c.switchText;
  }
}

TEST_F(LogFacilityTest, NameWithoutFolderUsesTheFolderOfTheSwitchOrDefaultLogFolder) {
  // The file name of this setting is not used here, just its folder.
  SetLogFileParam(Dir() + "/param/main.txt");
  TLogStream f;
  OpenLog(f, "other_{prcID}.txt");
  CloseLog(f);
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/param/other_" + Pid() + ".txt"));
  SetEnv("ZENTA_T_LOGROOT", Dir() + "/root");
  // The default folder now wins although the switch value from above is still set. Both the
  // environment variable and {company} are expanded in it.
  SetDefaultLogFolder("%ZENTA_T_LOGROOT%/{company}");
  OpenLog(f, "x.txt");
  CloseLog(f);
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/root/Zenta/x.txt"));
}

// --- Writing ---

TEST_F(LogFacilityTest, HeaderAndLinesReachTheFileThroughTheBuffer) {
  const std::string file = Dir() + "/logs/buffer.txt";
  TLogStream f;
  OpenLog(f, file);
  EXPECT_EQ(f.BufferSize(), LogBufferSize);
  const std::string header = Header("2024-10-01 12:30:05");
  EXPECT_EQ(ReadFile(file), "");  // the header waits in the buffer
  LockLog(f);
  // Brings the total to 1000 bytes, 24 short of a full buffer. The header must be shorter than
  // 1000 bytes, or the subtraction would wrap around.
  f.Write(std::string(1000 - header.size(), 'a'));
  EXPECT_EQ(ReadFile(file).size(), 0u);
  // Now 1100 bytes have been written: 1024 go to the file and 76 stay behind until the unlock.
  f.Write(std::string(100, 'b'));  // the buffer fills at 1024 bytes
  EXPECT_EQ(ReadFile(file).size(), LogBufferSize);
  UnlockLog(f);  // flushes the rest
  EXPECT_EQ(ReadFile(file),
            header + std::string(1000 - header.size(), 'a') + std::string(100, 'b'));
  WriteLogLine(f, "line");
  // The line follows the last "b" directly, because Write adds no line end and WriteLogLine puts
  // none in front.
  EXPECT_TRUE(ReadFile(file).ends_with("b2024-10-01 12:30:05.123\t" + Tid7(CurrentThreadId()) +
                                       "\t line\r\n"));
  CloseLog(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.BufferSize(), TLogStream::BuiltInBufferSize);
  EXPECT_EQ(LogFileInfo(f), nullptr);
  EXPECT_EQ(Lines(ReadFile(file)).back(), kStars);
  // A direct write to a closed stream is an error, whereas WriteLogLine below returns quietly.
  // Callers can log without asking whether a log is open.
  EXPECT_THROW(f.Write("closed"), EFilerError);
  WriteLogLine(f, "ignored on a closed stream");
}

TEST_F(LogFacilityTest, HeaderKeepsALongCommandLineWhole) {
  // The 3000 characters are far more than the buffer of 1024 bytes, so the header reaches the file
  // in several parts and must still come out complete, quotes included.
  SetCommandLine("\"" + Dir() + "/bin/ZentaClientService\" /LogFile:\"" + Dir() +
                 "/a b.txt\" /X:" + std::string(3000, 'x'));
  const std::string file = Dir() + "/logs/long.txt";
  TLogStream f;
  OpenLog(f, file);
  CloseLog(f);
  EXPECT_EQ(ReadFile(file), Header("2024-10-01 12:30:05") + kStars + "\r\n");
}

TEST_F(LogFacilityTest, LinePrefixFollowsTheFlags) {
  const std::string tid = Tid7(CurrentThreadId());
  struct Case {
    bool date, time, thread;
    std::string want;
  } cases[] = {
      {true, true, true, "2024-10-01 12:30:05.123\t" + tid + "\t "},
      {true, false, false, "2024-10-01\t "},
      {false, true, false, "12:30:05.123\t "},
      {false, false, true, tid + "\t "},
      {false, false, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    TLogStream f;
    // The first flag, for the header and footer, is off. The number in the name gives each case a
    // file of its own.
    OpenLog(f, Dir() + "/logs/prefix" + std::to_string(n++) + ".txt", false, c.date, c.time,
            c.thread);
    // Taking the lock records the thread that the prefix names, so the prefix is built while the
    // lock is held.
    LockLog(f);
    EXPECT_EQ(LogLinePrefix(f), c.want);
    UnlockLog(f);
    CloseLog(f);
  }
}

TEST_F(LogFacilityTest, ThreadFieldHasSevenDigits) {
  TLogStream f;
  OpenLog(f, Dir() + "/logs/tid.txt", false, false, false, true);
  LockLog(f);
  for (auto [id, want] : {std::pair<uint32_t, const char*>{42, "0000042\t "},
                          {1234567, "1234567\t "},
                          {123456789, "1234567\t "},
                          {0, "0000000\t "}}) {
    // Replaces the recorded thread number, which allows widths that real thread numbers may not
    // have on this machine. Shorter numbers are filled with zeros; longer ones keep their first
    // seven digits.
    LogFileInfo(f)->ThreadId.store(id);
    EXPECT_EQ(LogLinePrefix(f), want);
  }
  UnlockLog(f);
  CloseLog(f);
}

TEST_F(LogFacilityTest, TimeOnlyStreamMarksANewDate) {
  const std::string file = Dir() + "/logs/timeonly.txt";
  Clock().Set(At(2024, 10, 1, 10, 0, 0));
  TLogStream f;
  // The prefix has a time but no date, so a reader could not tell the days apart without the extra
  // line.
  OpenLog(f, file, false, false, true, false);
  WriteLogLine(f, "first");
  Clock().Set(At(2024, 10, 2, 11, 0, 0));
  WriteLogLine(f, "a day later");
  Clock().Set(At(2024, 10, 2, 12, 0, 0));
  WriteLogLine(f, "same day");
  CloseLog(f);
  // The mark stands before the first line of the new day and is not repeated for the second one.
  EXPECT_EQ(ReadFile(file),
            "10:00:00.000\t first\r\n"
            "Date Changed : 2024-10-02\r\n11:00:00.000\t a day later\r\n"
            "12:00:00.000\t same day\r\n");
}

TEST_F(LogFacilityTest, LinesOfTwoThreadsNeverMix) {
  const std::string file = Dir() + "/logs/threads.txt";
  TLogStream f;
  OpenLog(f, file, false, true, true, true);
  constexpr int kLines = 300;
  uint32_t ids[2] = {0, 0};
  auto writer = [&](int w) {
    // Each thread fills its own element, and the array is read after both joins.
    ids[w] = CurrentThreadId();
    for (int i = 0; i < kLines; ++i) {
      WriteLogLine(f, std::string(1, static_cast<char>('A' + w)) + "-" + std::to_string(i) + "-" +
                          std::string(60, 'x'));
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  CloseLog(f);
  // Matches one whole line, with thread number, writer letter and counter. A line torn by the
  // other thread would not fit the pattern.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t(\d{7})\t ([AB])-(\d+)-x{60})");
  int next[2] = {0, 0};
  for (const std::string& l : Lines(ReadFile(file))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    const int w = m[2].str()[0] - 'A';
    EXPECT_EQ(m[1].str(), Tid7(ids[w]));
    // Lines of one thread have to appear in the order they were written; how the two threads
    // alternate is left open.
    EXPECT_EQ(std::stoi(m[3].str()), next[w]++);
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

// --- New day, reference counts ---

TEST_F(LogFacilityTest, NewDayOpensAFileNamedWithTheNewDate) {
  const std::string name = Dir() + "/logs/day_{date:yyyymmdd}.txt";
  Clock().Set(At(2024, 10, 1, 23, 59, 50));
  TLogStream f;
  OpenLog(f, name);
  OpenLog(f, name);  // a second user
  WriteLogLine(f, "before midnight");
  Clock().Set(At(2024, 10, 2, 0, 0, 10));
  // The date is checked on unlocking, so the first line after midnight still goes to the old file.
  // The old file then gets its footer and the new one its header.
  WriteLogLine(f, "after midnight");  // written, then the unlock of the new day reopens
  WriteLogLine(f, "next");
  CloseLog(f);
  // Two opens need two closes, even though the stream has changed its file in between.
  EXPECT_TRUE(f.IsOpen());  // the count survived the reopen
  CloseLog(f);
  EXPECT_FALSE(f.IsOpen());
  const std::string tid = Tid7(CurrentThreadId());
  EXPECT_EQ(ReadFile(Dir() + "/logs/day_20241001.txt"),
            Header("2024-10-01 23:59:50") + "2024-10-01 23:59:50.000\t" + tid +
                "\t before midnight\r\n2024-10-02 00:00:10.000\t" + tid + "\t after midnight\r\n" +
                kStars + "\r\n");
  EXPECT_EQ(ReadFile(Dir() + "/logs/day_20241002.txt"), Header("2024-10-02 00:00:10") +
                                                            "2024-10-02 00:00:10.000\t" + tid +
                                                            "\t next\r\n" + kStars + "\r\n");
}

TEST_F(LogFacilityTest, NewDayWithAFixedNameAppendsANewHeader) {
  const std::string file = Dir() + "/logs/fixed.txt";
  Clock().Set(At(2024, 10, 1, 23, 59, 50));
  TLogStream f;
  OpenLog(f, file, true, false, false, false);
  WriteLogLine(f, "one");
  Clock().Set(At(2024, 10, 2, 0, 0, 10));
  // Still belongs to the first section. The reopening then finds the same name, so the footer and
  // a second header follow in the same file.
  WriteLogLine(f, "two");
  WriteLogLine(f, "three");
  CloseLog(f);
  EXPECT_EQ(ReadFile(file), Header("2024-10-01 23:59:50") + "one\r\ntwo\r\n" + kStars + "\r\n" +
                                Header("2024-10-02 00:00:10") + "three\r\n" + kStars + "\r\n");
}

TEST_F(LogFacilityTest, WithoutRecreateOnNewDayTheFileStays) {
  // Clears the default flags, among them the one that reopens the stream on a new day. The file
  // then keeps the date it was opened with, whatever the clock says.
  SetDefaultLogInfo(0);
  const std::string name = Dir() + "/logs/stay_{date:yyyymmdd}.txt";
  Clock().Set(At(2024, 10, 1, 23, 59, 50));
  TLogStream f;
  OpenLog(f, name, false, false, false, false);
  Clock().Set(At(2024, 10, 2, 0, 0, 10));
  WriteLogLine(f, "still here");
  CloseLog(f);
  EXPECT_EQ(ReadFile(Dir() + "/logs/stay_20241001.txt"), "still here\r\n");
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/logs/stay_20241002.txt"));
}

TEST_F(LogFacilityTest, OpenTwiceCloseTwice) {
  const std::string file = Dir() + "/logs/twice.txt";
  TLogStream f;
  OpenLog(f, file);
  OpenLog(f, file);
  EXPECT_EQ(LogFileInfo(f)->RefCount, 2);
  CloseLog(f);
  EXPECT_TRUE(f.IsOpen());
  // A close that is not the last one empties the buffer but leaves the file open and without a
  // footer.
  EXPECT_EQ(ReadFile(file), Header("2024-10-01 12:30:05"));  // flushed, no footer yet
  CloseLog(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadFile(file), Header("2024-10-01 12:30:05") + kStars + "\r\n");
  CloseLog(f);  // a closed stream is left alone
  EXPECT_EQ(ReadFile(file), Header("2024-10-01 12:30:05") + kStars + "\r\n");
}

TEST_F(LogFacilityTest, ReopenWithOtherFlagsOwesNoFooter) {
  const std::string file = Dir() + "/logs/flags.txt";
  TLogStream f;
  OpenLog(f, file);
  OpenLog(f, file, true, true, true, false);  // other flags: the new set, without the footer mark
  // The second open passed false for the thread number, so that bit is missing. The footer mark is
  // not part of the new set, which is why the file ends after the header.
  EXPECT_EQ(LogFileInfo(f)->LogInfo, DefaultLogInfoValue & ~LogInfoBit(logInfThreadID));
  CloseLog(f);
  CloseLog(f);
  EXPECT_EQ(ReadFile(file), Header("2024-10-01 12:30:05"));
}

// The open is counted on the stream's record, but neither a file nor its folder is created.
TEST_F(LogFacilityTest, LevelZeroCountsWithoutOpening) {
  SetLogLevel(0);
  TLogStream f;
  OpenLog(f, Dir() + "/logs/never.txt");
  EXPECT_FALSE(f.IsOpen());
  ASSERT_NE(LogFileInfo(f), nullptr);
  EXPECT_EQ(LogFileInfo(f)->RefCount, 1);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/logs"));
}

// --- Failures ---

TEST_F(LogFacilityTest, UnwritableFolderReportsEvent39AndPropagatesInAWindowedProgram) {
  test::WriteFile(Dir() + "/blocker", "a file, not a folder");  // fails for root too
  const std::string file = Dir() + "/blocker/sub/log.txt";
  SetCommandLine("prog /LogLevel:7 /LogFile:" + file);
  SetProgramKind(pkExecutable | pkWindowed);
  InitializeDevUtils();
  // The folder "blocker" cannot be made: a file of that name exists.
  const std::string text =
      SysErrorMessage(win32::ERROR_ALREADY_EXISTS) + "\r\n" + Dir() + "/blocker/sub";
  // A windowed program passes the failure on to the caller of the startup procedures, after it has
  // been reported as an event.
  try {
    CallInitProc();
    ADD_FAILURE() << "no exception";
  } catch (const EZentaException& e) {
    EXPECT_EQ(e.Message(), text);
    EXPECT_EQ(e.ErrorCode(), win32::ERROR_ALREADY_EXISTS);
  }
  // A failed open turns logging off, so later opens do not fail in the same way again.
  EXPECT_EQ(LogLevel(), 0);
  EXPECT_FALSE(MainLog().IsOpen());
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventId, 39u);
  EXPECT_EQ(events[0].EventType, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].Category, 1);
  // The event names the requested file, while the error text names the folder that could not be
  // made.
  EXPECT_EQ(events[0].Message, file + ": " + text);
}

// Another local user may have made the folder or planted a link under the
// guessable name: the open is refused (event 39) and nothing is written there.
TEST_F(LogFacilityTest, PlantedLinksAndForeignFoldersAreRefusedWithEvent39) {
  const std::string target = Dir() + "/target";
  struct Case {
    const char* what;
    bool asRoot;  // a root-only case: giving a folder away, or a rule for root
    std::function<void(const std::string& file)> plant;
  } cases[] = {
      {"symbolic link", false,
       [&](const std::string& file) { ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0); }},
      {"hard link", false,
       [&](const std::string& file) { ASSERT_EQ(::link(target.c_str(), file.c_str()), 0); }},
      {"folder of another user", true,
       [&](const std::string&) {
         struct passwd* nobody = ::getpwnam("nobody");
         ASSERT_NE(nobody, nullptr);
         ASSERT_EQ(::chown(DefaultFolder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       }},
      {"folder every account may write", true,
       [&](const std::string&) { ASSERT_EQ(::chmod(DefaultFolder().c_str(), 01777), 0); }},
  };
  for (const Case& c : cases) {
    // Giving a folder away takes root's rights, and the rule about folders open to everyone is
    // tested for root alone.
    if (c.asRoot && ::geteuid() != 0) continue;
    // Starts each case with a folder of its own making, since the previous case may have changed
    // its owner or mode.
    std::filesystem::remove_all(DefaultFolder());
    ASSERT_TRUE(std::filesystem::create_directories(DefaultFolder()));
    test::WriteFile(target, "root's own");
    ::chmod(target.c_str(), 0600);
    // The same name the log will choose, known beforehand because the clock is fixed and the
    // process number is ours.
    const std::string file =
        DefaultFolder() + "Log_ZentaClientService_202410011230_" + Pid() + ".txt";
    c.plant(file);
    // Events of the earlier cases stay in the store, so the first new one is found at this index.
    const size_t before = Events().size();
    SetCommandLine("\"" + Dir() + "/bin/ZentaClientService\" /LogLevel:3");
    SetLogLevel(3);
    SetProgramKind(pkExecutable | pkWindowed);
    InitializeDevUtils();
    try {
      CallInitProc();
      ADD_FAILURE() << "no exception: " << c.what;
    } catch (const EZentaException& e) {
      EXPECT_EQ(e.ErrorCode(), win32::ERROR_ACCESS_DENIED) << c.what;
    }
    FinalizeDevUtils();
    FinalizeStartupHooks();
    FinalizeLogFacility();
    EXPECT_FALSE(MainLog().IsOpen()) << c.what;
    // The content shows whether a write went through the link to the file behind it.
    EXPECT_EQ(test::ReadFile(target), "root's own") << c.what;
    const auto events = Events();
    ASSERT_GT(events.size(), before) << c.what;
    EXPECT_EQ(events[before].EventId, 39u) << c.what;
    EXPECT_EQ(events[before].Message.rfind(file + ": ", 0), 0u) << events[before].Message;
    ::unlink(file.c_str());
    ::unlink(target.c_str());
  }
}

TEST_F(LogFacilityTest, OpenFailureIsSwallowedInAConsoleProgram) {
  std::filesystem::create_directories(Dir() + "/adir");
  TLogStream f;
  // In a program that is not windowed the open returns normally. The closed stream, the level of 0
  // and the event are the signs of the failure.
  SetProgramKind(pkExecutable);
  EXPECT_NO_THROW(OpenLog(f, Dir() + "/adir"));  // a folder cannot be opened as a file
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(LogFileInfo(f), nullptr);
  EXPECT_EQ(LogLevel(), 0);
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventId, 39u);
  const uint32_t code = Win32ErrorFromErrno(EISDIR);
  EXPECT_EQ(events[0].Message,
            Dir() + "/adir: " + SysErrorMessage(code) + "\r\n" + Dir() + "/adir");
  // The failure above has set the level to 0, and the next open would otherwise not be tried at
  // all.
  SetLogLevel(1);
  SetProgramKind(pkLibrary);
  // Here the name itself cannot be expanded, so the event carries the expander's message instead
  // of a system error.
  EXPECT_NO_THROW(OpenLog(f, "{nosuchconstant}.txt"));
  EXPECT_EQ(Events().back().Message, "{nosuchconstant}.txt: Unknown constant \"nosuchconstant\"");
}

// The word is recognised in any case when it is passed to OpenLog directly. Header, lines and
// footer then go to standard output, and there is no file name to report.
TEST_F(LogFacilityTest, ConsoleMode) {
  TLogStream f;
  testing::internal::CaptureStdout();
  OpenLog(f, "Console");
  WriteLogLine(f, "to the console");
  CloseLog(f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, Header("2024-10-01 12:30:05") + "2024-10-01 12:30:05.123\t" +
                     Tid7(CurrentThreadId()) + "\t to the console\r\n" + kStars + "\r\n");
  EXPECT_EQ(LogFileName(), "");
  if (::isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
  SetProgramKind(pkExecutable | pkWindowed);  // a service without a terminal has no console
  EXPECT_NO_THROW(OpenLog(f, "console"));
  EXPECT_FALSE(f.IsOpen());
  // The missing console counts as nothing to log to, not as a failure, so no event is written.
  EXPECT_TRUE(Events().empty());
}

TEST_F(LogFacilityTest, FailedFlushRaisesAfterReleasingTheLock) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TLogStream f;
  // This device can be opened, but writing to it fails as on a full disk. Without a header nothing
  // has to be written before the first line is flushed.
  OpenLog(f, "/dev/full", false, false, false, false);
  ASSERT_TRUE(f.IsOpen());
  try {
    WriteLogLine(f, "no room");
    ADD_FAILURE() << "no exception";
  } catch (const EFilerError& e) {
    EXPECT_EQ(e.Message(), SysErrorMessage(Win32ErrorFromErrno(ENOSPC)));
  }
  // The lock and the recorded thread must be free again before the exception arrives. A lock still
  // held would block the other threads for good.
  EXPECT_EQ(f.Lock().Depth(), 0);
  EXPECT_EQ(LogFileInfo(f)->ThreadId.load(), 0u);
  std::thread other([&] {
    LockLog(f);  // another thread gets the lock
    gOtherThreadLocked = true;
    // Releases the lock directly, because UnlockLog would also flush, and an exception that leaves
    // a thread ends the program.
    f.Lock().Leave();
  });
  other.join();
  EXPECT_TRUE(gOtherThreadLocked);
  CloseLog(f);
  EXPECT_FALSE(f.IsOpen());
}

struct TCapturedEvent {
  uint32_t id = 0;
  std::string message;
  int kind = -1;
  uint16_t category = 0;
};
// Kept at file scope because the reporter is a plain function that can carry no state of its own.
TCapturedEvent gCaptured;
void CaptureEvent(uint32_t id, const std::string& message, int kind, uint16_t category) {
  gCaptured = {id, message, kind, category};
}
int gHeaders = 0;
void ShortHeader(TLogStream& f) {
  ++gHeaders;
  f.WriteLn("header");
}
void ShortFooter(TLogStream& f) { f.WriteLn("footer"); }

TEST_F(LogFacilityTest, ReplaceableReporterHeaderAndFooter) {
  const auto previousReporter = SetReportProgramEventProc(&CaptureEvent);
  SetProgramKind(pkExecutable);
  TLogStream f;
  // The unclosed brace makes the open fail, and the failure goes to the replaced reporter with
  // number 39, kind 2 and category 1. Nothing reaches the event log.
  OpenLog(f, "{bad");
  EXPECT_EQ(gCaptured.id, 39u);
  EXPECT_EQ(gCaptured.message, "{bad: Unclosed constant");
  EXPECT_EQ(gCaptured.kind, 2);
  EXPECT_EQ(gCaptured.category, 1);
  EXPECT_TRUE(Events().empty());
  SetReportProgramEventProc(previousReporter);

  // Raised again because the failed open has turned logging off.
  SetLogLevel(1);
  SetWriteLogHeader(&ShortHeader);
  SetWriteLogFooter(&ShortFooter);
  const std::string file = Dir() + "/logs/short.txt";
  OpenLog(f, file, true, false, false, false);
  WriteLogLine(f, "body");
  CloseLog(f);
  // The same file is opened a second time and appended to, so a header or footer would show up in
  // the comparison below.
  OpenLog(f, file, false, false, false, false);  // no start info: neither header nor footer
  CloseLog(f);
  SetWriteLogHeader(nullptr);
  SetWriteLogFooter(nullptr);
  EXPECT_EQ(gHeaders, 1);
  EXPECT_EQ(ReadFile(file), "header\r\nbody\r\nfooter\r\n");
}

// --- Program events ---

TEST_F(LogFacilityTest, ProgramEventsLandInTheEventLog) {
  // The kinds 0 to 3 become success, warning, error and information.
  for (int kind = 0; kind < 4; ++kind) {
    ReportProgramEvent(100 + kind, "kind " + std::to_string(kind), kind, 1);
  }
  ReportProgramEvent(200, "category 4 is masked", 1, 4);
  ReportProgramEvent(201, "category 0 always", 1, 0);
  SetEventCategoryMask(4);
  ReportProgramEvent(202, "category 4 now", 1, 4);
  ReportProgramEvent(203, "category 1 masked now", 1, 1);
  // The low byte of 0x104 is 4. Category 256 would match the whole number, but not that byte, so
  // event 204 is dropped.
  SetEventCategoryMask(0x104);  // only the low byte counts
  ReportProgramEvent(204, "category 256", 1, 256);
  ReportProgramEvent(0, "ProgramTerminate", 3, 4);  // a plain event with another kind
  // With number 0, this text and kind 2, the call is a signal and not an event: it leaves no
  // record.
  ReportProgramEvent(0, "ProgramTerminate", 2, 4);  // releases the source
  const auto events = Events();
  struct Want {
    uint32_t id;
    uint16_t type;
    uint16_t category;
    const char* message;
  } want[] = {
      {100, EVENTLOG_SUCCESS, 1, "kind 0"},
      {101, EVENTLOG_WARNING_TYPE, 1, "kind 1"},
      {102, EVENTLOG_ERROR_TYPE, 1, "kind 2"},
      {103, EVENTLOG_INFORMATION_TYPE, 1, "kind 3"},
      {201, EVENTLOG_WARNING_TYPE, 0, "category 0 always"},
      {202, EVENTLOG_WARNING_TYPE, 4, "category 4 now"},
      {0, EVENTLOG_INFORMATION_TYPE, 4, "ProgramTerminate"},
  };
  // Eleven calls leave seven records: 200, 203 and 204 were masked, and the release is not stored.
  ASSERT_EQ(events.size(), std::size(want));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].EventId, want[i].id);
    EXPECT_EQ(events[i].EventType, want[i].type);
    EXPECT_EQ(events[i].Category, want[i].category);
    EXPECT_EQ(events[i].Message, want[i].message);
    EXPECT_EQ(events[i].Source, "ZentaClientService");
  }
  ReportProgramEvent(300, "after release", 3, 4);  // registers the source again
  EXPECT_EQ(Events().back().EventId, 300u);
}

TEST_F(LogFacilityTest, ProgramEventsInTheMainLogFromLevelSeven) {
  const std::string file = Dir() + "/logs/main.txt";
  SetLogLevel(7);
  OpenLog(MainLog(), file, false, false, false, true);
  ReportProgramEvent(1234, "Güncelleme bulundu", 3, 1);
  // The number is set right-aligned in eight places, so 1234 gets four blanks in front. A longer
  // number such as 123456789 is written in full.
  ReportProgramEvent(123456789, "wide", 2, 1);
  ReportProgramEvent(5, "masked", 2, 4);
  SetLogLevel(6);
  // Below level 7 the event still goes to the event log but no longer to the main log.
  ReportProgramEvent(6, "level 6", 2, 1);
  CloseLog(MainLog());
  const std::string tid = Tid7(CurrentThreadId());
  EXPECT_EQ(ReadFile(file),
            tid + "\t Event:    1234Güncelleme bulundu\r\n" + tid + "\t Event:123456789wide\r\n");
  // The three records are 1234, 123456789 and 6; the masked event reached neither log.
  EXPECT_EQ(Events().size(), 3u);
  SetLogLevel(7);
  ReportProgramEvent(7, "main log closed", 2, 1);  // no line, no error
  EXPECT_EQ(Events().size(), 4u);
}

}  // namespace
}  // namespace zenta
