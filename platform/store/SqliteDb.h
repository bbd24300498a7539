// TSqliteDb: one connection to an SQLite file shared with other processes,
// as the registry and event-log stores use it. WAL journal, a busy timeout,
// and transactions that are retried as a whole while another process holds
// the write lock; SQLite failures come back as Win32 error codes.
// Not thread-safe: the owning store serialises all calls (one mutex per
// connection). Never carry an instance across fork(): the child opens its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zenta {

// An SQLite failure inside a transaction body; TSqliteDb::Transaction turns it
// into a retry (busy) or a Win32 code.
struct TSqliteError {
  int Code;
};

// A cached prepared statement, reset when this guard goes out of scope.
// Bind indexes start at 1, column indexes at 0.
class TSqliteStmt {
 public:
  explicit TSqliteStmt(sqlite3_stmt* stmt) : FStmt(stmt) {}
  TSqliteStmt(const TSqliteStmt&) = delete;
  TSqliteStmt& operator=(const TSqliteStmt&) = delete;
  ~TSqliteStmt();

  TSqliteStmt& Bind(int index, int64_t v);
  TSqliteStmt& Bind(int index, std::string_view text);
  TSqliteStmt& BindBlob(int index, std::span<const uint8_t> bytes);
  TSqliteStmt& BindNull(int index);
  // True while a row is available; throws TSqliteError on failure.
  bool Step();
  // Runs a statement that returns no rows.
  void Exec() { Step(); }

  int ColumnType(int col) const { return sqlite3_column_type(FStmt, col); }
  int64_t ColumnInt(int col) const { return sqlite3_column_int64(FStmt, col); }
  std::string ColumnText(int col) const;
  std::span<const uint8_t> ColumnBlob(int col) const;

 private:
  sqlite3_stmt* FStmt;
};

// The calling thread's last SQLite failure that a TSqliteDb turned into a
// Win32 code: the file and SQLite's own text ("file is not a database").
struct TSqliteFailure {
  std::string File;
  std::string Text;
};
const TSqliteFailure& LastSqliteFailure();

class TSqliteDb {
 public:
  // schemaSql creates the tables (with IF NOT EXISTS); it runs once per file,
  // when the file's user_version is below schemaVersion. A damaged file (not
  // a database, or a malformed one) fails calls with damagedCode.
  // A writer refuses a file (or its -wal, -shm) that is a link or belongs to
  // another user (root excepted), keeps the -wal and -shm files when it
  // closes and gives the files mode 0644, so that other accounts can read
  // them. readOnly opens an existing file for reading only (another
  // account's store): writes then fail with ERROR_ACCESS_DENIED.
  TSqliteDb(std::string path, std::string schemaSql, int schemaVersion, uint32_t damagedCode,
            bool readOnly = false);
  ~TSqliteDb();
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  const std::string& Path() const { return FPath; }

  // A writer's file that nothing has made yet (not open here and not on
  // disk): a reader can take it as empty instead of creating it.
  bool NotCreated() const;

  // Runs body (returning a Win32 code, throwing TSqliteError on SQLite
  // failures) inside one transaction: BEGIN IMMEDIATE for a write so that
  // writers queue instead of failing mid-way. A body result other than
  // ERROR_SUCCESS rolls the transaction back. Opens the file on first use.
  // Called from inside another body (the caller's own, on this connection),
  // it runs body under a savepoint of the outer transaction: a failing
  // result undoes only body's changes, and a SQLite failure goes on to the
  // outer transaction, which retries or fails as a whole.
  template <typename Body>
  uint32_t Transaction(bool write, Body&& body);

  // A cached statement for a string literal (the cache keys on its address).
  TSqliteStmt Prepare(const char* sql);
  int64_t LastInsertRowId() const { return sqlite3_last_insert_rowid(FDb); }
  int Changes() const { return sqlite3_changes(FDb); }

 private:
  uint32_t EnsureOpen();
  int OpenOnce();
  void Close();
  int Begin(bool write);
  int Finish(bool commit);
  int RunCached(const char* sql);  // a statement without rows; the SQLite result
  bool Retry(int sqliteCode, int& attempt);
  template <typename Body>
  uint32_t Nested(Body&& body);
  uint32_t ErrorCode(int sqliteCode, bool write) const;

  std::string FPath;
  std::string FSchemaSql;
  int FSchemaVersion;
  uint32_t FDamagedCode;
  bool FReadOnly;
  std::string FRefused;  // the file that OpenOnce refused, for the denial's text
  sqlite3* FDb = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> FStatements;
  int FDepth = 0;  // bodies running on this connection
};

template <typename Body>
uint32_t TSqliteDb::Nested(Body&& body) {
  if (int rc = RunCached("SAVEPOINT nested")) throw TSqliteError{rc};
  uint32_t result;
  ++FDepth;
  try {
    result = body();
  } catch (...) {
    --FDepth;
    RunCached("ROLLBACK TO nested");
    RunCached("RELEASE nested");
    throw;
  }
  --FDepth;
  if (result != 0) RunCached("ROLLBACK TO nested");
  if (int rc = RunCached("RELEASE nested")) throw TSqliteError{rc};
  return result;
}

template <typename Body>
uint32_t TSqliteDb::Transaction(bool write, Body&& body) {
  if (FDepth > 0) return Nested(body);
  if (uint32_t rc = EnsureOpen()) return rc;
  for (int attempt = 0;;) {
    int rc = Begin(write);
    if (rc != SQLITE_OK) {
      if (Retry(rc, attempt)) continue;
      return ErrorCode(rc, write);
    }
    uint32_t result;
    FDepth = 1;
    try {
      result = body();
      FDepth = 0;
    } catch (const TSqliteError& e) {
      FDepth = 0;
      Finish(false);
      if (Retry(e.Code, attempt)) continue;
      return ErrorCode(e.Code, write);
    } catch (...) {
      FDepth = 0;
      Finish(false);
      throw;
    }
    rc = Finish(result == 0);
    if (rc == SQLITE_OK) return result;
    Finish(false);
    if (Retry(rc, attempt)) continue;
    return ErrorCode(rc, write);
  }
}

}  // namespace zenta
