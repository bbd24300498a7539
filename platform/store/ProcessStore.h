// TProcessStore: the holder behind the process-wide store accessors
// (RegistryStore(), EventLogStore()). It makes the default store on first use
// and makes a new one when $ZENTA_STATE_DIR has changed since (tests give
// each case its own folder) or when the process is a fork child (SQLite
// connections must not cross fork(); the parent's store is left untouched
// and never freed in the child). An injected store wins over both.
// Thread-safe.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/StateDir.h"

namespace zenta {

template <typename Store>
class TProcessStore {
 public:
  // make(path) builds the default store on the file named fileName in the
  // state directory; an empty path when the directory cannot be made.
  using Factory = std::function<std::shared_ptr<Store>(const std::string& path)>;
  TProcessStore(std::string fileName, Factory make)
      : FFileName(std::move(fileName)), FMake(std::move(make)) {}

  std::shared_ptr<Store> Get() {
    std::lock_guard lock(FMutex);
    if (FInjected) return FInjected;
    const char* env = std::getenv("ZENTA_STATE_DIR");
    std::string stateEnv = env ? env : "";
    pid_t pid = ::getpid();
    if (FCurrent && pid != FPid) {
      FAbandoned.push_back(std::move(FCurrent));  // never freed here, see above
      FCurrent.reset();
    }
    if (!FCurrent || stateEnv != FStateEnv) {
      std::string path;
      try {
        path = StateDirectory() + "/" + FFileName;
      } catch (const Exception&) {
        // The store reports the failure on each call.
      }
      FCurrent = FMake(path);
      FPid = pid;
      FStateEnv = stateEnv;
    }
    return FCurrent;
  }

  // The store Get() would answer now, without making one (nullptr then).
  std::shared_ptr<Store> Current() {
    std::lock_guard lock(FMutex);
    if (FInjected) return FInjected;
    return FPid == ::getpid() ? FCurrent : nullptr;
  }

  void Set(std::shared_ptr<Store> store) {
    std::lock_guard lock(FMutex);
    FInjected = std::move(store);
  }

 private:
  const std::string FFileName;
  const Factory FMake;
  std::mutex FMutex;
  // State below is guarded by FMutex.
  std::shared_ptr<Store> FInjected;
  std::shared_ptr<Store> FCurrent;
  pid_t FPid = 0;
  std::string FStateEnv;
  std::vector<std::shared_ptr<Store>> FAbandoned;  // stores of the parent process
};

}  // namespace zenta
