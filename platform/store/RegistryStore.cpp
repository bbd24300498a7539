#include "platform/store/RegistryStore.h"

#include "platform/core/StateDir.h"
#include "platform/core/SysUtils.h"
#include "platform/store/AccountRegistryStore.h"
#include "platform/store/ProcessStore.h"
#include "platform/store/SqliteRegistryStore.h"

namespace zenta {

namespace {
TProcessStore<IRegistryStore>& Holder() {
  static auto* holder = new TProcessStore<IRegistryStore>(
      "registry.db", [](const std::string& path) -> std::shared_ptr<IRegistryStore> {
        if (path.empty() || OwnsStateDirectory(ExtractFileDir(path)))
          return std::make_shared<TSqliteRegistryStore>(path);
        // Another account's machine: read it, keep HKCU in this user's own store.
        std::string userPath;
        try {
          userPath = UserStateDirectory() + "/registry.db";
        } catch (const Exception&) {
          // HKCU then reports the failure on each call.
        }
        return std::make_shared<TAccountRegistryStore>(
            std::make_shared<TSqliteRegistryStore>(path, true),
            std::make_shared<TSqliteRegistryStore>(userPath));
      });
  return *holder;
}
}  // namespace

std::string TRegKey::FullPath() const {
  std::string s(RootKeyName(Root));
  if (!Path.empty()) s += "\\" + Path;
  return s;
}

std::shared_ptr<IRegistryStore> RegistryStore() { return Holder().Get(); }

void SetRegistryStore(std::shared_ptr<IRegistryStore> store) { Holder().Set(std::move(store)); }

}  // namespace zenta
