/*
 * Holds the shared check-in pass phrase in memory and derives the key from it on request.
 * LoadCheckInPassPhrase looks for a file path, first in the systemd credentials directory and then
 * in the service's registry parameters, has the file checked and read, and stores the outcome. The
 * stored phrase is reached only under gPassPhraseLock, and working copies are overwritten after
 * use. Until a phrase is set, CurrentCheckInKey answers false.
 */
#include "webservice/CheckInPassPhrase.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Common/source/Registry.h"
#include "Common/source/v16/ConstExpander.h"
#include "platform/store/EventSource.h"

namespace zenta {

namespace {

constexpr size_t MaxPassPhraseFileSize = 4096;

std::mutex gPassPhraseLock;
std::string gPassPhrase;

// Overwrites the characters before dropping them, because clear alone leaves them in the buffer;
// explicit_bzero is not optimised away.
void Wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

void Report(uint16_t type, const std::string& message) {
  auto source = RegisterEventSource("", CheckInEventSource);
  ReportEvent(source.get(), type, 0, 0, message);
}

std::string FileError(const std::string& path, const std::string& why) {
  return "The check-in pass phrase file \"" + path + "\" " + why;
}

}  // namespace

void SetCheckInPassPhrase(std::string_view PassPhrase) {
  std::lock_guard<std::mutex> lock(gPassPhraseLock);
  // Wiped before the assignment, which may otherwise move to a larger buffer and free the old one
  // with the phrase still in it.
  Wipe(gPassPhrase);
  gPassPhrase.assign(PassPhrase);
}

bool HasCheckInPassPhrase() {
  std::lock_guard<std::mutex> lock(gPassPhraseLock);
  return !gPassPhrase.empty();
}

// Leaves Key untouched and answers false when no phrase is set.
bool CurrentCheckInKey(TCheckInKey& Key) {
  std::string phrase;
  {
    std::lock_guard<std::mutex> lock(gPassPhraseLock);
    phrase = gPassPhrase;
  }
  // Derived outside the lock so that concurrent check-ins do not queue here.
  const bool present = !phrase.empty();
  if (present) Key = CheckInKeyOf(phrase);
  Wipe(phrase);
  return present;
}

// On failure PassPhrase is empty and Error holds a full sentence for the event log. An empty file,
// or one starting with a line break, is a success with an empty phrase.
bool ReadCheckInPassPhraseFile(const std::string& Path, std::string& PassPhrase,
                               std::string& Error) {
  Wipe(PassPhrase);
  Error.clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the file type check then refuses.
  // O_NOFOLLOW applies to the last path component only.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    Error = FileError(Path, errno == ELOOP
                                ? "is a symbolic link; it is not followed."
                                : std::string("cannot be opened: ") + std::strerror(errno) + ".");
    return false;
  }
  struct stat st {};
  bool ok = false;
  // Examines the open descriptor rather than the path, so the checks and the read concern the same
  // file even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    Error = FileError(Path, std::string("cannot be read: ") + std::strerror(errno) + ".");
  } else if (!S_ISREG(st.st_mode)) {
    Error = FileError(Path, "is not a regular file.");
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    Error = FileError(Path,
                      "may be read or changed by group or others; make it readable by the "
                      "service's account only (chmod 600).");
  } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    Error = FileError(
        Path, "belongs to another account; it must belong to the service's account or root.");
  } else if (static_cast<size_t>(st.st_size) > MaxPassPhraseFileSize) {
    Error = FileError(Path, "is larger than 4096 bytes.");
  } else {
    // One byte more than the limit, so a file that grows after the size check is noticed: a length
    // of 4097 is refused below.
    char buffer[MaxPassPhraseFileSize + 1];
    size_t length = 0;
    ok = true;
    while (length < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
      // A signal interrupted the read before any data arrived; nothing is lost by asking again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Error = FileError(Path, std::string("cannot be read: ") + std::strerror(errno) + ".");
        ok = false;
        break;
      }
      if (n == 0) break;
      length += static_cast<size_t>(n);
    }
    if (ok && length > MaxPassPhraseFileSize) {
      Error = FileError(Path, "is larger than 4096 bytes.");
      ok = false;
    }
    if (ok) {
      std::string_view text(buffer, length);
      // Only the first line counts, without its line end: "abc\r\n" gives "abc". Spaces are kept
      // and become part of the phrase.
      const size_t lineEnd = text.find_first_of("\r\n");
      if (lineEnd != std::string_view::npos) text = text.substr(0, lineEnd);
      PassPhrase.assign(text);
    }
    ::explicit_bzero(buffer, sizeof buffer);
  }
  ::close(fd);
  return ok;
}

bool LoadCheckInPassPhrase(std::string_view ServiceName) {
  std::string path;
  if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
    const std::string candidate = std::string(dir) + "/" + std::string(CheckInCredentialName);
    struct stat st {};
    // lstat also finds a symbolic link, which the reader then refuses with a logged reason instead
    // of the search passing silently to the registry.
    if (::lstat(candidate.c_str(), &st) == 0) path = candidate;
  }
  // The registry is asked only when no credential exists; a credential that exists but cannot be
  // read does not fall back to it.
  if (path.empty()) {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    const std::string key =
        "SYSTEM\\CurrentControlSet\\Services\\" + std::string(ServiceName) + "\\Parameters";
    try {
      if (registry.OpenKeyReadOnly(key) && registry.ValueExists(CheckInPassPhraseFileValue))
        path = ExpandConst(registry.ReadString(CheckInPassPhraseFileValue));
    } catch (const std::exception& e) {
      Report(EVENTLOG_ERROR_TYPE, std::string("The value ") +
                                      std::string(CheckInPassPhraseFileValue) +
                                      " cannot be read: " + e.what());
    }
  }

  std::string phrase, error;
  if (!path.empty() && !ReadCheckInPassPhraseFile(path, phrase, error))
    Report(EVENTLOG_ERROR_TYPE, error);
  // Runs after a failure too: the phrase is then empty, so a failed reload drops the earlier one.
  SetCheckInPassPhrase(phrase);
  Wipe(phrase);
  // An unreadable file therefore logs its own error first and this warning after it.
  if (HasCheckInPassPhrase()) return true;
  Report(
      EVENTLOG_WARNING_TYPE,
      "No check-in pass phrase is configured, so every check-in is answered empty. Give it as the "
      "systemd credential \"" +
          std::string(CheckInCredentialName) +
          "\" (LoadCredential=), or write it into a file that only the service's account can read "
          "(mode 600) and name that file in the value " +
          std::string(CheckInPassPhraseFileValue) +
          " under HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + std::string(ServiceName) +
          "\\Parameters.");
  return false;
}

}  // namespace zenta
