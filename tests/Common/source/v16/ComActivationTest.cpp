/*
 * Checks how COM creation requests are adjusted from registry settings on their way to the system.
 * The fixture registers in-process factories and an observer that logs each activation under a
 * mutex. A test writes its settings by running a separate program on the same state directory,
 * puts the wrappers in place with CallInitProc, creates objects, and then drains the log to
 * compare contexts, server names and results. Until CallInitProc has run, requests reach the
 * system unadjusted.
 */
#include "Common/source/v16/ComActivation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "Common/source/v16/HostServices.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/com/XMLDocument.h"
#include "platform/core/SysUtils.h"
#include "platform/store/RegistryStore.h"
#include "tests/platform/store/TestStateDir.h"

using namespace zenta;

namespace {

class ITestThing : public IUnknown {
 public:
  static const IID& Iid() {
    static const IID iid = StringToGUID("{6A0C1E52-3F0B-4A57-9C11-0E9D5B7A2F01}");
    return iid;
  }
  virtual int Answer() = 0;

 protected:
  // Protected, so code that holds the interface can end the object's life only through Release,
  // not with delete.
  ~ITestThing() override = default;
};

class TTestThing final : public TComObject<ITestThing> {
 public:
  int Answer() override { return 42; }
};

const std::string kThing = "{3B1F8E2A-5C4D-4E6F-8A9B-0C1D2E3F4A5B}";    // in-process factory
const std::string kOld32 = "{7C2E9F3B-6D5E-4F70-9B0C-1D2E3F4A5B6C}";    // 32-bit registration only
const std::string kNowhere = "{8D3FA04C-7E6F-4081-AC1D-2E3F4A5B6C7D}";  // registered nowhere
const std::string kAdo = "{00000514-0000-0010-8000-00AA006D2EA4}";      // ADO connection
// Joins the two halves of a registration: the AppID value under a CLSID key names this key, and
// DllSurrogate or RemoteServerName is read from there.
const std::string kAppId = "{9E40B15D-8F70-4192-BD2E-3F4A5B6C7D8E}";

// One activation as the observer saw it, copied so that it can be inspected after the creation
// call has returned. A single creation may leave several of these when it is retried.
struct Call {
  uint32_t Context;
  bool HasServerInfo;
  std::string Server;
  HRESULT Result;
};

class ComActivationTest : public test::TStateDirTest {
 protected:
  void SetUp() override {
    test::TStateDirTest::SetUp();
    RegisterClassFactory(StringToGUID(kThing), [] { return MakeComObject<TTestThing>(); });
    RegisterClassFactory(StringToGUID(kAdo), [] { return MakeComObject<TTestThing>(); });
    // The observer may run on a thread other than the test's own, as in ThreadDefaultServerName,
    // so the list is locked both here and in Calls.
    SetActivationObserver([this](const TActivationRequest& r) {
      std::lock_guard<std::mutex> lock(FMutex);
      FCalls.push_back({r.Context, r.HasServerInfo, r.ServerName, r.Result});
    });
    SetProgramKind(pkExecutable | pkWindowed);
    InitializeStartupHooks();
    // This only prepares the installation. The wrappers stay absent until CallInitProc runs, which
    // the first test checks.
    InitializeComActivation();
  }
  // Undoes SetUp with the COM part first and the startup hooks after it. The observer has to be
  // removed because its lambda holds this fixture's address, which is invalid once the test object
  // is destroyed.
  void TearDown() override {
    FinalizeComActivation();
    FinalizeStartupHooks();
    SetInitProc(nullptr);
    SetActivationObserver(nullptr);
    UnregisterClassFactory(StringToGUID(kThing));
    UnregisterClassFactory(StringToGUID(kAdo));
    test::TStateDirTest::TearDown();
  }
  // Puts the program and "reg add" in front and /f at the end, so callers pass only the key and
  // its options. The return type has to stay void because ASSERT_EQ returns without a value.
  void Reg(std::vector<std::string> args) {
    args.insert(args.begin(), {ZENTACTL_PATH, "reg", "add"});
    args.push_back("/f");
    auto r = test::RunProgram(args, StateDir());
    ASSERT_EQ(r.ExitCode, 0) << JoinStrings(args, " ") << "\n" << r.Err;
  }
  // Hands over the log and leaves it empty, so each use sees only the activations since the last
  // one. A test that needs more than one field must keep the result in a variable, as a second
  // call would return nothing.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(FMutex);
    return std::exchange(FCalls, {});
  }
  // Without out, the object is released when thing leaves scope, so callers interested only in the
  // result code have nothing to clean up.
  HRESULT Create(const std::string& cls, uint32_t context, ComPtr<ITestThing>* out = nullptr) {
    ComPtr<ITestThing> thing;
    HRESULT hr =
        CoCreateInstance(StringToGUID(cls), nullptr, context, ITestThing::Iid(), thing.Receive());
    if (out) *out = thing;
    return hr;
  }
  HRESULT CreateEx(const std::string& cls, uint32_t context, const std::string& server) {
    COSERVERINFO info{server};
    MULTI_QI qi{&ITestThing::Iid(), nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(StringToGUID(cls), nullptr, context, &info, 1, &qi);
    // MULTI_QI holds a plain pointer, so the reference it received must be released by hand. It is
    // null when the creation failed.
    if (qi.pItf) qi.pItf->Release();
    return hr;
  }

 private:
  std::mutex FMutex;
  std::vector<Call> FCalls;
};

// The registration asks for the local-server flag from the start, so the change in context between
// the three phases can come only from the wrappers being absent, installed and removed again.
TEST_F(ComActivationTest, StartupProcedureInstallsAndShutdownRestores) {
  Reg({"HKCR\\CLSID\\" + kThing, "/v", "IsLocalServer", "/t", "REG_DWORD", "/d", "1"});
  ASSERT_FALSE(ComActivationInstalled());
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(Calls()[0].Context, CLSCTX_INPROC_SERVER);  // the system function, unadjusted

  CallInitProc();  // what the application object does when it is initialized
  ASSERT_TRUE(ComActivationInstalled());
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(Calls()[0].Context, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);

  RunShutdownProcs();
  EXPECT_FALSE(ComActivationInstalled());
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(Calls()[0].Context, CLSCTX_INPROC_SERVER);
}

// A value of 1 adds CLSCTX_LOCAL_SERVER to the request and keeps the in-process flag. The
// in-process factory therefore still supplies the object, and Answer returns 42.
TEST_F(ComActivationTest, LocalServerFlagFromRegistration) {
  CallInitProc();
  Reg({"HKCR\\CLSID\\" + kThing, "/v", "IsLocalServer", "/t", "REG_DWORD", "/d", "1"});
  ComPtr<ITestThing> thing;
  ASSERT_EQ(Create(kThing, CLSCTX_INPROC_SERVER, &thing), S_OK);
  EXPECT_EQ(thing->Answer(), 42);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Context, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);
  EXPECT_FALSE(calls[0].HasServerInfo);
}

TEST_F(ComActivationTest, IsLocalServerZeroOrOfAnotherType) {
  CallInitProc();
  // 0 ends the adjustment; a text value counts as missing.
  Reg({"HKCR\\CLSID\\" + kThing, "/v", "IsLocalServer", "/t", "REG_DWORD", "/d", "0"});
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(Calls()[0].Context, CLSCTX_INPROC_SERVER);
  // This overwrites the DWORD of the same name, so only the text value is left to be read.
  Reg({"HKCR\\CLSID\\" + kThing, "/v", "IsLocalServer", "/t", "REG_SZ", "/d", "1"});
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(Calls()[0].Context, CLSCTX_INPROC_SERVER);
}

// The chain is followed in the 32-bit view, from the class to its InprocServer32 and AppID, then
// to DllSurrogate under that AppID. A 64-bit process cannot load a 32-bit DLL, so the in-process
// flag is dropped and only the local-server request remains.
TEST_F(ComActivationTest, ThirtyTwoBitClassWithSurrogateRunsOutOfProcess) {
  CallInitProc();
  Reg({"HKCR\\CLSID\\" + kOld32 + "\\InprocServer32", "/ve", "/d", "C:\\Old\\old.dll", "/reg:32"});
  Reg({"HKCR\\CLSID\\" + kOld32, "/v", "AppID", "/d", kAppId, "/reg:32"});
  Reg({"HKCR\\AppID\\" + kAppId, "/v", "DllSurrogate", "/d", "", "/reg:32"});

  EXPECT_EQ(Create(kOld32, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);
  auto calls = Calls();
  // Local server only; the 64-bit view knows no such class, the 32-bit one
  // finds the surrogate and no server can be started here.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Context, CLSCTX_LOCAL_SERVER);
  EXPECT_EQ(calls[0].Result, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(calls[1].Context, CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER);
  EXPECT_EQ(calls[1].Result, CO_E_SERVER_EXEC_FAILURE);

  // Without the local-server flag in the request, nothing is removed.
  EXPECT_EQ(Create(kOld32, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  // Only the first activation is compared, because an unregistered class may leave retries behind
  // it in the log.
  EXPECT_EQ(Calls()[0].Context, CLSCTX_INPROC_SERVER);
}

// Four calls are the original request plus three retries, each retry carrying the 32-bit flag. The
// limit matters because the answer stays REGDB_E_CLASSNOTREG every time and would otherwise never
// end the loop.
TEST_F(ComActivationTest, UnregisteredClassIsRetriedAsThirtyTwoBitAtMostFourTimes) {
  CallInitProc();
  EXPECT_EQ(Create(kNowhere, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Context, CLSCTX_LOCAL_SERVER);
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].Context, CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER);

  // Other failures and successes are not retried.
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_EQ(CreateEx(kNowhere, CLSCTX_REMOTE_SERVER, "far-away-host"), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(Calls().size(), 1u);
}

// Both settings would alter a request for another class: the first adds the local-server flag, the
// second narrows the context to the remote server and names dbhost. This class bypasses both, so
// the logged context equals the requested one.
TEST_F(ComActivationTest, AdoConnectionIsCreatedExactlyAsRequested) {
  CallInitProc();
  Reg({"HKCR\\CLSID\\" + kAdo, "/v", "IsLocalServer", "/t", "REG_DWORD", "/d", "1"});
  Reg({"HKCR\\CLSID\\" + kAdo, "/v", "AppID", "/d", kAppId});
  Reg({"HKCR\\AppID\\" + kAppId, "/v", "RemoteServerName", "/d", "dbhost"});
  EXPECT_EQ(Create(kAdo, CLSCTX_INPROC_SERVER | CLSCTX_REMOTE_SERVER), S_OK);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Context, CLSCTX_INPROC_SERVER | CLSCTX_REMOTE_SERVER);
  EXPECT_FALSE(calls[0].HasServerInfo);
}

TEST_F(ComActivationTest, ConfiguredRemoteServer) {
  CallInitProc();
  // Only the 32-bit view names the server; it is still found.
  Reg({"HKCR\\CLSID\\" + kThing, "/v", "AppID", "/d", kAppId, "/reg:32"});
  Reg({"HKCR\\AppID\\" + kAppId, "/v", "RemoteServerName", "/d", "apphost", "/reg:32"});
  const uint32_t all = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

  EXPECT_EQ(Create(kThing, all), CO_E_SERVER_EXEC_FAILURE);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  // A configured server reduces the three requested flags to the remote one, so the in-process
  // factory no longer gets a chance and the creation fails.
  EXPECT_EQ(calls[0].Context, CLSCTX_REMOTE_SERVER);
  EXPECT_TRUE(calls[0].HasServerInfo);
  EXPECT_EQ(calls[0].Server, "apphost");

  // A server named by the caller that is not this computer wins.
  EXPECT_EQ(CreateEx(kThing, all, "otherhost"), S_OK);  // in-process comes first
  calls = Calls();
  EXPECT_EQ(calls[0].Context, all);
  EXPECT_EQ(calls[0].Server, "otherhost");
  // This computer's own name is replaced by the configured one.
  EXPECT_EQ(CreateEx(kThing, all, ComputerName()), CO_E_SERVER_EXEC_FAILURE);
  // The failure just above also shows that the context was narrowed. With all flags kept, the
  // in-process factory would have answered S_OK, as it did for otherhost.
  EXPECT_EQ(Calls()[0].Server, "apphost");
  // Without the remote flag the configuration is not consulted.
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_FALSE(Calls()[0].HasServerInfo);
}

TEST_F(ComActivationTest, ThreadDefaultServerName) {
  CallInitProc();
  // The default name belongs to the thread that sets it, so a short-lived thread keeps it away
  // from the main one. The join comes before the log is read, so the activation is already
  // recorded.
  std::thread([&] {
    SetThreadDefaultServerName("farhost");
    EXPECT_EQ(Create(kThing, CLSCTX_REMOTE_SERVER), CO_E_SERVER_EXEC_FAILURE);
  }).join();
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Server, "farhost");
  // This thread has none.
  EXPECT_EQ(Create(kThing, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_FALSE(Calls()[0].HasServerInfo);
}

TEST_F(ComActivationTest, BadRequests) {
  CallInitProc();
  CLSID id;
  // The rejected texts are an id whose last group is one digit short, plain words, and a complete
  // id without its braces.
  EXPECT_EQ(CLSIDFromString("{3B1F8E2A-5C4D-4E6F-8A9B-0C1D2E3F4A5}", id), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString("not a class id", id), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString("3B1F8E2A-5C4D-4E6F-8A9B-0C1D2E3F4A5B", id), CO_E_CLASSSTRING);
  // From here on id holds the registered class, and the calls below rely on that.
  EXPECT_EQ(CLSIDFromString(kThing, id), S_OK);
  EXPECT_EQ(GUIDToString(id), kThing);
  EXPECT_THROW(StringToGUID("{zz}"), EConvertError);

  EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, ITestThing::Iid(), nullptr),
            E_POINTER);
  EXPECT_EQ(Create(kThing, 0), E_INVALIDARG);
  ComPtr<IXMLDocument> wrong;  // the thing has no such interface
  EXPECT_EQ(
      CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IXMLDocument::Iid(), wrong.Receive()),
      E_NOINTERFACE);
  EXPECT_FALSE(wrong);
  // Written out by hand because EXPECT_THROW checks only the type, and the error code and message
  // matter here too.
  try {
    CreateComObject(StringToGUID(kNowhere));
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(e.Message(), "Class not registered");
  }
}

// The caller names no server, so apphost in the log can come only from the registration, which
// proves that the library's own call passes through the wrapper.
TEST_F(ComActivationTest, LibraryRemoteCreationGoesThroughTheWrapper) {
  CallInitProc();
  Reg({"HKCR\\CLSID\\" + kThing, "/v", "AppID", "/d", kAppId});
  Reg({"HKCR\\AppID\\" + kAppId, "/v", "RemoteServerName", "/d", "apphost"});
  EXPECT_THROW(CreateRemoteComObject("", StringToGUID(kThing)), EOleSysError);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Server, "apphost");
  EXPECT_EQ(calls[0].Context, CLSCTX_REMOTE_SERVER);
}

TEST_F(ComActivationTest, XMLDocumentIsMadeThroughTheWrappers) {
  CallInitProc();
  // The setting serves as a marker: the extra local-server flag checked at the end appears only if
  // the document was created through a wrapper.
  Reg({"HKCR\\CLSID\\" + GUIDToString(CLSID_XMLDocument), "/v", "IsLocalServer", "/t", "REG_DWORD",
       "/d", "1"});
  ComPtr<IXMLDocument> doc = CreateXMLDocument();
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->LoadXML("<a><b>1</b></a>"));
  EXPECT_EQ(doc->Document().child("a").child_value("b"), std::string("1"));
  EXPECT_EQ(doc->XML(), "<?xml version=\"1.0\"?><a><b>1</b></a>");
  EXPECT_FALSE(doc->LoadXML("<a>"));
  auto calls = Calls();
  // Loading text, whether it succeeds or fails, causes no further activation.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Context, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);
}

}  // namespace
