// Redirection of object creation by class id. Classes may be registered only
// for 32-bit clients or be configured to run on another computer; the
// wrappers here adjust the requested activation context and server name from
// the class's registration before they hand the request to the system, and
// retry with CLSCTX_ACTIVATE_32_BIT_SERVER when the class is not registered
// for 64-bit use.
//
// The startup procedure (kind mask 19: library, executable, windowed) points
// the two creation entry points and the class library's own pointer at the
// wrappers; the shutdown procedure puts back what was there. Every creation
// by class id in the program goes through those entry points, so it passes
// the wrappers while they are installed.
//
// Registrations are read through text paths under HKEY_CLASSES_ROOT and its
// 32-bit view HKEY_CLASSES_ROOT_WOW; values that are missing or of another
// type count as missing.
//
// Thread-safety: the wrappers and AdjustActivation may run on any thread;
// they keep no shared state besides the read-only exclusion list. The
// default server name is per thread. Initialize/Finalize belong to the main
// thread.
#pragma once

#include <string>

#include "platform/com/ComCreate.h"

namespace zenta {

// Applies the class's registration to a request (see the rules in the .cpp).
void AdjustActivation(const CLSID& classId, uint32_t& context, std::string& serverName);
// The eight classes of the data-access layer that are never adjusted.
bool IsActivationExcluded(const CLSID& classId);

// The calling thread's default server: when not empty, objects the thread
// creates through CoCreateInstance go to that computer.
void SetThreadDefaultServerName(const std::string& name);
std::string ThreadDefaultServerName();

// The wrappers: same arguments and results as the system functions.
HRESULT ZentaCoCreateInstanceEx(const CLSID& classId, IUnknown* outer, uint32_t context,
                                COSERVERINFO* serverInfo, uint32_t count, MULTI_QI* results);
HRESULT ZentaCoCreateInstance(const CLSID& classId, IUnknown* outer, uint32_t context,
                              const IID& iid, void** object);

// Registers the startup and shutdown procedures (idempotent). Finalize runs
// the shutdown half when it is due and drops the registration's effect.
void InitializeComActivation();
void FinalizeComActivation();
// Whether the wrappers are installed now.
bool ComActivationInstalled();

}  // namespace zenta
