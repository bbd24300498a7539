/*
 * Extracts the fixed file and product version numbers from a PE image by walking its headers,
 * section table and three-level resource tree through a read callback. The memory and file
 * overloads only build that callback, bounds check included, and hand it to the callback overload,
 * which does the parsing. A failed read or check ends the walk with false, and Version is assigned
 * only after the last check, so a failed call leaves the caller's values as they were. The section
 * table is collected before the tree is walked, because resource addresses are RVAs that need it
 * to become file offsets.
 */
#include "update/PEVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zenta {

namespace {

constexpr uint32_t RT_VERSION = 16;
constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;
constexpr int MaxSections = 96;                 // the loader's own limit
constexpr uint32_t MaxEntries = 4096;           // directory entries looked at per level
constexpr uint32_t MaxVersionInfo = 64 * 1024;  // wLength is 16 bits

// Little-endian fields through the caller's reader.
class TReader {
 public:
  // Only a reference is kept, so the callback must outlive the reader.
  explicit TReader(const TPEReadAt& ReadAt) : FReadAt(ReadAt) {}
  bool U16(uint64_t Offset, uint16_t& v) { return Field(Offset, v); }
  bool U32(uint64_t Offset, uint32_t& v) { return Field(Offset, v); }
  bool Read(uint64_t Offset, void* Buffer, size_t Size) { return FReadAt(Offset, Buffer, Size); }

 private:
  template <typename T>
  bool Field(uint64_t Offset, T& v) {
    uint8_t b[sizeof(T)];
    if (!FReadAt(Offset, b, sizeof(T))) return false;
    uint64_t r = 0;
    // Assembling the value byte by byte makes it independent of the host's byte order: bytes 4D 5A
    // give 0x5A4D.
    for (size_t i = 0; i < sizeof(T); ++i) r |= static_cast<uint64_t>(b[i]) << (8 * i);
    v = static_cast<T>(r);
    return true;
  }
  const TPEReadAt& FReadAt;
};

// The two sizes can differ: raw data is padded to the file alignment, and memory beyond it is
// zero-filled.
struct TSection {
  uint32_t VirtualAddress, VirtualSize, RawPointer, RawSize;
};

// Finds the section holding Rva and moves the address from its memory base to its file base: with
// VirtualAddress 0x3000 and RawPointer 0x1200, RVA 0x3010 becomes offset 0x1210.
bool RvaToOffset(const std::vector<TSection>& Sections, uint32_t Rva, uint32_t Size,
                 uint64_t& Offset) {
  for (const TSection& s : Sections) {
    // The larger size decides which section owns the address; whether the file holds the bytes is
    // a separate test below.
    uint64_t span = std::max(s.VirtualSize, s.RawSize);
    if (Rva < s.VirtualAddress || Rva - s.VirtualAddress >= span) continue;
    // Held in 64 bits so that adding Size cannot wrap past the comparison with RawSize.
    uint64_t inside = Rva - s.VirtualAddress;
    if (inside + Size > s.RawSize) return false;  // not backed by the file
    Offset = static_cast<uint64_t>(s.RawPointer) + inside;
    return true;
  }
  return false;
}

// The first entry of a resource directory whose id matches (any entry when
// Id is 0); answers the entry's offset field.
bool FindEntry(TReader& R, uint64_t DirOffset, uint32_t Id, uint32_t& Target) {
  uint16_t named, ids;
  // A directory starts with a 16-byte header that ends in the counts of named and numbered
  // entries; the 8-byte entries follow it directly.
  if (!R.U16(DirOffset + 12, named) || !R.U16(DirOffset + 14, ids)) return false;
  uint32_t count = static_cast<uint32_t>(named) + ids;
  if (count > MaxEntries) count = MaxEntries;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t e = DirOffset + 16 + 8ull * i;
    uint32_t name, offset;
    if (!R.U32(e, name) || !R.U32(e + 4, offset)) return false;
    // A set high bit means the field points to a name string, so such an entry cannot match a
    // numeric id.
    if (Id == 0 || (!(name & 0x80000000u) && name == Id)) {
      Target = offset;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadPEFixedVersion(const TPEReadAt& ReadAt, TPEFixedVersion& Version) {
  TReader R(ReadAt);
  uint16_t mz;
  uint32_t peOffset, signature;
  if (!R.U16(0, mz) || mz != 0x5A4D) return false;
  if (!R.U32(0x3C, peOffset) || !R.U32(peOffset, signature) || signature != 0x00004550)
    return false;
  // The 20-byte COFF header follows the 4-byte signature.
  uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
  uint16_t sectionCount, optionalSize, magic;
  if (!R.U16(coff + 2, sectionCount) || !R.U16(coff + 16, optionalSize)) return false;
  uint64_t optional = coff + 20;
  if (!R.U16(optional, magic)) return false;
  uint64_t dirs;
  uint32_t dirCount;
  // PE32+ widens the four stack and heap sizes to 8 bytes, which moves the directory count 16
  // bytes on, from 92 to 108.
  if (magic == 0x10b) {
    if (!R.U32(optional + 92, dirCount)) return false;
    dirs = optional + 96;
  } else if (magic == 0x20b) {
    if (!R.U32(optional + 108, dirCount)) return false;
    dirs = optional + 112;
  } else {
    return false;
  }
  // The resource table is directory 2, so entries 0 to 2 must exist and lie inside the declared
  // optional header; its RVA and size are then at 2 * 8 = 16 and 20.
  if (dirCount <= 2 || dirs + 3 * 8 > optional + optionalSize) return false;
  uint32_t rsrcRva, rsrcSize;
  if (!R.U32(dirs + 16, rsrcRva) || !R.U32(dirs + 20, rsrcSize) || rsrcRva == 0) return false;
  if (sectionCount == 0 || sectionCount > MaxSections) return false;
  std::vector<TSection> sections;
  // The section table starts where the declared optional header size ends, not after a fixed
  // structure size.
  uint64_t table = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    uint64_t s = table + 40ull * i;
    TSection sec;
    if (!R.U32(s + 8, sec.VirtualSize) || !R.U32(s + 12, sec.VirtualAddress) ||
        !R.U32(s + 16, sec.RawSize) || !R.U32(s + 20, sec.RawPointer))
      return false;
    sections.push_back(sec);
  }
  uint64_t root;
  if (!RvaToOffset(sections, rsrcRva, 16, root)) return false;
  // Type -> name -> language; the first two lead to subdirectories, the last
  // to a data entry.
  uint32_t entry;
  if (!FindEntry(R, root, RT_VERSION, entry) || !(entry & 0x80000000u)) return false;
  // Entry offsets count from the root of the resource tree, not from the directory that holds
  // them, and the high bit is only the subdirectory flag.
  uint64_t level = root + (entry & 0x7FFFFFFFu);
  if (!FindEntry(R, level, 0, entry) || !(entry & 0x80000000u)) return false;
  level = root + (entry & 0x7FFFFFFFu);
  if (!FindEntry(R, level, 0, entry) || (entry & 0x80000000u)) return false;
  // Unlike the tree's entries, the data entry holds an RVA, so it goes through the section table
  // again.
  uint64_t dataEntry = root + entry;
  uint32_t dataRva, dataSize;
  if (!R.U32(dataEntry, dataRva) || !R.U32(dataEntry + 4, dataSize)) return false;
  if (dataSize > MaxVersionInfo) dataSize = MaxVersionInfo;
  uint64_t data;
  // Six bytes are the three 16-bit fields in front of the key; anything shorter could not even be
  // indexed below.
  if (dataSize < 6 || !RvaToOffset(sections, dataRva, dataSize, data)) return false;
  std::vector<uint8_t> info(dataSize);
  if (!R.Read(data, info.data(), info.size())) return false;
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(info[at] | (info[at + 1] << 8)); };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(info[at]) | (static_cast<uint32_t>(info[at + 1]) << 8) |
           (static_cast<uint32_t>(info[at + 2]) << 16) |
           (static_cast<uint32_t>(info[at + 3]) << 24);
  };
  // The block's own length may disagree with the bytes read, so the smaller one bounds the
  // parsing.
  size_t length = std::min<size_t>(u16(0), info.size());
  size_t valueLength = u16(2);
  // szKey "VS_VERSION_INFO", NUL-terminated UTF-16, then padding to 32 bits.
  static const char key[] = "VS_VERSION_INFO";
  size_t at = 6;
  // sizeof counts the terminating NUL, so all 16 characters are compared and a longer key is
  // refused; at moves from 6 to 38.
  for (size_t i = 0; i < sizeof(key); ++i, at += 2) {
    if (at + 2 > length || u16(at) != static_cast<uint16_t>(key[i])) return false;
  }
  // Rounds up to the next multiple of 4: 38 becomes 40.
  at = (at + 3) & ~static_cast<size_t>(3);
  if (valueLength < 52 || at + 52 > length) return false;
  if (u32(at) != FixedFileInfoSignature) return false;
  // The signature and the structure version fill the first 8 bytes. Each MS or LS value packs two
  // 16-bit parts, so an MS of 0x000A0002 means 10.2.
  Version.FileVersionMS = u32(at + 8);
  Version.FileVersionLS = u32(at + 12);
  Version.ProductVersionMS = u32(at + 16);
  Version.ProductVersionLS = u32(at + 20);
  return true;
}

bool ReadPEFixedVersion(const uint8_t* Data, size_t Size, TPEFixedVersion& Version) {
  return ReadPEFixedVersion(
      [&](uint64_t Offset, void* Buffer, size_t Count) {
        // Subtracting from Size avoids the overflow that Offset + Count could have.
        if (Offset > Size || Count > Size - Offset) return false;
        std::memcpy(Buffer, Data + Offset, Count);
        return true;
      },
      Version);
}

bool ReadPEFileVersion(const std::string& Path, TPEFixedVersion& Version) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file test then
  // turns it away.
  int fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    ok = ReadPEFixedVersion(
        [&](uint64_t Offset, void* Buffer, size_t Count) {
          if (Offset > size || Count > size - Offset) return false;
          size_t done = 0;
          while (done < Count) {
            ssize_t n = pread(fd, static_cast<char*>(Buffer) + done, Count - done,
                              static_cast<off_t>(Offset + done));
            // Zero means the file became shorter after fstat; it counts as failure, since the
            // caller needs all Count bytes.
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
          }
          return true;
        },
        Version);
  }
  close(fd);
  return ok;
}

}  // namespace zenta
