/*
 * Keeps one refusal per thread and builds message text from it. The record stays until the next
 * refusal overwrites it or ClearAccessDenial empties it.
 */
#include "platform/store/AccessDenial.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/core/Win32Error.h"

namespace zenta {

namespace {
thread_local TAccessDenial Last;
}  // namespace

std::string AccountName(unsigned uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(4096);
  // An unknown uid is no error to getpwuid_r: it returns 0 and leaves found null. Account 1234
  // without a name then becomes "#1234".
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) == 0 && found)
    return found->pw_name;
  return "#" + std::to_string(uid);
}

void NoteAccessDenied(const std::string& file) {
  Last.File = file;
  Last.Account = AccountName(::geteuid());
  struct stat st;
  // lstat does not follow a symbolic link, so the owner is that of the link itself. A failure
  // leaves the owner empty, and AccessDeniedText omits it.
  Last.Owner = ::lstat(file.c_str(), &st) == 0 ? AccountName(st.st_uid) : std::string();
}

void ClearAccessDenial() { Last = TAccessDenial{}; }

const TAccessDenial& LastAccessDenial() { return Last; }

std::string AccessDeniedText() {
  if (Last.File.empty()) return "Access is denied.";
  std::string text = "Access is denied to the account " + Last.Account + " for " + Last.File;
  if (!Last.Owner.empty() && Last.Owner != Last.Account)
    text += " (it belongs to " + Last.Owner + ")";
  return text + ".";
}

std::string WithAccessDenial(std::string message, unsigned code) {
  if (code == win32::ERROR_ACCESS_DENIED) message += ": " + AccessDeniedText();
  return message;
}

}  // namespace zenta
