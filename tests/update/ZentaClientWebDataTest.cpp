#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "Common/source/ZentaIniFile.h"
#include "Common/source/v16/ProgramEvents.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/runtime/EventLoop.h"
#include "platform/runtime/Timer.h"
#include "tests/support/ProgramEventCapture.h"
#include "tests/support/StateDirFixture.h"
#include "tests/support/TestHTTPServer.h"
#include "update/HTTPDownloader.h"
#include "update/UpdateSettings.h"
#include "update/ZentaClientWebData.h"
#include "webservice/ClientWebServiceImpl.h"
#include "webservice/SiteValues.h"

using namespace zenta;
namespace fs = std::filesystem;

namespace {

class TFixedClock : public IClock {
 public:
  explicit TFixedClock(TDateTime t) : FNow(t) {}
  TDateTime Now() const override { return FNow; }

 private:
  TDateTime FNow;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 15 December 2026, 12:00.
const TDateTime kNow = 46371.5;

class Engine : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    // Deleted media go to this test's own trash, never the account's.
    const char* xdg = getenv("XDG_DATA_HOME");
    FOldXdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    setenv("XDG_DATA_HOME", (Dir + "/xdg").c_str(), 1);
    FOld = test::CaptureProgramEvents();
    SetClock(std::make_shared<TFixedClock>(kNow));
    Data = Dir + "/data";
    Media = Data + "/CLIENT";
    fs::create_directories(Data + "/ZentaSys");
    DataFolder.Store(Data);
    E = std::make_unique<TZentaClientWebData>(nullptr);
    TCatalogueSettings s;
    s.WebHost = Server.URL("");
    s.HostedDomains = {"nowhere.example"};
    E->SetCatalogueSettings(s);
    Setup17 = MakePE("Setup17.exe", "--product-version 17.5.1.0 --size 200000");
  }
  void TearDown() override {
    E.reset();
    TEventLoop::Main().ProcessMessages();
    DataFolder.Store("");
    SetClock(nullptr);
    SetReportProgramEventProc(FOld);
    if (FOldXdg)
      setenv("XDG_DATA_HOME", FOldXdg->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    StateDirTest::TearDown();
  }

  std::string MakePE(const std::string& name, const std::string& args) {
    std::string out = Dir + "/" + name;
    std::string cmd = std::string("python3 ") + MAKE_PE_SAMPLE + " " + out + " " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ReadAll(out);
  }
  // A list whose newest version is Newest, with Setup17.exe for group A and
  // Plus17.exe for group B.
  void Serve(const std::string& Newest) {
    std::string xml =
        "<Versions><Version versionID=\"17.03z\" releaseDate=\"2024-01-01T00:00:00\"/>"
        "<Version versionID=\"" +
        Newest +
        "\" releaseDate=\"2026-10-01T00:00:00\"><Downloads>"
        "<File clientGroup=\"A\">" +
        Server.URL("/v/Setup17.exe") +
        "</File>"
        "<File clientGroup=\"B\">" +
        Server.URL("/v/Plus17.exe") + "</File></Downloads></Version></Versions>";
    TTestResource list;
    list.Body = xml;
    Server.Set("/ZentaSurumlerV17.xml", list);
    TTestResource file;
    file.Body = Setup17;
    file.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
    Server.Set("/v/Setup17.exe", file);
    file.Body = "PK\3\4 an archive without version information";
    Server.Set("/v/Plus17.exe", file);
  }
  void WriteSettings(const std::string& family, const std::string& schedule) {
    std::ofstream(Data + "/ZentaSys/ZentaInformation.ini")
        << "[Update]\r\nProgramFamily=" << family << "\r\nDownloadSchedule=" << schedule << "\r\n";
  }
  // One hourly check: settings, then the list, completed on the main loop.
  void Check() {
    E->CheckTimerTimer(E->CheckTimer());
    ASSERT_TRUE(TEventLoop::Main().RunUntil([&] { return E->Catalogue().ZentaSurumler().Loaded(); },
                                            std::chrono::seconds(20)));
  }
  std::unique_ptr<TUpdateStatus> Status() {
    auto s = std::make_unique<TUpdateStatus>();
    E->CopyStatusTo(*s);
    return s;
  }
  std::vector<test::TCapturedEvent> Events(uint32_t id) { return test::CapturedEvents(id); }
  int Gets(const std::string& path) {
    int n = 0;
    for (const TTestRequest& r : Server.Requests()) n += r.Method == "GET" && r.Path == path;
    return n;
  }
  std::string Ini(const std::string& key) {
    TZentaIniFile ini(UpdateSettingsPath(Data));
    return ini.ReadString("Update", key, "<none>");
  }

  TTestHTTPServer Server;
  std::unique_ptr<TZentaClientWebData> E;
  std::string Data, Media, Setup17;
  // A client's change as SetUpdateParams hands it in: the status as the
  // engine answered it, changed by Change.
  template <typename F>
  void Client(F&& Change) {
    auto v = Status();
    Change(*v);
    E->SetUpdateStatus(*v);
  }
  std::string Trashed() {
    std::string names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir + "/xdg/Trash/files", ec))
      names += (names.empty() ? "" : " ") + e.path().filename().string();
    return names;
  }

  TReportProgramEventProc FOld = nullptr;
  std::optional<std::string> FOldXdg;
};

TEST_F(Engine, StartStopAndTheCheckInterval) {
  E->Start();
  EXPECT_TRUE(E->CheckTimer()->Enabled());
  EXPECT_FALSE(E->DownloadTimer()->Enabled());
  EXPECT_EQ(E->CheckTimer()->Interval(), 6000u);
  Serve("17.04f");
  Check();
  EXPECT_EQ(E->CheckTimer()->Interval(), 3600000u);
  E->Stop();
  EXPECT_FALSE(E->CheckTimer()->Enabled());
  EXPECT_FALSE(E->DownloadTimer()->Enabled());
  E->Start();
  EXPECT_EQ(E->CheckTimer()->Interval(), 6000u);
  E->Stop();
}

TEST_F(Engine, OnLiveChoosesTheSourceAgainOrRestarts) {
  EXPECT_FALSE(E->OnLive());
  E->SetOnLive(false);  // unchanged: nothing happens
  TEventLoop::Main().ProcessMessages();
  EXPECT_TRUE(Events(38).empty());
  E->SetOnLive(true);  // documents inactive: the source is chosen again
  TEventLoop::Main().ProcessMessages();
  EXPECT_TRUE(E->OnLive());
  EXPECT_EQ(Events(38).size(), 1u);
  EXPECT_FALSE(E->CheckTimer()->Enabled());

  Serve("17.04f");
  Check();  // documents active now
  E->SetOnLive(false);
  EXPECT_TRUE(E->CheckTimer()->Enabled());  // stopped and started
  EXPECT_EQ(E->CheckTimer()->Interval(), 6000u);
  E->Stop();
}

TEST_F(Engine, NewestVersionAgainstThisBuild) {
  struct Case {
    const char* Newest;
    TUpdateState State;
  } cases[] = {{"17.04f", TUpdateState::UpToDate}, {"17.03z", TUpdateState::Unknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Newest);
    Serve(c.Newest);
    Check();
    EXPECT_EQ(Status()->State(), c.State);
    EXPECT_EQ(Status()->Version(), c.Newest);
  }
}

TEST_F(Engine, FilesOnDiskDecideTheState) {
  std::string old = MakePE("Old.exe", "--product-version 17.4.6.0");
  struct Case {
    const char* Name;
    std::string Setup;  // "" : missing
    bool PlusPresent;
    TUpdateState State;
    bool SetupKept;
  } cases[] = {
      {"both present, right version", Setup17, true, TUpdateState::DownloadComplete, true},
      {"setup outdated", old, true, TUpdateState::WaitForAction, false},
      {"setup missing", "", true, TUpdateState::WaitForAction, false},
      {"archive missing", Setup17, false, TUpdateState::WaitForAction, true},
  };
  WriteSettings("AB", "");
  Serve("17.05a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Media);
    fs::create_directories(Media);
    if (!c.Setup.empty()) std::ofstream(Media + "/Setup17.exe", std::ios::binary) << c.Setup;
    if (c.PlusPresent) std::ofstream(Media + "/Plus17.exe") << "PK\3\4 an archive";
    Server.ClearRequests();
    Check();
    EXPECT_EQ(Status()->State(), c.State);
    EXPECT_EQ(fs::exists(Media + "/Setup17.exe"), c.SetupKept);
    // Examining the disk transfers nothing; an archive is never deleted.
    EXPECT_EQ(Gets("/v/Setup17.exe") + Gets("/v/Plus17.exe"), 0);
    EXPECT_EQ(fs::exists(Media + "/Plus17.exe"), c.PlusPresent);
  }
}

// An outdated media file is deleted with an entry that names it and why,
// and the trash keeps at most the newest copy of each name.
TEST_F(Engine, OutdatedMediaDeletionIsLoggedAndTheTrashStaysBounded) {
  std::string old = MakePE("Old.exe", "--product-version 17.4.6.0");
  WriteSettings("A", "");
  Serve("17.05a");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    test::ClearCapturedEvents();
    fs::create_directories(Media);
    std::ofstream(Media + "/Setup17.exe", std::ios::binary) << old << round;
    Check();
    EXPECT_EQ(Status()->State(), TUpdateState::WaitForAction);
    EXPECT_FALSE(fs::exists(Media + "/Setup17.exe"));
    auto deleted = Events(43);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].Message, "Deleted " + Media +
                                      "/Setup17.exe: its version 17.04f is older than 17.05a "
                                      "(fetched again at the next download)");
    EXPECT_EQ(deleted[0].Kind, 1);
    EXPECT_EQ(deleted[0].Category, 3);
    EXPECT_EQ(Trashed(), "Setup17.exe");
    EXPECT_EQ(ReadAll(Dir + "/xdg/Trash/files/Setup17.exe"), old + std::to_string(round));
  }
}

TEST_F(Engine, RefusedTargetNameIsNeverPresent) {
  TTestResource list;
  list.Body =
      "<Versions><Version versionID=\"17.05a\" releaseDate=\"2026-10-01T00:00:00\">"
      "<Downloads><File clientGroup=\"A\">" +
      Server.URL("/v/..") + "</File></Downloads></Version></Versions>";
  Server.Set("/ZentaSurumlerV17.xml", list);
  WriteSettings("A", "");
  Check();
  EXPECT_EQ(Status()->State(), TUpdateState::WaitForAction);
  EXPECT_EQ(Status()->ErrorCode(), 0);
  EXPECT_TRUE(Events(35).empty());
}

TEST_F(Engine, ScheduleWithoutFamilyIsError34) {
  WriteSettings("", "2030-01-01T02:00:00");
  Serve("17.05a");
  Check();
  auto s = Status();
  EXPECT_EQ(s->State(), TUpdateState::WaitForAction);
  EXPECT_EQ(s->ErrorCode(), 34);
  EXPECT_EQ(s->ErrorText(), "Güncel versiyon kontrolü için ürün ailesi belirtilmemiş.");
  ASSERT_EQ(Events(34).size(), 1u);
  EXPECT_EQ(Events(34)[0].Kind, 2);
  EXPECT_EQ(Events(34)[0].Category, 3);
  EXPECT_FALSE(E->DownloadTimer()->Enabled());
}

TEST_F(Engine, ScheduleSetsTheDownloadTimer) {
  struct Case {
    const char* Schedule;
    uint32_t Interval;
    bool WaitEvent;
  } cases[] = {
      // In the past: a minute, and no waiting-time event when it fires.
      {"2026-12-01T02:00:00", 60000, false},
      // Ten minutes ahead.
      {"2026-12-15T12:10:00", 600000, true},
      // More than 24.8 days ahead: the largest interval, then the event.
      {"2030-01-01T02:00:00", 2147483647u, true},
  };
  Serve("17.05a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Schedule);
    fs::remove_all(Media);
    E->HTTPDownloader()->ClearStates();  // the files of the last case are gone
    test::ClearCapturedEvents();
    WriteSettings("A", c.Schedule);
    Check();
    EXPECT_EQ(Status()->State(), TUpdateState::DownloadScheduled);
    EXPECT_TRUE(E->DownloadTimer()->Enabled());
    EXPECT_EQ(E->DownloadTimer()->Interval(), c.Interval);

    E->DownloadTimerTimer(E->DownloadTimer());
    auto s = Status();
    EXPECT_EQ(s->State(), TUpdateState::DownloadComplete);
    EXPECT_EQ(s->ErrorCode(), 0) << s->ErrorText();
    EXPECT_EQ(s->DownloadSchedule(), "");
    EXPECT_FALSE(E->DownloadTimer()->Enabled());
    EXPECT_EQ(ReadAll(Media + "/Setup17.exe"), Setup17);
    EXPECT_FALSE(fs::exists(Media + "/Plus17.exe"));  // group B is not ours
    EXPECT_EQ(s->TotalDownloaded(), Setup17.size());
    EXPECT_EQ(s->CurrentFile(), "Setup17.exe");
    EXPECT_EQ(Ini("DownloadedVersion"), "17.05a");
    auto waits = Events(39);
    if (c.WaitEvent) {
      ASSERT_EQ(waits.size(), 1u);
      EXPECT_EQ(waits[0].Message, "İndirmek için bekleme süresi " + std::to_string(c.Interval) +
                                      " ms. ( " + std::to_string(c.Interval / 60000) +
                                      " dakika ) ");
      EXPECT_EQ(waits[0].Kind, 3);
      EXPECT_EQ(waits[0].Category, 1);
    } else {
      EXPECT_TRUE(waits.empty());
    }
    // The log tells what the run did: one start, one completion.
    auto started = Events(40), complete = Events(41);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Message, "Download of version 17.05a started: 1 file(s) into " + Media);
    EXPECT_EQ(started[0].Kind, 3);
    EXPECT_EQ(started[0].Category, 1);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].Message, "Download of version 17.05a complete: " +
                                       std::to_string(Setup17.size()) + " bytes in " + Media);
    EXPECT_EQ(complete[0].Kind, 3);
    EXPECT_TRUE(Events(42).empty());
  }
}

TEST_F(Engine, DownloadTimerWithoutScheduleWaitsAndChecks) {
  Serve("17.05a");
  WriteSettings("A", "");
  Check();
  E->DownloadTimer()->SetEnabled(true);
  E->DownloadTimerTimer(E->DownloadTimer());
  EXPECT_EQ(Status()->State(), TUpdateState::WaitForAction);
  EXPECT_FALSE(E->DownloadTimer()->Enabled());
  EXPECT_TRUE(E->CheckTimer()->Enabled());
  EXPECT_EQ(Gets("/v/Setup17.exe"), 0);
  E->Stop();
}

TEST_F(Engine, ShortTransferIsAnErrorAndKeepsTheParts) {
  Serve("17.05a");
  TTestResource shortFile;
  shortFile.Body = Setup17;
  shortFile.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  shortFile.SendLimit = 1000;
  Server.Set("/v/Setup17.exe", shortFile);
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();
  E->DownloadTimerTimer(E->DownloadTimer());
  auto s = Status();
  EXPECT_EQ(s->ErrorCode(), 1);
  EXPECT_NE(s->ErrorText().find("Setup17.exe"), std::string::npos) << s->ErrorText();
  EXPECT_EQ(s->State(), TUpdateState::WaitForAction);
  EXPECT_FALSE(fs::exists(Media + "/Setup17.exe"));
  EXPECT_EQ(fs::file_size(Media + "/Setup17.exe.parts"), 1000u);
  EXPECT_EQ(Ini("DownloadedVersion"), "<none>");
}

// A transfer cut by the network (the server goes silent until the client
// gives up) fails the run with its ".parts" kept and the schedule
// standing; the next check schedules the run again, which resumes it at
// once with a range.
TEST_F(Engine, CutTransferIsResumedByTheNextRun) {
  Serve("17.05a");
  TTestResource cut;
  cut.Body = Setup17;
  cut.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  cut.StallAfter = 100000;
  Server.Set("/v/Setup17.exe", cut);
  E->HTTPDownloader()->HTTPClient()->ResponseTimeout = 2000;
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();
  E->DownloadTimerTimer(E->DownloadTimer());
  auto s = Status();
  EXPECT_EQ(s->ErrorCode(), 1) << s->ErrorText();
  EXPECT_EQ(Events(34).size(), 1u);
  EXPECT_EQ(s->State(), TUpdateState::WaitForAction);
  EXPECT_EQ(s->DownloadSchedule(), "2026-12-01T02:00");
  ASSERT_TRUE(fs::exists(Media + "/Setup17.exe.parts"));
  const uint64_t kept = fs::file_size(Media + "/Setup17.exe.parts");
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, Setup17.size());

  // The schedule stands: the next check schedules the run again, which
  // resumes the cut transfer at once with a range.
  Serve("17.05a");
  Server.ClearRequests();
  Check();
  ASSERT_EQ(Status()->State(), TUpdateState::DownloadScheduled);
  E->DownloadTimerTimer(E->DownloadTimer());
  s = Status();
  EXPECT_EQ(s->State(), TUpdateState::DownloadComplete) << s->ErrorText();
  EXPECT_EQ(s->ErrorCode(), 0);
  EXPECT_EQ(ReadAll(Media + "/Setup17.exe"), Setup17);
  int ranged = 0;
  for (const TTestRequest& r : Server.Requests())
    ranged += r.Method == "GET" &&
              r.Range == "bytes=" + std::to_string(kept) + "-" + std::to_string(Setup17.size() - 1);
  EXPECT_EQ(ranged, 1);
}

// Nothing of the newest version is meant for the site: the run downloads
// nothing and says why; it is not a complete download.
TEST_F(Engine, RunWithNothingForTheFamilyIsNotComplete) {
  struct Case {
    const char* Family;
    const char* Text;
  } cases[] = {
      {"", "Güncel versiyon kontrolü için ürün ailesi belirtilmemiş."},
      {"C", "No file of version 17.05a is meant for the product family \"C\""},
  };
  Serve("17.05a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Family);
    test::ClearCapturedEvents();
    WriteSettings(c.Family, "");
    Check();
    Client([](TUpdateStatus& v) { v.SetDownloadSchedule("2026-12-01T02:00:00"); });
    ASSERT_EQ(Status()->State(), TUpdateState::DownloadScheduled);
    E->DownloadTimerTimer(E->DownloadTimer());
    E->WaitForSaves();
    auto s = Status();
    EXPECT_EQ(s->State(), TUpdateState::WaitForAction);
    EXPECT_EQ(s->ErrorCode(), 34);
    EXPECT_EQ(s->ErrorText(), c.Text);
    EXPECT_EQ(s->DownloadSchedule(), "");
    EXPECT_FALSE(E->DownloadTimer()->Enabled());
    ASSERT_EQ(Events(34).size(), 1u);
    EXPECT_EQ(Events(34)[0].Message, c.Text);
    EXPECT_TRUE(Events(41).empty());
    EXPECT_EQ(Ini("DownloadedVersion"), "<none>");
    EXPECT_EQ(Gets("/v/Setup17.exe") + Gets("/v/Plus17.exe"), 0);
  }
}

// Media deleted by hand after a complete download: a new schedule looks at
// the files again and fetches what is missing.
TEST_F(Engine, NewScheduleFetchesMediaDeletedByHand) {
  Serve("17.05a");
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();
  E->DownloadTimerTimer(E->DownloadTimer());
  ASSERT_EQ(Status()->State(), TUpdateState::DownloadComplete);
  ASSERT_EQ(Gets("/v/Setup17.exe"), 1);
  fs::remove(Media + "/Setup17.exe");

  Client([](TUpdateStatus& v) { v.SetDownloadSchedule("2026-12-15T12:10:00"); });
  EXPECT_EQ(Status()->State(), TUpdateState::DownloadScheduled);
  EXPECT_TRUE(E->DownloadTimer()->Enabled());
  TEventLoop::Main().ProcessMessages();
  E->DownloadTimerTimer(E->DownloadTimer());
  auto s = Status();
  EXPECT_EQ(s->State(), TUpdateState::DownloadComplete) << s->ErrorText();
  EXPECT_EQ(Gets("/v/Setup17.exe"), 2);
  EXPECT_EQ(ReadAll(Media + "/Setup17.exe"), Setup17);
}

// A version list that cannot be read shows in the status at every check
// and is logged once while the failure stays the same.
TEST_F(Engine, UnreadableListIsShownAndLoggedOnce) {
  WriteSettings("A", "");
  for (int round = 0; round < 2; ++round) {
    Check();
    auto s = Status();
    EXPECT_EQ(s->ErrorCode(), 35);
    EXPECT_EQ(
        s->ErrorText().rfind(
            "The version list " + Server.URL("/ZentaSurumlerV17.xml") + " cannot be read: ", 0),
        0u)
        << s->ErrorText();
  }
  ASSERT_EQ(Events(35).size(), 1u);
  EXPECT_EQ(Events(35)[0].Kind, 2);
  EXPECT_EQ(Events(35)[0].Category, 3);
  Serve("17.04f");
  Check();
  EXPECT_EQ(Status()->ErrorCode(), 0);
  EXPECT_EQ(Status()->ErrorText(), "");
  EXPECT_EQ(Status()->State(), TUpdateState::UpToDate);
}

// The vendor's list may write releaseDate in any xsd:dateTime form.
TEST_F(Engine, ReleaseDatesInEveryDateTimeForm) {
  struct Case {
    const char* Older;
    const char* Newer;
  } cases[] = {
      {"2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"},
      {"2025-01-01T12:00:00+03:00", "2025-01-01T12:00:00-03:00"},
      {"2025-01-01T00:00:00.250", "2025-01-01T00:00:00.750"},
      {"2025-01-01T23:59:59.5Z", "2025-01-01T24:00:00Z"},
  };
  WriteSettings("A", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Newer);
    for (bool newerFirst : {false, true}) {
      std::string older =
          "<Version versionID=\"17.03z\" releaseDate=\"" + std::string(c.Older) + "\"/>";
      std::string newer =
          "<Version versionID=\"17.04f\" releaseDate=\"" + std::string(c.Newer) + "\"/>";
      TTestResource list;
      list.Body = "<Versions>" + (newerFirst ? newer + older : older + newer) + "</Versions>";
      Server.Set("/ZentaSurumlerV17.xml", list);
      Check();
      auto s = Status();
      EXPECT_EQ(s->ErrorCode(), 0) << s->ErrorText();
      EXPECT_EQ(s->Version(), "17.04f");
    }
  }
}

TEST_F(Engine, UnreachableFileServerIsRecordedAndNothingStaysDownloading) {
  // The list names a port where nothing listens.
  TTestResource list;
  list.Body =
      "<Versions><Version versionID=\"17.05a\" releaseDate=\"2026-10-01T00:00:00\">"
      "<Downloads><File clientGroup=\"A\">http://127.0.0.1:1/v/Gone17.exe</File>"
      "</Downloads></Version></Versions>";
  Server.Set("/ZentaSurumlerV17.xml", list);
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();
  ASSERT_EQ(Status()->State(), TUpdateState::DownloadScheduled);
  E->DownloadTimerTimer(E->DownloadTimer());
  auto s = Status();
  // A client failure, not one of the operating system: error 1, event 34.
  EXPECT_EQ(s->ErrorCode(), 1);
  EXPECT_NE(s->ErrorText().find("127.0.0.1"), std::string::npos) << s->ErrorText();
  EXPECT_EQ(s->State(), TUpdateState::DownloadScheduled);  // not saved: the schedule stands
  EXPECT_TRUE(Events(33).empty());
  ASSERT_EQ(Events(34).size(), 1u);
  EXPECT_EQ(Events(34)[0].Message, s->ErrorText());
  EXPECT_EQ(Ini("DownloadedVersion"), "<none>");
}

TEST_F(Engine, StalledTransferEndsTheRunWithoutDownloadingState) {
  Serve("17.05a");
  TTestResource stalled;
  stalled.Body = Setup17;
  stalled.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  stalled.StallAfter = 70000;  // past the first progress call; the 15 s time-out ends it
  Server.Set("/v/Setup17.exe", stalled);
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();
  E->DownloadTimerTimer(E->DownloadTimer());
  auto s = Status();
  EXPECT_EQ(s->ErrorCode(), 1);
  EXPECT_EQ(s->ErrorText(),
            "The server did not answer within 15000 ms (" + Server.URL("/v/Setup17.exe") + ")");
  ASSERT_EQ(Events(34).size(), 1u);
  EXPECT_EQ(s->State(), TUpdateState::WaitForAction) << s->ErrorText();
  EXPECT_GT(s->CurrentFileDownload(), 0u);
  EXPECT_TRUE(fs::exists(Media + "/Setup17.exe.parts"));
}

TEST_F(Engine, ClientChangesAndTheFamilyMerge) {
  Serve("17.05a");
  fs::create_directories(Media);
  std::ofstream(Media + "/Setup17.exe", std::ios::binary) << Setup17;
  WriteSettings("A", "");
  Check();
  ASSERT_EQ(Status()->State(), TUpdateState::DownloadComplete);
  ASSERT_GT(E->HTTPDownloader()->Items()->Count(), 0);
  E->HTTPDownloader()->InitDownloads();  // the item is examined
  ASSERT_NE(E->HTTPDownloader()->Items()->Items(0)->State(), THTTPDownloadState::dsNone);

  // Group B widens the family: examined again, waiting, saved.
  auto v = Status();
  v->SetFamilyCode("B");
  E->SetUpdateStatus(*v);
  E->WaitForSaves();
  EXPECT_EQ(v->FamilyCode(), "AB");
  EXPECT_EQ(v->State(), TUpdateState::WaitForAction);
  EXPECT_EQ(Status()->State(), TUpdateState::WaitForAction);
  EXPECT_EQ(Ini("ProgramFamily"), "AB");
  TEventLoop::Main().ProcessMessages();
  EXPECT_EQ(E->HTTPDownloader()->Items()->Items(0)->State(), THTTPDownloadState::dsNone);

  // A narrower family is never taken and nothing is saved for it.
  fs::remove(UpdateSettingsPath(Data));
  v = Status();
  v->SetFamilyCode("A");
  E->SetUpdateStatus(*v);
  E->WaitForSaves();
  EXPECT_EQ(v->FamilyCode(), "AB");
  EXPECT_FALSE(fs::exists(UpdateSettingsPath(Data)));

  // A client state alone is kept without saving.
  v = Status();
  v->SetState(TUpdateState::Installing);
  E->SetUpdateStatus(*v);
  E->WaitForSaves();
  EXPECT_EQ(Status()->State(), TUpdateState::Installing);
  EXPECT_FALSE(fs::exists(UpdateSettingsPath(Data)));
}

// Status calls on other threads, while a client changes the status, each
// see one whole status and, after the change, the new one.
TEST_F(Engine, StatusCallsSeeWholeChanges) {
  constexpr int kChanges = 500;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  auto reader = [&] {
    while (!done.load()) {
      auto s = Status();
      if (s->ClaimedBy() != std::to_string(s->ClaimCode())) ++torn;
      ++reads;
    }
  };
  auto v = Status();
  v->SetClaimedBy("0");
  E->SetUpdateStatus(*v);
  std::thread a(reader), b(reader);
  // The changes start once both readers are reading.
  while (reads.load() < 2) std::this_thread::yield();
  for (int i = 1; i <= kChanges; ++i) {
    v = Status();
    v->SetClaimCode(i);
    v->SetClaimedBy(std::to_string(i));
    E->SetUpdateStatus(*v);
    EXPECT_EQ(Status()->ClaimCode(), i);
  }
  done = true;
  a.join();
  b.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(Status()->ClaimedBy(), std::to_string(kChanges));
}

TEST_F(Engine, BadDownloadPathIsRefusedAndChangesNothing) {
  Serve("17.05a");
  WriteSettings("A", "");
  Check();
  const std::string before = Status()->DownloadPath();
  const std::string cases[] = {"relative/media",
                               "/srv/../etc",
                               std::string("/srv/me\ndia"),
                               "/" + std::string(5000, 'x'),
                               "{NoSuchConstant",
                               "C:\\Zenta\\Media"};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path.substr(0, 40));
    auto v = Status();
    v->SetDownloadPath(path);
    v->SetFamilyCode("Z");
    EXPECT_THROW(E->SetUpdateStatus(*v), Exception);
    EXPECT_EQ(Status()->DownloadPath(), before);
    EXPECT_EQ(Status()->FamilyCode(), "A");
  }
  // Through the operation: false with event 27, and the service answers on.
  TClientWebService service;
  auto v = Status();
  v->SetDownloadPath("../../etc");
  EXPECT_FALSE(service.SetUpdateParams(*v));
  ASSERT_FALSE(Events(27).empty());
  EXPECT_EQ(Events(27).back().Kind, 2);
  EXPECT_EQ(Events(27).back().Category, 3);
  // A huge family collapses to its set of codes; a good path is taken.
  v = Status();
  v->SetFamilyCode(std::string(10000, 'C'));
  v->SetDownloadPath(Dir + "/other media");
  EXPECT_TRUE(service.SetUpdateParams(*v));
  EXPECT_EQ(v->FamilyCode(), "AC");
  EXPECT_EQ(Status()->DownloadPath(), Dir + "/other media");
  TUpdateStatus current;
  EXPECT_TRUE(service.UpdateCheck(current));
  EXPECT_EQ(current.FamilyCode(), "AC");
}

// A transfer held at the gate after Held bytes of Setup17.exe.
void HoldTransfer(TTestHTTPServer& Server, const std::string& Body, int64_t Held) {
  TTestResource gated;
  gated.Body = Body;
  gated.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  gated.ChunkSize = 4096;
  gated.HoldAfter = Held;
  Server.Set("/v/Setup17.exe", gated);
}

TEST_F(Engine, ClientCancelStopsTheTransferAndKeepsTheParts) {
  Serve("17.05a");
  HoldTransfer(Server, Setup17, 65536);
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();

  std::thread client([&] {
    // At the gate the transfer is under way; the client cancels, then the
    // rest of the file is let through and the next progress call stops it.
    ASSERT_TRUE(Server.WaitHeld());
    Client([](TUpdateStatus& v) { v.SetState(TUpdateState::Canceling); });
    Server.Release();
  });
  E->DownloadTimerTimer(E->DownloadTimer());
  client.join();
  auto s = Status();
  EXPECT_EQ(s->State(), TUpdateState::WaitForAction);
  EXPECT_EQ(s->ErrorCode(), 0) << s->ErrorText();
  EXPECT_EQ(s->DownloadSchedule(), "");
  EXPECT_FALSE(E->DownloadTimer()->Enabled());
  EXPECT_FALSE(fs::exists(Media + "/Setup17.exe"));
  ASSERT_TRUE(fs::exists(Media + "/Setup17.exe.parts"));
  uint64_t kept = fs::file_size(Media + "/Setup17.exe.parts");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, Setup17.size());
  ASSERT_EQ(Events(42).size(), 1u);
  EXPECT_EQ(Events(42)[0].Message,
            "Download of version 17.05a canceled by a client; what arrived is kept for a later "
            "resume");
  EXPECT_EQ(Events(42)[0].Kind, 3);
  EXPECT_TRUE(Events(41).empty());

  // The next scheduled run resumes from the kept bytes.
  Serve("17.05a");
  Server.ClearRequests();
  Client([](TUpdateStatus& v) { v.SetDownloadSchedule("2026-12-01T03:00:00"); });
  EXPECT_EQ(Status()->State(), TUpdateState::DownloadScheduled);
  TEventLoop::Main().ProcessMessages();
  E->DownloadTimerTimer(E->DownloadTimer());
  EXPECT_EQ(Status()->State(), TUpdateState::DownloadComplete);
  EXPECT_EQ(ReadAll(Media + "/Setup17.exe"), Setup17);
  int ranged = 0;
  for (const TTestRequest& r : Server.Requests())
    ranged += r.Method == "GET" &&
              r.Range == "bytes=" + std::to_string(kept) + "-" + std::to_string(Setup17.size() - 1);
  EXPECT_EQ(ranged, 1);
}

// A cancel that arrives after the transfer's own progress call and before
// the run's is a cancel too, not a transfer that ended short.
TEST_F(Engine, ACancelBetweenTheTwoProgressCallsIsStillACancel) {
  Serve("17.05a");
  HoldTransfer(Server, Setup17, -1);  // sent in parts, never held
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();
  THTTPDownloader* d = E->HTTPDownloader();
  bool sent = false;
  d->OnItemProgress = [this, &sent, inner = d->OnItemProgress](auto&&... a) {
    inner(a...);
    if (!std::exchange(sent, true))
      Client([](TUpdateStatus& v) { v.SetState(TUpdateState::Canceling); });
  };
  E->DownloadTimerTimer(E->DownloadTimer());
  auto s = Status();
  EXPECT_TRUE(sent);
  EXPECT_EQ(s->State(), TUpdateState::WaitForAction);
  EXPECT_EQ(s->ErrorCode(), 0) << s->ErrorText();
  EXPECT_FALSE(fs::exists(Media + "/Setup17.exe"));
  EXPECT_TRUE(fs::exists(Media + "/Setup17.exe.parts"));
  EXPECT_EQ(Events(42).size(), 1u);
  EXPECT_TRUE(Events(41).empty());
}

// Stop from another thread while a transfer runs: it returns at once, the
// run finishes, and the run's end turns no timer on again.
TEST_F(Engine, StopDuringADownload) {
  Serve("17.05a");
  HoldTransfer(Server, Setup17, 65536);
  WriteSettings("A", "2026-12-01T02:00:00");
  E->Start();
  Check();
  ASSERT_TRUE(E->DownloadTimer()->Enabled());
  std::thread service([&] {
    ASSERT_TRUE(Server.WaitHeld());
    E->Stop();  // returns while the transfer is still held
    EXPECT_FALSE(E->CheckTimer()->Enabled());
    Server.Release();
  });
  E->DownloadTimerTimer(E->DownloadTimer());
  service.join();
  EXPECT_EQ(Status()->State(), TUpdateState::DownloadComplete);
  EXPECT_EQ(ReadAll(Media + "/Setup17.exe"), Setup17);
  EXPECT_FALSE(E->DownloadTimer()->Enabled());
  EXPECT_FALSE(E->CheckTimer()->Enabled());
}

// The run's own save fails (the settings file is a folder now): error 36
// with its event, the media stay complete, and a later save works again.
TEST_F(Engine, SaveThatFailsInsideADownloadRun) {
  Serve("17.05a");
  WriteSettings("A", "2026-12-01T02:00:00");
  Check();
  const std::string ini = UpdateSettingsPath(Data);
  fs::rename(ini, ini + ".kept");
  fs::create_directory(ini);
  E->DownloadTimerTimer(E->DownloadTimer());
  auto s = Status();
  EXPECT_EQ(s->ErrorCode(), 36);
  EXPECT_NE(s->ErrorText().find("ZentaInformation.ini"), std::string::npos) << s->ErrorText();
  ASSERT_EQ(Events(36).size(), 1u);
  EXPECT_EQ(Events(36)[0].Message, s->ErrorText());
  EXPECT_EQ(s->State(), TUpdateState::DownloadComplete);
  EXPECT_EQ(ReadAll(Media + "/Setup17.exe"), Setup17);
  EXPECT_FALSE(E->DownloadTimer()->Enabled());

  fs::remove(ini);
  fs::rename(ini + ".kept", ini);
  Client([](TUpdateStatus& v) { v.SetInstallAfterDownload(true); });
  E->WaitForSaves();
  EXPECT_EQ(Ini("InstallAfterDownload"), "True");
  EXPECT_EQ(Ini("DownloadedVersion"), "17.05a");
  EXPECT_EQ(Events(36).size(), 1u);
}

// Two clients saving at once: each answer comes back at once, and once the
// saves are written the file holds what the engine holds.
TEST_F(Engine, TwoClientsSavingAtOnce) {
  Serve("17.05a");
  WriteSettings("A", "");
  Check();
  std::atomic<int> ready{0};
  auto client = [&](const std::string& folder) {
    auto v = Status();
    v->SetDownloadPath(folder);
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    E->SetUpdateStatus(*v);
    // The answer is the status as the engine holds it: this client's
    // folder or, when the other came just after, that one's.
    EXPECT_EQ(v->DownloadPath().rfind(Dir + "/media ", 0), 0u) << v->DownloadPath();
  };
  std::thread a(client, Dir + "/media one"), b(client, Dir + "/media two");
  a.join();
  b.join();
  E->WaitForSaves();
  auto s = Status();
  EXPECT_EQ(s->ErrorCode(), 0) << s->ErrorText();
  EXPECT_TRUE(s->DownloadPath() == Dir + "/media one" || s->DownloadPath() == Dir + "/media two")
      << s->DownloadPath();
  EXPECT_EQ(Ini("MediaPath"), s->DownloadPath());
  EXPECT_TRUE(Events(36).empty());
}

// The example site's executables read as the version its list offers, so a
// fresh download is never taken for an outdated one.
TEST(ExampleSite, FilesCarryTheListedVersion) {
  const std::string www = std::string(EXAMPLE_SITE) + "/www/";
  TCatalogueSettings settings;
  TVersionCatalogue catalogue(settings);
  catalogue.ZentaSurumler().LoadXML(ReadAll(www + "ZentaSurumlerV17.xml"));
  std::string newest;
  ASSERT_TRUE(catalogue.NewestVersion(newest));
  EXPECT_EQ(newest, "17.05a");
  for (const char* file : {"Setup17.exe", "Plus17.exe"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(FileVersionText(www + "17.05a/" + file), newest);
  }
}

}  // namespace
