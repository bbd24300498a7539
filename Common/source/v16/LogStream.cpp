/*
 * Text gathers in a byte buffer and leaves through three replaceable driver functions, which by
 * default append to a named file or write to standard output. Assign sets the name and drivers,
 * OpenAppend sets the mode, and Write then fills FBuffer and calls InOutFunc when it is full.
 * Write relies on that driver to set FBufPos back, as FileInOut does. The re-entrant lock lets
 * WriteLn and Close call the other locking methods.
 */
#include "Common/source/v16/LogStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Exceptions.h"
#include "platform/core/SafeFiles.h"
#include "platform/core/Win32Error.h"

namespace zenta {

uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
  return id;
}

void TReentrantLock::Enter() {
  const uint32_t me = CurrentThreadId();
  // No mutex is needed here: a thread finds its own id in FOwner only if it stored it itself.
  if (FOwner.load() == me) {
    ++FDepth;
    return;
  }
  FMutex.lock();
  FOwner.store(me);
  FDepth = 1;
}

int TReentrantLock::Leave() {
  const int depth = --FDepth;
  if (depth == 0) {
    // The owner is cleared before the unlock, since afterwards another thread may already have
    // stored its id.
    FOwner.store(0);
    FMutex.unlock();
  }
  return depth;
}

TLogStream::TLogStream() { Assign(""); }

TLogStream::~TLogStream() {
  if (IsOpen()) Close();
  delete UserData;
}

void TLogStream::Assign(std::string_view name) {
  FName = std::string(name);
  OpenFunc = &FileOpen;
  InOutFunc = &FileInOut;
  CloseFunc = &FileClose;
  UserData = nullptr;
  SetBuffer(BuiltInBufferSize);
}

uint32_t TLogStream::OpenAppend() {
  FMode.store(fmOutput);
  const uint32_t code = OpenFunc(*this);
  if (code != 0) FMode.store(fmClosed);
  return code;
}

void TLogStream::SetBuffer(size_t size) {
  FBuffer.assign(size, '\0');
  FBufPos = 0;
}

void TLogStream::Write(std::string_view text) {
  TLockHolder hold(FLock);
  if (Mode() != fmOutput) throw EFilerError("File not open");
  while (!text.empty()) {
    // With 100 of 128 bytes used, a 50-byte text gives 28 bytes now and 22 after the write-out.
    const size_t n = std::min(text.size(), FBuffer.size() - FBufPos);
    std::memcpy(FBuffer.data() + FBufPos, text.data(), n);
    FBufPos += n;
    text.remove_prefix(n);
    if (FBufPos == FBuffer.size()) {
      const uint32_t code = InOutFunc(*this);
      if (code != 0) throw EFilerError(SysErrorMessage(code));
      if (!IsOpen()) throw EFilerError("File not open");  // a driver closed it
    }
  }
}

void TLogStream::WriteLn(std::string_view text) {
  TLockHolder hold(FLock);
  Write(text);
  Write("\r\n");
}

uint32_t TLogStream::Flush() {
  TLockHolder hold(FLock);
  if (Mode() != fmOutput || FBufPos == 0) return 0;
  return InOutFunc(*this);
}

uint32_t TLogStream::Close() {
  TLockHolder hold(FLock);
  if (!IsOpen()) return win32::ERROR_INVALID_HANDLE;
  const uint32_t flushed = Flush();
  const uint32_t closed = CloseFunc(*this);
  FMode.store(fmClosed);
  return flushed != 0 ? flushed : closed;
}

uint32_t TLogStream::FileOpen(TLogStream& f) {
  if (f.IsStandardOutput()) {
    f.FHandle = STDOUT_FILENO;
    return 0;
  }
  uint32_t code = 0;
  const int fd = OpenFileForWriting(f.FName, true, 0640, code);
  if (fd < 0) return code;
  f.FHandle = fd;
  return 0;
}

uint32_t TLogStream::FileInOut(TLogStream& f) {
  const char* p = f.FBuffer.data();
  size_t left = f.FBufPos;
  // The position is reset before writing, so a failed block is dropped and not sent again.
  f.FBufPos = 0;
  while (left > 0) {
    const ssize_t n = ::write(f.FHandle, p, left);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return Win32ErrorFromErrno(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

uint32_t TLogStream::FileClose(TLogStream& f) {
  const int fd = f.FHandle;
  f.FHandle = -1;
  if (fd < 0 || fd == STDOUT_FILENO) return 0;
  return ::close(fd) == 0 ? 0 : Win32ErrorFromErrno(errno);
}

}  // namespace zenta
