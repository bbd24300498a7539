// Byte streams that the downloader writes into: a file stream over one
// descriptor with large buffered writes, and a memory stream.
//
// Thread-safety: a stream must not be used by two threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Classes.h"

namespace zenta {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  ZENTA_CLASS(TStream, TObject)
 public:
  // Writes all of Buffer or raises EOSError; returns Count.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size() = 0;
  // Cuts or extends the stream; the position is kept unless it lies beyond.
  virtual void SetSize(int64_t NewSize) = 0;
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
};

// A file opened by descriptor. Writes are gathered in a buffer of
// BufferSize bytes and written in one call when it is full, at Seek, Size,
// SetSize, Flush and Close. Close raises a failed final write; the
// destructor closes without raising.
class TFileStream : public TStream {
  ZENTA_CLASS(TFileStream, TStream)
 public:
  static constexpr size_t BufferSize = 1 << 18;
  // Takes ownership of an open descriptor.
  explicit TFileStream(int Fd, std::string FileName);
  // Opens an existing file for writing, or creates it new (exclusively,
  // mode 0644) when Create is true; never follows a symbolic link. Raises
  // EOSError naming the file.
  static TFileStream* OpenForWrite(const std::string& FileName, bool Create);
  ~TFileStream() override;

  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;
  void Flush();
  void Close();
  int Handle() const { return FFd; }
  const std::string& FileName() const { return FFileName; }

 private:
  [[noreturn]] void RaiseError(const char* what, int err);
  int FFd;
  std::string FFileName;
  int64_t FPosition = 0;  // of the descriptor, before the buffered bytes
  std::vector<char> FBuffer;
};

class TMemoryStream : public TStream {
  ZENTA_CLASS(TMemoryStream, TStream)
 public:
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize) override;
  const std::string& Data() const { return FData; }

 private:
  std::string FData;
  int64_t FPosition = 0;
};

}  // namespace zenta
