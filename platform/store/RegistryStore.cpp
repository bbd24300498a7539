/*
 * Provides the process-wide registry store and a depth-first walk over the keys of any store.
 * Holder supplies the factory that picks a store for a database path, and RegistryStore and
 * SetRegistryStore both go through that one holder. WalkRegTree uses only the store passed to it
 * and keeps its own stack, so a deep tree does not deepen the call stack.
 */
#include "platform/store/RegistryStore.h"

#include "platform/core/StateDir.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/AccountRegistryStore.h"
#include "platform/store/ProcessStore.h"
#include "platform/store/RegPath.h"
#include "platform/store/SqliteRegistryStore.h"

namespace zenta {

namespace {
TProcessStore<IRegistryStore>& Holder() {
  // Allocated once and never deleted, so no destructor runs for it at process exit.
  static auto* holder = new TProcessStore<IRegistryStore>(
      "registry.db", [](const std::string& path) -> std::shared_ptr<IRegistryStore> {
        if (path.empty() || OwnsStateDirectory(ExtractFileDir(path)))
          return std::make_shared<TSqliteRegistryStore>(path);
        // Another account's machine: read it, keep HKCU in this user's own store.
        std::string userPath;
        // A failure leaves userPath empty and construction goes on, so the other account's
        // registry can still be read.
        try {
          userPath = UserStateDirectory() + "/registry.db";
        } catch (const Exception&) {
          // HKCU then reports the failure on each call.
        }
        return std::make_shared<TAccountRegistryStore>(
            std::make_shared<TSqliteRegistryStore>(path, true),
            std::make_shared<TSqliteRegistryStore>(userPath), path);
      });
  return *holder;
}
}  // namespace

std::string TRegKey::FullPath() const {
  std::string s(RootKeyName(Root));
  if (!Path.empty()) s += "\\" + Path;
  return s;
}

uint32_t WalkRegTree(IRegistryStore& store, const TRegKey& key, const std::string& path,
                     const TRegTreeVisitor& visit, std::string* failedPath) {
  // One entered key: its subkey names, the index of the next one to open, and the length of its
  // own path within current.
  struct TFrame {
    TRegKey Key;
    std::vector<std::string> Names;
    size_t Next = 0;
    size_t PathLength = 0;
  };
  // One path text, cut back as the walk climbs, keeps memory linear in the depth.
  std::string current = path;
  std::vector<TFrame> stack;
  const size_t topDepth = KeyPathDepth(key.Path);
  auto enter = [&](TRegKey k) -> uint32_t {
    // The stack holds the ancestors of k, so its size is k's depth below the start. Starting at
    // A\B (depth 2), a grandchild is entered with two frames and counts as level 4.
    if (topDepth + stack.size() > MaxKeyDepth) return win32::ERROR_INVALID_PARAMETER;
    std::vector<TRegNamedValue> values;
    if (uint32_t rc = store.EnumValues(k, values)) return rc;
    // The visitor sees a key before its subkeys are listed, and any nonzero code it returns stops
    // the whole walk.
    if (uint32_t rc = visit(k, current, values)) return rc;
    TFrame frame;
    if (uint32_t rc = store.EnumKeys(k, frame.Names)) return rc;
    frame.Key = std::move(k);
    frame.PathLength = current.size();
    stack.push_back(std::move(frame));
    return win32::ERROR_SUCCESS;
  };
  uint32_t rc = enter(key);
  while (rc == win32::ERROR_SUCCESS && !stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Next == frame.Names.size()) {
      stack.pop_back();
      continue;
    }
    // Next advances before the open, so a key that has vanished is skipped, not retried. Both
    // frame and name refer into the stack, which enter may reallocate, so neither may be used
    // after that call.
    const std::string& name = frame.Names[frame.Next++];
    current.resize(frame.PathLength);
    current += '\\';
    current += name;
    TRegKey sub;
    rc = store.OpenKey(frame.Key, name, KEY_READ, sub);
    if (rc == win32::ERROR_FILE_NOT_FOUND) {
      rc = win32::ERROR_SUCCESS;  // deleted meanwhile by another process
      continue;
    }
    if (rc == win32::ERROR_SUCCESS) rc = enter(std::move(sub));
  }
  // After a failure current still names the key being opened, read or visited, because it is cut
  // back only when the next sibling is taken.
  if (rc != win32::ERROR_SUCCESS && failedPath) *failedPath = current;
  return rc;
}

std::shared_ptr<IRegistryStore> RegistryStore() { return Holder().Get(); }

void SetRegistryStore(std::shared_ptr<IRegistryStore> store) { Holder().Set(std::move(store)); }

}  // namespace zenta
