// TAccountRegistryStore: the registry as a process of an account other than
// the state directory's owner sees it. The machine's keys (HKLM, HKCR, HKU,
// HKCC) come from the machine store, read only: every account may read them,
// and a change (a value set or deleted, a key created or deleted, a key
// opened or created with write rights, which are then not granted) gives
// ERROR_ACCESS_DENIED, as for a user on Windows. HKCU is the account's own
// store (in its user state directory), read and written freely.
// Thread-safe as its two stores are.
#pragma once

#include <memory>
#include <string>

#include "platform/store/RegistryStore.h"

namespace zenta {

class TAccountRegistryStore : public IRegistryStore {
 public:
  // machinePath: the machine store's file, named by a refusal (AccessDenial.h).
  TAccountRegistryStore(std::shared_ptr<IRegistryStore> machine,
                        std::shared_ptr<IRegistryStore> user, std::string machinePath = {})
      : FMachine(std::move(machine)),
        FUser(std::move(user)),
        FMachinePath(std::move(machinePath)) {}

  uint32_t ConnectRegistry(std::string_view machineName, HKEY root, TRegKey& result) override;
  uint32_t OpenKey(const TRegKey& parent, std::string_view subKey, uint32_t access,
                   TRegKey& result) override;
  uint32_t CreateKey(const TRegKey& parent, std::string_view subKey, uint32_t access,
                     TRegKey& result, bool* created = nullptr) override;
  uint32_t DeleteKey(const TRegKey& parent, std::string_view subKey,
                     uint32_t viewFlags = 0) override;
  uint32_t DeleteTree(const TRegKey& parent, std::string_view subKey,
                      uint32_t viewFlags = 0) override;
  uint32_t EnumKeys(const TRegKey& key, std::vector<std::string>& names) override;
  uint32_t EnumValues(const TRegKey& key, std::vector<TRegNamedValue>& values) override;
  uint32_t QueryInfoKey(const TRegKey& key, TRegKeyInfo& info) override;
  uint32_t QueryValue(const TRegKey& key, std::string_view name, TRegValue& value) override;
  uint32_t SetValue(const TRegKey& key, std::string_view name, const TRegValue& value) override;
  uint32_t DeleteValue(const TRegKey& key, std::string_view name) override;
  // Only the account's own store can change, so only it holds the batch.
  uint32_t Atomically(const std::function<uint32_t()>& body) override {
    return FUser->Atomically(body);
  }

 private:
  static bool IsUser(HKEY root) { return root == HKEY_CURRENT_USER; }
  IRegistryStore& For(HKEY root) { return IsUser(root) ? *FUser : *FMachine; }

  const std::shared_ptr<IRegistryStore> FMachine;
  const std::shared_ptr<IRegistryStore> FUser;
  const std::string FMachinePath;
  uint32_t Denied() const;
};

}  // namespace zenta
