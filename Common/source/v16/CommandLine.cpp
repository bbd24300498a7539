/*
 * Keeps one unchanging snapshot of the command line (argument list, text and the text's split) and
 * answers the switch queries from it. Setters build a complete new state with MakeState and hand
 * it to Publish; readers call Snapshot, which fills the state from /proc/self/cmdline if nothing
 * was set before. A reader holds a shared_ptr, so its references stay valid while another thread
 * publishes. AppendQuoted and ReadArgument are opposites and must change together, or arguments no
 * longer survive the trip through the text.
 */
#include "Common/source/v16/CommandLine.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

struct TCommandLineState {
  std::vector<std::string> Argv;
  std::string Text;
  std::vector<std::string> OwnSplit;  // of Text
};

std::mutex gMutex;
std::shared_ptr<const TCommandLineState> gState;  // guarded by gMutex

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsSwitchChar(char c) { return c == '-' || c == '/'; }

std::vector<std::string> ReadProcCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends with a NUL, so "a\0\0b\0" gives "a", "" and "b": the empty argument is kept
  // and the last NUL adds none. An unreadable file gives an empty list.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

std::shared_ptr<const TCommandLineState> MakeState(std::vector<std::string> argv,
                                                   std::string text) {
  auto s = std::make_shared<TCommandLineState>();
  s->Argv = std::move(argv);
  s->Text = std::move(text);
  // Splits the stored text, since the parameter has been moved from by now.
  s->OwnSplit = SplitCommandLineText(s->Text);
  return s;
}

void Publish(std::shared_ptr<const TCommandLineState> s) {
  std::lock_guard<std::mutex> lock(gMutex);
  gState = std::move(s);
}

std::shared_ptr<const TCommandLineState> Snapshot() {
  // The lock is held while the state is built, so that two first readers do not both build it and
  // a setter's state is not overwritten by the default one.
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gState) {
    std::vector<std::string> argv = ReadProcCmdline();
    std::string text = BuildCommandLineText(argv);
    gState = MakeState(std::move(argv), std::move(text));
  }
  return gState;
}

// Writes an argument so that ReadArgument gives it back. One backslash before a quote becomes
// three backslashes and the quote: two stand for the backslash, the third escapes the quote.
void AppendQuoted(std::string& out, const std::string& arg) {
  bool quote = arg.empty();
  for (char c : arg) quote = quote || IsBlank(c);
  if (quote) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) out += '"';
}

// Reads one argument from text at i by the platform's rules (see
// SetCommandLine) and leaves i on the character that ended it.
std::string ReadArgument(std::string_view text, size_t& i) {
  std::string arg;
  bool quoted = false;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    // A run of backslashes is taken whole, because its meaning depends on what follows. Three
    // before a quote give one backslash and a literal quote; two give one backslash and leave i on
    // the quote, which the next turn treats as a delimiter.
    if (c == '\\') {
      size_t k = 0;
      while (i + k < n && text[i + k] == '\\') ++k;
      if (i + k < n && text[i + k] == '"') {
        arg.append(k / 2, '\\');
        i += k;
        if (k % 2 == 1) {
          arg += '"';
          ++i;
        }
      } else {
        arg.append(k, '\\');
        i += k;
      }
    } else if (c == '"') {
      // Quoting stays on after a doubled quote, so "a""b" reads as a"b. A quote that is never
      // closed makes the argument run to the end of the text.
      if (quoted && i + 1 < n && text[i + 1] == '"') {
        arg += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      arg += c;
      ++i;
    }
  }
  return arg;
}

}  // namespace

std::vector<std::string> SplitCommandLineText(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  // Unlike the platform's split, a blank at the start gives an empty program.
  while (i < text.size()) {
    args.push_back(ReadArgument(text, i));
    while (i < text.size() && IsBlank(text[i])) ++i;
  }
  return args;
}

// Blanks are skipped before each argument, so " a b" gives "a" and "b", where SplitCommandLineText
// gives "", "a" and "b".
std::vector<std::string> ParseCommandLineArguments(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    args.push_back(ReadArgument(text, i));
  }
  return args;
}

std::string BuildCommandLineText(const std::vector<std::string>& argv) {
  std::string text;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) text += ' ';
    AppendQuoted(text, argv[i]);
  }
  return text;
}

void InitCommandLine(int argc, const char* const argv[]) {
  std::vector<std::string> args;
  // Stops at a null entry even when argc promises more.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  InitCommandLine(args);
}

void InitCommandLine(const std::vector<std::string>& argv) {
  Publish(MakeState(argv, BuildCommandLineText(argv)));
}

void SetCommandLine(std::string_view text) {
  Publish(MakeState(ParseCommandLineArguments(text), std::string(text)));
}

std::string CommandLineText() { return Snapshot()->Text; }

void SetCommandLineText(std::string_view text) {
  // Goes through Snapshot so that a process that set nothing before gets its real argument list
  // along with the new text.
  std::vector<std::string> argv = Snapshot()->Argv;
  Publish(MakeState(std::move(argv), std::string(text)));
}

std::vector<std::string> CommandLineArguments() { return Snapshot()->Argv; }

bool FindSwitch(std::string_view name) {
  auto s = Snapshot();
  for (size_t i = 1; i < s->Argv.size(); ++i) {
    const std::string& a = s->Argv[i];
    if (!a.empty() && IsSwitchChar(a[0]) && SameText(std::string_view(a).substr(1), name))
      return true;
  }
  return false;
}

bool IsSwitchArgument(std::string_view arg) {
  if (arg.empty() || !IsSwitchChar(arg[0])) return false;
  // Holds for values such as "-5" too, which therefore cannot follow a switch as its value.
  if (arg[0] == '-') return true;
  // For "/INI:/a/b.ini" the colon is at 4, so the name is the 3 characters "INI". Without a
  // separator npos - 1 is still large enough for substr to take the whole rest.
  std::string_view name = arg.substr(1, arg.find_first_of(":=", 1) - 1);
  return name.find('/') == std::string_view::npos;
}

bool FindSwitchValue(std::string_view name, std::string& value, bool valueNextParam,
                     bool valueAppended) {
  value.clear();
  auto s = Snapshot();
  const std::vector<std::string>& args = s->Argv;
  const size_t len = name.size();
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.empty() || !IsSwitchChar(a[0])) continue;
    if (a.size() < len + 1 || !SameText(a.substr(1, len), name)) continue;
    // The switch was found, so the answer is true even when no value follows.
    if (a.size() == len + 1) {
      if (valueNextParam && i + 1 < args.size() && !IsSwitchArgument(args[i + 1]))
        value = args[i + 1];
      return true;
    }
    // A longer argument matches by its beginning alone: asking for "Log" takes "/LogLevel:3" and
    // gives "Level:3". Without valueAppended such an argument is passed over and the search goes
    // on.
    if (valueAppended) {
      std::string_view rest = a.substr(len + 1);
      // rest is not empty here, because an argument of exactly the name's length returned above.
      if (rest[0] == ':') rest.remove_prefix(1);
      value = rest;
      return true;
    }
  }
  return false;
}

std::string ParamValue(std::string_view name, std::string_view defaultValue) {
  auto s = Snapshot();
  const size_t len = name.size();
  for (size_t i = 1; i < s->OwnSplit.size(); ++i) {
    std::string_view a = s->OwnSplit[i];
    // Room for the slash, the name and the separator. For "LANG" and "/LANG=en" the separator is
    // at 5 and the value starts at 6; "/LANG=" gives "", not the default.
    if (a.size() < len + 2 || a[0] != '/') continue;
    if (a[len + 1] != '=' && a[len + 1] != ':') continue;
    if (SameText(a.substr(1, len), name)) return std::string(a.substr(len + 2));
  }
  return std::string(defaultValue);
}

int CommandLineArgCount() {
  size_t n = Snapshot()->OwnSplit.size();
  // An empty split has no program to subtract, and 0 - 1 would wrap around in size_t.
  return n == 0 ? 0 : static_cast<int>(n - 1);
}

std::string CommandLineArg(int index) {
  if (index == 0) return ModuleFileName();
  auto s = Snapshot();
  if (index < 0 || static_cast<size_t>(index) >= s->OwnSplit.size()) return {};
  return s->OwnSplit[static_cast<size_t>(index)];
}

}  // namespace zenta
