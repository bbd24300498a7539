/*
 * Deletes, renames and measures files given as list-separated text. SplitPaths cuts the text into
 * paths, and for deletion ExpandEntry turns each one into the existing names it matches. Deletion
 * tries the trash first when undo is allowed; renaming falls back to copy and delete when the file
 * systems differ. Helpers report failure as false with the reason in errno, so that value is saved
 * before clean-up calls that may change it.
 */
#include "Common/source/v16/ShellFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace fs = std::filesystem;

namespace {

// Blank parts are dropped, so stray separators add no paths; text made of separators alone gives
// an empty list, which both callers refuse.
std::vector<std::string> SplitPaths(std::string_view text) {
  std::vector<std::string> paths;
  for (const std::string& part : SplitString(text, GetFormatSettings().ListSeparator)) {
    std::string p = NormalizePathDelimiters(Trim(part));
    if (!p.empty()) paths.push_back(std::move(p));
  }
  return paths;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string::npos; }

// '*' any run of characters, '?' one character; nothing else is special.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      // Mismatch after a star: let the last star take one more character and try again. Pattern
      // "a*c" on "abcc" backs up at 'b' and once more after the first 'c', then both are used up
      // together.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The existing paths that one entry names, in name order; empty (errno set)
// when it names nothing.
std::vector<std::string> ExpandEntry(const std::string& path) {
  std::string pattern = ExtractFileName(path);
  std::vector<std::string> found;
  if (!HasWildcards(pattern)) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing and can be
    // deleted.
    if (::lstat(path.c_str(), &st) == 0) found.push_back(path);
    return found;
  }
  if (pattern == "*.*") pattern = "*";
  std::string dir = ExtractFilePath(path);
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (MatchesWildcard(pattern, name)) found.push_back(dir + name);
  }
  std::sort(found.begin(), found.end());
  if (found.empty()) errno = ec ? ec.value() : ENOENT;
  return found;
}

bool Fail(const std::error_code& ec) {
  errno = ec.value() ? ec.value() : EIO;
  return false;
}

// Only the last folder gets mode 0700 here; missing parents come from ForceDirectories, after
// which the call repeats itself. EEXIST counts as success only when the existing entry is a
// directory.
bool MakePrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return DirectoryExists(dir);
  if (errno != ENOENT) return false;
  return ForceDirectories(ExtractFileDir(dir)) && MakePrivateDir(dir);
}

std::string PercentEncode(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since a negative char would index in front of hex. A space (32) becomes "%20": 32 >>
  // 4 is 2 and 32 & 15 is 0.
  for (unsigned char c : path) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string DeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// The info file is made first and exclusively, so that two processes never
// pick the same name in files/.
bool MoveToTrash(const std::string& path, const std::string& trash) {
  std::string files = trash + "/files", info = trash + "/info";
  if (!MakePrivateDir(trash) || !MakePrivateDir(files) || !MakePrivateDir(info)) return false;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return Fail(ec);
  std::string base = ExtractFileName(ExcludeTrailingPathDelimiter(absolute.string()));
  if (base.empty()) return errno = EINVAL, false;
  // The second candidate for "a.txt" is "a.txt.2"; after 9999 taken names the call gives up with
  // EEXIST.
  for (int n = 1; n < 10000; ++n) {
    std::string name = n == 1 ? base : base + "." + std::to_string(n);
    std::string infoFile = info + "/" + name + ".trashinfo", target = files + "/" + name;
    int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat st;
    // An entry in files/ may lack its info file; the rename below could replace it, so its name
    // counts as taken too.
    if (::lstat(target.c_str(), &st) == 0) {
      ::close(fd);
      ::unlink(infoFile.c_str());
      continue;
    }
    std::string text = "[Trash Info]\nPath=" + PercentEncode(absolute.string()) +
                       "\nDeletionDate=" + DeletionDate() + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int writeErr = errno;
    ::close(fd);
    if (written && ::rename(path.c_str(), target.c_str()) == 0) return true;
    int err = written ? errno : writeErr;
    ::unlink(infoFile.c_str());
    errno = err;
    return false;
  }
  errno = EEXIST;
  return false;
}

// Whatever stops MoveToTrash, the path is then removed for good. remove_all takes a folder with
// its contents, removes a link rather than its target and treats a path already gone as success.
bool DeletePath(const std::string& path, bool toTrash) {
  if (toTrash) {
    std::string trash = TrashDirectory();
    if (!trash.empty() && MoveToTrash(path, trash)) return true;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec ? Fail(ec) : true;
}

// Across file systems: copy beside the target, put it in place, then delete
// the source, so that the target is never seen half copied.
bool CopyAndDelete(const std::string& from, const std::string& to) {
  std::string temp = to + ".~copy";
  std::error_code ec;
  fs::remove_all(temp, ec);
  fs::copy(from, temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec || ::rename(temp.c_str(), to.c_str()) != 0) {
    int err = ec ? ec.value() : errno;
    fs::remove_all(temp, ec);
    errno = err;
    return false;
  }
  // The target is complete from here on; if the source cannot be deleted the result is false
  // although the new path exists.
  fs::remove_all(from, ec);
  return ec ? Fail(ec) : true;
}

bool RenamePath(const std::string& from, const std::string& to) {
  struct stat st;
  // Checked first, so that a missing source does not leave newly made target folders behind.
  if (::lstat(from.c_str(), &st) != 0) return false;
  std::string dir = ExtractFileDir(to);
  if (!dir.empty() && !ForceDirectories(dir)) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  return CopyAndDelete(from, to);
}

}  // namespace

std::string TrashDirectory() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/Trash";
  return {};
}

bool ShellDeleteFiles(std::string_view Files, std::string_view /*ProgressTitle*/,
                      uint32_t Options) {
  std::vector<std::string> entries = SplitPaths(Files);
  if (entries.empty()) return errno = ENOENT, false;
  // Each entry is expanded only after the ones before it are deleted, so a path named twice, or
  // already taken by an earlier wildcard, ends the call with ENOENT.
  for (const std::string& entry : entries) {
    std::vector<std::string> paths = ExpandEntry(entry);
    if (paths.empty()) return false;
    for (const std::string& path : paths)
      if (!DeletePath(path, (Options & sfoAllowUndo) != 0)) return false;
  }
  return true;
}

bool ShellRenameFile(std::string_view From, std::string_view To, std::string_view /*ProgressTitle*/,
                     uint32_t /*Options*/) {
  std::vector<std::string> from = SplitPaths(From), to = SplitPaths(To);
  if (from.empty() || from.size() != to.size()) return errno = EINVAL, false;
  // Pairs run in order and see the results of earlier ones: renaming "b" to "c" and then "a" to
  // "b" moves both along by one name.
  for (size_t i = 0; i < from.size(); ++i)
    if (!RenamePath(from[i], to[i])) return false;
  return true;
}

int64_t FileSizeOf(std::string_view Path) {
  std::string path = NormalizePathDelimiters(Path);
  if (path.empty()) return -1;
  std::vector<std::string> found = ExpandEntry(path);
  if (found.empty()) return -1;
  struct stat st;
  // Unlike the lstat in ExpandEntry, stat follows links: the size is that of the link's target,
  // and a dangling link gives -1.
  if (::stat(found.front().c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

}  // namespace zenta
