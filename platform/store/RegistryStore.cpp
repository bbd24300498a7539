#include "platform/store/RegistryStore.h"

#include "platform/store/ProcessStore.h"
#include "platform/store/SqliteRegistryStore.h"

namespace zenta {

namespace {
TProcessStore<IRegistryStore>& Holder() {
  static auto* holder = new TProcessStore<IRegistryStore>(
      "registry.db", [](const std::string& path) -> std::shared_ptr<IRegistryStore> {
        return std::make_shared<TSqliteRegistryStore>(path);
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
