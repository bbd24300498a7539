// zentactl: the administration tool of the emulated platform. One
// subcommand per area; the table below is the only place that lists them.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "platform/core/Win32Error.h"
#include "tools/zentactl/Command.h"

namespace zentactl {

namespace {

// Name is what main compares with the first argument, Summary is the help text, and Run receives
// the arguments after the name. The order here is the order in the help.
const TCommand Commands[] = {
    {"reg", "query and change the registry, export and import .reg files", RunRegCommand},
    {"eventlog", "list and follow the Application event log", RunEventLogCommand},
    {"sc",
     "start, stop, query and delete services; run one in the foreground; export a systemd unit",
     RunScCommand},
    {"update", "follow and steer the update engine of a running service over its web service",
     RunUpdateCommand},
};

// The stream is the caller's choice: stdout when help was asked for, stderr when the command is
// missing.
void PrintOverview(std::ostream& out) {
  out << "Usage: zentactl COMMAND [ARGUMENTS...]\n"
         "       zentactl --help | --version\n\n"
         "Administration of the registry, event log and services that Zenta programs use.\n"
         "State lives in $ZENTA_STATE_DIR, else /var/lib/zenta for root, else\n"
         "$XDG_STATE_HOME/zenta (~/.local/state/zenta).\n\n"
         "Commands:\n";
  for (const auto& c : Commands) {
    std::string name = c.Name;
    // Pads the name to a column of 10; a name longer than that would be cut in the list.
    name.resize(10, ' ');
    out << "  " << name << c.Summary << "\n";
  }
  out << "\nRun \"zentactl COMMAND --help\" for the arguments of a command.\n";
}

}  // namespace

// Maps platform error codes to exit codes for scripts. Something not found is the plain failure 1,
// busy or locked things get the code that invites another try, and a code not listed counts as an
// internal failure.
int ExitCodeForError(uint32_t code) {
  using namespace zenta::win32;
  switch (code) {
    case ERROR_SUCCESS:
      return exitcode::Ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_KEY_DELETED:
      return exitcode::Failure;
    case ERROR_ACCESS_DENIED:
      return exitcode::NoPerm;
    case ERROR_BAD_NETPATH:
    case ERROR_CANTOPEN:
      return exitcode::Unavailable;
    case ERROR_TIMEOUT:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      return exitcode::TempFail;
    case ERROR_INVALID_PARAMETER:
      return exitcode::Usage;
    case ERROR_DISK_FULL:
      return exitcode::CantCreate;
    default:
      return exitcode::Software;
  }
}

// Makes foreign text fit for a terminal: printable ASCII and well-formed UTF-8 sequences stay,
// control characters and stray bytes become visible escapes. Line ends are escaped too, so text of
// several lines must be split first, as IndentedXML does.
std::string ShowControls(std::string_view text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, 0 if none.
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    // A sequence cut off by the end of the text or lacking a continuation byte sets n to 0, which
    // also ends the loop.
    for (size_t k = 1; k < n; ++k)
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      unsigned char cp = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += Hex[cp >> 4];
      out += Hex[cp & 15];
      i += 2;
    } else if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Only this one byte is consumed, so a valid character right behind a broken one is still
      // recognized. ESC comes out as \x1B.
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 15];
      ++i;
    }
  }
  return out;
}

int UsageError(const std::string& command, const std::string& text) {
  std::cerr << "zentactl " << command << ": " << text << "\n"
            << "Run \"zentactl " << command << " --help\" for usage.\n";
  return exitcode::Usage;
}

}  // namespace zentactl

namespace zentactl {
namespace {

// Root on its default state folder when that belongs to another account
// (the package gives /var/lib/zenta to the service's account) acts as that
// account, as the /usr/sbin wrapper does: files that root made there would
// lock the account out. A folder named by $ZENTA_STATE_DIR is used as it is
// (another account's is refused). Returns 0, or the exit code when the
// switch fails.
int ActAsStateFolderOwner() {
  // Only root can change its account, so everyone else goes on unchanged.
  if (::geteuid() != 0) return exitcode::Ok;
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("ZENTA_STATE_DIR"); env && *env) return exitcode::Ok;
  const std::string dir = "/var/lib/zenta";
  struct stat st;
  // lstat does not follow links, so a symbolic link at this path is no directory and changes
  // nothing. A folder owned by root needs no switch.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0)
    return exitcode::Ok;
  // The strings in pw point into this buffer, so it has to live until the last use of pw below.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // An unknown user is not an error for getpwuid_r: it returns 0 and leaves found null, so both
  // are tested.
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
    std::cerr << "zentactl: the state folder " << dir << " belongs to user " << st.st_uid
              << ", which has no account; give it to an account (chown) first\n";
    return exitcode::NoPerm;
  }
  // The order matters: groups and group id need root's rights, which setuid gives up for good.
  // Afterwards the process is no longer root and would default to a folder under the home
  // directory, so the state folder is put into the environment along with the account's own
  // variables.
  if (::initgroups(pw.pw_name, pw.pw_gid) != 0 || ::setgid(pw.pw_gid) != 0 ||
      ::setuid(pw.pw_uid) != 0) {
    std::cerr << "zentactl: cannot act as " << pw.pw_name << ", the owner of " << dir << ": "
              << std::strerror(errno) << "\n";
    return exitcode::NoPerm;
  }
  ::setenv("ZENTA_STATE_DIR", dir.c_str(), 1);
  ::setenv("HOME", pw.pw_dir, 1);
  ::setenv("USER", pw.pw_name, 1);
  ::setenv("LOGNAME", pw.pw_name, 1);
  return exitcode::Ok;
}

}  // namespace
}  // namespace zentactl

int main(int argc, char** argv) {
  using namespace zentactl;
  if (argc < 2) {
    PrintOverview(std::cerr);
    return exitcode::Usage;
  }
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintOverview(std::cout);
    return exitcode::Ok;
  }
  if (name == "--version") {
    std::cout << "zentactl " << ZENTA_VERSION << "\n";
    return exitcode::Ok;
  }
  for (const auto& c : Commands) {
    if (name != c.Name) continue;
    // Comes before the command runs, so that the files it opens or creates already belong to the
    // folder's owner.
    if (int rc = ActAsStateFolderOwner()) return rc;
    // The last stop for exceptions a command did not handle itself; they become a line on stderr
    // and an exit code instead of an abort.
    try {
      return c.Run(TArgs(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::cerr << "zentactl " << c.Name << ": internal error: " << e.what() << "\n";
      return exitcode::Software;
    }
  }
  // Reached when no table entry matched; a leading dash only changes the wording.
  std::cerr << "zentactl: unknown " << (name.starts_with("-") ? "switch" : "command") << " \""
            << ShowControls(name) << "\" (see zentactl --help)\n";
  return exitcode::Usage;
}
