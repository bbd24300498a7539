/*
 * Routes each call by the root of its key: HKEY_CURRENT_USER goes to the user store unchanged,
 * every other root to the machine store. Reads pass through on both sides. For machine keys, write
 * rights are stripped from the keys handed out, and changes end in Denied without reaching the
 * machine store.
 */
#include "platform/store/AccountRegistryStore.h"

#include "platform/core/Win32Error.h"
#include "platform/store/AccessDenial.h"

namespace zenta {

using namespace win32;

namespace {
constexpr uint32_t DELETE_RIGHT = 0x10000, WRITE_DAC = 0x40000, WRITE_OWNER = 0x80000;
// The rights that count as writing; the masks below clear them and CreateKey refuses them.
constexpr uint32_t WriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE_RIGHT | WRITE_DAC | WRITE_OWNER;
}  // namespace

// Records the refusal for the calling thread before returning the code, so AccessDeniedText can
// name the file. With an empty machine path that text stays the plain "Access is denied."
uint32_t TAccountRegistryStore::Denied() const {
  NoteAccessDenied(FMachinePath);
  return ERROR_ACCESS_DENIED;
}

uint32_t TAccountRegistryStore::ConnectRegistry(std::string_view machineName, HKEY root,
                                                TRegKey& result) {
  TRegKey key;
  if (uint32_t rc = For(root).ConnectRegistry(machineName, root, key)) return rc;
  // The root handed back carries no write right, whatever the machine store granted.
  if (!IsUser(root)) key.Access &= ~WriteRights;
  result = key;
  return ERROR_SUCCESS;
}

uint32_t TAccountRegistryStore::OpenKey(const TRegKey& parent, std::string_view subKey,
                                        uint32_t access, TRegKey& result) {
  if (IsUser(parent.Root)) return FUser->OpenKey(parent, subKey, access, result);
  TRegKey key;
  if (uint32_t rc = FMachine->OpenKey(parent, subKey, access, key)) return rc;
  key.Access &= ~WriteRights;
  // Assigned only on success, so a failed open leaves the caller's key as it was.
  result = key;
  return ERROR_SUCCESS;
}

uint32_t TAccountRegistryStore::CreateKey(const TRegKey& parent, std::string_view subKey,
                                          uint32_t access, TRegKey& result, bool* created) {
  if (IsUser(parent.Root)) return FUser->CreateKey(parent, subKey, access, result, created);
  // An existing key opens for reading; making one, or asking for write rights, is refused.
  TRegKey key;
  // Probes for the key with the write rights masked out, so the outcome tells whether it exists.
  // For an existing key, KEY_QUERY_VALUE alone succeeds with created set to false, while
  // KEY_QUERY_VALUE | KEY_SET_VALUE is refused. A missing key is refused whatever the access, and
  // other errors are passed on.
  uint32_t rc = FMachine->OpenKey(parent, subKey, access & ~WriteRights, key);
  if (rc == ERROR_FILE_NOT_FOUND || (rc == ERROR_SUCCESS && (access & WriteRights)))
    return Denied();
  if (rc) return rc;
  result = key;
  if (created) *created = false;
  return ERROR_SUCCESS;
}

uint32_t TAccountRegistryStore::DeleteKey(const TRegKey& parent, std::string_view subKey,
                                          uint32_t viewFlags) {
  if (IsUser(parent.Root)) return FUser->DeleteKey(parent, subKey, viewFlags);
  // Refused without a lookup, so a key that does not exist gives the same code as one that does.
  return Denied();
}

uint32_t TAccountRegistryStore::DeleteTree(const TRegKey& parent, std::string_view subKey,
                                           uint32_t viewFlags) {
  if (IsUser(parent.Root)) return FUser->DeleteTree(parent, subKey, viewFlags);
  return Denied();
}

uint32_t TAccountRegistryStore::EnumKeys(const TRegKey& key, std::vector<std::string>& names) {
  return For(key.Root).EnumKeys(key, names);
}

uint32_t TAccountRegistryStore::EnumValues(const TRegKey& key,
                                           std::vector<TRegNamedValue>& values) {
  return For(key.Root).EnumValues(key, values);
}

uint32_t TAccountRegistryStore::QueryInfoKey(const TRegKey& key, TRegKeyInfo& info) {
  return For(key.Root).QueryInfoKey(key, info);
}

uint32_t TAccountRegistryStore::QueryValue(const TRegKey& key, std::string_view name,
                                           TRegValue& value) {
  return For(key.Root).QueryValue(key, name, value);
}

uint32_t TAccountRegistryStore::SetValue(const TRegKey& key, std::string_view name,
                                         const TRegValue& value) {
  if (IsUser(key.Root)) return FUser->SetValue(key, name, value);
  // The root alone decides; the rights held in the key are not consulted.
  return Denied();
}

uint32_t TAccountRegistryStore::DeleteValue(const TRegKey& key, std::string_view name) {
  if (IsUser(key.Root)) return FUser->DeleteValue(key, name);
  return Denied();
}

}  // namespace zenta
