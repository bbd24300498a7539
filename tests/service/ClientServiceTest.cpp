// The desktop client service in this process: which configuration file it
// takes, what it publishes, the retry, the hosted site, pause and continue,
// and files it cannot use. The update engine is the real one; whether it
// runs shows in its CheckTimer.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "Common/source/v16/StartupHooks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/RegistryStore.h"
#include "service/ClientServiceMain.h"
#include "service/MachineIdentifier.h"
#include "tests/support/StateDirFixture.h"
#include "update/ZentaClientWebData.h"
#include "webservice/SiteValues.h"

using namespace zenta;

namespace {

const char* const kSource = "ZentaDesktopClientWService";

struct TEntry {
  uint16_t Type;
  std::string Message;
  bool operator==(const TEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TEntry& e) {
  return out << e.Type << ":" << e.Message;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ClientService : public StateDirTest {
 protected:
  static void SetUpTestSuite() { InitializeWebServiceBase(); }
  static void TearDownTestSuite() { FinalizeWebServiceBase(); }

  void SetUp() override {
    StateDirTest::SetUp();
    Bin = Dir + "/bin";
    std::filesystem::create_directories(Bin);
    SetModuleFileNameForTests(Bin + "/ZentaClientService");
    for (TSiteText* v :
         {&ServiceDBServer, &ServiceHostID, &DataFolder, &ServiceMachineID, &LastConnectError})
      v->Store("");
    EventLogView.store(false);
    Owner = std::make_unique<TComponent>(nullptr);
    Svc = new TZentaDesktopClientWService(Owner.get());
    Svc->SetPort(0);
    Engine = new TZentaClientWebData(Owner.get());
  }
  void TearDown() override {
    Owner.reset();
    SetModuleFileNameForTests("");
    StateDirTest::TearDown();
  }

  std::vector<TEntry> Entries() {
    TEventLogFilter f;
    f.Source = kSource;
    std::vector<TEventLogRecord> records;
    EventLogStore()->Read(f, records);
    std::vector<TEntry> out;
    for (const auto& r : records) out.push_back({r.EventType, r.Message});
    return out;
  }
  bool EngineRuns() {
    auto* timer = dynamic_cast<TTimer*>(Engine->FindComponent("CheckTimer"));
    return timer && timer->Enabled();
  }
  // A site configuration with a data folder of its own.
  std::string Site(const std::string& path, const std::string& roots) {
    WriteFile(path, "[Roots]\n" + roots);
    return path;
  }

  std::string Bin;
  std::unique_ptr<TComponent> Owner;
  TZentaDesktopClientWService* Svc = nullptr;
  TZentaClientWebData* Engine = nullptr;
};

// The entry for a missing configuration: the files looked for, then the shared one.
std::string NotFound(const std::vector<std::string>& r, const std::string& p) {
  std::string text;
  for (const std::string& file : r) text += file + " dosyası bulunamadı.(R)\r\n";
  return text + p + " dosyası bulunamadı.(P)\r\n";
}

TEST_F(ClientService, ModuleSettings) {
  TComponent owner(nullptr);
  auto* fresh = new TZentaDesktopClientWService(&owner);
  EXPECT_EQ(fresh->Port(), 8090);
  EXPECT_EQ(fresh->Name(), "ZentaDesktopClientWService");
  EXPECT_EQ(fresh->HostID(), "");
  EXPECT_EQ(fresh->DBServer(), "");
  EXPECT_FALSE(fresh->CheckTimer()->Enabled());
  EXPECT_EQ(fresh->CheckTimer()->Interval(), 10000u);
  EXPECT_EQ(fresh->OnComponentIsWritable.HandlerName(), "ServiceComponentIsWritable");
  bool writable = true;
  fresh->ServiceComponentIsWritable(fresh, nullptr, fresh->CheckTimer(), writable);
  EXPECT_FALSE(writable);
  writable = true;
  fresh->ServiceComponentIsWritable(fresh, nullptr, fresh, writable);
  EXPECT_TRUE(writable);
  writable = false;
  fresh->ServiceComponentIsWritable(fresh, nullptr, fresh, writable);
  EXPECT_FALSE(writable);
}

// HostID and DBServer are stored settings; the version list's source is read
// from the same key when the start reads them.
TEST_F(ClientService, StartReadsHostIDDBServerAndTheListSource) {
  TRegKey key;
  auto store = RegistryStore();
  ASSERT_EQ(store->CreateKey(
                TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                "SYSTEM\\CurrentControlSet\\Services\\ZentaDesktopClientWService\\Parameters",
                KEY_ALL_ACCESS, key),
            0u);
  ASSERT_EQ(store->SetValue(key, "HostID", TRegValue::String("H042")), 0u);
  ASSERT_EQ(store->SetValue(key, "DBServer", TRegValue::String("SRV01\\SQL")), 0u);
  ASSERT_EQ(store->SetValue(key, "UpdateWebHost", TRegValue::String("http://127.0.0.1:18299")), 0u);
  Svc->LoadParameters(nullptr);
  EXPECT_EQ(Svc->HostID(), "H042");
  EXPECT_EQ(Svc->DBServer(), "SRV01\\SQL");
  EXPECT_EQ(Engine->Catalogue().Settings().WebBase(), "http://127.0.0.1:18299");
}

// IniFileName when it exists, else <module name>.INI beside the executable,
// else DATABASE.INI there.
TEST_F(ClientService, FileSearchOrder) {
  const std::string configured = Site(Dir + "/etc/site.ini", "SQL_Server=CONFIGURED\n");
  const std::string own = Bin + "/ZentaDesktopClientWService.INI";
  const std::string shared = Bin + "/DATABASE.INI";
  struct Case {
    std::string iniFileName;
    bool ownFile, sharedFile;
    std::string used;
  };
  const Case cases[] = {
      {configured, true, true, configured},
      {Dir + "/etc/missing.ini", true, true, own},
      {"", true, true, own},
      {"", false, true, shared},
      {Dir + "/etc/missing.ini", false, true, shared},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(own);
    std::filesystem::remove(shared);
    if (c.ownFile) Site(own, "SQL_Server=OWN\n");
    if (c.sharedFile) Site(shared, "SQL_Server=SHARED\n");
    Svc->SetIniFileName(c.iniFileName);
    ASSERT_TRUE(Svc->ServiceConnect()) << c.iniFileName;
    EXPECT_EQ(Entries().back(),
              (TEntry{EVENTLOG_INFORMATION_TYPE, "Connection Info from " + c.used}))
        << c.iniFileName;
    const std::string server = c.used == configured ? "CONFIGURED"
                               : c.used == own      ? "OWN"
                                                    : "SHARED";
    EXPECT_EQ(ServiceDBServer.Load(), server);
  }
  // A name given with a Windows delimiter is found too.
  std::string windows = configured;
  windows[windows.rfind('/')] = '\\';
  Svc->SetIniFileName(windows);
  ASSERT_TRUE(Svc->ServiceConnect());
  EXPECT_EQ(ServiceDBServer.Load(), "CONFIGURED");
  // None of them had to be reported missing.
  for (const TEntry& e : Entries()) EXPECT_EQ(e.Type, EVENTLOG_INFORMATION_TYPE) << e;
}

// No file: one error entry of two lines; every retry fails silently and
// switches the timer on again; the retry that finds the file writes the empty
// error entry and the information entry, and the timer stays off.
TEST_F(ClientService, MissingFileIsReportedOnceAndRetried) {
  const std::string shared = Bin + "/DATABASE.INI";
  Svc->SetIniFileName(Dir + "/etc/missing.ini");
  bool flag = true;
  Svc->ServiceStart(Svc, flag);
  EXPECT_TRUE(Svc->Server()->Active());  // SOAP is served while the site waits
  EXPECT_TRUE(Svc->CheckTimer()->Enabled());
  EXPECT_EQ(Svc->CheckTimer()->Interval(), 10000u);
  EXPECT_FALSE(EngineRuns());
  const std::string own = Bin + "/ZentaDesktopClientWService.INI";
  const std::string text = NotFound({Dir + "/etc/missing.ini", own}, shared);
  const std::vector<TEntry> once{{EVENTLOG_ERROR_TYPE, text}};
  EXPECT_EQ(Entries(), once);
  EXPECT_EQ(LastConnectError.Load(), text);

  for (int tick = 0; tick < 3; ++tick) {
    Svc->CheckTimerTimer(Svc->CheckTimer());
    EXPECT_TRUE(Svc->CheckTimer()->Enabled());
  }
  EXPECT_EQ(Entries(), once);
  EXPECT_FALSE(EngineRuns());

  Site(shared, "SQL_Server=S\nVeriDizini=" + Dir + "/data\n");
  Svc->CheckTimerTimer(Svc->CheckTimer());
  EXPECT_FALSE(Svc->CheckTimer()->Enabled());
  EXPECT_EQ(Entries(),
            (std::vector<TEntry>{once[0],
                                 {EVENTLOG_ERROR_TYPE, ""},
                                 {EVENTLOG_INFORMATION_TYPE, "Connection Info from " + shared}}));
  EXPECT_EQ(LastConnectError.Load(), "");
  EXPECT_TRUE(EngineRuns());
  Svc->ServiceStop(Svc, flag);
  EXPECT_FALSE(EngineRuns());
}

// A tick that was already on its way when the service stopped does nothing.
TEST_F(ClientService, ATickAfterStopDoesNotConnect) {
  Site(Bin + "/DATABASE.INI", "VeriDizini=" + Dir + "/data\n");
  bool flag = true;
  Svc->ServiceStop(Svc, flag);
  Svc->CheckTimerTimer(Svc->CheckTimer());
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(EngineRuns());
}

TEST_F(ClientService, HostedSiteConnectsWithoutTheEngine) {
  struct Case {
    std::string roots, hostSetting, hostID;
    bool engine;
  };
  const Case cases[] = {
      {"HostID=H042\n", "", "H042", false},
      {"", "H7", "H7", false},
      {"HostID=H042\n", "H7", "H7", false},
      {"HostID=  \n", "", "", true},
      {"", "", "", true},
  };
  for (const Case& c : cases) {
    Site(Bin + "/DATABASE.INI", "VeriDizini=" + Dir + "/data\n" + c.roots);
    Svc->SetHostID(c.hostSetting);
    bool flag = true;
    Svc->ServiceStart(Svc, flag);
    EXPECT_FALSE(Svc->CheckTimer()->Enabled());
    EXPECT_EQ(ServiceHostID.Load(), c.hostID) << c.roots << c.hostSetting;
    EXPECT_EQ(EngineRuns(), c.engine) << c.roots << c.hostSetting;
    Svc->ServiceStop(Svc, flag);
  }
}

TEST_F(ClientService, DBServerSettingWins) {
  const std::string ini = Site(Bin + "/DATABASE.INI", "SQL_Server=FROMFILE\\SQL\n");
  Svc->SetDBServer("SETTING\\SQLEXPRESS");
  ASSERT_TRUE(Svc->ServiceConnect());
  EXPECT_EQ(ServiceDBServer.Load(), "SETTING\\SQLEXPRESS");
  Svc->SetDBServer("");
  ASSERT_TRUE(Svc->ServiceConnect());
  EXPECT_EQ(ServiceDBServer.Load(), "FROMFILE\\SQL");
  // A failed attempt resets the server to the setting, and keeps the rest.
  DataFolder.Store("/kept");
  std::filesystem::remove(ini);
  Svc->SetDBServer("AGAIN");
  EXPECT_FALSE(Svc->ServiceConnect());
  EXPECT_EQ(ServiceDBServer.Load(), "AGAIN");
  EXPECT_EQ(DataFolder.Load(), "/kept");
}

TEST_F(ClientService, RootsValues) {
  struct Case {
    std::string roots;
    bool eventLogView;
    std::string dataFolder;
  };
  const std::string data = Dir + "/data";
  const Case cases[] = {
      {"EventLogView=0\nVeriDizini=" + data + "\\\n", false, data},
      {"EventLogView=NO\nVeriDizini=" + data + "/\n", false, data},
      {"EventLogView=no\nVeriDizini=" + data + "\n", false, data},
      {"EventLogView=False\n", false, ""},
      {"EventLogView=Cancel\n", false, ""},
      {"EventLogView=YES\n", true, ""},
      {"EventLogView=2\n", true, ""},
      {"EventLogView=maybe\n", true, ""},
      {"", true, ""},
      {"VeriDizini=D:\\Zenta\\Veri\\\n", true, "D:\\Zenta\\Veri"},
      // Relative to the configuration file's folder, not to "/".
      {"VeriDizini=Veri\\\n", true, Bin + "/Veri"},
      {"VeriDizini=../site/Veri\n", true, Bin + "/../site/Veri"},
  };
  for (const Case& c : cases) {
    Site(Bin + "/DATABASE.INI", c.roots);
    EventLogView.store(!c.eventLogView);
    ASSERT_TRUE(Svc->ServiceConnect()) << c.roots;
    EXPECT_EQ(EventLogView.load(), c.eventLogView) << c.roots;
    EXPECT_EQ(DataFolder.Load(), c.dataFolder) << c.roots;
    EXPECT_EQ(ServiceMachineID.Load(), MachineIdentifier(c.dataFolder + "/ZentaPar")) << c.roots;
  }
}

TEST_F(ClientService, PauseStopsTheEngineAndContinueStartsItAgain) {
  Site(Bin + "/DATABASE.INI", "VeriDizini=" + Dir + "/data\n");
  bool flag = true;
  Svc->ServiceStart(Svc, flag);
  ASSERT_TRUE(EngineRuns());
  flag = true;
  Svc->ServicePause(Svc, flag);
  EXPECT_FALSE(EngineRuns());
  EXPECT_FALSE(Svc->Server()->Active());
  flag = true;
  Svc->ServiceContinue(Svc, flag);
  EXPECT_TRUE(EngineRuns());
  EXPECT_TRUE(Svc->Server()->Active());
  EXPECT_FALSE(Svc->CheckTimer()->Enabled());

  // Paused while waiting for the file: no retry until continue, which
  // tries at once and waits again.
  std::filesystem::remove(Bin + "/DATABASE.INI");
  flag = true;
  Svc->ServicePause(Svc, flag);
  flag = true;
  Svc->ServiceContinue(Svc, flag);
  EXPECT_TRUE(Svc->CheckTimer()->Enabled());
  EXPECT_FALSE(EngineRuns());
  flag = true;
  Svc->ServicePause(Svc, flag);
  EXPECT_FALSE(Svc->CheckTimer()->Enabled());
  Svc->ServiceStop(Svc, flag);
}

TEST_F(ClientService, OnLiveReachesTheEngine) {
  Svc->SetOnLive(false);
  EXPECT_FALSE(Engine->OnLive());
  Svc->SetOnLive(true);
  EXPECT_TRUE(Engine->OnLive());
}

// Files that are there but hold nothing usable connect with the defaults.
TEST_F(ClientService, EmptyOrBinaryFileGivesTheDefaults) {
  for (const std::string& content :
       {std::string(), std::string("\x7f"
                                   "ELF\x02\x01\x01\0\0\0[Roots]\0VeriDizini=\xff\xfe\n",
                                   27)}) {
    WriteFile(Bin + "/DATABASE.INI", content);
    EventLogView.store(false);
    ASSERT_TRUE(Svc->ServiceConnect());
    EXPECT_EQ(ServiceDBServer.Load(), "");
    EXPECT_EQ(DataFolder.Load(), "");
    EXPECT_TRUE(EventLogView.load());
  }
}

// The connection does not make the data folder; the engine's first save
// does, and one that cannot be made is the save's error, not a crash.
TEST_F(ClientService, ADataFolderThatCannotBeMadeFailsTheSave) {
  WriteFile(Dir + "/plain", "a file, not a folder");
  Site(Bin + "/DATABASE.INI", "VeriDizini=" + Dir + "/plain/Veri\n");
  ASSERT_TRUE(Svc->ServiceConnect());
  EXPECT_EQ(DataFolder.Load(), Dir + "/plain/Veri");
  TUpdateStatus wishes;
  wishes.SetFamilyCode("A");
  wishes.SetDownloadSchedule("2030-01-01T02:00");
  Engine->SetUpdateStatus(wishes);
  Engine->WaitForSaves();  // the save runs on the engine's own thread
  TUpdateStatus status;
  Engine->CopyStatusTo(status);
  EXPECT_EQ(status.ErrorCode(), 36);
  EXPECT_NE(status.ErrorText(), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(Dir + "/plain"));
  bool flag = true;
  Svc->ServiceStop(Svc, flag);
}

TEST_F(ClientService, AFolderInPlaceOfTheFileIsNotFound) {
  std::filesystem::create_directories(Bin + "/DATABASE.INI");
  EXPECT_FALSE(Svc->ServiceConnect());
  EXPECT_EQ(LastConnectError.Load(),
            NotFound({Bin + "/ZentaDesktopClientWService.INI"}, Bin + "/DATABASE.INI"));
}

// The entry names each file looked for, once, and a configured name is
// expanded before it is looked for.
TEST_F(ClientService, MissingFileEntryNamesEveryFileTried) {
  const std::string own = Bin + "/ZentaDesktopClientWService.INI";
  const std::string shared = Bin + "/DATABASE.INI";
  ::setenv("TMPDIR", (Dir + "/tmp").c_str(), 1);
  struct Case {
    std::string iniFileName;
    std::string text;
  };
  const Case cases[] = {
      {"", NotFound({own}, shared)},
      {Dir + "/etc/missing.ini", NotFound({Dir + "/etc/missing.ini", own}, shared)},
      {"{tmp}/none.ini", NotFound({Dir + "/tmp/none.ini", own}, shared)},
  };
  for (const Case& c : cases) {
    Svc->SetIniFileName(c.iniFileName);
    EXPECT_FALSE(Svc->ServiceConnect()) << c.iniFileName;
    EXPECT_EQ(LastConnectError.Load(), c.text) << c.iniFileName;
  }
  const std::string configured = Site(Dir + "/tmp/site.ini", "SQL_Server=CONFIGURED\n");
  Svc->SetIniFileName("{tmp}/site.ini");
  EXPECT_TRUE(Svc->ServiceConnect());
  EXPECT_EQ(ServiceDBServer.Load(), "CONFIGURED");
  EXPECT_EQ(Entries().back(),
            (TEntry{EVENTLOG_INFORMATION_TYPE, "Connection Info from " + configured}));
  ::unsetenv("TMPDIR");
}

}  // namespace

// A value stored to be made: made once, at the first Load; a failure is
// tried again at the next; a plain Store replaces what was to be made.
namespace {
int gMade = 0;
bool gFail = false;
std::string MakeUpper(const std::string& source) {
  ++gMade;
  if (gFail) throw EZentaException("cannot make it");
  std::string out = source;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

TEST(SiteTextTest, StoreMadeIsMadeAtTheFirstLoad) {
  TSiteText v;
  gMade = 0;
  gFail = false;
  v.StoreMade(&MakeUpper, "abc");
  EXPECT_EQ(gMade, 0);
  EXPECT_EQ(v.Load(), "ABC");
  EXPECT_EQ(v.Load(), "ABC");
  EXPECT_EQ(gMade, 1);

  gFail = true;
  v.StoreMade(&MakeUpper, "def");
  EXPECT_THROW(v.Load(), EZentaException);
  gFail = false;
  EXPECT_EQ(v.Load(), "DEF");
  EXPECT_EQ(gMade, 3);

  v.StoreMade(&MakeUpper, "ghi");
  v.Store("plain");
  EXPECT_EQ(v.Load(), "plain");
  EXPECT_EQ(gMade, 3);
}

// The identifier: stable, tied to the folder, empty without a machine id.
TEST(MachineIdentifierTest, Derivation) {
  char tmpl[] = "/tmp/zenta-mid-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string good = dir + "/machine-id", other = dir + "/other-id";
  WriteFile(good, "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  WriteFile(other, "00000000000000000000000000000001\n");
  const std::string a = MachineIdentifier("/srv/Veri/ZentaPar", {good});
  // printf '3d12...a4\n/srv/Veri/ZentaPar' | sha256sum, first 32 digits.
  EXPECT_EQ(a, "06644ed251bd490cff8577eb89736cba");
  EXPECT_EQ(a, MachineIdentifier("/srv/Veri/ZentaPar", {good}));
  EXPECT_NE(a, MachineIdentifier("/srv/Other/ZentaPar", {good}));
  EXPECT_NE(a, MachineIdentifier("/srv/Veri/ZentaPar", {other}));
  // The first readable file counts; unreadable or malformed ones are passed over.
  WriteFile(dir + "/short", "3d1219c7\n");
  WriteFile(dir + "/uninitialized", "uninitialized\n");
  WriteFile(dir + "/long", "3d1219c7c4c5404aaa1f6d2a48adfda4ff\n");
  EXPECT_EQ(MachineIdentifier("/srv/Veri/ZentaPar", {dir + "/none", dir + "/short",
                                                     dir + "/uninitialized", dir + "/long", good}),
            a);
  EXPECT_EQ(MachineIdentifier("/srv/Veri/ZentaPar", {dir + "/none", dir}), "");
  EXPECT_EQ(MachineIdentifier("/srv/Veri/ZentaPar", {}), "");
  std::filesystem::remove_all(dir);
}
