// TLogStream: a buffered text output stream of the platform kind, the thing
// the log facility turns into a log.
//
// Like the platform's text files it has a name, a mode, a byte buffer with
// a write position, a user-data slot and three driver procedures: open,
// write-block (called whenever the buffer must be written out: full, flush,
// close) and close. The facility replaces the drivers by wrappers and keeps
// the originals (LogFacility.h). The default drivers open the named file for
// appending (creating it exclusively, mode 0640, when missing; never through
// a symbolic link, nor a file of another user but root, nor one with other
// hard links: ERROR_ACCESS_DENIED) or, for the name "", the process's
// standard output, which closing leaves open.
//
// Text is written as given (UTF-8); WriteLn adds CR LF. No byte-order mark
// is written.
//
// Thread-safety: the stream carries its own re-entrant lock (Lock()). Write,
// WriteLn, Flush and Close take it for their duration; the open and
// assignment operations expect the caller to hold it. Mode() may be read
// without it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zenta {

// The Linux id of the calling thread (gettid).
uint32_t CurrentThreadId();

// A re-entrant lock that knows its owner and depth.
class TReentrantLock {
 public:
  void Enter();
  // Leaves once; returns the depth this thread still holds (0: released).
  int Leave();
  bool HeldByCurrentThread() const { return FOwner.load() == CurrentThreadId(); }
  // The depth held by the calling thread (0 when another thread or nobody holds it).
  int Depth() const { return HeldByCurrentThread() ? FDepth : 0; }

 private:
  std::mutex FMutex;
  std::atomic<uint32_t> FOwner{0};
  int FDepth = 0;  // written by the owner only
};

class TLockHolder {
 public:
  explicit TLockHolder(TReentrantLock& lock) : FLock(lock) { FLock.Enter(); }
  ~TLockHolder() { FLock.Leave(); }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

 private:
  TReentrantLock& FLock;
};

enum TFileMode : uint8_t { fmClosed, fmInput, fmOutput, fmInOut };

// What hangs on a stream's user-data slot; the stream deletes it when the
// stream itself is destroyed.
struct TStreamUserData {
  virtual ~TStreamUserData() = default;
};

class TLogStream;
// A driver procedure: 0 on success, else a Win32 error code.
using TTextDriver = uint32_t (*)(TLogStream& f);

class TLogStream {
 public:
  static constexpr size_t BuiltInBufferSize = 128;

  TLogStream();
  ~TLogStream();  // closes an open stream (errors are dropped), deletes UserData
  TLogStream(const TLogStream&) = delete;
  TLogStream& operator=(const TLogStream&) = delete;

  TReentrantLock& Lock() { return FLock; }

  TFileMode Mode() const { return FMode.load(); }
  bool IsOpen() const { return Mode() != fmClosed; }

  // --- Operations below expect the caller to hold Lock(). ---
  // Gives a closed stream its name ("" is standard output), the default
  // drivers, the built-in buffer and an empty user-data slot (what was on
  // the slot is not deleted: its owner hangs it on again or frees it).
  void Assign(std::string_view name);
  const std::string& Name() const { return FName; }
  bool IsStandardOutput() const { return FName.empty(); }
  // Opens for output through OpenFunc (mode output first, closed again on
  // failure). Returns the driver's code.
  uint32_t OpenAppend();
  // Replaces the buffer by an empty one of that size (pending text is lost).
  void SetBuffer(size_t size);
  size_t BufferSize() const { return FBuffer.size(); }
  size_t BufferPos() const { return FBufPos; }

  // The slot the log facility hangs its TLogFileInfo on.
  TStreamUserData* UserData = nullptr;
  TTextDriver OpenFunc = nullptr;
  TTextDriver InOutFunc = nullptr;
  TTextDriver CloseFunc = nullptr;

  // --- Operations below take Lock() themselves. ---
  // Appends to the buffer, writing it out through InOutFunc each time it
  // fills. Raises EFilerError "File not open" on a closed stream, or with
  // the system's text when a block cannot be written (that block is lost).
  void Write(std::string_view text);
  void WriteLn(std::string_view text);
  // Writes the pending text through InOutFunc; 0 when there was none.
  uint32_t Flush();
  // Flushes, then calls CloseFunc; the stream is closed afterwards whatever
  // the drivers answered. Returns the first failure code.
  uint32_t Close();

  // The default drivers, for the wrappers that call them.
  static uint32_t FileOpen(TLogStream& f);
  static uint32_t FileInOut(TLogStream& f);
  static uint32_t FileClose(TLogStream& f);

 private:
  TReentrantLock FLock;
  std::atomic<TFileMode> FMode{fmClosed};
  std::string FName;
  int FHandle = -1;
  std::vector<char> FBuffer;
  size_t FBufPos = 0;
};

}  // namespace zenta
