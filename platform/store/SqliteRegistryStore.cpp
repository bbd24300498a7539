/*
 * Keeps a registry tree in two SQLite tables and answers each call with a Win32 error code. Calls
 * that take a sub key path split it into parts and go down the keys table one level at a time,
 * while the other calls work on the row id held in the handle. Database work runs under FMutex
 * inside a transaction, and the helpers that take no lock themselves (KeyId, Walk, FindTarget,
 * IsHiveKey, DeleteKeyRows) rely on their caller for both. Query results are gathered in locals,
 * so a failed call leaves the caller's output as it was.
 */
#include "platform/store/SqliteRegistryStore.h"

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegPath.h"

namespace zenta {

using namespace win32;

namespace {

constexpr int SchemaVersion = 1;

// Roots are the rows 1..6 (HKEY_CLASSES_ROOT .. HKEY_CURRENT_CONFIG) with parent 0.
int64_t RootId(HKEY root) { return static_cast<int64_t>(root - HKEY_CLASSES_ROOT) + 1; }

std::string Quoted(std::string_view s) {
  std::string q = "'";
  q += StringReplace(s, "'", "''");
  q += '\'';
  return q;
}

// Builds the script that creates the tables, the root rows and the initial keys. IF NOT EXISTS and
// OR IGNORE let it run again on a filled file without changing existing rows.
std::string SchemaSql() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER NOT NULL,"
      " name TEXT NOT NULL COLLATE NOCASE,"
      " UNIQUE(parent, name));"
      "CREATE TABLE IF NOT EXISTS vals("
      " key INTEGER NOT NULL,"
      " name TEXT NOT NULL COLLATE NOCASE,"
      " type INTEGER NOT NULL,"
      " data,"
      " UNIQUE(key, name));";
  // These five roots take the ids 1 to 4 and 6, so AUTOINCREMENT numbers the first ordinary key 7
  // and can't collide with a root.
  for (HKEY root :
       {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG})
    sql += "INSERT OR IGNORE INTO keys(id, parent, name) VALUES(" + std::to_string(RootId(root)) +
           ", 0, " + Quoted(RootKeyName(root)) + ");";
  for (const auto& key : InitialRegistryKeys()) {
    std::string parent = std::to_string(RootId(key.Root));
    auto parts = SplitString(key.Path, '\\');
    // Each round wraps the parent expression in one more lookup. For path A\B under
    // HKEY_LOCAL_MACHINE it starts as 3 and becomes (SELECT id ... WHERE parent = 3 AND name =
    // 'A'), under which B is inserted. The list must name A before A\B: with A missing the lookup
    // yields NULL, which breaks NOT NULL, and OR IGNORE then skips the row without an error.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
      parent =
          "(SELECT id FROM keys WHERE parent = " + parent + " AND name = " + Quoted(parts[i]) + ")";
    sql += "INSERT OR IGNORE INTO keys(parent, name) VALUES(" + parent + ", " +
           Quoted(parts.back()) + ");";
  }
  return sql;
}

// MAXIMUM_ALLOWED turns into full access. Otherwise the WOW64 view bits are taken out, as they
// choose a path while opening and are no right that later checks look at.
uint32_t GrantedAccess(uint32_t access) {
  if (access & MAXIMUM_ALLOWED) return KEY_ALL_ACCESS;
  return access & ~(KEY_WOW64_RES | MAXIMUM_ALLOWED);
}

// Asking for both registry views at once is refused. The 32-bit redirection applies only to paths
// that start at a root; a path relative to an opened key is used as given.
uint32_t PrepareParts(const TRegKey& parent, std::string_view subKey, uint32_t flags,
                      std::vector<std::string>& parts) {
  if ((flags & KEY_WOW64_RES) == KEY_WOW64_RES) return ERROR_INVALID_PARAMETER;
  if (uint32_t rc = SplitKeyPath(subKey, parts)) return rc;
  if (parent.IsPredefined() && (flags & KEY_WOW64_32KEY)) RedirectTo32BitView(parent.Root, parts);
  return ERROR_SUCCESS;
}

// Mirror of BindValue: a type that gets its own storage form must be handled in both, or values
// come back wrong.
TRegValue ReadValue(const TSqliteStmt& s, int typeCol, int dataCol) {
  auto type = static_cast<uint32_t>(s.ColumnInt(typeCol));
  switch (type) {
    case REG_SZ:
      return TRegValue::String(s.ColumnText(dataCol));
    case REG_EXPAND_SZ:
      return TRegValue::ExpandString(s.ColumnText(dataCol));
    case REG_DWORD:
      return TRegValue::DWord(static_cast<uint32_t>(s.ColumnInt(dataCol)));
    case REG_QWORD:
      return TRegValue::QWord(static_cast<uint64_t>(s.ColumnInt(dataCol)));
    case REG_MULTI_SZ: {
      auto blob = s.ColumnBlob(dataCol);
      TRegValue::Strings items;
      std::string_view rest(reinterpret_cast<const char*>(blob.data()), blob.size());
      // Each NUL ends one item, so the bytes "a\0b\0" give "a" and "b", and a lone "\0" gives one
      // empty item while an empty blob gives none. A last item without its NUL is taken as well,
      // since substr accepts npos.
      while (!rest.empty()) {
        size_t end = rest.find('\0');
        items.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      }
      return TRegValue::MultiString(std::move(items));
    }
    default: {
      TRegValue v;
      TRegValue::FromRawBytes(type, s.ColumnBlob(dataCol), v);
      return v;
    }
  }
}

void BindValue(TSqliteStmt& s, int typeIdx, int dataIdx, const TRegValue& v) {
  s.Bind(typeIdx, static_cast<int64_t>(v.Type()));
  switch (v.Type()) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      s.Bind(dataIdx, v.AsString());
      break;
    case REG_DWORD:
      s.Bind(dataIdx, static_cast<int64_t>(v.AsDWord()));
      break;
    case REG_QWORD:
      // SQLite integers are signed, so only the bit pattern is kept: a QWORD with all bits set is
      // stored as -1, and ReadValue casts it back.
      s.Bind(dataIdx, static_cast<int64_t>(v.AsQWord()));
      break;
    case REG_MULTI_SZ: {
      std::string joined;
      for (const auto& item : v.AsMultiString()) {
        joined += item;
        joined.push_back('\0');
      }
      s.BindBlob(dataIdx, {reinterpret_cast<const uint8_t*>(joined.data()), joined.size()});
      break;
    }
    default:
      s.BindBlob(dataIdx, v.AsBytes());
      break;
  }
}

}  // namespace

TSqliteRegistryStore::TSqliteRegistryStore(std::string path, bool readOnly)
    : FDb(std::move(path), SchemaSql(), SchemaVersion, ERROR_REGISTRY_CORRUPT, readOnly) {}

// Serves this machine only, so a machine name that isn't empty fails, even the local one. The
// database isn't touched.
uint32_t TSqliteRegistryStore::ConnectRegistry(std::string_view machineName, HKEY root,
                                               TRegKey& result) {
  if (!machineName.empty()) return ERROR_BAD_NETPATH;
  if (!IsStoredRoot(root)) return ERROR_INVALID_HANDLE;
  result = TRegKey::Predefined(root);
  return ERROR_SUCCESS;
}

// Turns a handle into a row id. A root's id is computed without a query, while another key is
// looked up, because it may have been deleted since the handle was opened. The answer holds only
// within the caller's transaction.
uint32_t TSqliteRegistryStore::KeyId(const TRegKey& key, int64_t& id) {
  if (!IsStoredRoot(key.Root)) return ERROR_INVALID_HANDLE;
  if (key.IsPredefined()) {
    id = RootId(key.Root);
    return ERROR_SUCCESS;
  }
  auto s = FDb.Prepare("SELECT 1 FROM keys WHERE id = ?1");
  if (!s.Bind(1, key.Id).Step()) return ERROR_KEY_DELETED;
  id = key.Id;
  return ERROR_SUCCESS;
}

// Follows parts down from parentId and, with create, adds the levels that are missing. created
// reports true when at least one level was added, and it is written only on success.
uint32_t TSqliteRegistryStore::Walk(const TRegKey& parent, int64_t parentId,
                                    const std::vector<std::string>& parts, bool create,
                                    TTarget& target, bool* created) {
  // Counts the levels above the parent too, so a deep tree can't be grown past the limit through
  // relative handles. Plain opens skip this test.
  if (create && KeyPathDepth(parent.Path) + parts.size() > MaxKeyDepth)
    return ERROR_INVALID_PARAMETER;
  int64_t id = parentId;
  std::string path = parent.Path;
  bool isNew = false;
  for (const auto& part : parts) {
    std::string name;
    {
      // The inner block ends this lookup before an insert may follow. The comparison ignores ASCII
      // case, so the stored name is fetched to give the path the spelling of the first creation.
      auto s = FDb.Prepare("SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2");
      if (s.Bind(1, id).Bind(2, part).Step()) {
        id = s.ColumnInt(0);
        name = s.ColumnText(1);
      }
    }
    // An empty name means the lookup found no row. The checks below therefore apply only to levels
    // that must be created: opening an existing key through CreateKey needs no KEY_CREATE_SUB_KEY
    // on the parent.
    if (name.empty()) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      if (HasControlCharacter(part)) return ERROR_INVALID_PARAMETER;
      if (!(parent.Access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      // Refuses a new key directly below a root whose hives are fixed. Deeper levels pass, since
      // id has by then moved on from the root.
      if (id == RootId(parent.Root) && HasFixedHives(parent.Root)) return ERROR_ACCESS_DENIED;
      FDb.Prepare("INSERT INTO keys(parent, name) VALUES(?1, ?2)").Bind(1, id).Bind(2, part).Exec();
      id = FDb.LastInsertRowId();
      name = part;
      isNew = true;
    }
    if (!path.empty()) path += '\\';
    path += name;
  }
  target.Id = id;
  target.Path = std::move(path);
  if (created) *created = isNew;
  return ERROR_SUCCESS;
}

uint32_t TSqliteRegistryStore::OpenOrCreate(const TRegKey& parent, std::string_view subKey,
                                            uint32_t access, bool create, TRegKey& result,
                                            bool* created) {
  std::vector<std::string> parts;
  if (uint32_t rc = PrepareParts(parent, subKey, access, parts)) return rc;
  if (!IsStoredRoot(parent.Root)) return ERROR_INVALID_HANDLE;
  // Taken after the path checks, which need no database. The lock is recursive, so this also works
  // from within an Atomically body.
  std::lock_guard lock(FMutex);
  TTarget target;
  bool isNew = false;
  uint32_t rc = FDb.Transaction(create, [&]() -> uint32_t {
    int64_t parentId;
    if (uint32_t r = KeyId(parent, parentId)) return r;
    return Walk(parent, parentId, parts, create, target, &isNew);
  });
  if (rc) return rc;
  // An empty sub key on a root ends at the root's own row. The handle then gets id 0 and an empty
  // path instead of the row id, like the other root handles.
  bool isRoot = target.Id == RootId(parent.Root);
  result = TRegKey{parent.Root, isRoot ? 0 : target.Id, isRoot ? "" : target.Path,
                   GrantedAccess(access)};
  if (created) *created = isNew;
  return ERROR_SUCCESS;
}

uint32_t TSqliteRegistryStore::OpenKey(const TRegKey& parent, std::string_view subKey,
                                       uint32_t access, TRegKey& result) {
  return OpenOrCreate(parent, subKey, access, false, result, nullptr);
}

uint32_t TSqliteRegistryStore::CreateKey(const TRegKey& parent, std::string_view subKey,
                                         uint32_t access, TRegKey& result, bool* created) {
  return OpenOrCreate(parent, subKey, access, true, result, created);
}

// Finds an existing key for the delete calls and never creates one. It runs inside their
// transaction, so the key can't vanish between this lookup and the removal.
uint32_t TSqliteRegistryStore::FindTarget(const TRegKey& parent, std::string_view subKey,
                                          uint32_t viewFlags, TTarget& target) {
  std::vector<std::string> parts;
  if (uint32_t rc = PrepareParts(parent, subKey, viewFlags, parts)) return rc;
  int64_t parentId;
  if (uint32_t rc = KeyId(parent, parentId)) return rc;
  return Walk(parent, parentId, parts, false, target, nullptr);
}

// True for a root row (parent 0) and for the keys directly below HKEY_LOCAL_MACHINE and
// HKEY_USERS, which the delete calls must not remove. An unknown id gives false.
bool TSqliteRegistryStore::IsHiveKey(int64_t id) {
  auto s = FDb.Prepare("SELECT parent FROM keys WHERE id = ?1");
  if (!s.Bind(1, id).Step()) return false;
  int64_t parent = s.ColumnInt(0);
  return parent == 0 || parent == RootId(HKEY_LOCAL_MACHINE) || parent == RootId(HKEY_USERS);
}

// Removes everything below id, and id itself when withKey is set. The values of the sub keys must
// go first: they are found by walking the key rows that the second statement deletes, and would
// otherwise stay behind without an owner.
void TSqliteRegistryStore::DeleteKeyRows(int64_t id, bool withKey) {
  FDb.Prepare(
         "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1"
         " UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
         " DELETE FROM vals WHERE key IN sub")
      .Bind(1, id)
      .Exec();
  FDb.Prepare(
         "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1"
         " UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
         " DELETE FROM keys WHERE id IN sub")
      .Bind(1, id)
      .Exec();
  // The recursion starts at the children of id, so its own values and row need separate
  // statements.
  FDb.Prepare("DELETE FROM vals WHERE key = ?1").Bind(1, id).Exec();
  if (withKey) FDb.Prepare("DELETE FROM keys WHERE id = ?1").Bind(1, id).Exec();
}

uint32_t TSqliteRegistryStore::DeleteKey(const TRegKey& parent, std::string_view subKey,
                                         uint32_t viewFlags) {
  std::lock_guard lock(FMutex);
  return FDb.Transaction(true, [&]() -> uint32_t {
    TTarget target;
    if (uint32_t rc = FindTarget(parent, subKey, viewFlags, target)) return rc;
    if (IsHiveKey(target.Id) || target.Id == RootId(parent.Root)) return ERROR_ACCESS_DENIED;
    // A key that still has sub keys is not deleted; DeleteTree is the call for that. Values don't
    // stand in the way and go with the key.
    if (FDb.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1").Bind(1, target.Id).Step())
      return ERROR_ACCESS_DENIED;
    DeleteKeyRows(target.Id, true);
    return ERROR_SUCCESS;
  });
}

uint32_t TSqliteRegistryStore::DeleteTree(const TRegKey& parent, std::string_view subKey,
                                          uint32_t viewFlags) {
  std::lock_guard lock(FMutex);
  return FDb.Transaction(true, [&]() -> uint32_t {
    TTarget target;
    if (uint32_t rc = FindTarget(parent, subKey, viewFlags, target)) return rc;
    // With an empty sub key the parent is emptied but stays. This is why a hive key can be cleared
    // through its own handle but not deleted by name from its root, while a root with fixed hives
    // can't even be cleared.
    bool keepKey = subKey.empty() || target.Id == RootId(parent.Root);
    if (keepKey ? (target.Id == RootId(parent.Root) && HasFixedHives(parent.Root))
                : IsHiveKey(target.Id))
      return ERROR_ACCESS_DENIED;
    DeleteKeyRows(target.Id, !keepKey);
    return ERROR_SUCCESS;
  });
}

uint32_t TSqliteRegistryStore::EnumKeys(const TRegKey& key, std::vector<std::string>& names) {
  if (!(key.Access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(FMutex);
  std::vector<std::string> found;
  uint32_t rc = FDb.Transaction(false, [&]() -> uint32_t {
    int64_t id;
    if (uint32_t r = KeyId(key, id)) return r;
    // The order follows the column's NOCASE collation, so "b" comes after "A" and before "C".
    auto s = FDb.Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY name");
    s.Bind(1, id);
    while (s.Step()) found.push_back(s.ColumnText(0));
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_SUCCESS) names = std::move(found);
  return rc;
}

uint32_t TSqliteRegistryStore::EnumValues(const TRegKey& key, std::vector<TRegNamedValue>& values) {
  if (!(key.Access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(FMutex);
  std::vector<TRegNamedValue> found;
  uint32_t rc = FDb.Transaction(false, [&]() -> uint32_t {
    int64_t id;
    if (uint32_t r = KeyId(key, id)) return r;
    // Row id order is the order in which the values were first written.
    auto s = FDb.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
    s.Bind(1, id);
    while (s.Step()) found.push_back({s.ColumnText(0), ReadValue(s, 1, 2)});
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_SUCCESS) values = std::move(found);
  return rc;
}

uint32_t TSqliteRegistryStore::QueryInfoKey(const TRegKey& key, TRegKeyInfo& info) {
  if (!(key.Access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(FMutex);
  TRegKeyInfo found;
  uint32_t rc = FDb.Transaction(false, [&]() -> uint32_t {
    int64_t id;
    if (uint32_t r = KeyId(key, id)) return r;
    auto keys = FDb.Prepare("SELECT name FROM keys WHERE parent = ?1");
    keys.Bind(1, id);
    while (keys.Step()) {
      ++found.SubKeys;
      // std::max needs both arguments of one type, hence the cast. Without sub keys the maximum
      // keeps its initial value.
      found.MaxSubKeyLen =
          std::max(found.MaxSubKeyLen, static_cast<uint32_t>(Utf16Length(keys.ColumnText(0))));
    }
    auto vals = FDb.Prepare("SELECT name FROM vals WHERE key = ?1");
    vals.Bind(1, id);
    while (vals.Step()) {
      ++found.Values;
      found.MaxValueNameLen =
          std::max(found.MaxValueNameLen, static_cast<uint32_t>(Utf16Length(vals.ColumnText(0))));
    }
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_SUCCESS) info = found;
  return rc;
}

uint32_t TSqliteRegistryStore::QueryValue(const TRegKey& key, std::string_view name,
                                          TRegValue& value) {
  if (!(key.Access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!IsStoredRoot(key.Root)) return ERROR_INVALID_HANDLE;
  // Skips KeyId to save a query on this path, which is why the root check above is repeated here
  // and a deleted key is detected below.
  int64_t id = key.IsPredefined() ? RootId(key.Root) : key.Id;
  std::lock_guard lock(FMutex);
  return FDb.Transaction(false, [&]() -> uint32_t {
    // One statement tells a deleted key (no row) from a missing value (NULL type).
    auto s = FDb.Prepare(
        "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.name = ?2"
        " WHERE k.id = ?1");
    if (!s.Bind(1, id).Bind(2, name).Step()) return ERROR_KEY_DELETED;
    // vals.type is NOT NULL, so a NULL here can only come from the LEFT JOIN finding no value.
    if (s.ColumnType(0) == SQLITE_NULL) return ERROR_FILE_NOT_FOUND;
    value = ReadValue(s, 0, 1);
    return ERROR_SUCCESS;
  });
}

uint32_t TSqliteRegistryStore::SetValue(const TRegKey& key, std::string_view name,
                                        const TRegValue& value) {
  if (!(key.Access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (key.IsPredefined() && HasFixedHives(key.Root)) return ERROR_ACCESS_DENIED;
  if (HasControlCharacter(name)) return ERROR_INVALID_PARAMETER;
  // Items are stored with NUL as the end mark, so an item holding one would be read back as two.
  if (value.IsMultiString())
    for (const auto& item : value.AsMultiString())
      if (item.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(FMutex);
  return FDb.Transaction(true, [&]() -> uint32_t {
    int64_t id;
    if (uint32_t r = KeyId(key, id)) return r;
    // The upsert keeps the first-written name's letter case and enumeration place.
    auto s = FDb.Prepare(
        "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
        " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, id).Bind(2, name);
    BindValue(s, 3, 4, value);
    s.Exec();
    return ERROR_SUCCESS;
  });
}

uint32_t TSqliteRegistryStore::DeleteValue(const TRegKey& key, std::string_view name) {
  if (!(key.Access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(FMutex);
  return FDb.Transaction(true, [&]() -> uint32_t {
    int64_t id;
    if (uint32_t r = KeyId(key, id)) return r;
    FDb.Prepare("DELETE FROM vals WHERE key = ?1 AND name = ?2").Bind(1, id).Bind(2, name).Exec();
    // The count belongs to the delete just above, so no other statement may come between. A
    // deleted key has already been answered by KeyId, which leaves zero to mean a missing value.
    return FDb.Changes() > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Holds the mutex for the whole body, so other threads using this store wait until it returns.
// Calls the body makes from the same thread lock again, which needs the recursive mutex.
uint32_t TSqliteRegistryStore::Atomically(const std::function<uint32_t()>& body) {
  std::lock_guard lock(FMutex);
  return FDb.Transaction(true, body);
}

}  // namespace zenta
