// zentactl reg export and reg import: key trees to and from .reg files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "platform/core/SysUtils.h"
#include "platform/store/RegFile.h"
#include "tools/zentactl/RegArgs.h"

namespace zentactl {

using namespace zenta;

namespace {

// Writes text to a temporary file beside path and renames it over path, so
// that a failed export never leaves half a file.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file must lie in the same folder, since rename cannot cross file systems.
  // mkstemp replaces the X characters in tmp, which then holds the real name for rename and
  // unlink.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // The mask can be read only by setting it, so it is cleared and put back at once. A mask of 022
  // gives 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);  // mkstemp makes 0600; give the file the usual mode
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  size_t done = 0;
  while (done < text.size()) {
    // write may take just a part of the text; the next round goes on at done.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name with missing
  // content.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // Read before close, which may change errno.
  if (!ok) error = std::strerror(errno);
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  // After a failure the old file at path is still there unchanged; only the temporary one goes.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

int RegExport(const TRegArgs& a) {
  TKeyArg k;
  if (!ParseKeyArg(a.Positional[0], k)) return ReportInvalidKey(a.Positional[0]);
  const std::string& file = a.Positional[1];
  auto store = RegistryStore();
  TRegKey key;
  if (uint32_t rc = OpenKeyArg(*store, k, KEY_READ, a.View, false, key)) return ReportRegError(rc);
  // The whole export is built in memory, so a tree that cannot be read yields no output at all.
  std::string text = std::string(RegFileHeader) + "\n\n";
  std::string failedKey;
  if (uint32_t rc = ExportRegTree(*store, key, k.Display, text, &failedKey))
    return ReportTreeError(rc, failedKey);
  if (file == "-") {
    std::cout << text;
    // The flush brings a full disk or closed output to light. No success message follows here.
    return std::cout.flush() ? exitcode::Ok : exitcode::CantCreate;
  }
  if (FileExists(file) && !a.Overwrite) {
    std::cerr << "ERROR: The file \"" << file << "\" already exists; add /y to overwrite it.\n";
    return exitcode::Failure;
  }
  std::string error;
  if (!WriteFileAtomically(file, text, error)) {
    std::cerr << "ERROR: Cannot write \"" << file << "\": " << error << "\n";
    return exitcode::CantCreate;
  }
  return ReportRegSuccess();
}

int RegImport(const TRegArgs& a) {
  const std::string& file = a.Positional[0];
  std::string bytes;
  if (file == "-") {
    // Taken as raw bytes, since ParseRegFile has to tell UTF-8 from UTF-16LE itself.
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "ERROR: Cannot open \"" << file << "\": " << std::strerror(errno) << "\n";
      return exitcode::NoInput;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    bytes = buf.str();
  }
  // The complete text is parsed before the store is touched, so a syntax error on the last line
  // still changes nothing.
  TRegFile parsed = ParseRegFile(bytes);
  if (parsed.Error) {
    std::cerr << "ERROR: " << file << ":" << parsed.Error->Line << ": "
              << ShowControls(parsed.Error->Message) << "\nERROR: Nothing was imported.\n";
    return exitcode::DataErr;
  }
  std::string failedKey;
  if (uint32_t rc = ImportRegFile(*RegistryStore(), parsed, a.View, &failedKey)) {
    std::cerr << "ERROR: Import stopped at [" << failedKey << "].\n";
    return ReportRegError(rc);
  }
  return ReportRegSuccess();
}

}  // namespace zentactl
