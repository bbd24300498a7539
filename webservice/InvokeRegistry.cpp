/*
 * Keeps the described interfaces in one list guarded by a mutex and finds them by name or by
 * namespace. Find and FindByAction search that list under the lock and hand out a shared pointer,
 * while Lookup and LookupByAction search a copy that ThreadView keeps for the calling thread. A
 * registration that alters the list ends with Changed, and the new version number is what makes
 * the thread copies stale.
 */
#include "webservice/InvokeRegistry.h"

#include "platform/core/SysUtils.h"

namespace zenta {

const TSoapOperation* TInvokableInterface::FindOperation(std::string_view name) const {
  for (const TSoapOperation& op : Operations)
    if (op.Name == name) return &op;
  return nullptr;
}

namespace {

// One counter serves all registries, so two of them cannot hold the same nonzero version. Relaxed
// order is enough because only uniqueness matters here.
uint64_t NextVersion() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

const TInvokableInterface* ByName(
    const std::vector<std::shared_ptr<const TInvokableInterface>>& list, std::string_view name) {
  for (const auto& i : list)
    if (SameText(i->Name, name)) return i.get();
  return nullptr;
}

const TInvokableInterface* ByAction(
    const std::vector<std::shared_ptr<const TInvokableInterface>>& list, std::string_view action) {
  // Without a '#' find gives npos and the whole action is taken as the namespace; "urn:a-IFoo#Get"
  // gives "urn:a-IFoo".
  std::string_view ns = action.substr(0, action.find('#'));
  for (const auto& i : list)
    if (!i->Namespace.empty() && i->Namespace == ns) return i.get();
  return nullptr;
}

}  // namespace

void TInvokableRegistry::Changed() { FVersion.store(NextVersion(), std::memory_order_release); }

void TInvokableRegistry::RegisterInterface(std::shared_ptr<const TInvokableInterface> intf) {
  std::lock_guard lock(FMutex);
  for (auto& existing : FInterfaces)
    if (SameText(existing->Name, intf->Name)) {
      // The whole description is replaced, Factory included, so a factory set before has to be
      // registered again.
      existing = std::move(intf);
      Changed();
      return;
    }
  FInterfaces.push_back(std::move(intf));
  Changed();
}

void TInvokableRegistry::RegisterInvokableClass(
    std::string_view intfName, std::function<std::unique_ptr<TInvokableClass>()> factory) {
  std::lock_guard lock(FMutex);
  for (auto& existing : FInterfaces)
    if (SameText(existing->Name, intfName)) {
      // Readers may still hold the old description without a lock, so a changed copy takes its
      // place in the list.
      auto copy = std::make_shared<TInvokableInterface>(*existing);
      copy->Factory = std::move(factory);
      existing = std::move(copy);
      Changed();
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

const TInvokableRegistry::TList& TInvokableRegistry::ThreadView() const {
  struct TView {
    const TInvokableRegistry* Owner = nullptr;
    uint64_t Version = 0;
    TList List;
  };
  thread_local TView view;
  // The thread has one view for all registries, hence the test of the owner as well as of the
  // version.
  if (view.Owner != this || view.Version != FVersion.load(std::memory_order_acquire)) {
    std::lock_guard lock(FMutex);
    view.Owner = this;
    view.Version = FVersion.load(std::memory_order_relaxed);
    view.List = FInterfaces;
  }
  return view.List;
}

const TInvokableInterface* TInvokableRegistry::Lookup(std::string_view name) const {
  return ByName(ThreadView(), name);
}

const TInvokableInterface* TInvokableRegistry::LookupByAction(std::string_view action) const {
  return ByAction(ThreadView(), action);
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
