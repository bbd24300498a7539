// Process-wide values that describe the site the service serves and the build
// that serves it. The desktop client service fills the site values each time
// it connects to the site configuration; the check-in and the update manager
// only read them.
//
// Thread-safety: each value is replaced whole by one Store; a Load on any
// thread sees either the old or the new value, never a mix. No reader may rely
// on two values coming from the same connection attempt.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/DateTime.h"

namespace zenta {

// A text replaced whole under a lock; readers get a copy.
class TSiteText {
 public:
  constexpr TSiteText() = default;
  TSiteText(const TSiteText&) = delete;
  TSiteText& operator=(const TSiteText&) = delete;

  std::string Load() const {
    std::lock_guard<std::mutex> lock(FLock);
    if (FMake) {
      // A failure leaves the value to be made at the next Load.
      FValue = FMake(FSource);
      FMake = nullptr;
      FSource.clear();
    }
    return FValue;
  }
  void Store(std::string value) {
    std::lock_guard<std::mutex> lock(FLock);
    FValue.swap(value);
    FMake = nullptr;
    FSource.clear();
  }
  // Stores make(source), made at the first Load: for a value that is dear
  // to make and may never be read. An exception from make reaches the
  // caller of Load.
  using TMake = std::string (*)(const std::string& source);
  void StoreMade(TMake make, std::string source) {
    std::lock_guard<std::mutex> lock(FLock);
    FValue.clear();
    FMake = make;
    FSource.swap(source);
  }

 private:
  mutable std::mutex FLock;
  mutable std::string FValue;
  mutable TMake FMake = nullptr;
  mutable std::string FSource;
};

// The database server: the service's DBServer setting, else DATABASE.INI
// [Roots] SQL_Server. Empty before the first connection.
extern TSiteText ServiceDBServer;
// The hosted-site identifier. Empty before the first connection.
extern TSiteText ServiceHostID;
// The site's data folder, without a trailing delimiter.
extern TSiteText DataFolder;
// Whether the check-in writes its diagnostic entry; false before the first
// connection.
extern std::atomic<bool> EventLogView;
// The host's stable machine identifier; empty when unknown. The service
// stores it to be made at the first check-in that reads it.
extern TSiteText ServiceMachineID;

// The moment this module was initialised at process start; never changes.
TDateTime ServiceStartTime();

// This build's version text.
constexpr std::string_view ProductVersion = "17.04f";

}  // namespace zenta
