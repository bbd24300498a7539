/*
 * Builds the host's identifier in two stages, reading an id file and joining it with the parameter
 * folder, then hashing the result; an empty text from the first stage passes through the second as
 * empty.
 */
#include "service/MachineIdentifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>

#include "platform/crypto/OpenSslLibrary.h"

namespace zenta {

namespace {

// The id on the first line of Path, or empty. Reads at most a few bytes, so
// a large file or a device at the path costs nothing.
std::string ReadMachineId(const std::string& Path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 32) return {};
  std::string id(buf, 32);
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  // A 33rd byte must end the line, so 40 hex digits are refused rather than cut to 32.
  if (n > 32 && buf[32] != '\n') return {};
  return id;
}

}  // namespace

const std::vector<std::string>& DefaultMachineIdFiles() {
  static const std::vector<std::string> files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return files;
}

std::string MachineIdSource(const std::string& ParameterFolder,
                            const std::vector<std::string>& IdFiles) {
  for (const std::string& file : IdFiles) {
    std::string id = ReadMachineId(file);
    if (!id.empty()) return id + "\n" + ParameterFolder;
  }
  return {};
}

std::string MachineIdentifierOf(const std::string& Source) {
  // Returns before Crypto() is called, so an empty source does not load OpenSSL.
  if (Source.empty()) return {};
  const TCryptoLibrary& lib = Crypto();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (lib.Digest(Source.data(), Source.size(), digest, &length, lib.Sha256(), nullptr) != 1)
    return {};
  static const char hex[] = "0123456789abcdef";
  std::string text;
  // Half of the 32-byte digest gives the 32 hex digits.
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::string MachineIdentifier(const std::string& ParameterFolder,
                              const std::vector<std::string>& IdFiles) {
  return MachineIdentifierOf(MachineIdSource(ParameterFolder, IdFiles));
}

}  // namespace zenta
