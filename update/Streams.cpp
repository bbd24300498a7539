/*
 * Implements a buffered file stream and a growing memory stream behind one interface. In the file
 * stream FPosition is the file offset of the first buffered byte, and pwrite takes it explicitly,
 * so the descriptor's own offset is not used after construction. Seek, Size and SetSize flush
 * before they work, which makes FPosition the true position and lets the file size include pending
 * bytes.
 */
#include "update/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Exceptions.h"
#include "platform/core/Win32Error.h"

namespace zenta {

TFileStream::TFileStream(int Fd, std::string FileName) : FFd(Fd), FFileName(std::move(FileName)) {
  FBuffer.reserve(BufferSize);
  off_t pos = lseek(FFd, 0, SEEK_CUR);
  FPosition = pos < 0 ? 0 : pos;
}

TFileStream* TFileStream::OpenForWrite(const std::string& FileName, bool Create) {
  // Without Create the file is not truncated, so old bytes past the written part stay until
  // SetSize cuts them.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (Create ? O_CREAT | O_EXCL : 0);
  int fd = open(FileName.c_str(), flags, 0644);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    int err = errno;
    throw EOSError(
        "Cannot open file \"" + FileName + "\". " + SysErrorMessage(Win32ErrorFromErrno(err)),
        Win32ErrorFromErrno(err));
  }
  return new TFileStream(fd, FileName);
}

// An exception must not leave a destructor, so a caller who needs to know about a failed last
// write calls Close first.
TFileStream::~TFileStream() {
  try {
    Close();
  } catch (...) {
  }
}

void TFileStream::RaiseError(const char* what, int err) {
  throw EOSError(
      std::string(what) + " \"" + FFileName + "\": " + SysErrorMessage(Win32ErrorFromErrno(err)),
      Win32ErrorFromErrno(err));
}

void TFileStream::Flush() {
  size_t done = 0;
  while (done < FBuffer.size()) {
    ssize_t n = pwrite(FFd, FBuffer.data() + done, FBuffer.size() - done, FPosition);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Drops the part already written, as FPosition has moved past it: if 100 of 300 bytes went
      // out, 200 stay and a later Flush continues there.
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(done));
      RaiseError("Cannot write file", err);
    }
    done += static_cast<size_t>(n);
    FPosition += n;
  }
  FBuffer.clear();
}

void TFileStream::Close() {
  if (FFd < 0) return;
  try {
    Flush();
  } catch (...) {
    // The descriptor is released even when the flush fails, and -1 turns the destructor's later
    // Close into a no-op.
    close(FFd);
    FFd = -1;
    throw;
  }
  close(FFd);
  FFd = -1;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (FFd < 0) RaiseError("Stream is closed:", EBADF);
  const char* p = static_cast<const char*>(Buffer);
  int64_t left = Count;
  while (left > 0) {
    // Room is at least one byte here, because a full buffer is flushed at once. With 262100 of
    // 262144 bytes used, a 100-byte write adds 44, flushes and buffers the other 56.
    size_t room = BufferSize - FBuffer.size();
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(room)));
    FBuffer.insert(FBuffer.end(), p, p + n);
    p += n;
    left -= static_cast<int64_t>(n);
    if (FBuffer.size() == BufferSize) Flush();
  }
  return Count;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  Flush();
  int64_t base = 0;
  if (Origin == TSeekOrigin::soCurrent) base = FPosition;
  if (Origin == TSeekOrigin::soEnd) base = Size();
  if (base + Offset < 0) RaiseError("Cannot seek in file", EINVAL);
  FPosition = base + Offset;
  return FPosition;
}

int64_t TFileStream::Size() {
  Flush();
  struct stat st;
  if (fstat(FFd, &st) != 0) RaiseError("Cannot read the size of file", errno);
  return st.st_size;
}

void TFileStream::SetSize(int64_t NewSize) {
  // Truncating to the size a file already has is not free: ext4 flushes a
  // file cut to 0 when it is closed (auto_da_alloc).
  if (Size() != NewSize && ftruncate(FFd, NewSize) != 0)
    RaiseError("Cannot set the size of file", errno);
  if (FPosition > NewSize) FPosition = NewSize;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  // After a seek past the end, the resize fills the gap with zero bytes.
  size_t end = static_cast<size_t>(FPosition + Count);
  if (FData.size() < end) FData.resize(end);
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                 : Origin == TSeekOrigin::soCurrent ? FPosition
                                                    : Size();
  // A target before the start is ignored and the old position returned, where the file stream
  // raises.
  if (base + Offset >= 0) FPosition = base + Offset;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(NewSize));
  if (FPosition > NewSize) FPosition = NewSize;
}

}  // namespace zenta
