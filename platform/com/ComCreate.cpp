/*
 * Creates objects by class id from a table of factories, and answers with a result code when no
 * factory can serve the request. A call passes through a replaceable entry pointer to a system
 * function, then to Activate, which tries the factory table before the registry lookup for servers
 * in another process. The factory table and the observer have a mutex each, while the entry
 * pointers are atomics. Factories and observers are copied out under their lock and run after it
 * is released, so they may call back into these functions.
 */
#include "platform/com/ComCreate.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/com/ComBuiltins.h"
#include "platform/core/SysUtils.h"
#include "platform/store/RegistryStore.h"

namespace zenta {

namespace {

// The constructor fills the map directly. Going through RegisterClassFactory would enter
// Factories() again while its static is still being initialised.
struct TFactoryRegistry {
  std::mutex Mutex;
  std::map<CLSID, TClassFactory> Factories;  // guarded by Mutex
  TFactoryRegistry() { RegisterBuiltinClasses(Factories); }
};

// Built on first use, so registration also works from static initialisers of other source files,
// whatever their order.
TFactoryRegistry& Factories() {
  static TFactoryRegistry registry;
  return registry;
}

std::mutex gObserverMutex;
TActivationObserver gObserver;  // guarded by gObserverMutex

std::atomic<TCoCreateInstanceFn> gCreateEntry{&SystemCoCreateInstance};
std::atomic<TCoCreateInstanceExFn> gCreateExEntry{&SystemCoCreateInstanceEx};
// Separate from gCreateExEntry: exchanging one leaves calls through the other as they were.
std::atomic<TCoCreateInstanceExFn> gCreateExProc{&SystemCoCreateInstanceEx};

// Returns a copy, so a factory replaced or removed by another thread stays valid for the caller
// that is about to run it. An empty function means that the class has none.
TClassFactory FindFactory(const CLSID& classId) {
  auto& r = Factories();
  std::lock_guard<std::mutex> lock(r.Mutex);
  auto it = r.Factories.find(classId);
  return it == r.Factories.end() ? TClassFactory() : it->second;
}

bool KeyExists(IRegistryStore& store, const std::string& path, uint32_t view) {
  TRegKey key;
  return store.OpenKey(TRegKey::Predefined(HKEY_CLASSES_ROOT), path, KEY_READ | view, key) == 0;
}

bool ReadString(IRegistryStore& store, const std::string& path, const std::string& name,
                uint32_t view, std::string& out) {
  TRegKey key;
  TRegValue value;
  // A value of another type than string counts as missing, and out is then left as it was.
  if (store.OpenKey(TRegKey::Predefined(HKEY_CLASSES_ROOT), path, KEY_READ | view, key) != 0 ||
      store.QueryValue(key, name, value) != 0 || !value.IsString())
    return false;
  out = value.AsString();
  return true;
}

// A server process could be started for the class in this view.
bool OutOfProcessRegistered(const CLSID& classId, bool view32) {
  uint32_t view = view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  std::shared_ptr<IRegistryStore> store = RegistryStore();
  std::string clsKey = "CLSID\\" + GUIDToString(classId);
  // The key's presence is enough; its command line is not read.
  if (KeyExists(*store, clsKey + "\\LocalServer32", view)) return true;
  std::string appId;
  TRegKey appKey;
  TRegValue surrogate;
  // The steps run in order, each needing the one before: the AppID text read from the class key
  // names the key that is opened next. DllSurrogate only has to exist, and its content is not
  // looked at.
  return KeyExists(*store, clsKey + "\\InprocServer32", view) &&
         ReadString(*store, clsKey, "AppID", view, appId) && !appId.empty() &&
         store->OpenKey(TRegKey::Predefined(HKEY_CLASSES_ROOT), "AppID\\" + appId, KEY_READ | view,
                        appKey) == 0 &&
         store->QueryValue(appKey, "DllSurrogate", surrogate) == 0;
}

HRESULT Activate(const CLSID& classId, IUnknown* outer, uint32_t context,
                 const COSERVERINFO* serverInfo, uint32_t count, MULTI_QI* results) {
  if (!results || count == 0) return E_INVALIDARG;
  // The slots are reset before the remaining checks, so a caller that reads them after a refused
  // context or aggregation finds null pointers. A missing interface id ends the loop, leaving
  // later slots untouched.
  for (uint32_t i = 0; i < count; ++i) {
    if (!results[i].pIID) return E_INVALIDARG;
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  // A bitness flag alone is no server kind: 0x40000 & 0x17 is 0.
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  if (outer) return CLASS_E_NOAGGREGATION;

  if (context & CLSCTX_INPROC_SERVER) {
    if (TClassFactory factory = FindFactory(classId)) {
      // This reference keeps the object alive during the queries. Each successful query adds one
      // that belongs to the caller; the local one is released on return, so an object of which no
      // interface was found does not linger.
      ComPtr<IUnknown> object = factory();
      if (!object) return E_OUTOFMEMORY;
      uint32_t found = 0;
      for (uint32_t i = 0; i < count; ++i) {
        void* p = nullptr;
        results[i].hr = object->QueryInterface(*results[i].pIID, &p);
        if (Succeeded(results[i].hr)) {
          results[i].pItf = static_cast<IUnknown*>(p);
          ++found;
        }
      }
      // With two of three interfaces found the answer is CO_S_NOTALLINTERFACES, which counts as
      // success, so callers have to look at the hr of each slot.
      return found == count ? S_OK : found > 0 ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
    }
  }
  std::string server = serverInfo ? serverInfo->Name : std::string();
  // Tested before the local lookup, because this computer's registry says nothing about a class on
  // another machine.
  if ((context & CLSCTX_REMOTE_SERVER) && !IsLocalServerName(server))
    return CO_E_SERVER_EXEC_FAILURE;
  if (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER))
    return OutOfProcessRegistered(classId, (context & CLSCTX_ACTIVATE_32_BIT_SERVER) != 0)
               ? CO_E_SERVER_EXEC_FAILURE
               : REGDB_E_CLASSNOTREG;
  // Reached when the context named only in-process kinds and no factory served the class.
  return REGDB_E_CLASSNOTREG;
}

}  // namespace

bool RegisterClassFactory(const CLSID& classId, TClassFactory factory) {
  // An empty function in the table would look like a missing class to FindFactory.
  if (!factory) return false;
  auto& r = Factories();
  std::lock_guard<std::mutex> lock(r.Mutex);
  r.Factories[classId] = std::move(factory);
  return true;
}

bool UnregisterClassFactory(const CLSID& classId) {
  auto& r = Factories();
  std::lock_guard<std::mutex> lock(r.Mutex);
  return r.Factories.erase(classId) > 0;
}

bool IsClassFactoryRegistered(const CLSID& classId) {
  return static_cast<bool>(FindFactory(classId));
}

HRESULT SystemCoCreateInstanceEx(const CLSID& classId, IUnknown* outer, uint32_t context,
                                 COSERVERINFO* serverInfo, uint32_t count, MULTI_QI* results) {
  HRESULT hr = Activate(classId, outer, context, serverInfo, count, results);
  // Copied under the lock and called after it, so an observer may replace itself or create objects
  // without deadlock.
  TActivationObserver observer;
  {
    std::lock_guard<std::mutex> lock(gObserverMutex);
    observer = gObserver;
  }
  if (observer)
    observer({classId, context, serverInfo != nullptr, serverInfo ? serverInfo->Name : "", hr});
  return hr;
}

HRESULT SystemCoCreateInstance(const CLSID& classId, IUnknown* outer, uint32_t context,
                               const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  MULTI_QI qi{&iid, nullptr, S_OK};
  // Calls the system function directly, so a function installed with ExchangeCoCreateInstanceEx
  // does not see single-interface requests. With one slot a partial result cannot occur.
  HRESULT hr = SystemCoCreateInstanceEx(classId, outer, context, nullptr, 1, &qi);
  if (Failed(hr)) return hr;
  *object = qi.pItf;
  return qi.hr;
}

HRESULT CoCreateInstance(const CLSID& classId, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object) {
  return gCreateEntry.load()(classId, outer, context, iid, object);
}

HRESULT CoCreateInstanceEx(const CLSID& classId, IUnknown* outer, uint32_t context,
                           COSERVERINFO* serverInfo, uint32_t count, MULTI_QI* results) {
  return gCreateExEntry.load()(classId, outer, context, serverInfo, count, results);
}

TCoCreateInstanceFn ExchangeCoCreateInstance(TCoCreateInstanceFn fn) {
  // A null argument is turned into the system function, so the pointer can be called without a
  // test. The exchange is one atomic step, and passing the returned value back later restores the
  // previous target.
  return gCreateEntry.exchange(fn ? fn : &SystemCoCreateInstance);
}

TCoCreateInstanceExFn ExchangeCoCreateInstanceEx(TCoCreateInstanceExFn fn) {
  return gCreateExEntry.exchange(fn ? fn : &SystemCoCreateInstanceEx);
}

TCoCreateInstanceExFn ExchangeCoCreateInstanceExProc(TCoCreateInstanceExFn fn) {
  return gCreateExProc.exchange(fn ? fn : &SystemCoCreateInstanceEx);
}

ComPtr<IUnknown> CreateComObject(const CLSID& classId) {
  ComPtr<IUnknown> object;
  OleCheck(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IUnknown, object.Receive()));
  return object;
}

ComPtr<IUnknown> CreateRemoteComObject(const std::string& machineName, const CLSID& classId) {
  COSERVERINFO info{machineName};
  MULTI_QI qi{&IID_IUnknown, nullptr, S_OK};
  OleCheck(gCreateExProc.load()(classId, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                &info, 1, &qi));
  // The call as a whole may succeed while the slot carries a failure, since the pointer may lead
  // to a replaced function; both codes are checked before the interface is used.
  OleCheck(qi.hr);
  // The slot already owns a reference, so it is taken over without another AddRef.
  return ComPtr<IUnknown>::Attach(qi.pItf);
}

bool System64BitSupport() { return sizeof(void*) == 8; }

bool IsLocalServerName(const std::string& name) {
  if (name.empty() || SameText(name, "localhost") || name == "127.0.0.1" || name == "::1")
    return true;
  // The zeroed buffer and the length less one keep the name terminated even if it is cut short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  std::string h = host;
  // The name up to the first dot matches too: on host "alpha.example" both that and "alpha" are
  // local. Without a dot, substr gives the whole name.
  return SameText(name, h) || SameText(name, h.substr(0, h.find('.')));
}

TActivationObserver SetActivationObserver(TActivationObserver observer) {
  std::lock_guard<std::mutex> lock(gObserverMutex);
  // The swap leaves the old observer in the parameter, so it is handed back and not destroyed
  // under the lock.
  std::swap(gObserver, observer);
  return observer;
}

}  // namespace zenta
