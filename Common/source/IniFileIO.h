// File access of the INI stores: reading under a shared lock, and the
// writers' lock with an atomic replacement of the file.
//
// Deny-write sharing is an advisory lock on the INI file itself (an open
// file description lock, F_OFD_SETLK; flock where those are not offered). A
// reader holds a shared lock while it reads; a writer holds an exclusive lock
// from reading the file for the merge until the new file is in place. A busy
// lock is a sharing violation (ERROR_SHARING_VIOLATION); callers retry.
//
// A writer never changes the file in place: it writes the new content to
// ".<name>.tmp" beside it, flushes it to disk, renames it over the file and
// flushes the folder, so that a reader or a crash sees either the old or the
// new file, never a part of one. Because the rename puts a new inode at the
// path, the lock of a writer that waited may sit on a file that is no longer
// there: after locking, the writer compares the inode it locked with the one
// at the path and starts again when they differ. The holder of the lock on
// the current file is thus the only writer, and the temporary name is free
// for it (one left behind by a killed writer is overwritten). A path that is
// a symbolic link is resolved, so that the link stays and its target is
// replaced. The new file takes the mode (and, where allowed, the owner) of
// the old one; hard links to the old file keep the old content.
//
// Only a regular file of at most MaxIniFileSize bytes is read or written:
// files are opened without blocking (a FIFO at the path would hang the open
// and a device such as /dev/zero never ends), and a folder, device, pipe or
// socket gives IniErrorNotAFile, a larger file IniErrorTooLarge.
//
// Where the folder does not let this process make the new file (the file is
// writable, its folder is not), Replace rewrites the locked file in place
// instead: truncate, write, fsync, all under the writers' lock, so other
// writers still wait and readers (who take the shared lock) never see a part
// of it; only a crash in the middle can leave a short file there.
//
// Results are Win32 codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no file),
// ERROR_PATH_NOT_FOUND (no folder), ERROR_SHARING_VIOLATION (lock busy), one
// of the two codes above or the code of another failure; IniFileErrorText
// gives the text. Thread-safety: one object per thread; the locks also
// exclude other threads of the same process.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zenta {

constexpr size_t MaxIniFileSize = size_t{64} << 20;
// Codes of their own (customer bit and facility 0x7A1), never Win32 codes.
constexpr uint32_t IniErrorNotAFile = 0x27A10001;
constexpr uint32_t IniErrorTooLarge = 0x27A10002;

// The text of a code of these functions (ends without a period).
std::string IniFileErrorText(uint32_t code);

// One attempt to read Path whole without a lock (a missing file is
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND).
uint32_t TryReadUnlocked(const std::string& Path, std::string& Bytes);

// One attempt: opens Path for reading, takes the shared lock, reads it whole
// into Bytes and lets go.
uint32_t TryReadLocked(const std::string& Path, std::string& Bytes);

// The writers' lock on one file; released by Release or the destructor.
class TIniFileWriter {
 public:
  TIniFileWriter() = default;
  ~TIniFileWriter() { Release(); }
  TIniFileWriter(const TIniFileWriter&) = delete;
  TIniFileWriter& operator=(const TIniFileWriter&) = delete;

  // One attempt to lock the file that is at Path now; Create makes a missing
  // file (empty) first.
  uint32_t TryAcquire(const std::string& Path, bool Create);
  bool Locked() const { return FFd >= 0; }
  // The locked file's whole content. Raises EOSError.
  std::string ReadAll() const;
  // Puts Bytes in place of the locked file as described above. Raises
  // EOSError (naming the file) and leaves the old file as it was, except
  // that a failed rewrite in place may leave it short.
  void Replace(std::string_view Bytes);
  // True when the last Replace rewrote the file in place.
  bool RewroteInPlace() const { return FInPlace; }
  void Release();

 private:
  int FFd = -1;
  std::string FTarget;  // the path, with a symbolic link resolved
  struct stat FStat {};
  bool FInPlace = false;
};

// Replaces Path's content atomically without taking the lock.
void ReplaceFileContent(const std::string& Path, std::string_view Bytes);

}  // namespace zenta
