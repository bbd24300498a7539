/*
 * Checks that the update settings survive the trip between a TUpdateStatus and the [Update]
 * section of an ini file below the data folder. The fixture supplies the folder and captures
 * program events, so tests can write the file by hand, load or save a status, and then look at its
 * fields, the raw ini values or the reported events. Loading overwrites what the status held
 * before, while saving leaves keys alone that it does not write.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/source/ZentaIniFile.h"
#include "Common/source/v16/ProgramEvents.h"
#include "tests/support/ProgramEventCapture.h"
#include "tests/support/StateDirFixture.h"
#include "update/UpdateSettings.h"

using namespace zenta;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class UpdateSettings : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    Data = Dir + "/Data";
    Ini = Data + "/ZentaSys/ZentaInformation.ini";
    // Reports go to the capture from here on; the previous handler is kept because TearDown must
    // put it back for later tests.
    FOld = test::CaptureProgramEvents();
  }
  void TearDown() override {
    SetReportProgramEventProc(FOld);
    StateDirTest::TearDown();
  }
  void WriteIni(const std::string& text) {
    fs::create_directories(Data + "/ZentaSys");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test calls Load.
    std::ofstream(Ini, std::ios::binary) << text;
  }
  std::string Data, Ini;
  TReportProgramEventProc FOld = nullptr;
};

TEST_F(UpdateSettings, AMissingFileGivesTheDefaults) {
  TUpdateStatus s;
  // Values set beforehand show that Load resets fields and does not just leave a fresh object as
  // it was.
  s.SetFamilyCode("X");
  s.SetInstallAfterDownload(true);
  ASSERT_TRUE(LoadUpdateSettings(s, Data));
  EXPECT_EQ(s.FamilyCode(), "");
  EXPECT_EQ(s.DownloadSchedule(), "");
  EXPECT_EQ(s.InstallSchedule(), "");
  EXPECT_EQ(s.DownloadTime(), NullDate);
  EXPECT_FALSE(s.InstallAfterDownload());
  EXPECT_EQ(s.MAGDate(), NullDate);
  EXPECT_EQ(s.DownloadPath(), Data + "/CLIENT");
  // Loading does not create the file.
  EXPECT_FALSE(fs::exists(Ini));
}

TEST_F(UpdateSettings, LoadReadsEveryKeyAndTheSchedulesFollowTheirTimes) {
  WriteIni(
      "[Update]\n"
      "ProgramFamily=AB\n"
      "DownloadSchedule=\"2024-10-01 02:00:00:000\"\n"
      "InstallSchedule=\"2024-10-02\"\n"
      "InstallAfterDownload=true\n"
      "MAGTarihi=\"2023-05-06 07:08:09:010\"\n"
      "LoginInfo=admin\n"
      "MediaPath=D:\\Data\\CLIENT\n"
      "DownloadedVersion=17.05a\n");
  TUpdateStatus s;
  ASSERT_TRUE(LoadUpdateSettings(s, Data));
  EXPECT_EQ(s.FamilyCode(), "AB");
  // The quotes around the ini value are removed before the date is read, and the schedule text is
  // derived from the same time, cut to minutes. A date without a time, as in InstallSchedule,
  // means midnight.
  EXPECT_EQ(s.DownloadTime(), EncodeDate(2024, 10, 1) + EncodeTime(2, 0, 0, 0));
  EXPECT_EQ(s.DownloadSchedule(), "2024-10-01T02:00");
  EXPECT_EQ(s.InstallSchedule(), "2024-10-02T00:00");
  EXPECT_TRUE(s.InstallAfterDownload());
  EXPECT_DOUBLE_EQ(s.MAGDate(), EncodeDate(2023, 5, 6) + EncodeTime(7, 8, 9, 10));
  EXPECT_EQ(s.InstallLoginInfo(), "admin");
  // The Windows path comes back unchanged, with no conversion of the drive or backslashes.
  EXPECT_EQ(s.DownloadPath(), "D:\\Data\\CLIENT");
  EXPECT_EQ(s.Version(), "");  // DownloadedVersion is not read
}

TEST_F(UpdateSettings, UnreadableDatesGiveTheNullDate) {
  WriteIni("[Update]\nDownloadSchedule=\"tomorrow\"\nMAGTarihi=none\n");
  TUpdateStatus s;
  // A real date first, so that the null date below can only come from Load. Unreadable dates do
  // not make Load fail.
  s.SetDownloadTime(EncodeDate(2030, 1, 1));
  ASSERT_TRUE(LoadUpdateSettings(s, Data));
  EXPECT_EQ(s.DownloadTime(), NullDate);
  EXPECT_EQ(s.DownloadSchedule(), "");
  EXPECT_EQ(s.MAGDate(), NullDate);
}

TEST_F(UpdateSettings, SaveWritesTheSectionAndTheDownloadedVersionOnlyWhenComplete) {
  TUpdateStatus s;
  s.SetFamilyCode("AB");
  s.SetInstallTime(EncodeDate(2024, 10, 2) + EncodeTime(3, 0, 0, 0));
  s.SetMAGDate(NullDate);
  s.SetDownloadPath("/srv/data/CLIENT");
  s.SetVersion("17.05a");
  // The version is already set, but in this state the key must stay out of the file; only the
  // state changes before the second save.
  s.SetState(TUpdateState::Downloading);
  ASSERT_TRUE(SaveUpdateSettings(s, Data));
  std::string text = ReadFile(Ini);
  EXPECT_EQ(text.find("DownloadedVersion"), std::string::npos);

  s.SetState(TUpdateState::DownloadComplete);
  ASSERT_TRUE(SaveUpdateSettings(s, Data));
  TZentaIniFile ini(Ini);
  EXPECT_EQ(ini.ReadString("Update", "ProgramFamily", "?"), "AB");
  // The raw values keep their quotes. DownloadTime was never set and is written as the null date,
  // without a time; a real time is written down to milliseconds.
  EXPECT_EQ(ini.ReadString("Update", "DownloadSchedule", "?"), "\"1900-01-01\"");
  EXPECT_EQ(ini.ReadString("Update", "InstallSchedule", "?"), "\"2024-10-02 03:00:00:000\"");
  EXPECT_EQ(ini.ReadString("Update", "InstallAfterDownload", "?"), "False");
  EXPECT_EQ(ini.ReadString("Update", "MAGTarihi", "?"), "\"1900-01-01\"");
  EXPECT_EQ(ini.ReadString("Update", "LoginInfo", "?"), "");
  EXPECT_EQ(ini.ReadString("Update", "MediaPath", "?"), "/srv/data/CLIENT");
  EXPECT_EQ(ini.ReadString("Update", "DownloadedVersion", "?"), "17.05a");

  // Read back, the values are the same.
  TUpdateStatus back;
  ASSERT_TRUE(LoadUpdateSettings(back, Data));
  EXPECT_EQ(back.InstallSchedule(), "2024-10-02T03:00");
  EXPECT_EQ(back.DownloadPath(), "/srv/data/CLIENT");
}

TEST_F(UpdateSettings, ADesktopApplicationSharesTheFile) {
  WriteIni("[Update]\nProgramFamily=A\nDownloadedVersion=17.04a\n");
  TUpdateStatus s;
  ASSERT_TRUE(LoadUpdateSettings(s, Data));

  // Another process changes the family and adds keys after our Load.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child acts as the other application. Its exceptions become an exit code, because one that
  // escaped would carry on into the test framework inside the copied process.
  if (pid == 0) {
    int rc = 0;
    try {
      TZentaIniFile other(Ini);
      other.WriteString("Update", "ProgramFamily", "C");
      other.WriteString("Update", "ClientOnly", "1");
      other.WriteString("Other", "Key", "kept");
      other.UpdateFile();
    } catch (...) {
      rc = 1;
    }
    // _exit skips destructors, exit handlers and copied output buffers, and keeps the child from
    // returning into the test and removing the parent's folder.
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The status still holds the family "A" from before the child's change, so this save writes "A"
  // over "C".
  ASSERT_TRUE(SaveUpdateSettings(s, Data));
  TZentaIniFile ini(Ini);
  // Our value of a key wins; keys we do not keep stay as the other wrote them.
  EXPECT_EQ(ini.ReadString("Update", "ProgramFamily", ""), "A");
  EXPECT_EQ(ini.ReadString("Update", "ClientOnly", ""), "1");
  EXPECT_EQ(ini.ReadString("Other", "Key", ""), "kept");
  // The status is not in DownloadComplete, so Save does not write this key, and it does not delete
  // the existing value either.
  EXPECT_EQ(ini.ReadString("Update", "DownloadedVersion", ""), "17.04a");
}

TEST_F(UpdateSettings, FailuresAreRecordedAndReported) {
  TUpdateStatus s;
  EXPECT_FALSE(LoadUpdateSettings(s, ""));
  // An empty data folder is refused with this code; a failed save gives 36. Both are kept in the
  // status and also reported as events under the same number.
  EXPECT_EQ(s.ErrorCode(), 33);
  EXPECT_FALSE(s.ErrorText().empty());

  // The data folder is a file: the settings folder cannot be made.
  std::ofstream(Dir + "/plainfile") << "x";
  EXPECT_FALSE(SaveUpdateSettings(s, Dir + "/plainfile"));
  EXPECT_EQ(s.ErrorCode(), 36);
  std::vector<test::TCapturedEvent> events = test::CapturedEvents();
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Id, 33u);
  EXPECT_EQ(events[1].Id, 36u);
  EXPECT_EQ(events[1].Message, s.ErrorText());
  for (const test::TCapturedEvent& e : events) {
    EXPECT_EQ(e.Kind, 2);
    EXPECT_EQ(e.Category, 3);
  }
}

}  // namespace
