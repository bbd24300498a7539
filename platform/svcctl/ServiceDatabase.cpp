/*
 * Translates between TServiceConfig and the registry values of a service's key, and finds, marks
 * and removes such keys. Callers usually get a key from OpenServiceKey, which checks the name and
 * that the key really holds a service, and pass it to the functions that read, write or mark.
 * Nothing is cached: the functions that touch the registry fetch the store anew, so each call sees
 * what is stored at that moment.
 */
#include "platform/svcctl/ServiceDatabase.h"

#include <unistd.h>

#include <algorithm>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/svcctl/ServiceFiles.h"

namespace zenta::svc {

namespace {

// Counted in bytes; a name of exactly this length is still accepted.
constexpr size_t MaxServiceName = 256;

// The key is created only when the caller asks for the right to create subkeys. A reader on a
// registry without it gets ERROR_FILE_NOT_FOUND and leaves nothing behind.
uint32_t OpenServicesKey(uint32_t access, TRegKey& key) {
  auto store = RegistryStore();
  uint32_t rc =
      store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), ServicesKeyPath, access, key);
  if (rc == win32::ERROR_FILE_NOT_FOUND && (access & KEY_CREATE_SUB_KEY))
    rc = store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), ServicesKeyPath, access, key);
  return rc;
}

// A missing value, a failed query and a value of another type all give def, so callers cannot tell
// these cases apart.
uint32_t DWordValue(IRegistryStore& store, const TRegKey& key, const char* name, uint32_t def) {
  TRegValue v;
  if (store.QueryValue(key, name, v) == win32::ERROR_SUCCESS && v.Type() == REG_DWORD)
    return v.AsDWord();
  return def;
}

std::string StringValue(IRegistryStore& store, const TRegKey& key, const char* name) {
  TRegValue v;
  if (store.QueryValue(key, name, v) == win32::ERROR_SUCCESS && v.IsString()) return v.AsString();
  return {};
}

std::vector<std::string> MultiStringValue(IRegistryStore& store, const TRegKey& key,
                                          const char* name) {
  TRegValue v;
  if (store.QueryValue(key, name, v) == win32::ERROR_SUCCESS && v.IsMultiString())
    return v.AsMultiString();
  return {};
}

}  // namespace

// A backslash would address a key further down the registry path, and a slash would act as a
// directory separator in the names of the runtime files.
bool IsValidServiceName(std::string_view name) {
  return !name.empty() && name.size() <= MaxServiceName &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// The requested access applies to the service's key only; the parent is opened for reading. Go by
// the return code, not by key: it may already have been filled when the record check fails.
uint32_t OpenServiceKey(std::string_view name, uint32_t access, TRegKey& key) {
  if (!IsValidServiceName(name)) return win32::ERROR_INVALID_NAME;
  TRegKey services;
  uint32_t rc = OpenServicesKey(KEY_READ, services);
  if (rc == win32::ERROR_SUCCESS) rc = RegistryStore()->OpenKey(services, name, access, key);
  // A key without a "Type" value, such as one that holds nothing but a "Parameters" subkey, is no
  // service and ends up as ERROR_SERVICE_DOES_NOT_EXIST too.
  if (rc == win32::ERROR_SUCCESS && !HoldsServiceRecord(key)) rc = win32::ERROR_FILE_NOT_FOUND;
  return rc == win32::ERROR_FILE_NOT_FOUND ? win32::ERROR_SERVICE_DOES_NOT_EXIST : rc;
}

bool HoldsServiceRecord(const TRegKey& key) {
  TRegValue v;
  return RegistryStore()->QueryValue(key, "Type", v) == win32::ERROR_SUCCESS;
}

// Takes the part after the last backslash: a path ending in "Services\Foo" gives "Foo". A path
// without a backslash is returned whole.
std::string StoredServiceName(const TRegKey& key) {
  size_t slash = key.Path.rfind('\\');
  return slash == std::string::npos ? key.Path : key.Path.substr(slash + 1);
}

uint32_t WriteServiceConfig(const TRegKey& key, const TServiceConfig& c) {
  auto store = RegistryStore();
  std::vector<std::string> services, groups;
  // Groups are stored apart and without their '+': {"A", "+B", ""} becomes services {"A"} and
  // groups {"B"}.
  for (const auto& d : c.Dependencies) {
    if (d.empty()) continue;
    if (d[0] == '+')
      groups.push_back(d.substr(1));
    else
      services.push_back(d);
  }
  // A driver has no default account, so its ObjectName is written only when one was given.
  bool win32Service =
      (c.ServiceType & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)) != 0;
  struct TNamed {
    const char* Name;
    TRegValue Value;
    bool Wanted;
  };
  const TNamed values[] = {
      {"Type", TRegValue::DWord(c.ServiceType), true},
      {"Start", TRegValue::DWord(c.StartType), true},
      {"ErrorControl", TRegValue::DWord(c.ErrorControl), true},
      {"ImagePath", TRegValue::ExpandString(c.BinaryPathName), true},
      {"DisplayName", TRegValue::String(c.DisplayName), true},
      {"ObjectName",
       TRegValue::String(c.ServiceStartName.empty() ? "LocalSystem" : c.ServiceStartName),
       win32Service || !c.ServiceStartName.empty()},
      {"Group", TRegValue::String(c.LoadOrderGroup), !c.LoadOrderGroup.empty()},
      {"Tag", TRegValue::DWord(c.TagId), c.TagId != 0},
      {"DependOnService", TRegValue::MultiString(services), !services.empty()},
      {"DependOnGroup", TRegValue::MultiString(groups), !groups.empty()},
  };
  // Entries are written in table order up to the first failure, and those already written stay. An
  // entry that is not wanted is skipped, not deleted, so a value already in the key remains.
  for (const auto& v : values) {
    if (!v.Wanted) continue;
    if (uint32_t rc = store->SetValue(key, v.Name, v.Value)) return rc;
  }
  return win32::ERROR_SUCCESS;
}

uint32_t ReadServiceConfig(const TRegKey& key, TServiceConfig& config, std::string* description) {
  // The value helpers below hide errors behind defaults, so a deleted key would look like a valid
  // service with default settings. The probe catches that case first; its other errors are passed
  // over.
  auto store = RegistryStore();
  TRegValue probe;
  // A key deleted meanwhile reads as no service at all.
  uint32_t rc = store->QueryValue(key, "Type", probe);
  if (rc == win32::ERROR_KEY_DELETED) return win32::ERROR_SERVICE_DOES_NOT_EXIST;
  TServiceConfig c;
  c.ServiceType = DWordValue(*store, key, "Type", SERVICE_WIN32_OWN_PROCESS);
  c.StartType = DWordValue(*store, key, "Start", SERVICE_DEMAND_START);
  c.ErrorControl = DWordValue(*store, key, "ErrorControl", SERVICE_ERROR_NORMAL);
  c.BinaryPathName = StringValue(*store, key, "ImagePath");
  c.LoadOrderGroup = StringValue(*store, key, "Group");
  c.TagId = DWordValue(*store, key, "Tag", 0);
  c.Dependencies = MultiStringValue(*store, key, "DependOnService");
  // Groups follow the services whatever order was written: {"+B", "A"} comes back as {"A", "+B"}.
  for (const auto& g : MultiStringValue(*store, key, "DependOnGroup"))
    c.Dependencies.push_back("+" + g);
  c.ServiceStartName = StringValue(*store, key, "ObjectName");
  c.DisplayName = StringValue(*store, key, "DisplayName");
  if (description) *description = StringValue(*store, key, "Description");
  // Assigned last, so config is untouched when the call fails.
  config = std::move(c);
  return win32::ERROR_SUCCESS;
}

// Gives one more than the highest tag in the group, without filling gaps: tags 1, 2 and 5 lead to
// 6, and a group with no tags starts at 1. Group names are compared without regard to case, and
// keys that cannot be opened are skipped.
uint32_t NextServiceTag(std::string_view group, uint32_t& tag) {
  auto store = RegistryStore();
  TRegKey services;
  if (uint32_t rc = OpenServicesKey(KEY_READ, services)) return rc;
  std::vector<std::string> names;
  if (uint32_t rc = store->EnumKeys(services, names)) return rc;
  uint32_t highest = 0;
  for (const auto& name : names) {
    TRegKey key;
    if (store->OpenKey(services, name, KEY_READ, key) != win32::ERROR_SUCCESS) continue;
    if (!SameText(StringValue(*store, key, "Group"), group)) continue;
    highest = std::max(highest, DWordValue(*store, key, "Tag", 0));
  }
  tag = highest + 1;
  return win32::ERROR_SUCCESS;
}

bool IsMarkedForDelete(const TRegKey& key) {
  return DWordValue(*RegistryStore(), key, "DeleteFlag", 0) != 0;
}

// Only sets the flag; the key stays readable until RemoveService deletes it, while StartService
// already refuses it.
uint32_t MarkForDelete(const TRegKey& key) {
  return RegistryStore()->SetValue(key, "DeleteFlag", TRegValue::DWord(1));
}

uint32_t RemoveService(std::string_view name) {
  TRegKey services;
  uint32_t rc = OpenServicesKey(KEY_ALL_ACCESS, services);
  if (rc == win32::ERROR_SUCCESS) rc = RegistryStore()->DeleteTree(services, name);
  if (rc == win32::ERROR_FILE_NOT_FOUND) rc = win32::ERROR_SERVICE_DOES_NOT_EXIST;
  // Runtime files are touched only once the record is gone, so a failed deletion keeps the last
  // status readable.
  if (rc != win32::ERROR_SUCCESS) return rc;
  try {
    // Without this, a new service of the same name would show its predecessor's exit code instead
    // of ERROR_SERVICE_NEVER_STARTED. A file that does not exist is no error, as the results of
    // unlink are ignored.
    TServiceFiles files = ServiceFiles(name);
    ::unlink(files.Status.c_str());
    ::unlink(files.Output.c_str());
  } catch (const Exception&) {
    // The record is gone; stale runtime files only show an old state.
  }
  return win32::ERROR_SUCCESS;
}

}  // namespace zenta::svc
