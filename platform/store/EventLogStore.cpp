/*
 * Chooses, configures and shares the process-wide event-log store, and translates event types to
 * and from their names. The holder calls a factory with the database path; the factory picks a
 * SQLite store or a channel to the service's controller, depending on who owns the state
 * directory. Retention limits come from the registry only for the owner's store. Making the holder
 * also registers a flush for process exit. The accessors at the end all go through that one
 * holder.
 */
#include "platform/store/EventLogStore.h"

#include <cstdlib>

#include "platform/core/StateDir.h"
#include "platform/core/SysUtils.h"
#include "platform/store/ChannelEventLogStore.h"
#include "platform/store/ProcessStore.h"
#include "platform/store/RegistryStore.h"
#include "platform/store/SqliteEventLogStore.h"

namespace zenta {

namespace {

struct TypeName {
  uint16_t Type;
  std::string_view Name;
};
constexpr TypeName TypeNames[] = {
    {EVENTLOG_ERROR_TYPE, "Error"},
    {EVENTLOG_WARNING_TYPE, "Warning"},
    {EVENTLOG_INFORMATION_TYPE, "Information"},
    {EVENTLOG_SUCCESS, "Success"},
    {EVENTLOG_AUDIT_SUCCESS, "Audit Success"},
    {EVENTLOG_AUDIT_FAILURE, "Audit Failure"},
};

// The limits under HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application:
// MaxSize (bytes) and RetentionDays, REG_DWORD or REG_QWORD; 0 is no limit.
TEventLogRetention RetentionSetting() {
  // Runs inside the factory, while the holder's mutex is held, so nothing here may call
  // EventLogStore(): that would lock the same mutex again. A settings key that cannot be opened
  // leaves the defaults.
  TEventLogRetention retention;
  retention.RateBurst = DefaultSourceRateBurst;
  retention.RateInterval = std::chrono::seconds(DefaultSourceRateInterval);
  auto registry = RegistryStore();
  TRegKey key;
  if (registry->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), EventLogSettingsKey, KEY_READ,
                        key) != 0)
    return retention;
  // A missing value or one that is not an integer leaves the preset in out untouched.
  auto number = [&](const char* name, uint64_t& out) {
    TRegValue v;
    if (registry->QueryValue(key, name, v) == 0 && v.IsInteger()) out = v.AsQWord();
  };
  uint64_t bytes = retention.MaxBytes, days = 90, burst = DefaultSourceRateBurst,
           interval = DefaultSourceRateInterval, floor = retention.SourceMinBytes,
           entry = retention.MaxEntryBytes;
  number("MaxSize", bytes);
  number("RetentionDays", days);
  number("SourceRateBurst", burst);
  number("SourceRateInterval", interval);
  number("SourceMinSize", floor);
  number("MaxEntrySize", entry);
  retention.MaxBytes = bytes;
  // Clamped before narrowing: 4294967296 would otherwise wrap to 0 instead of becoming the largest
  // burst.
  retention.RateBurst = static_cast<uint32_t>(std::min<uint64_t>(burst, UINT32_MAX));
  retention.RateInterval = std::chrono::seconds(std::min<uint64_t>(interval, 1u << 30));
  retention.SourceMinBytes = floor;
  retention.MaxEntryBytes = static_cast<size_t>(std::min<uint64_t>(entry, 1u << 30));
  // Days become hours, so the preset of 90 gives 2160 and 0 stays 0.
  retention.MaxAge =
      std::chrono::hours(24 * static_cast<int64_t>(std::min<uint64_t>(days, 1u << 20)));
  return retention;
}

// Declared ahead because FlushAtExit needs Holder, and Holder registers FlushAtExit.
TProcessStore<IEventLogStore>& Holder();

// Entries still queued when the process exits go in first.
void FlushAtExit() {
  // Current() and not Get(), so that exiting does not create a store just to flush it. In a fork
  // child that made no store of its own it gives nullptr, and the parent's store is left alone.
  if (auto store = Holder().Current()) store->Flush();
}

TProcessStore<IEventLogStore>& Holder() {
  // Kept on the heap without a delete, so the holder still exists when the exit handler runs.
  static auto* holder = new TProcessStore<IEventLogStore>(
      "eventlog.db", [](const std::string& path) -> std::shared_ptr<IEventLogStore> {
        // The path is empty when the state directory could not be made. A store is built all the
        // same, so callers get an error code and no null pointer.
        if (path.empty()) return std::make_shared<TSqliteEventLogStore>(path);
        if (OwnsStateDirectory(ExtractFileDir(path)))
          return std::make_shared<TSqliteEventLogStore>(path, false, RetentionSetting());
        // Another account's machine: a service hands its entries to its
        // controller; any other process keeps its own log.
        if (const char* channel = std::getenv("ZENTA_SERVICE_CHANNEL"); channel && *channel)
          return std::make_shared<TChannelEventLogStore>(
              channel, std::make_shared<TSqliteEventLogStore>(path, true));
        std::string userPath;
        try {
          userPath = UserStateDirectory() + "/eventlog.db";
        } catch (const Exception&) {
          // The store reports the failure on each call.
        }
        // The registry limits are not read for a user's own log; apart from the two rate values,
        // the struct's defaults apply.
        TEventLogRetention own;
        own.RateBurst = DefaultSourceRateBurst;
        own.RateInterval = std::chrono::seconds(DefaultSourceRateInterval);
        return std::make_shared<TSqliteEventLogStore>(userPath, false, own);
      });
  static const bool registered = std::atexit(&FlushAtExit) == 0;
  (void)registered;
  return *holder;
}

}  // namespace

bool IsValidEventType(uint16_t type) { return !EventTypeName(type).empty(); }

std::string_view EventTypeName(uint16_t type) {
  // The table also defines which types are valid. Only exact values match: 0 is Success, but 3,
  // error and warning combined, yields an empty name.
  for (const auto& t : TypeNames)
    if (t.Type == type) return t.Name;
  return {};
}

bool EventTypeFromName(std::string_view name, uint16_t& type) {
  if (SameText(name, "info")) {
    type = EVENTLOG_INFORMATION_TYPE;
    return true;
  }
  for (const auto& t : TypeNames)
    if (SameText(name, t.Name)) {
      type = t.Type;
      return true;
    }
  return false;
}

std::shared_ptr<IEventLogStore> EventLogStore() { return Holder().Get(); }

uint32_t FlushEventLog() {
  // Does not open a store: with none open there is nothing to wait for, and the answer is 0.
  auto store = Holder().Current();
  return store ? store->Flush() : 0;
}

void SetEventLogStore(std::shared_ptr<IEventLogStore> store) { Holder().Set(std::move(store)); }

}  // namespace zenta
