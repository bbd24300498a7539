// The invokable registry: the interfaces a SOAP dispatcher can call, with
// their operations, parameters and implementation classes, and the base
// classes of remotable values and implementations.
//
// An interface is described once, next to its declaration (name, namespace,
// operations with their parameters' type descriptions and one call function
// each); its implementation class registers a factory. The dispatcher makes
// one new implementation object per call.
//
// Thread-safety: registration and lookup are guarded and may run on any
// thread; the descriptions are never changed once registered.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"

namespace zenta {

// Base of the classes that travel as SOAP structs: every published property
// is a member.
class TRemotable : public TPersistent {
  ZENTA_CLASS(TRemotable, TPersistent)
 public:
  TRemotable() = default;
};

// Base of implementation classes.
class TInvokableClass {
 public:
  virtual ~TInvokableClass() = default;
};

// One argument or result of a call: a scalar in Value, or an object. An
// object is either owned by the call (Owned) or shared with its maker
// (Shared); Object() is whichever is set, nullptr for a nil object.
struct TSoapValue {
  Variant Value;
  std::unique_ptr<TObject> Owned;
  std::shared_ptr<const TObject> Shared;
  const TObject* Object() const { return Owned ? Owned.get() : Shared.get(); }
};

struct TSoapParam {
  std::string Name;
  const TTypeInfo* Type = nullptr;
  bool InOut = false;  // travels back in the response under its own name
};

using TSoapInvoke =
    std::function<void(TInvokableClass& impl, std::vector<TSoapValue>& args, TSoapValue& result)>;

struct TSoapOperation {
  std::string Name;
  std::vector<TSoapParam> Params;
  const TTypeInfo* Result = nullptr;  // nullptr: no result
  TSoapInvoke Invoke;
};

struct TInvokableInterface {
  std::string Name;           // "IClientWebService"
  std::string Namespace;      // of the operations: "urn:<unit>-<interface>"
  std::string TypeNamespace;  // of the named types: "urn:<unit>"
  std::string Documentation;
  std::vector<TSoapOperation> Operations;
  std::function<std::unique_ptr<TInvokableClass>()> Factory;  // empty: not callable

  const TSoapOperation* FindOperation(std::string_view name) const;
  // "<namespace>#<operation>"
  std::string SoapAction(const TSoapOperation& op) const { return Namespace + "#" + op.Name; }
};

// The process-wide registry.
class TInvokableRegistry {
 public:
  // Adds the interface, or replaces the one of the same name.
  void RegisterInterface(std::shared_ptr<const TInvokableInterface> intf);
  // Sets the factory of a registered interface's implementation.
  void RegisterInvokableClass(std::string_view intfName,
                              std::function<std::unique_ptr<TInvokableClass>()> factory);
  std::shared_ptr<const TInvokableInterface> Find(std::string_view name) const;  // case ignored
  // The interface whose namespace or "<namespace>#<operation>" action this is.
  std::shared_ptr<const TInvokableInterface> FindByAction(std::string_view action) const;
  std::vector<std::shared_ptr<const TInvokableInterface>> Interfaces() const;

  // Find and FindByAction for a request's path: they look in this thread's
  // copy of the list, taken again only when the registry changes, and take
  // no lock and no reference (both cost more than the lookup on a busy
  // port). The interface stays alive until this thread's next lookup.
  const TInvokableInterface* Lookup(std::string_view name) const;
  const TInvokableInterface* LookupByAction(std::string_view action) const;

 private:
  using TList = std::vector<std::shared_ptr<const TInvokableInterface>>;
  const TList& ThreadView() const;
  void Changed();  // under FMutex

  mutable std::mutex FMutex;
  TList FInterfaces;  // guarded by FMutex
  // Unique among all registries, changed by every registration; 0 (nothing
  // registered) is the empty list in any registry.
  std::atomic<uint64_t> FVersion{0};
};

TInvokableRegistry& InvRegistry();

}  // namespace zenta
