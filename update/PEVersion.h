// Reads the fixed file information of a Windows executable's version
// resource (PE32 and PE32+): the optional header's resource directory, the
// RT_VERSION entry (first name, first language), then VS_VERSIONINFO with its
// VS_FIXEDFILEINFO. No Windows library is involved.
//
// Every offset and size is checked against the data before it is used; the
// walk reads a bounded number of directory entries, so hostile input gives
// false, never a crash or an unbounded read.
//
// Thread-safety: the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zenta {

struct TPEFixedVersion {
  uint32_t FileVersionMS = 0, FileVersionLS = 0;
  uint32_t ProductVersionMS = 0, ProductVersionLS = 0;
};

// Reads Size bytes at Offset into Buffer; false when they are not there.
using TPEReadAt = std::function<bool(uint64_t Offset, void* Buffer, size_t Size)>;

// False when the data is not a PE image or has no version resource.
bool ReadPEFixedVersion(const TPEReadAt& ReadAt, TPEFixedVersion& Version);
bool ReadPEFixedVersion(const uint8_t* Data, size_t Size, TPEFixedVersion& Version);
// The file is opened without following a symbolic link; false when it
// cannot be read.
bool ReadPEFileVersion(const std::string& Path, TPEFixedVersion& Version);

}  // namespace zenta
