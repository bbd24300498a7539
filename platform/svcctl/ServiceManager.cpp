// The database side of the service-control functions: handles, create, open,
// delete, description and configuration.
#include <unistd.h>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/svcctl/ScHandle.h"
#include "platform/svcctl/ServiceControl.h"
#include "platform/svcctl/ServiceDatabase.h"
#include "platform/svcctl/ServiceFiles.h"

namespace zenta::svc {

// The delete needs the complete TScHandle type to run its destructor.
void TScHandleDeleter::operator()(TScHandle* handle) const { delete handle; }

namespace {

// Accepts an empty name, the full host name or its first label, ignoring case and leading
// backslashes: on host "srv1.lan" both "\\srv1" and "srv1.lan" are local. If the host name cannot
// be read, only an empty name is.
bool IsLocalMachine(std::string_view machine) {
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  if (machine.empty()) return true;
  // The zeroed buffer and the length one short keep the name terminated even if it is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  std::string_view name = host;
  if (SameText(machine, name)) return true;
  size_t dot = name.find('.');
  return dot != std::string_view::npos && SameText(machine, name.substr(0, dot));
}

// With the interactive flag masked out, the type must equal exactly one known type, so own-process
// and share-process combined are refused.
bool ValidConfig(const TServiceConfig& c) {
  uint32_t type = c.ServiceType & ~SERVICE_INTERACTIVE_PROCESS;
  bool win32Type = type == SERVICE_WIN32_OWN_PROCESS || type == SERVICE_WIN32_SHARE_PROCESS;
  bool driver = type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER;
  if (!win32Type && !driver) return false;
  // The flag was masked out above, so a driver that carries it has to be refused here.
  if ((c.ServiceType & SERVICE_INTERACTIVE_PROCESS) && !win32Type) return false;
  if (c.StartType > SERVICE_DISABLED) return false;
  // Boot and system start are for drivers only; TService::NTStartType turns them into automatic
  // start for other types before it gets here.
  if (!driver && (c.StartType == SERVICE_BOOT_START || c.StartType == SERVICE_SYSTEM_START))
    return false;
  return c.ErrorControl <= SERVICE_ERROR_CRITICAL && !c.BinaryPathName.empty();
}

}  // namespace

// The access mask is only recorded in the handle. The functions that take the handle compare it
// with the right they need, so a lack of rights shows there and not here.
uint32_t OpenSCManager(std::string_view machine, uint32_t access, TScHandlePtr& manager) {
  if (!IsLocalMachine(machine)) return win32::ERROR_BAD_NETPATH;
  // The database must be readable; a registry this user may not open fails here.
  TRegKey system;
  uint32_t rc =
      RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SYSTEM", KEY_READ, system);
  if (rc != win32::ERROR_SUCCESS) return rc;
  manager.reset(new TScHandle(false, "", access));
  return win32::ERROR_SUCCESS;
}

// Arguments and rights are checked before the registry is touched, and the tag is chosen before
// the service's key is made, so those failures leave no key behind.
uint32_t CreateService(TScHandle& manager, std::string_view name, const TServiceConfig& config,
                       std::string_view /*password: never kept*/, uint32_t access,
                       TScHandlePtr& service, uint32_t* tagId) {
  if (manager.IsService) return win32::ERROR_INVALID_HANDLE;
  if (!(manager.Access & SC_MANAGER_CREATE_SERVICE)) return win32::ERROR_ACCESS_DENIED;
  if (!IsValidServiceName(name)) return win32::ERROR_INVALID_NAME;
  if (!ValidConfig(config)) return win32::ERROR_INVALID_PARAMETER;
  auto store = RegistryStore();
  TRegKey services;
  uint32_t rc = store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), ServicesKeyPath,
                                 KEY_ALL_ACCESS, services);
  if (rc != win32::ERROR_SUCCESS) return rc;
  TServiceConfig c = config;
  if (c.DisplayName.empty()) c.DisplayName = std::string(name);
  c.TagId = 0;
  // A nonzero *tagId only asks for a tag; its number is not used. With *tagId 1 the service gets
  // whatever NextServiceTag finds free in its group, and without a request the tag stays 0.
  if (tagId && *tagId > 0) {
    if ((rc = NextServiceTag(c.LoadOrderGroup, c.TagId))) return rc;
  }
  TRegKey key;
  bool created = false;
  rc = store->CreateKey(services, name, KEY_ALL_ACCESS, key, &created);
  if (rc != win32::ERROR_SUCCESS) return rc;
  // An existing key is refused only if it holds a service record. One with just parameters from an
  // install is filled in, so those settings can be written before the service is created.
  if (!created && HoldsServiceRecord(key))
    return IsMarkedForDelete(key) ? win32::ERROR_SERVICE_MARKED_FOR_DELETE
                                  : win32::ERROR_SERVICE_EXISTS;
  rc = WriteServiceConfig(key, c);
  if (rc != win32::ERROR_SUCCESS) {
    store->DeleteTree(services, name);
    return rc;
  }
  // A record left by an earlier service of this name must not show as its state.
  try {
    ::unlink(ServiceFiles(name).Status.c_str());
  } catch (const Exception&) {
  }
  // Written only on success, so a failed call leaves the caller's request as it was.
  if (tagId && *tagId > 0) *tagId = c.TagId;
  service.reset(new TScHandle(true, StoredServiceName(key), access));
  return win32::ERROR_SUCCESS;
}

// Looks at neither the manager's access mask nor the deletion mark, so a service waiting for
// deletion can still be opened. The handle takes the stored spelling of the name, and later calls
// open the key again by it.
uint32_t OpenService(TScHandle& manager, std::string_view name, uint32_t access,
                     TScHandlePtr& service) {
  if (manager.IsService) return win32::ERROR_INVALID_HANDLE;
  TRegKey key;
  if (uint32_t rc = OpenServiceKey(name, KEY_READ, key)) return rc;
  service.reset(new TScHandle(true, StoredServiceName(key), access));
  return win32::ERROR_SUCCESS;
}

// Removes the service at once when no controller runs; otherwise marks it and leaves the removal
// to the controller.
uint32_t DeleteService(TScHandle& service) {
  if (!service.IsService) return win32::ERROR_INVALID_HANDLE;
  if (!(service.Access & SERVICE_DELETE)) return win32::ERROR_ACCESS_DENIED;
  TRegKey key;
  if (uint32_t rc = OpenServiceKey(service.Name, KEY_ALL_ACCESS, key)) return rc;
  // A second request while the first is pending gets its own code and changes nothing.
  if (IsMarkedForDelete(key)) return win32::ERROR_SERVICE_MARKED_FOR_DELETE;
  TServiceFiles files;
  // The paths are worked out before the mark is set, so a state folder that cannot be used fails
  // the call with the service unchanged.
  try {
    files = ServiceFiles(service.Name);
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
  if (ControllerRunning(files.Lock)) {
    if (uint32_t rc = MarkForDelete(key)) return rc;
    // The controller removes a marked service when it ends; it may have ended
    // just before the mark.
    if (ControllerRunning(files.Lock)) return win32::ERROR_SUCCESS;
  }
  return RemoveService(service.Name);
}

// An empty description deletes the value instead of storing an empty string.
uint32_t SetServiceDescription(TScHandle& service, std::string_view description) {
  if (!service.IsService) return win32::ERROR_INVALID_HANDLE;
  if (!(service.Access & SERVICE_CHANGE_CONFIG)) return win32::ERROR_ACCESS_DENIED;
  TRegKey key;
  if (uint32_t rc = OpenServiceKey(service.Name, KEY_ALL_ACCESS, key)) return rc;
  auto store = RegistryStore();
  if (description.empty()) {
    uint32_t rc = store->DeleteValue(key, "Description");
    // A value that is already absent counts as cleared, so clearing twice succeeds.
    return rc == win32::ERROR_FILE_NOT_FOUND ? win32::ERROR_SUCCESS : rc;
  }
  return store->SetValue(key, "Description", TRegValue::String(description));
}

uint32_t QueryServiceConfig(TScHandle& service, TServiceConfig& config, std::string* description) {
  if (!service.IsService) return win32::ERROR_INVALID_HANDLE;
  // Rights are fixed when the handle is opened: one opened with SERVICE_DELETE alone is refused
  // here.
  if (!(service.Access & SERVICE_QUERY_CONFIG)) return win32::ERROR_ACCESS_DENIED;
  TRegKey key;
  if (uint32_t rc = OpenServiceKey(service.Name, KEY_READ, key)) return rc;
  return ReadServiceConfig(key, config, description);
}

}  // namespace zenta::svc
