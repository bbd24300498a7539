// TSqliteRegistryStore: the registry store (see RegistryStore.h) in one
// SQLite file, by default <StateDirectory()>/registry.db.
//
// Layout: table keys (id, parent, name) with roots as fixed rows, names
// compared with SQLite's ASCII NOCASE collation; table vals (key, name, type,
// data) where data holds the value in its natural form: TEXT for REG_SZ and
// REG_EXPAND_SZ, INTEGER for REG_DWORD and REG_QWORD (bit pattern), a BLOB of
// NUL-terminated UTF-8 items for REG_MULTI_SZ and a BLOB for every other type.
// Key ids are never reused, so a handle to a deleted key stays detectable.
//
// Thread-safe: one connection per instance, guarded by a mutex that the
// thread running an Atomically body holds throughout (its calls join that
// transaction). Several processes may use the same file at once (WAL, busy
// timeout, retried write transactions); every change is one transaction.
#pragma once

#include <mutex>
#include <string>

#include "platform/store/RegistryStore.h"
#include "platform/store/SqliteDb.h"

namespace zenta {

class TSqliteRegistryStore : public IRegistryStore {
 public:
  // The file is opened (and created with its tables) on first use; an empty
  // or unusable path makes every call fail with the open error. readOnly:
  // another account's file, never created or changed (see TSqliteDb).
  explicit TSqliteRegistryStore(std::string path, bool readOnly = false);

  const std::string& FileName() const { return FDb.Path(); }

  uint32_t ConnectRegistry(std::string_view machineName, HKEY root, TRegKey& result) override;
  uint32_t OpenKey(const TRegKey& parent, std::string_view subKey, uint32_t access,
                   TRegKey& result) override;
  uint32_t CreateKey(const TRegKey& parent, std::string_view subKey, uint32_t access,
                     TRegKey& result, bool* created = nullptr) override;
  uint32_t DeleteKey(const TRegKey& parent, std::string_view subKey,
                     uint32_t viewFlags = 0) override;
  uint32_t DeleteTree(const TRegKey& parent, std::string_view subKey,
                      uint32_t viewFlags = 0) override;
  uint32_t EnumKeys(const TRegKey& key, std::vector<std::string>& names) override;
  uint32_t EnumValues(const TRegKey& key, std::vector<TRegNamedValue>& values) override;
  uint32_t QueryInfoKey(const TRegKey& key, TRegKeyInfo& info) override;
  uint32_t QueryValue(const TRegKey& key, std::string_view name, TRegValue& value) override;
  uint32_t SetValue(const TRegKey& key, std::string_view name, const TRegValue& value) override;
  uint32_t DeleteValue(const TRegKey& key, std::string_view name) override;
  uint32_t Atomically(const std::function<uint32_t()>& body) override;

 private:
  struct TTarget {
    int64_t Id = 0;
    std::string Path;
  };
  uint32_t OpenOrCreate(const TRegKey& parent, std::string_view subKey, uint32_t access,
                        bool create, TRegKey& result, bool* created);
  uint32_t KeyId(const TRegKey& key, int64_t& id);
  uint32_t Walk(const TRegKey& parent, int64_t parentId, const std::vector<std::string>& parts,
                bool create, TTarget& target, bool* created);
  uint32_t FindTarget(const TRegKey& parent, std::string_view subKey, uint32_t viewFlags,
                      TTarget& target);
  bool IsHiveKey(int64_t id);
  void DeleteKeyRows(int64_t id, bool withKey);

  std::recursive_mutex FMutex;
  TSqliteDb FDb;  // guarded by FMutex
};

}  // namespace zenta
