/*
 * Tests the version catalogue end to end against a local HTTP server. A test serves a version
 * list, calls Clear to choose the source and Activate to start loading, then runs the main event
 * loop until the list's completion handler fires. After that it asks for the newest version, for
 * one version or the whole list as XML, or has a downloader filled with a version's files.
 * Failures are checked in two places: the catalogue's OnError callback, kept in the fixture, and
 * the program events the fixture captures. Two smaller groups check the family character sets and
 * the settings read from the registry.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <thread>

#include "Common/source/Registry.h"
#include "Common/source/v16/ProgramEvents.h"
#include "platform/core/SysUtils.h"
#include "platform/runtime/EventLoop.h"
#include "tests/support/ProgramEventCapture.h"
#include "tests/support/StateDirFixture.h"
#include "tests/support/TestHTTPServer.h"
#include "update/HTTPDownloader.h"
#include "update/VersionCatalogue.h"

using namespace zenta;
namespace fs = std::filesystem;

namespace {

// Each entry is there for a rule. 17.05a and 17.05b share the latest usable date, 17.05b sits in a
// lower-case element, 17.06a has no date, and the last entry has the latest date of all but no
// versionID, so it must not win. The six File entries under 17.05a exercise group matching and
// file name extraction.
const char* kList = R"(<?xml version="1.0" encoding="utf-8"?>
<Versions>
  <Version versionID="17.03z" releaseDate="2024-01-01T00:00:00">
    <Downloads><File clientGroup="A">http://h/old/Setup17.exe</File></Downloads>
  </Version>
  <Version versionID="17.05a" releaseDate="2024-10-01T00:00:00">
    <Downloads>
      <File clientGroup="A">http://h/v/Setup17.exe</File>
      <File clientGroup="BC">http://h/v/Plus17.exe</File>
      <File clientGroup="D">http://h/v/Other17.exe</File>
      <File clientGroup="c">http://h/v/Lower17.exe</File>
      <File>http://h/v/NoGroup.exe</File>
      <File clientGroup="A">  http://h/v\Back17.exe  </File>
    </Downloads>
  </Version>
  <version versionID="17.05b" releaseDate="2024-10-01T00:00:00"/>
  <Version versionID="17.06a"/>
  <Version releaseDate="2030-01-01T00:00:00"/>
</Versions>)";

class Catalogue : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    FOld = test::CaptureProgramEvents();
    Settings.WebHost = Server.URL("");
    // A domain that should match no test machine, so Clear(false) takes the web host and does not
    // look for a local list.
    Settings.HostedDomains = {"nowhere.example"};
  }
  void TearDown() override {
    // The catalogue goes first, while events are still captured and the state folder still stands.
    C.reset();
    SetReportProgramEventProc(FOld);
    StateDirTest::TearDown();
  }
  // Settings must be filled in before this call. A test that changes them later has to build a new
  // catalogue.
  TVersionCatalogue& Make() {
    C = std::make_unique<TVersionCatalogue>(Settings);
    // Just the last error is kept, so a test sets ErrorCode back to 0 before it provokes the next
    // one.
    C->OnError = [this](int32_t code, uint32_t, const std::string& text) {
      ErrorCode = code;
      ErrorText = text;
    };
    return *C;
  }
  // Serves the list, reloads and waits on the main loop for the completion.
  void Load(const std::string& xml) {
    TTestResource r;
    r.Body = xml;
    Server.Set("/ZentaSurumlerV17.xml", r);
    if (!C) Make();
    int completions = 0;
    C->ZentaSurumler().OnAsyncLoad = [&](int state) {
      // A list that cannot be parsed arrives here with state 4 too; the failure shows in
      // LoadError, not in the state.
      EXPECT_EQ(state, 4);
      ++completions;
    };
    // Clear leaves the documents inactive, so Activate starts a fresh load even when an earlier
    // list was already loaded.
    C->Clear(false);
    C->Activate();
    ASSERT_TRUE(
        TEventLoop::Main().RunUntil([&] { return completions > 0; }, std::chrono::seconds(20)));
    // The handler refers to the local counter, which ends with this call.
    C->ZentaSurumler().OnAsyncLoad = nullptr;
  }
  std::vector<test::TCapturedEvent> Events(uint32_t id) { return test::CapturedEvents(id); }
  TTestHTTPServer Server;
  TCatalogueSettings Settings;
  std::unique_ptr<TVersionCatalogue> C;
  int32_t ErrorCode = 0;
  std::string ErrorText;
  TReportProgramEventProc FOld = nullptr;
};

TEST_F(Catalogue, ClearChoosesTheWebHostAndSaysSo) {
  // No Activate here: choosing the source is enough to set both file names and to report event 38.
  Make().Clear(false);
  std::string source = Server.URL("/ZentaSurumlerV17.xml");
  EXPECT_EQ(C->ZentaSurumler().FileName(), source);
  EXPECT_EQ(C->ZentaInfo().FileName(), Server.URL("/ZentaInfo.xml"));
  auto events = Events(38);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Message, "SurumlerXML from " + source);
  EXPECT_EQ(events[0].Kind, 3);
  EXPECT_EQ(events[0].Category, 1);
  TCatalogueSettings plain;
  plain.WebHost = "updates.zenta.example";
  EXPECT_EQ(plain.WebBase(), "https://updates.zenta.example");
}

TEST_F(Catalogue, OnAHostedDomainALocalListIsPreferred) {
  // The computer's domain is given below in lower case, so this entry matches only if case is
  // ignored.
  Settings.HostedDomains = {"other.example", "BULUT.zenta.example"};
  Settings.WebHost = "updates.zenta.example";
  Settings.ArchivePath = Dir + "/share/ARSIV";
  std::string beside = Dir + "/Program Files/Zenta";
  fs::create_directories(beside);
  // The archive holds one folder per web host, named after the host without scheme or port.
  fs::create_directories(Dir + "/share/ARSIV/updates.zenta.example");
  // The temporary stream closes at the end of the statement, so the file is complete before Clear
  // looks for it.
  std::ofstream(Dir + "/share/ARSIV/updates.zenta.example/ZentaSurumlerV17.xml") << kList;
  SetModuleFileNameForTests(beside + "/ZentaClientService");
  Make();
  C->HostDomainSource = [] { return std::string("bulut.zenta.example"); };

  C->Clear(false);
  // Nothing lies beside the program yet, so the archive's list is taken. Once one does, it wins
  // over the archive.
  EXPECT_EQ(C->ZentaSurumler().FileName(),
            "file://" + Dir + "/share/ARSIV/updates.zenta.example/ZentaSurumlerV17.xml");
  std::ofstream(beside + "/ZentaSurumlerV17.xml") << kList;
  C->Clear(false);
  EXPECT_EQ(C->ZentaSurumler().FileName(), "file://" + beside + "/ZentaSurumlerV17.xml");
  // A file source with a blank in its path loads.
  bool done = false;
  C->ZentaSurumler().OnAsyncLoad = [&](int) { done = true; };
  // Activates the list document alone, not the catalogue as a whole.
  C->ZentaSurumler().SetActive(true);
  ASSERT_TRUE(TEventLoop::Main().RunUntil([&] { return done; }, std::chrono::seconds(20)));
  EXPECT_EQ(C->ZentaSurumler().LoadError(), "");
  std::string id;
  EXPECT_TRUE(C->NewestVersion(id));
  // Against the live systems the web host is used all the same.
  C->Clear(true);
  EXPECT_EQ(C->ZentaSurumler().FileName(), "https://updates.zenta.example/ZentaSurumlerV17.xml");
  // Off the hosted domains too.
  C->HostDomainSource = [] { return std::string("customer.example"); };
  C->Clear(false);
  EXPECT_EQ(C->ZentaSurumler().FileName(), "https://updates.zenta.example/ZentaSurumlerV17.xml");
  // The override is not part of the fixture, so the test takes it back itself.
  SetModuleFileNameForTests("");
}

TEST_F(Catalogue, NewestVersionTakesTheFirstOfTheLatestDates) {
  Load(kList);
  std::string id;
  ASSERT_TRUE(C->NewestVersion(id));
  EXPECT_EQ(id, "17.05a");  // 17.05b has the same date, 17.06a none

  // Element names match in any case, the root's name does not matter here, and an undated version
  // never counts. The first case also shows that nothing of the list loaded before it remains.
  struct Case {
    const char* Xml;
    bool Found;
    const char* Id;
  } cases[] = {
      {"<Versions/>", false, ""},
      {"<Versions><Version versionID='1'/></Versions>", false, ""},
      {"<Versions><VERSION versionID='2' releaseDate='2020-01-01T00:00:00'/>"
       "<Version versionID='1' releaseDate='2019-01-01T00:00:00'/></Versions>",
       true, "2"},
      {"<Other><Version versionID='3' releaseDate='2020-01-01T10:00:00'/></Other>", true, "3"},
  };
  for (const Case& c : cases) {
    Load(c.Xml);
    std::string got;
    EXPECT_EQ(C->NewestVersion(got), c.Found) << c.Xml;
    if (c.Found) {
      EXPECT_EQ(got, c.Id);
    }
  }
  // A missing date is passed over, but a date that cannot be read throws.
  Load("<Versions><Version versionID='1' releaseDate='yesterday'/></Versions>");
  EXPECT_THROW(C->NewestVersion(id), EZentaException);
}

TEST_F(Catalogue, VersionInfoAnswersOneVersionOrTheWholeList) {
  Load(kList);
  // The ID is matched without regard to case, and the answer keeps the list's own spelling.
  auto one = C->VersionInfo("17.05A");
  ASSERT_TRUE(one && !one->IsEmpty());
  EXPECT_STREQ(one->Root().name(), "Versions");
  EXPECT_EQ(std::distance(one->Root().children().begin(), one->Root().children().end()), 1);
  EXPECT_STREQ(one->Root().first_child().attribute("versionID").value(), "17.05a");

  auto lower = C->VersionInfo("17.05b");  // a "version" element counts too
  ASSERT_TRUE(lower);
  EXPECT_STREQ(lower->Root().first_child().attribute("versionID").value(), "17.05b");

  auto all = C->VersionInfo("");
  ASSERT_TRUE(all);
  EXPECT_STREQ(all->Root().name(), "Versions");
  // The whole list includes the entries that NewestVersion passes over: 17.03z, 17.05a, 17.05b,
  // 17.06a and the one without an ID.
  EXPECT_EQ(std::distance(all->Root().children().begin(), all->Root().children().end()), 5);

  // No such version: the previous answer again, each caller its own copy.
  auto again = C->VersionInfo("99.99z");
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), all.get());
  // The question before this one was for the whole list, so that is what comes back, not the
  // 17.05b answer.
  EXPECT_EQ(again->XML(), all->XML());
  // An unknown version is not an error.
  EXPECT_EQ(ErrorCode, 0);
}

// Before any load the answer is an empty document; after a failed load it is null.
TEST_F(Catalogue, VersionInfoBeforeAnyLoadIsEmpty) {
  auto v = Make().VersionInfo("17.05a");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->IsEmpty());
}

TEST_F(Catalogue, BadListsGiveTheErrorsOfTheCatalogue) {
  // The list is well-formed, but VersionInfo insists on a Versions root, unlike NewestVersion.
  Load("<Other><Version versionID='17.05a' releaseDate='2024-10-01T00:00:00'/></Other>");
  EXPECT_EQ(C->VersionInfo("17.05a"), nullptr);
  EXPECT_EQ(ErrorCode, 37);
  std::string expected = "Internet bağlantısı yok yada " + Server.URL("/ZentaSurumlerV17.xml") +
                         " dosyasına ulaşılamıyor.";
  EXPECT_EQ(ErrorText, expected);
  auto events = Events(37);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Message, expected);
  EXPECT_EQ(events[0].Kind, 2);
  EXPECT_EQ(events[0].Category, 3);

  ErrorCode = 0;
  Load("this is not <xml");
  EXPECT_NE(C->ZentaSurumler().LoadError(), "");
  std::string id;
  // With no readable list this returns false and does not throw.
  EXPECT_FALSE(C->NewestVersion(id));
  EXPECT_EQ(C->VersionInfo(""), nullptr);
  EXPECT_EQ(ErrorCode, 37);

  // An unreachable source completes with its error too.
  Settings.WebHost = "http://127.0.0.1:1";
  // The old catalogue goes first, then Make builds one with the changed web host.
  C.reset();
  ErrorCode = 0;
  Make();
  bool done = false;
  C->ZentaSurumler().OnAsyncLoad = [&](int) { done = true; };
  C->Clear(false);
  C->Activate();
  ASSERT_TRUE(TEventLoop::Main().RunUntil([&] { return done; }, std::chrono::seconds(20)));
  EXPECT_FALSE(C->NewestVersion(id));
  EXPECT_EQ(C->VersionInfo("17.05a"), nullptr);
  EXPECT_EQ(ErrorCode, 37);
}

TEST_F(Catalogue, AnUntrustedHttpsSourceIsALoadFailure) {
  std::string cert, key;
  ASSERT_TRUE(MakeTestCertificate(Dir, cert, key));
  TTestHTTPServer tls(cert, key);
  TTestResource r;
  r.Body = kList;
  tls.Set("/ZentaSurumlerV17.xml", r);
  Settings.WebHost = tls.URL("");
  Make();
  bool done = false;
  C->ZentaSurumler().OnAsyncLoad = [&](int) { done = true; };
  C->Clear(false);
  C->Activate();
  ASSERT_TRUE(TEventLoop::Main().RunUntil([&] { return done; }, std::chrono::seconds(20)));
  EXPECT_NE(C->ZentaSurumler().LoadError().find("certificate"), std::string::npos)
      << C->ZentaSurumler().LoadError();
  // The client gives up during the TLS handshake, before it sends a request, so the server has
  // recorded none.
  EXPECT_TRUE(tls.Requests().empty());
  EXPECT_EQ(C->VersionInfo(""), nullptr);
  EXPECT_EQ(ErrorCode, 37);
  EXPECT_EQ(Events(37).size(), 1u);
}

TEST_F(Catalogue, AHugeListIsHandled) {
  std::string xml = "<Versions>";
  // Only entry 77777 is dated an hour later than the rest, so the newest ID is 100000 + 77777,
  // v177777.
  for (int i = 0; i < 100000; ++i)
    xml += "<Version versionID='v" + std::to_string(100000 + i) + "' releaseDate='2024-01-01T" +
           (i == 77777 ? "01" : "00") + ":00:00'/>";
  xml += "</Versions>";
  Load(xml);
  std::string id;
  ASSERT_TRUE(C->NewestVersion(id));
  EXPECT_EQ(id, "v177777");
  // The last entry, 100000 + 99999, asked for with a capital V: the search must reach the end and
  // ignore case.
  auto v = C->VersionInfo("V199999");
  ASSERT_TRUE(v);
  EXPECT_STREQ(v->Root().first_child().attribute("versionID").value(), "v199999");
}

// Clear during a transfer: the connection is dropped at once, and the
// load's completion never reaches the handler.
TEST_F(Catalogue, ClearStopsARunningLoad) {
  TTestResource r;
  r.Body = kList;
  // Single-byte chunks let the hold fall after ten bytes, within the XML declaration, so no
  // complete document can have arrived.
  r.ChunkSize = 1;
  r.HoldAfter = 10;  // held mid-document until the client hangs up
  Server.Set("/ZentaSurumlerV17.xml", r);
  Make();
  bool called = false;
  C->ZentaSurumler().OnAsyncLoad = [&](int) { called = true; };
  C->Clear(false);
  C->Activate();
  // Without this wait Clear could run before the transfer has begun, and the test would prove
  // nothing.
  ASSERT_TRUE(Server.WaitHeld());
  C->Clear(false);  // returns while the server still holds the transfer
  EXPECT_TRUE(Server.WaitHungUp());
  EXPECT_FALSE(C->ZentaSurumler().Active());
  // Anything the stopped load posted runs before this marker.
  bool marker = false;
  TEventLoop::Main().Post([&] { marker = true; });
  ASSERT_TRUE(TEventLoop::Main().RunUntil([&] { return marker; }, std::chrono::seconds(20)));
  EXPECT_FALSE(called);
}

TEST_F(Catalogue, VersionInfoFromManyThreadsWhileTheListReloads) {
  Load(kList);
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        // The shared counter makes the threads switch between one version and the whole list.
        auto v = C->VersionInfo(answers % 2 ? "17.05a" : "");
        // During a reload a null or empty answer is allowed, but one with content must have its
        // proper root.
        if (v && !v->IsEmpty()) {
          EXPECT_STREQ(v->Root().name(), "Versions");
        }
        ++answers;
      }
    });
  // Reloads stay on this thread because Load runs the main loop. A failed ASSERT leaves only Load,
  // so the threads are still stopped and joined.
  for (int i = 0; i < 3; ++i) Load(kList);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(answers.load(), 0);
}

TEST(FamilySets, AreSetsOfCharacterCodes) {
  // The text comes out in order of character code, each character once.
  EXPECT_EQ(FamilySetText(FamilySet("BA")), "AB");
  EXPECT_EQ(FamilySetText(FamilySet("ABBA")), "AB");
  EXPECT_EQ(FamilySetText(FamilySet("")), "");
  EXPECT_TRUE((FamilySet("c") & FamilySet("C")).none());
  // U+0141 counts as its code modulo 256: "A".
  EXPECT_TRUE((FamilySet("\xC5\x81") & FamilySet("A")).any());
  // U+00E7 is below 256, so it keeps its own code and is written back as the same UTF-8.
  EXPECT_EQ(FamilySetText(FamilySet("\xC3\xA7")), "\xC3\xA7");  // ç stays ç
}

TEST_F(Catalogue, BuildDownloadListTakesTheFamilysFilesOfTheNewerVersion) {
  Load(kList);
  THTTPDownloader d(nullptr);
  std::string media = Dir + "/media/CLIENT";
  // A file is taken when its groups share a character with the family: "BC" matches "AB" through
  // B, while "D", lower-case "c" and a missing group do not.
  C->BuildDownloadList("17.05a", media, "AB", "17.04f", d);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_TRUE(fs::is_directory(media));
  EXPECT_EQ(d.DownloadFolder(), media);
  std::vector<std::pair<std::string, std::string>> got;
  for (int i = 0; i < d.Items()->Count(); ++i)
    got.emplace_back(d.Items()->Items(i)->SourceURL(), d.Items()->Items(i)->TargetFile());
  // Blanks around the address are trimmed, and the target name starts after the last slash or
  // backslash, so v\Back17.exe gives Back17.exe.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"http://h/v/Setup17.exe", "Setup17.exe"},
      {"http://h/v/Plus17.exe", "Plus17.exe"},
      {"http://h/v\\Back17.exe", "Back17.exe"}};
  EXPECT_EQ(got, expected);

  // Again: the downloader keeps one item per file.
  C->BuildDownloadList("17.05a", media, "AB", "17.04f", d);
  EXPECT_EQ(d.Items()->Count(), 3);

  // Nothing newer than this build, or no version: nothing is added.
  THTTPDownloader none(nullptr);
  C->BuildDownloadList("17.05a", media, "AB", "17.05a", none);
  C->BuildDownloadList("", media, "AB", "17.04f", none);
  EXPECT_EQ(none.Items()->Count(), 0);
}

TEST_F(Catalogue, BuildDownloadListReportsAFolderThatCannotBeMade) {
  Load(kList);
  // A regular file stands where the parent folder would have to be, so creating CLIENT below it
  // must fail.
  std::ofstream(Dir + "/file") << "x";
  THTTPDownloader d(nullptr);
  C->BuildDownloadList("17.05a", Dir + "/file/CLIENT", "A", "17.04f", d);
  EXPECT_GT(ErrorCode, 1);
  EXPECT_EQ(Events(31).size(), 1u);
  // The folder comes first: when it cannot be made, no item is added.
  EXPECT_EQ(d.Items()->Count(), 0);
}

TEST_F(Catalogue, DeploymentSettingsComeFromTheServiceParameters) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\ZentaTest\\Parameters";
  // The key has no values yet, so the built-in defaults apply.
  TCatalogueSettings defaults = TCatalogueSettings::FromRegistry(key);
  EXPECT_EQ(defaults.WebHost, TCatalogueSettings().WebHost);
  EXPECT_EQ(defaults.HostedDomains.size(), 4u);
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("UpdateWebHost", "http://127.0.0.1:8080/");
    reg.WriteString("UpdateArchivePath", "/mnt/arsiv/ARSIV");
    // Entries are split at semicolons and trimmed, and empty ones are dropped, which leaves two
    // domains.
    reg.WriteString("HostedDomains", "a.example; b.example;;");
  }
  TCatalogueSettings s = TCatalogueSettings::FromRegistry(key);
  // WebBase loses the trailing slash but keeps scheme and port; WebHostFolder keeps the bare host.
  EXPECT_EQ(s.WebBase(), "http://127.0.0.1:8080");
  EXPECT_EQ(s.WebHostFolder(), "127.0.0.1");
  EXPECT_EQ(s.ArchivePath, "/mnt/arsiv/ARSIV");
  EXPECT_EQ(s.HostedDomains, (std::vector<std::string>{"a.example", "b.example"}));
}

}  // namespace
