/*
 * Puts wrappers in place of the entry points for object creation, so that a class's registration
 * can change where a request runs. Install and Restore swap three pointers and are registered as
 * startup and shutdown procedures; the flags under gMutex keep either from taking effect twice. A
 * request enters ZentaCoCreateInstance, which asks for IUnknown through ZentaCoCreateInstanceEx;
 * that one calls AdjustActivation, then the function held in gNextCreateEx, and retries on two
 * errors. InitializeComActivation has to come before the startup procedure runs, since Install
 * does nothing while gActive is false.
 */
#include "Common/source/v16/ComActivation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "Common/source/ZentaRegistry.h"
#include "Common/source/v16/HostServices.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// Only AdjustActivation obeys this list; a request for one of these classes still passes the
// wrappers and can still get the 32-bit retry.
const std::array<CLSID, 8> kExcluded = {
    StringToGUID("00000514-0000-0010-8000-00AA006D2EA4"),
    StringToGUID("00000560-0000-0010-8000-00AA006D2EA4"),
    StringToGUID("00000566-0000-0010-8000-00AA006D2EA4"),
    StringToGUID("00000507-0000-0010-8000-00AA006D2EA4"),
    StringToGUID("00000535-0000-0010-8000-00AA006D2EA4"),
    StringToGUID("0000050B-0000-0010-8000-00AA006D2EA4"),
    StringToGUID("BD96C556-65A3-11D0-983A-00C04FC29E36"),
    StringToGUID("9381D8F5-0288-11D0-9501-00AA00B911A5"),
};

// Includes the first call, so a request is retried at most three times.
constexpr int kMaxCalls = 4;

// Applied to requests by ZentaCoCreateInstance alone; a caller of ZentaCoCreateInstanceEx names
// the server in its own COSERVERINFO.
thread_local std::string tDefaultServerName;

// What the wrappers hand requests to: the entry that was in place before
// they were installed (the system function unless something else was).
std::atomic<TCoCreateInstanceExFn> gNextCreateEx{&SystemCoCreateInstanceEx};

std::mutex gMutex;        // guards the state below
bool gActive = false;     // between Initialize and Finalize
bool gInstalled = false;  // the entry points lead to the wrappers
// The three saved pointers are meaningful only while gInstalled is true.
TCoCreateInstanceFn gSavedCreate = nullptr;
TCoCreateInstanceExFn gSavedCreateEx = nullptr;
TCoCreateInstanceExFn gSavedCreateExProc = nullptr;

// The remote server configured for the class under one classes root.
std::string ConfiguredServer(const std::string& root, const std::string& classKey) {
  std::string appId, server;
  if (!RegKeyExists(root + "\\CLSID\\" + classKey)) return {};
  if (!RegReadString(root + "\\CLSID\\" + classKey + "\\AppID", appId) || appId.empty()) return {};
  RegReadString(root + "\\APPID\\" + appId + "\\RemoteServerName", server);
  return server;
}

const std::string kRoot = "HKEY_CLASSES_ROOT";
const std::string kRootWow = "HKEY_CLASSES_ROOT_WOW";

void Install() {
  std::lock_guard<std::mutex> lock(gMutex);
  // Without the gInstalled test a second run would save the wrapper as the previous function, and
  // the wrapper would then call itself.
  if (!gActive || gInstalled) return;
  gSavedCreateEx = ExchangeCoCreateInstanceEx(&ZentaCoCreateInstanceEx);
  gNextCreateEx = gSavedCreateEx;
  gSavedCreate = ExchangeCoCreateInstance(&ZentaCoCreateInstance);
  gSavedCreateExProc = ExchangeCoCreateInstanceExProc(&ZentaCoCreateInstanceEx);
  gInstalled = true;
}

void Restore() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gInstalled) return;
  ExchangeCoCreateInstance(gSavedCreate);
  ExchangeCoCreateInstanceEx(gSavedCreateEx);
  ExchangeCoCreateInstanceExProc(gSavedCreateExProc);
  // A request already inside the wrapper may load this pointer after the swap, so it has to stay
  // callable.
  gNextCreateEx = &SystemCoCreateInstanceEx;
  gInstalled = false;
}

}  // namespace

bool IsActivationExcluded(const CLSID& classId) {
  return std::find(kExcluded.begin(), kExcluded.end(), classId) != kExcluded.end();
}

void AdjustActivation(const CLSID& classId, uint32_t& context, std::string& serverName) {
  if (IsActivationExcluded(classId)) return;
  const std::string classKey = GUIDToString(classId);

  if (context & CLSCTX_REMOTE_SERVER) {
    // A request for another computer is the caller's decision.
    if (!serverName.empty() && !SameText(serverName, ComputerName())) return;
    // The native registration wins; the 32-bit view is asked only when that names no server.
    std::string server = ConfiguredServer(kRoot, classKey);
    if (server.empty()) server = ConfiguredServer(kRootWow, classKey);
    if (!server.empty()) {
      serverName = server;
      // With these flags left in, the request could still be served on this computer.
      context &= ~(CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);
    }
  }

  // Zero ends the adjustment here. Another number adds the local-server flag, a missing value
  // changes nothing, and both go on to the surrogate check.
  int32_t isLocalServer = 0;
  if (RegReadInteger(kRoot + "\\CLSID\\" + classKey + "\\IsLocalServer", isLocalServer)) {
    if (isLocalServer == 0) return;
    context |= CLSCTX_LOCAL_SERVER;
  }

  // A class registered only for 32-bit clients cannot be loaded into this
  // process; with a surrogate it can run in one of its own.
  if ((context & CLSCTX_INPROC_SERVER) && (context & CLSCTX_LOCAL_SERVER) &&
      !RegKeyExists(kRoot + "\\CLSID\\" + classKey) &&
      RegKeyExists(kRootWow + "\\CLSID\\" + classKey) &&
      ConfiguredServer(kRootWow, classKey).empty()) {
    // The text of DLLSurrogate is not looked at, only whether it can be read. A request for an
    // in-process or local server then becomes one for a local server.
    std::string appId, surrogate;
    if (RegReadString(kRootWow + "\\CLSID\\" + classKey + "\\AppID", appId) && !appId.empty() &&
        RegReadString(kRootWow + "\\APPID\\" + appId + "\\DLLSurrogate", surrogate))
      context &= ~CLSCTX_INPROC_SERVER;
  }
}

void SetThreadDefaultServerName(const std::string& name) { tDefaultServerName = name; }
std::string ThreadDefaultServerName() { return tDefaultServerName; }

HRESULT ZentaCoCreateInstanceEx(const CLSID& classId, IUnknown* outer, uint32_t context,
                                COSERVERINFO* serverInfo, uint32_t count, MULTI_QI* results) {
  std::string given = serverInfo ? serverInfo->Name : std::string();
  std::string name = given;
  AdjustActivation(classId, context, name);
  // Declared outside the branch because serverInfo may point to it during the calls below. The new
  // name goes into this copy, not into the caller's structure.
  COSERVERINFO adjusted;
  if (name != given) {
    if (serverInfo) adjusted = *serverInfo;
    adjusted.Name = name;
    serverInfo = &adjusted;
  }
  // Loaded once, so that each try of this request goes to the same function even if Restore runs
  // meanwhile.
  TCoCreateInstanceExFn next = gNextCreateEx.load();
  HRESULT hr = next(classId, outer, context, serverInfo, count, results);
  for (int calls = 1; calls < kMaxCalls && System64BitSupport() &&
                      (hr == REGDB_E_CLASSNOTREG || hr == HResultFromWin32(ERROR_BAD_EXE_FORMAT));
       ++calls) {
    context |= CLSCTX_ACTIVATE_32_BIT_SERVER;
    hr = next(classId, outer, context, serverInfo, count, results);
  }
  return hr;
}

HRESULT ZentaCoCreateInstance(const CLSID& classId, IUnknown* outer, uint32_t context,
                              const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::string name = tDefaultServerName;
  AdjustActivation(classId, context, name);
  COSERVERINFO info{name};
  MULTI_QI qi{&IID_IUnknown, nullptr, S_OK};
  HRESULT hr =
      ZentaCoCreateInstanceEx(classId, outer, context, name.empty() ? nullptr : &info, 1, &qi);
  // The call as a whole and the single interface asked for report separately, and qi.pItf may be
  // used only when both succeeded.
  if (Failed(hr)) return hr;
  if (Failed(qi.hr)) return qi.hr;
  hr = qi.pItf->QueryInterface(iid, object);
  // Drops the IUnknown reference whether or not the query succeeded; on success the caller holds
  // only the reference for iid.
  qi.pItf->Release();
  return hr;
}

void InitializeComActivation() {
  {
    // The lock ends with this block, before the registration: Install takes the same mutex, which
    // is not recursive.
    std::lock_guard<std::mutex> lock(gMutex);
    if (gActive) return;
    gActive = true;
  }
  RegisterStartupProc(&Install, &Restore, pkLibrary | pkExecutable | pkWindowed);
}

void FinalizeComActivation() {
  // Has to run before the lock below, because Restore locks gMutex itself.
  Restore();
  std::lock_guard<std::mutex> lock(gMutex);
  gActive = false;
}

bool ComActivationInstalled() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gInstalled;
}

}  // namespace zenta
