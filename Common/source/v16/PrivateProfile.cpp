/*
 * Looks up one key by reading the INI file line by line, from the start, on every call; nothing is
 * cached between calls. The file name is first matched to an existing path, component by component
 * if need be, and only a regular file is then opened. The scan ends at the first matching key or
 * at the header that follows the wanted section. Failures to find or open something give the
 * default and raise nothing here.
 */
#include "Common/source/v16/PrivateProfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

constexpr size_t kMaxValueChars = 65535;

bool Exists(const std::string& path) {
  struct stat st {};
  // Because lstat does not follow links, a symbolic link with a missing target still counts as an
  // existing name.
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case, or "".
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
  // An empty dir means the root, as the resolver starts absolute paths with an empty text. The
  // pointer closes the directory on each return.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "/" : dir.c_str()), &::closedir);
  if (!d) return {};
  while (dirent* e = ::readdir(d.get())) {
    if (SameText(e->d_name, name)) return e->d_name;
  }
  return {};
}

std::string Unquote(std::string value) {
  // The length test keeps a lone quote from matching itself as both ends. Only one pair is
  // removed.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string CutToLimit(std::string value) {
  if (value.size() <= kMaxValueChars) return value;  // UTF-16 units never outnumber bytes
  // The limit counts UTF-16 units, so a text with more bytes than that may still fit.
  std::u16string units = Utf8ToUtf16(value);
  if (units.size() <= kMaxValueChars) return value;
  units.resize(kMaxValueChars);
  return Utf16ToUtf8(units);
}

}  // namespace

std::string ResolvePathIgnoringCase(std::string_view path) {
  const std::string normal = NormalizePathDelimiters(path);
  if (normal.empty() || Exists(normal)) return normal;
  std::string resolved = normal[0] == '/' ? "" : ".";
  for (const std::string& part : SplitString(normal, '/')) {
    if (part.empty() || part == ".") continue;
    std::string next = resolved + "/" + part;
    if (!Exists(next)) {
      const std::string match = FindEntryIgnoringCase(resolved, part);
      // One component without a match gives up the whole search, and the caller gets the
      // normalised path, not a half-resolved one.
      if (match.empty()) return normal;
      next = resolved + "/" + match;
    }
    resolved = std::move(next);
  }
  if (normal[0] != '/') resolved.erase(0, 2);  // the "./" of a relative path
  return resolved;
}

std::string ReadPrivateProfileString(std::string_view fileName, std::string_view section,
                                     std::string_view key, std::string_view defaultValue) {
  if (fileName.empty()) return std::string(defaultValue);
  const std::string path = ResolvePathIgnoringCase(fileName);
  struct stat st {};
  // A device or pipe named in a setting would block or never end.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string(defaultValue);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string(defaultValue);
  std::string line;
  bool first = true;
  bool inSection = false;
  bool sectionSeen = false;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    const std::string trimmed = Trim(line);
    if (!trimmed.empty() && trimmed[0] == '[') {
      if (sectionSeen) break;  // only the first section of that name counts
      // Text after the bracket is ignored: in "[main] x" the bracket is at 5, so 4 characters are
      // taken. Without a closing bracket the rest of the line is the name.
      const size_t close = trimmed.find(']');
      inSection = SameText(
          Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
          section);
      sectionSeen = inSection;
      continue;
    }
    if (!inSection) continue;
    // The first equals sign splits the line, so "a=b=c" gives the value "b=c".
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    if (SameText(Trim(trimmed.substr(0, eq)), key)) {
      // A key with nothing after the equals sign gives an empty text, not the default.
      return CutToLimit(Unquote(Trim(trimmed.substr(eq + 1))));
    }
  }
  return std::string(defaultValue);
}

}  // namespace zenta
