#include "webservice/InvokeRegistry.h"

#include "platform/core/SysUtils.h"

namespace zenta {

const TSoapOperation* TInvokableInterface::FindOperation(std::string_view name) const {
  for (const TSoapOperation& op : Operations)
    if (op.Name == name) return &op;
  return nullptr;
}

void TInvokableRegistry::RegisterInterface(std::shared_ptr<const TInvokableInterface> intf) {
  std::lock_guard lock(FMutex);
  for (auto& existing : FInterfaces)
    if (SameText(existing->Name, intf->Name)) {
      existing = std::move(intf);
      return;
    }
  FInterfaces.push_back(std::move(intf));
}

void TInvokableRegistry::RegisterInvokableClass(
    std::string_view intfName, std::function<std::unique_ptr<TInvokableClass>()> factory) {
  std::lock_guard lock(FMutex);
  for (auto& existing : FInterfaces)
    if (SameText(existing->Name, intfName)) {
      auto copy = std::make_shared<TInvokableInterface>(*existing);
      copy->Factory = std::move(factory);
      existing = std::move(copy);
      return;
    }
}

std::shared_ptr<const TInvokableInterface> TInvokableRegistry::Find(std::string_view name) const {
  std::lock_guard lock(FMutex);
  for (const auto& i : FInterfaces)
    if (SameText(i->Name, name)) return i;
  return nullptr;
}

std::shared_ptr<const TInvokableInterface> TInvokableRegistry::FindByAction(
    std::string_view action) const {
  std::string_view ns = action.substr(0, action.find('#'));
  std::lock_guard lock(FMutex);
  for (const auto& i : FInterfaces)
    if (!i->Namespace.empty() && i->Namespace == ns) return i;
  return nullptr;
}

std::vector<std::shared_ptr<const TInvokableInterface>> TInvokableRegistry::Interfaces() const {
  std::lock_guard lock(FMutex);
  return FInterfaces;
}

TInvokableRegistry& InvRegistry() {
  static TInvokableRegistry registry;
  return registry;
}

}  // namespace zenta
