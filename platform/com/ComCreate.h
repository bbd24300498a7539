// Object creation by class id: the process-wide class-factory registry (our
// stand-in for registered in-process servers) and the system's two creation
// functions with their Windows result codes.
//
// SystemCoCreateInstanceEx answers a request in this order:
//  - in-process (CLSCTX_INPROC_SERVER) when a factory is registered for the
//    class: the object is made here;
//  - a remote server named in the server information that is not this
//    computer: CO_E_SERVER_EXEC_FAILURE, since no server can be started on
//    another machine from here;
//  - local or remote server (this computer): the class's out-of-process
//    registration is looked up in the emulated registry (HKCR\CLSID\{id}
//    with LocalServer32, or InprocServer32 plus an AppID whose key under
//    HKCR\AppID has DllSurrogate), in the 32-bit view when the context asks
//    for CLSCTX_ACTIVATE_32_BIT_SERVER and in the 64-bit view otherwise.
//    Registered: CO_E_SERVER_EXEC_FAILURE (there is no server process on
//    Linux to start); not registered: REGDB_E_CLASSNOTREG;
//  - otherwise REGDB_E_CLASSNOTREG.
// Aggregation is not offered (CLASS_E_NOAGGREGATION); a context without a
// server kind, no results or a missing interface id give E_INVALIDARG.
//
// CoCreateInstance and CoCreateInstanceEx go through replaceable entry
// points, which start at the system functions; redirection exchanges them.
// The class library keeps its own pointer to the create-with-server-
// information function (CoCreateInstanceExProc), used by
// CreateRemoteComObject.
//
// Thread-safety: everything here may be called from any thread; the
// registry, the entry points and the observer are guarded.
#pragma once

#include <functional>
#include <string>

#include "platform/com/ComBase.h"

namespace zenta {

// Makes a new object; nullptr when it cannot.
using TClassFactory = std::function<ComPtr<IUnknown>()>;

// Registers (or replaces) the factory of a class; false for an empty factory.
bool RegisterClassFactory(const CLSID& classId, TClassFactory factory);
// False when the class had no factory.
bool UnregisterClassFactory(const CLSID& classId);
bool IsClassFactoryRegistered(const CLSID& classId);

struct COSERVERINFO {
  std::string Name;  // the computer; empty for this one
};

struct MULTI_QI {
  const IID* pIID = nullptr;
  IUnknown* pItf = nullptr;  // one reference for the caller on success
  HRESULT hr = S_OK;
};

using TCoCreateInstanceFn = HRESULT (*)(const CLSID& classId, IUnknown* outer, uint32_t context,
                                        const IID& iid, void** object);
using TCoCreateInstanceExFn = HRESULT (*)(const CLSID& classId, IUnknown* outer, uint32_t context,
                                          COSERVERINFO* serverInfo, uint32_t count,
                                          MULTI_QI* results);

// The system functions. CoCreateInstanceEx answers S_OK when every interface
// was found, CO_S_NOTALLINTERFACES when some were, E_NOINTERFACE when none.
HRESULT SystemCoCreateInstance(const CLSID& classId, IUnknown* outer, uint32_t context,
                               const IID& iid, void** object);
HRESULT SystemCoCreateInstanceEx(const CLSID& classId, IUnknown* outer, uint32_t context,
                                 COSERVERINFO* serverInfo, uint32_t count, MULTI_QI* results);

// The entry points every creation of the program goes through.
HRESULT CoCreateInstance(const CLSID& classId, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object);
HRESULT CoCreateInstanceEx(const CLSID& classId, IUnknown* outer, uint32_t context,
                           COSERVERINFO* serverInfo, uint32_t count, MULTI_QI* results);
// Point an entry at another function (nullptr: the system function); the
// previous target is returned.
TCoCreateInstanceFn ExchangeCoCreateInstance(TCoCreateInstanceFn fn);
TCoCreateInstanceExFn ExchangeCoCreateInstanceEx(TCoCreateInstanceExFn fn);
// The class library's pointer, same rule.
TCoCreateInstanceExFn ExchangeCoCreateInstanceExProc(TCoCreateInstanceExFn fn);

// The class library's creation helpers; both raise EOleSysError on failure.
// CreateComObject asks for an in-process or local server.
ComPtr<IUnknown> CreateComObject(const CLSID& classId);
// Any server kind, on the named machine (this computer when empty).
ComPtr<IUnknown> CreateRemoteComObject(const std::string& machineName, const CLSID& classId);

// Whether the system can start servers of both bitnesses (a 64-bit build).
bool System64BitSupport();
// Whether a server name names this computer: empty, "localhost", a loopback
// address or the host name (letter case ignored).
bool IsLocalServerName(const std::string& name);

// What the system function was asked and answered; the observer sees every
// call (diagnostics and tests). It runs on the caller's thread, outside any
// lock.
struct TActivationRequest {
  CLSID ClassId;
  uint32_t Context = 0;
  bool HasServerInfo = false;
  std::string ServerName;
  HRESULT Result = S_OK;
};
using TActivationObserver = std::function<void(const TActivationRequest&)>;
// Returns the observer it replaces; an empty one stops observing.
TActivationObserver SetActivationObserver(TActivationObserver observer);

}  // namespace zenta
