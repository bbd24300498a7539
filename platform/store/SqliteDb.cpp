/*
 * Runs prepared statements and transactions on one SQLite connection that opens on first use, and
 * reports failures as Win32 codes. A transaction goes through EnsureOpen, Begin, the caller's body
 * and Finish; the body gets its statements from Prepare, whose cache lives as long as the
 * connection. Statement calls throw TSqliteError with the raw SQLite code, while the open, begin
 * and commit steps return it. Codes from both go to Retry, which repeats work only for a busy
 * database, and to ErrorCode for translation.
 */
#include "platform/store/SqliteDb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/core/SafeFiles.h"
#include "platform/core/Win32Error.h"
#include "platform/store/AccessDenial.h"

namespace zenta {

namespace {
// A writer waits this long for the lock inside SQLite before the whole
// transaction is retried; transactions here last microseconds, so reaching
// it means another process is stuck or the disk is very slow.
constexpr int BusyTimeoutMs = 5000;
// Counts the first try too: pauses of 5, 10, 15, 20 and 25 ms lie between six tries, each of which
// may itself wait BusyTimeoutMs for the lock.
constexpr int MaxAttempts = 6;

// Not a link, not another user's (root excepted); a missing file is fine.
bool TrustedFile(const std::string& path) {
  struct stat st;
  // lstat describes a link itself instead of its target, so a link fails the S_ISREG test below.
  // An error other than ENOENT, such as a directory that may not be searched, counts as refused.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && TrustedOwner(st.st_uid);
}

// By path, without opening the file: closing a descriptor of a database
// file would drop the locks that SQLite's connections in this process hold.
void MakeReadable(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 0777) != 0644)
    ::fchmodat(AT_FDCWD, path.c_str(), 0644, AT_SYMLINK_NOFOLLOW);
}

// Extended result codes carry the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xFF gives 5, SQLITE_BUSY.
bool IsBusy(int code) {
  int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}
}  // namespace

// The statement stays in the cache, so it goes back without an open cursor, which would hold up
// its transaction, and without old values: a parameter that the next user does not bind is NULL.
TSqliteStmt::~TSqliteStmt() {
  sqlite3_reset(FStmt);
  sqlite3_clear_bindings(FStmt);
}

TSqliteStmt& TSqliteStmt::Bind(int index, int64_t v) {
  if (int rc = sqlite3_bind_int64(FStmt, index, v)) throw TSqliteError{rc};
  return *this;
}

TSqliteStmt& TSqliteStmt::Bind(int index, std::string_view text) {
  int rc =
      sqlite3_bind_text64(FStmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc) throw TSqliteError{rc};
  return *this;
}

TSqliteStmt& TSqliteStmt::BindBlob(int index, std::span<const uint8_t> bytes) {
  // A zero-length blob must stay a blob, not NULL.
  int rc = bytes.empty()
               ? sqlite3_bind_zeroblob(FStmt, index, 0)
               : sqlite3_bind_blob64(FStmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc) throw TSqliteError{rc};
  return *this;
}

TSqliteStmt& TSqliteStmt::BindNull(int index) {
  if (int rc = sqlite3_bind_null(FStmt, index)) throw TSqliteError{rc};
  return *this;
}

bool TSqliteStmt::Step() {
  int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw TSqliteError{rc};
}

std::string TSqliteStmt::ColumnText(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, col));
  // The length is asked after the text, since sqlite3_column_text may convert the value to UTF-8;
  // it also keeps text with embedded NULs whole. NULL gives an empty string.
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(FStmt, col))) : std::string();
}

// The span points into SQLite's own memory and ends with the next Step or with the guard, so copy
// the bytes to keep them.
std::span<const uint8_t> TSqliteStmt::ColumnBlob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(FStmt, col));
  return p ? std::span<const uint8_t>(p, static_cast<size_t>(sqlite3_column_bytes(FStmt, col)))
           : std::span<const uint8_t>();
}

namespace {
thread_local TSqliteFailure LastFailure;
}  // namespace

const TSqliteFailure& LastSqliteFailure() { return LastFailure; }

TSqliteDb::TSqliteDb(std::string path, std::string schemaSql, int schemaVersion,
                     uint32_t damagedCode, bool readOnly)
    : FPath(std::move(path)),
      FSchemaSql(std::move(schemaSql)),
      FSchemaVersion(schemaVersion),
      FDamagedCode(damagedCode),
      FReadOnly(readOnly) {}

TSqliteDb::~TSqliteDb() { Close(); }

bool TSqliteDb::NotCreated() const {
  if (FDb || FReadOnly || FPath.empty()) return false;
  struct stat st;
  return ::lstat(FPath.c_str(), &st) != 0 && errno == ENOENT;
}

void TSqliteDb::Close() {
  // Statements go first: sqlite3_close_v2 keeps a connection alive as long as a statement on it is
  // not finalized.
  for (auto& [sql, stmt] : FStatements) sqlite3_finalize(stmt);
  FStatements.clear();
  if (FDb) sqlite3_close_v2(FDb);
  FDb = nullptr;
}

uint32_t TSqliteDb::EnsureOpen() {
  if (FDb) return win32::ERROR_SUCCESS;
  if (FPath.empty()) return win32::ERROR_CANTOPEN;
  for (int attempt = 0;;) {
    int rc = OpenOnce();
    if (rc == SQLITE_OK) return win32::ERROR_SUCCESS;
    // The code is taken before Close, because ErrorCode asks the open handle for the system's
    // errno.
    uint32_t code = ErrorCode(rc, true);
    Close();
    if (!Retry(rc, attempt)) return code;
  }
}

int TSqliteDb::OpenOnce() {
  // A reader's file may belong to another account, so this path leaves before the ownership test,
  // the mode changes, the WAL switch and the schema step, and takes the tables as they are.
  if (FReadOnly) {
    int rc =
        sqlite3_open_v2(FPath.c_str(), &FDb,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    return SQLITE_OK;
  }
  FRefused.clear();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (!TrustedFile(FPath + suffix)) {
      FRefused = FPath + suffix;
      return SQLITE_PERM;
    }
  }
  int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(FPath.c_str(), &FDb, flags, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_timeout(FDb, BusyTimeoutMs);
  // The -wal and -shm files take the mode of the database file when made.
  MakeReadable(FPath);
  // Readers of other accounts cannot make the -wal and -shm files: keep them.
  int persist = 1;
  sqlite3_file_control(FDb, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // NORMAL in WAL mode: a commit survives a crash of the process; a power
  // loss may drop the last commits (the Windows registry flushes lazily too).
  rc = sqlite3_exec(FDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                    nullptr);
  if (rc != SQLITE_OK) return rc;
  for (const char* suffix : {"-wal", "-shm"}) MakeReadable(FPath + suffix);
  int version = 0;
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(FDb, "PRAGMA user_version", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    int step = sqlite3_step(stmt);
    if (step == SQLITE_ROW) {
      version = sqlite3_column_int(stmt, 0);
    } else if (step != SQLITE_DONE) {
      rc = step;
    }
  }
  sqlite3_finalize(stmt);
  // A file with a higher version is used as it is. Two processes may both see the old version
  // here; BEGIN IMMEDIATE makes them run the schema in turn, so its statements must bear a second
  // run.
  if (rc != SQLITE_OK || version >= FSchemaVersion) return rc;
  std::string sql = "BEGIN IMMEDIATE;" + FSchemaSql +
                    ";PRAGMA user_version=" + std::to_string(FSchemaVersion) + ";COMMIT;";
  rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr);
  // sqlite3_exec stops at the first failing statement, which can leave the transaction open;
  // autocommit is off while it is.
  if (rc != SQLITE_OK && !sqlite3_get_autocommit(FDb))
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

TSqliteStmt TSqliteDb::Prepare(const char* sql) {
  // The map compares pointers and not text: a buffer reused with other SQL would get the statement
  // first prepared at that address.
  auto it = FStatements.find(sql);
  if (it == FStatements.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) throw TSqliteError{rc};
    it = FStatements.emplace(sql, stmt).first;
  }
  return TSqliteStmt(it->second);
}

int TSqliteDb::Begin(bool write) { return RunCached(write ? "BEGIN IMMEDIATE" : "BEGIN"); }

int TSqliteDb::Finish(bool commit) {
  if (sqlite3_get_autocommit(FDb)) return SQLITE_OK;  // SQLite already rolled back
  return RunCached(commit ? "COMMIT" : "ROLLBACK");
}

// Turns the throw of Step into a returned code, so that Transaction can compare it and Nested can
// roll back while it handles an exception.
int TSqliteDb::RunCached(const char* sql) {
  try {
    Prepare(sql).Exec();
    return SQLITE_OK;
  } catch (const TSqliteError& e) {
    return e.Code;
  }
}

// Returns true, after the pause, when the caller is to run its work again; attempt is the caller's
// counter and grows only on a busy code.
bool TSqliteDb::Retry(int sqliteCode, int& attempt) {
  if (!IsBusy(sqliteCode) || ++attempt >= MaxAttempts) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  return true;
}

uint32_t TSqliteDb::ErrorCode(int sqliteCode, bool write) const {
  using namespace win32;
  if ((sqliteCode & 0xFF) != SQLITE_OK) LastFailure = {FPath, sqlite3_errstr(sqliteCode)};
  switch (sqliteCode & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return FDamagedCode;
    case SQLITE_OK:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_TIMEOUT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      // FRefused is set when OpenOnce itself turned a file down, so the denial can name the -wal
      // or -shm file instead of the database.
      NoteAccessDenied(FRefused.empty() ? FPath : FRefused);
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN: {
      // SQLITE_CANTOPEN covers many causes; the errno kept by the handle separates a file that is
      // not there from one the process may not open.
      int err = FDb ? sqlite3_system_errno(FDb) : 0;
      if (FReadOnly && err == ENOENT) return ERROR_FILE_NOT_FOUND;  // nothing written yet
      if (err != EACCES && err != EPERM && err != EROFS) return ERROR_CANTOPEN;
      NoteAccessDenied(FPath);
      return ERROR_ACCESS_DENIED;
    }
    default:
      return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

}  // namespace zenta
