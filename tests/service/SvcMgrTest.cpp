/*
 * Runs the service classes inside the test process, without a controller process. The naming tests
 * set a command line, let the application object create a module and compare the names that
 * result, while the parameter tests save settings to the registry store and load them into a
 * second instance. The worker tests call the start operation directly, mostly on a thread of its
 * own, because it returns only when the service has stopped, and send controls from the test
 * thread. Since controls are carried out on the worker's thread, a test waits for a status, a log
 * entry or a recorded code before it checks the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Common/source/IniClassFiler.h"
#include "Common/source/v16/CommandLine.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Win32Error.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/RegistryStore.h"
#include "service/ClientServiceMain.h"
#include "service/SvcMgrFlex.h"
#include "tests/support/StateDirFixture.h"

using namespace zenta;
using namespace std::chrono_literals;

namespace {

// Gives the texts of one source in the order the store returns them; a source without entries
// gives an empty vector, which tests use to show that nothing was logged.
std::vector<std::string> Messages(const std::string& source) {
  TEventLogFilter f;
  f.Source = source;
  std::vector<TEventLogRecord> records;
  EventLogStore()->Read(f, records);
  std::vector<std::string> out;
  for (auto& r : records) out.push_back(r.Message);
  return out;
}

// The condition is tested before the clock, so one that already holds succeeds without a wait. It
// is evaluated on the calling thread while the worker goes on, so whatever it reads must allow
// access from both threads.
template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds timeout = 5s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The display name has two places for values, for the case in which prefix and suffix are put into
// the text and not around it.
class TFormattedService : public TServiceFlex {
  ZENTA_CLASS(TFormattedService, TServiceFlex)
 public:
  explicit TFormattedService(TComponent* owner) : TServiceFlex(owner) {
    SetName("Fmt");
    DisplayName = "Svc %s-%s";
  }
};

}  // namespace

using NamingStep = StateDirTest;

TEST_F(NamingStep, SwitchesGiveNameAndDisplayName) {
  struct Case {
    const char* args;
    const char* name;
    const char* display;
  };
  // A value may follow its switch after a colon, after a blank or directly, and the switch may be
  // written in small letters with a dash. With both switches given the suffix wins: A and B lead
  // to the ending _B. An empty suffix does not count, so the prefix P stays in force.
  for (Case c :
       {Case{"", "ZentaDesktopClientWService", "Zenta Kullanıcı Servisi"},
        {"/NamePrefix:H002", "H002_ZentaDesktopClientWService", "H002 Zenta Kullanıcı Servisi"},
        {"/NameSuffix:TEST", "ZentaDesktopClientWService_TEST", "Zenta Kullanıcı Servisi TEST"},
        {"-namesuffix TEST", "ZentaDesktopClientWService_TEST", "Zenta Kullanıcı Servisi TEST"},
        {"/NameSuffixTEST", "ZentaDesktopClientWService_TEST", "Zenta Kullanıcı Servisi TEST"},
        {"/ServiceName:Svc2", "Svc2", "Zenta Kullanıcı Servisi(Svc2)"},
        {"/NamePrefix:A /NameSuffix:B", "ZentaDesktopClientWService_B",
         "Zenta Kullanıcı Servisi B"},
        {"/NameSuffix: /NamePrefix:P", "P_ZentaDesktopClientWService",
         "P Zenta Kullanıcı Servisi"}}) {
    // The command line has to be set before CreateForm, because the names are worked out while the
    // module is created.
    SetCommandLine(std::string("ZentaClientService ") + c.args);
    TServiceApplicationFlex app(nullptr);
    auto* svc = app.CreateForm<TZentaDesktopClientWService>();
    EXPECT_EQ(svc->Name(), c.name) << c.args;
    EXPECT_EQ(svc->DisplayName, c.display) << c.args;
  }
}

TEST_F(NamingStep, InvalidNameEndsTheCreation) {
  SetCommandLine("ZentaClientService /NamePrefix:2x");
  TServiceApplicationFlex app(nullptr);
  try {
    app.CreateForm<TZentaDesktopClientWService>();
    // Reached only if no exception came; it marks the test as failed but lets the check after the
    // block still run.
    ADD_FAILURE();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), "''2x_ZentaDesktopClientWService'' is not a valid component name");
  }
  // The refused module must not stay behind in the application's list of components.
  EXPECT_EQ(app.ComponentCount(), 0);
}

// The first %s takes the prefix and the second the suffix. The suffix is empty here, so "Svc
// %s-%s" becomes "Svc P-" and the dash of the pattern stays.
TEST_F(NamingStep, DisplayNameWithSpecifiersPlacesTheValues) {
  SetCommandLine("ZentaClientService /NamePrefix:P");
  TServiceApplicationFlex app(nullptr);
  auto* svc = app.CreateForm<TFormattedService>();
  EXPECT_EQ(svc->Name(), "P_Fmt");
  EXPECT_EQ(svc->DisplayName, "Svc P-");
}

TEST_F(NamingStep, SwitchValuesAreUnquoted) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks outside the quotes and one matching pair of quotes are removed, and a doubled quote
  // inside becomes a single one: 'a''b' gives a'b. With only an opening quote the text stays as it
  // is.
  for (Case c : {Case{"  \"svc user\" ", "svc user"},
                 {"'a''b'", "a'b"},
                 {"\"a\"\"b\"", "a\"b"},
                 {"\"unbalanced", "\"unbalanced"},
                 {"plain", "plain"}}) {
    EXPECT_EQ(TServiceFlexBase::UnquoteSwitch(c.in), c.out) << c.in;
  }
}

namespace {
// Exposes the start operation without a dispatcher, and notes each custom
// control with the status the worker had when it came to it.
class TTestService : public TService {
  ZENTA_CLASS(TTestService, TService)
 public:
  explicit TTestService(TComponent* owner) : TService(owner) { SetName("TestSvc"); }
  void RunStart() { DoStart(); }
  // Returns a copy made under the lock, so the caller can compare it at leisure while the worker
  // adds further codes.
  std::vector<std::pair<uint32_t, TCurrentStatus>> CustomControls() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCustom;
  }

 protected:
  bool DoCustomControl(uint32_t code) override {
    std::lock_guard<std::mutex> lock(FMutex);
    FCustom.emplace_back(code, Status());
    return true;
  }

 private:
  std::mutex FMutex;
  std::vector<std::pair<uint32_t, TCurrentStatus>> FCustom;  // guarded by FMutex
};
}  // namespace

using ServiceWorker = StateDirTest;

TEST_F(ServiceWorker, PauseAndContinueKeepTheSameWorkerThread) {
  TComponent owner(nullptr);
  auto* svc = new TTestService(&owner);
  std::vector<std::thread::id> handlerThreads;
  std::mutex m;
  // The handlers run on the worker's thread, so each notes the identity of its own thread under
  // the lock.
  auto note = [&] {
    std::lock_guard<std::mutex> lock(m);
    handlerThreads.push_back(std::this_thread::get_id());
  };
  svc->OnStart = TStartEvent([&](TService*, bool&) { note(); });
  svc->OnPause = TStartEvent([&](TService*, bool&) { note(); });
  svc->OnContinue = TStartEvent([&](TService*, bool&) { note(); });
  svc->OnStop = TStartEvent([&](TService*, bool&) { note(); });
  std::thread start([&] { svc->RunStart(); });
  // The state is awaited before each further control, so that pause meets a running service and
  // continue a paused one.
  ASSERT_TRUE(WaitFor([&] { return svc->Status() == TCurrentStatus::csRunning; }));
  svc->Controller(svc::SERVICE_CONTROL_PAUSE);
  ASSERT_TRUE(WaitFor([&] { return svc->Status() == TCurrentStatus::csPaused; }));
  svc->Controller(svc::SERVICE_CONTROL_CONTINUE);
  ASSERT_TRUE(WaitFor([&] { return svc->Status() == TCurrentStatus::csRunning; }));
  svc->Controller(svc::SERVICE_CONTROL_INTERROGATE);
  svc->Controller(svc::SERVICE_CONTROL_STOP);
  start.join();
  EXPECT_EQ(svc->Status(), TCurrentStatus::csStopped);
  // Start, pause, continue and stop make four calls; interrogate runs none of the handlers. The
  // worker has ended with the join, so the vector can be read without the lock.
  ASSERT_EQ(handlerThreads.size(), 4u);
  for (auto id : handlerThreads) EXPECT_EQ(id, handlerThreads.front());
  EXPECT_NE(handlerThreads.front(), std::this_thread::get_id());
  EXPECT_TRUE(Messages("TestSvc").empty());
}

TEST_F(ServiceWorker, FailingHandlersAreLoggedAndKeepTheStatus) {
  TComponent owner(nullptr);
  auto* svc = new TTestService(&owner);
  // Atomic, because the handlers use both variables on the worker's thread while the test reads
  // them on its own.
  std::atomic<bool> refuseStop{true};
  std::atomic<int> continues{0};
  svc->OnPause = TStartEvent([](TService*, bool&) { throw EZentaException("pause broke"); });
  // Refuses through the flag and not by an exception, which has to restore the status without
  // leaving a log entry.
  svc->OnContinue = TStartEvent([&](TService*, bool& ok) {
    ++continues;
    ok = false;
  });
  svc->OnStop = TStartEvent([&](TService*, bool& ok) {
    if (refuseStop) {
      refuseStop = false;
      ok = false;
    }
  });
  std::thread start([&] { svc->RunStart(); });
  ASSERT_TRUE(WaitFor([&] { return svc->Status() == TCurrentStatus::csRunning; }));
  svc->Controller(svc::SERVICE_CONTROL_PAUSE);
  // The log entry is awaited and not the status: the service is running both before and after the
  // failed pause, so the status would not show that the pause was handled.
  ASSERT_TRUE(WaitFor([&] { return Messages("TestSvc").size() == 1; }));
  EXPECT_EQ(svc->Status(), TCurrentStatus::csRunning);
  svc->Controller(svc::SERVICE_CONTROL_STOP);  // refused once
  svc->Controller(200);                        // a custom code is accepted and does nothing
  svc->Controller(svc::SERVICE_CONTROL_CONTINUE);
  svc->Controller(201);  // worked off after the refused continue: the point to look at
  ASSERT_TRUE(WaitFor([&] { return svc->CustomControls().size() == 2; }));
  EXPECT_FALSE(refuseStop.load());
  EXPECT_EQ(continues.load(), 1);
  // Each refusal put back the status the worker had before it.
  using TSeen = std::vector<std::pair<uint32_t, TCurrentStatus>>;
  EXPECT_EQ(svc->CustomControls(),
            (TSeen{{200, TCurrentStatus::csRunning}, {201, TCurrentStatus::csRunning}}));
  EXPECT_EQ(svc->Status(), TCurrentStatus::csRunning);
  // This stop gets through, because the first one cleared refuseStop.
  svc->Controller(svc::SERVICE_CONTROL_STOP);
  start.join();
  // Only the exception left an entry; the stop and the continue refused by flag left none.
  EXPECT_EQ(Messages("TestSvc"),
            (std::vector<std::string>{"Service failed on pause: pause broke"}));
}

TEST_F(ServiceWorker, StartHandlerThatRaisesLeavesTheServiceStopped) {
  TComponent owner(nullptr);
  auto* svc = new TTestService(&owner);
  svc->OnStart = TStartEvent([](TService*, bool&) { throw EZentaException("no port"); });
  // No extra thread is needed, because a start that fails ends the worker by itself and the call
  // returns without a stop control.
  svc->RunStart();
  EXPECT_EQ(svc->Status(), TCurrentStatus::csStopped);
  EXPECT_EQ(Messages("TestSvc"), (std::vector<std::string>{"Service failed on start: no port"}));
}

// A start refused by flag ends as quietly as it can: the service is stopped, the stop handler is
// not called and nothing is logged, unlike a start that ends in an exception.
TEST_F(ServiceWorker, StartFlagFalseEndsTheWorkerAtOnce) {
  TComponent owner(nullptr);
  auto* svc = new TTestService(&owner);
  int stops = 0;
  svc->OnStart = TStartEvent([](TService*, bool& ok) { ok = false; });
  svc->OnStop = TStartEvent([&](TService*, bool&) { ++stops; });
  svc->RunStart();
  EXPECT_EQ(svc->Status(), TCurrentStatus::csStopped);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(Messages("TestSvc").empty());
}

namespace {
class TPortService : public TServiceFlex {
  ZENTA_CLASS(TPortService, TServiceFlex)
 public:
  explicit TPortService(TComponent* owner) : TServiceFlex(owner) {
    SetName("PortSvc");
    SaveSettings = true;
  }
  int32_t Port = 8090;
  std::string DBServer;
  std::vector<std::string> ReadHooks;
  // Lists the properties by name together with the fields behind them, which is how saving and
  // loading get at their values.
  static void DescribeProperties(TPropertyBuilder<TPortService>& p) {
    p.Prop("Port", &TPortService::Port, &TPortService::Port);
    p.Prop("DBServer", &TPortService::DBServer, &TPortService::DBServer);
  }
};
}  // namespace

using ServiceParameters = StateDirTest;

TEST_F(ServiceParameters, SavedUnderTheServiceKeyAndReadAtTheNextStart) {
  SetCommandLine("ZentaClientService");
  TServiceApplicationFlex app(nullptr);
  auto* svc = app.CreateForm<TPortService>();
  // Both settings belong to the service record and not to its parameters. They are set so that the
  // exact list of names below would show them if they were written.
  svc->Description = "not stored";
  svc->UseVirtAccount = true;
  // The value written here comes last in the list of names below, after the module's own
  // properties. The cast relies on the filer handed over being an INI filer.
  svc->OnWriteUserDefProps = TServiceFlexUserDefinedProps([](TServiceFlexBase*, TClassFiler* f) {
    static_cast<TClassINIFiler*>(f)->WriteString("Parameters", "ActiveEventLogs", "");
  });
  svc->SaveParameters(nullptr);

  TRegKey key;
  auto store = RegistryStore();
  ASSERT_EQ(store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                           "SYSTEM\\CurrentControlSet\\Services\\PortSvc\\Parameters",
                           KEY_ALL_ACCESS, key),
            0u);
  std::vector<TRegNamedValue> values;
  store->EnumValues(key, values);
  std::vector<std::string> names;
  for (auto& v : values) names.push_back(v.Name);
  // DBServer is missing because it is empty. Height and Width come from the base classes.
  EXPECT_EQ(names, (std::vector<std::string>{"Port", "Height", "Width", "ActiveEventLogs"}));

  // An administrator changes the port and sets the server; the next start reads them.
  ASSERT_EQ(store->SetValue(key, "Port", TRegValue::DWord(9000)), 0u);
  ASSERT_EQ(store->SetValue(key, "DBServer", TRegValue::String("SRV01\\SQL")), 0u);
  // A second instance stands for the next start, with its port at 8090 again. It has no owner,
  // hence the delete at the end.
  auto* again = new TPortService(nullptr);
  std::vector<std::string> hooks;
  // The hook notes the port it finds: 9000 shows that the properties were already set, while 8090
  // would mean that it ran too early.
  again->OnReadUserDefProps = TServiceFlexUserDefinedProps([&](TServiceFlexBase* s, TClassFiler*) {
    hooks.push_back(std::to_string(static_cast<TPortService*>(s)->Port));
  });
  again->LoadParameters(nullptr);
  EXPECT_EQ(again->Port, 9000);
  EXPECT_EQ(again->DBServer, "SRV01\\SQL");
  EXPECT_EQ(hooks, (std::vector<std::string>{"9000"}));  // the hook runs at the end of the reading
  delete again;
}

TEST_F(ServiceParameters, MissingParametersKeyKeepsCreationValues) {
  // Only the service key is made, with no Parameters key below it. Loading must then leave the
  // values from the field initialisers alone.
  TRegKey created;
  ASSERT_EQ(RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                                       "SYSTEM\\CurrentControlSet\\Services\\PortSvc",
                                       KEY_ALL_ACCESS, created),
            0u);
  TPortService svc(nullptr);
  svc.LoadParameters(nullptr);
  EXPECT_EQ(svc.Port, 8090);
  EXPECT_EQ(svc.DBServer, "");
}

TEST_F(ServiceWorker, EachFailingHandlerGivesItsEntryAndTheStatusBefore) {
  struct Case {
    uint32_t control;
    const char* action;
    TCurrentStatus before;
  };
  for (Case c : {Case{svc::SERVICE_CONTROL_STOP, "stop", TCurrentStatus::csRunning},
                 Case{svc::SERVICE_CONTROL_PAUSE, "pause", TCurrentStatus::csRunning},
                 Case{svc::SERVICE_CONTROL_CONTINUE, "continue", TCurrentStatus::csPaused}}) {
    TComponent owner(nullptr);
    auto* svc = new TTestService(&owner);
    // The three rounds share one event log, so each gets its own service name and sees only its
    // own entries.
    svc->SetName(std::string("Svc_") + c.action);
    auto boom = TStartEvent([](TService*, bool&) { throw EZentaException("boom"); });
    // Continue needs a paused service, so in that round the pause handler stays unset and a
    // working pause comes first.
    bool pauseWorks = c.control == svc::SERVICE_CONTROL_CONTINUE;
    if (c.control == svc::SERVICE_CONTROL_STOP) svc->OnStop = boom;
    if (c.control == svc::SERVICE_CONTROL_PAUSE) svc->OnPause = boom;
    if (c.control == svc::SERVICE_CONTROL_CONTINUE) svc->OnContinue = boom;
    std::thread start([&] { svc->RunStart(); });
    ASSERT_TRUE(WaitFor([&] { return svc->Status() == TCurrentStatus::csRunning; }));
    if (pauseWorks) {
      svc->Controller(svc::SERVICE_CONTROL_PAUSE);
      ASSERT_TRUE(WaitFor([&] { return svc->Status() == TCurrentStatus::csPaused; }));
    }
    svc->Controller(c.control);
    ASSERT_TRUE(WaitFor([&] { return !Messages(svc->Name()).empty(); })) << c.action;
    // The entry and the restored status do not come at the same moment, so each is awaited on its
    // own.
    EXPECT_TRUE(WaitFor([&] { return svc->Status() == c.before; })) << c.action;
    EXPECT_EQ(Messages(svc->Name()),
              (std::vector<std::string>{std::string("Service failed on ") + c.action + ": boom"}));
    // The failing stop handler has to go first; with it in place the stop would be refused again
    // and the join would wait forever.
    svc->OnStop = TStartEvent();
    svc->Controller(svc::SERVICE_CONTROL_STOP);
    start.join();
  }
}

TEST_F(ServiceWorker, AFailedStartLeavesItsExitCode) {
  struct Case {
    std::function<void()> raise;
    bool setFirst;
    uint32_t win32, specific;
  };
  // An exception without a code gives the general Win32 code and 0 as the specific one, whether it
  // is the library's or a standard one. The code 42 of an exception goes into the specific code
  // and leaves the Win32 code at 0.
  const Case cases[] = {
      {[] { throw EZentaException("no port"); }, false, win32::ERROR_EXCEPTION_IN_SERVICE, 0},
      {[] { throw std::runtime_error("bad"); }, false, win32::ERROR_EXCEPTION_IN_SERVICE, 0},
      {[] { throw EZentaException("coded", 42); }, false, 0, 42},
      {[] { throw EZentaException("no port"); }, true, 5, 0},  // the handler's own code stays
  };
  for (const Case& c : cases) {
    TComponent owner(nullptr);
    auto* svc = new TTestService(&owner);
    svc->OnStart = TStartEvent([&](TService* s, bool&) {
      // Set before the exception is raised, so the 5 is already there when the failure is handled
      // and must not be replaced by the general code.
      if (c.setFirst) s->SetExitCode(5);
      c.raise();
    });
    svc->RunStart();
    EXPECT_EQ(svc->Status(), TCurrentStatus::csStopped);
    EXPECT_EQ(svc->Win32ErrCode(), c.win32);
    EXPECT_EQ(svc->ErrCode(), c.specific);
  }
}
