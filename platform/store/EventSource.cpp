/*
 * Writes reports to the event log and decides which source names belong to which executable. A
 * report becomes an entry stamped with time and process id, goes to the store first and then to
 * the system log, and returns the store's result alone. Separately, programs declare source names
 * in a mutex-guarded list. Registration ties names to an executable through registry keys, and the
 * ownership check and unregistration read those same keys back.
 */
#include "platform/store/EventSource.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/EventForwarder.h"
#include "platform/store/RegistryStore.h"

namespace zenta {

uint32_t TEventSource::Report(uint16_t type, uint16_t category, uint32_t eventId,
                              std::string_view message) const {
  TEventLogEntry entry;
  entry.Source = FName;
  entry.EventType = type;
  entry.Category = category;
  entry.EventId = eventId;
  entry.Message = std::string(message);
  entry.TimeWritten = std::chrono::system_clock::now();
  entry.ProcessId = static_cast<int32_t>(::getpid());
  uint32_t rc = EventLogStore()->Append(entry);
  // An entry refused as malformed is not forwarded. After other store errors it still is, so the
  // system log may hold a report the store could not take.
  if (rc != win32::ERROR_INVALID_PARAMETER) {
    try {
      EventForwarder()->Forward(entry);
    } catch (...) {
      // The system log is a copy; the report stands without it.
    }
  }
  return rc;
}

std::unique_ptr<TEventSource> RegisterEventSource(std::string_view serverName,
                                                  std::string_view sourceName, uint32_t* error) {
  uint32_t rc = win32::ERROR_SUCCESS;
  // The server is checked first: with both arguments bad the caller sees ERROR_BAD_NETPATH.
  if (!serverName.empty()) {
    rc = win32::ERROR_BAD_NETPATH;
  } else if (sourceName.empty()) {
    rc = win32::ERROR_INVALID_PARAMETER;
  }
  // Written on success as well, so the caller need not preset it.
  if (error) *error = rc;
  if (rc != win32::ERROR_SUCCESS) return nullptr;
  return std::make_unique<TEventSource>(std::string(sourceName));
}

uint32_t ReportEvent(const TEventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                     std::string_view message) {
  if (!source) return win32::ERROR_INVALID_HANDLE;
  return source->Report(type, category, eventId, message);
}

void DeregisterEventSource(std::unique_ptr<TEventSource>& source) { source.reset(); }

namespace {

std::mutex DeclaredMutex;
std::vector<std::string>& Declared() {  // guarded by DeclaredMutex
  // Built on first use, because declarations may run during static initialisation, before this
  // unit's own objects are ready. It is not destroyed either.
  static auto* list = new std::vector<std::string>();
  return *list;
}

// A name that can be a key of its own under the sources' key.
bool UsableSourceName(std::string_view name) {
  // A backslash would make the name a path to a deeper key, so "A\B" is refused.
  return !name.empty() && name.size() <= 255 && name.find('\\') == std::string_view::npos;
}

std::string SourceKey(std::string_view source) {
  return std::string(EventLogSettingsKey) + "\\" + std::string(source);
}

// The file name of the executable, and that without its extension.
bool IsExecutableName(std::string_view source, const std::string& executable) {
  // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole text is the name.
  // "/opt/x/agent.bin" matches "agent.bin" and "agent"; the leading dot of ".agent" does not count
  // as an extension.
  std::string name = executable.substr(executable.find_last_of('/') + 1);
  if (SameText(source, name)) return true;
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && dot > 0 && SameText(source, name.substr(0, dot));
}

}  // namespace

void DeclareEventSource(std::string_view name) {
  std::lock_guard lock(DeclaredMutex);
  // The first spelling wins: declaring "Agent" and then "AGENT" keeps "Agent".
  for (const auto& n : Declared())
    if (SameText(n, name)) return;
  Declared().emplace_back(name);
}

std::vector<std::string> DeclaredEventSources() {
  std::lock_guard lock(DeclaredMutex);
  return Declared();
}

uint32_t RegisterEventSources(const std::string& executable,
                              const std::vector<std::string>& sources) {
  auto registry = RegistryStore();
  const TRegKey machine = TRegKey::Predefined(HKEY_LOCAL_MACHINE);
  uint32_t first = win32::ERROR_SUCCESS;
  // One failure does not stop the rest: later sources are still registered, and only the first
  // error is returned.
  for (const std::string& source : sources) {
    uint32_t rc = win32::ERROR_INVALID_NAME;
    if (UsableSourceName(source)) {
      TRegKey key;
      rc = registry->CreateKey(machine, SourceKey(source), KEY_ALL_ACCESS, key);
      TRegValue v;
      // The present owner is read before anything is written, so another executable's claim
      // survives. A key without the value, or with one that is not a string, is taken over, and
      // repeating the call for the same executable succeeds.
      if (rc == 0 && registry->QueryValue(key, EventSourceFileValue, v) == 0 && v.IsString() &&
          v.AsString() != executable)
        rc = win32::ERROR_ALREADY_EXISTS;
      else if (rc == 0)
        rc = registry->SetValue(key, EventSourceFileValue, TRegValue::String(executable));
    }
    if (rc && !first) first = rc;
  }
  return first;
}

void UnregisterEventSources(const std::string& executable,
                            const std::vector<std::string>& sources) {
  auto registry = RegistryStore();
  const TRegKey machine = TRegKey::Predefined(HKEY_LOCAL_MACHINE);
  for (const std::string& source : sources) {
    if (!UsableSourceName(source)) continue;
    TRegKey key;
    TRegValue v;
    if (registry->OpenKey(machine, SourceKey(source), KEY_READ, key) != 0) continue;
    // The path has to match exactly, unlike source names. A key owned by another executable, or
    // without a string value, stays.
    if (registry->QueryValue(key, EventSourceFileValue, v) == 0 && v.IsString() &&
        v.AsString() == executable)
      registry->DeleteTree(machine, SourceKey(source));
  }
}

bool EventSourceBelongsTo(std::string_view source, std::string_view serviceName,
                          const std::string& executable) {
  // Checked first, since an empty source would otherwise equal an empty service name.
  if (source.empty()) return false;
  // These names need no registration, so they are answered without opening the registry.
  if (SameText(source, serviceName) || IsExecutableName(source, executable)) return true;
  // Keeps a name with a backslash from reaching some other key through SourceKey.
  if (!UsableSourceName(source)) return false;
  auto registry = RegistryStore();
  TRegKey key;
  TRegValue v;
  return registry->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), SourceKey(source), KEY_READ,
                           key) == 0 &&
         registry->QueryValue(key, EventSourceFileValue, v) == 0 && v.IsString() &&
         v.AsString() == executable;
}

}  // namespace zenta
