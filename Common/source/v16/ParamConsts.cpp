// The parametrised constants: {%NAME|Default}, {reg:...}, {ini:...},
// {param:...}, {drive:...}, {date:...} and {cm:...}.
#include <string>
#include <string_view>
#include <vector>

#include "Common/source/v16/BuiltinConsts.h"
#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/ConstExpanderImpl.h"
#include "Common/source/v16/ConstSyntax.h"
#include "Common/source/v16/EnvStrings.h"
#include "Common/source/v16/PrivateProfile.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"
#include "platform/store/RegistryDefs.h"

namespace zenta::const_expander {

namespace {

constexpr size_t npos = std::string_view::npos;

// Being noreturn, it lets callers go on after a failed check without a return of their own.
[[noreturn]] void ParseFailure(const char* constant) {
  throw EParserError(Format("Failed to parse \"%s\" constant", constant));
}

// Splits text at the first c outside constants: before, and after (empty
// and hasAfter false without one).
void SplitAt(char c, std::string_view text, std::string_view& before, std::string_view& after,
             bool* hasAfter = nullptr) {
  const size_t pos = ConstPos(c, text);
  // Without a separator pos is npos, and substr then takes the whole text as the part before it.
  before = text.substr(0, pos);
  after = pos == npos ? std::string_view() : text.substr(pos + 1);
  if (hasAfter) *hasAfter = pos != npos;
}

// Callers split first and decode afterwards, so a separator that appears only through decoding
// does not split the text.
bool Decode(std::string_view text, std::string& out) { return DecodeEscapes(text, out); }

// The constants are recognised in lower case, but a default and a file name
// keep the letter case they were written in: file names are case-sensitive
// here. Lower-casing is ASCII-only, so part sits at the same offset in both.
struct TBody {
  std::string_view Lower, Original;
  // The part must be a view into Lower, since its offset comes from subtracting pointers. A part
  // that starts 5 bytes into Lower is taken from byte 5 of Original, with the same length.
  std::string_view AsWritten(std::string_view part) const {
    // SplitAt returns a view with no data pointer when the separator is missing, and no offset can
    // be computed from that.
    if (part.empty()) return part;
    return Original.substr(static_cast<size_t>(part.data() - Lower.data()), part.size());
  }
};

// A part that cannot be decoded gives an empty text here, where the reg, ini and param constants
// raise an exception.
std::string EnvironmentConst(TBody b, const TCustomConsts& custom) {
  std::string_view body = b.Lower;
  std::string_view name, def;
  SplitAt('|', body, name, def);
  def = b.AsWritten(def);
  std::string decodedName, decodedDefault;
  if (!Decode(name, decodedName) || !Decode(def, decodedDefault)) return {};
  std::string value = GetEnvironmentVariableText(ExpandConstEx(decodedName, custom));
  // A variable that is set but empty counts as missing. The default is expanded only when it is
  // needed, so a mistake in it shows up only then.
  return value.empty() ? ExpandConstEx(decodedDefault, custom) : value;
}

HKEY RootOf(std::string_view name) {
  if (name == "hkcr") return HKEY_CLASSES_ROOT;
  if (name == "hkcu") return HKEY_CURRENT_USER;
  if (name == "hklm") return HKEY_LOCAL_MACHINE;
  if (name == "hku") return HKEY_USERS;
  if (name == "hkcc") return HKEY_CURRENT_CONFIG;
  // Zero marks an unknown root, which RegistryConst reports as a parse failure. The comparison is
  // exact, so the name must already be in lower case and without its 32 or 64 suffix.
  return 0;
}

// Takes the body apart from the outside in. For hklm32\software\foo,path|None the root is hklm
// with the 32-bit view, the default is None, the key is software\foo and the value name is path.
std::string RegistryConst(TBody b, const TCustomConsts& custom) {
  std::string_view body = b.Lower;
  const size_t slash = ConstPos('\\', body);
  if (slash == npos) ParseFailure("reg");
  std::string_view rootName = body.substr(0, slash);
  uint32_t view = 0;
  if (rootName.ends_with("32")) {
    view = KEY_WOW64_32KEY;
    rootName.remove_suffix(2);
  } else if (rootName.ends_with("64")) {
    if (!Is64BitSupported()) {
      throw EZentaException(
          "Cannot access a 64-bit key in a \"reg\" constant on this version of Windows");
    }
    rootName.remove_suffix(2);
  }
  const HKEY root = RootOf(rootName);
  if (root == 0) ParseFailure("reg");
  std::string_view path, def, subKey, valueName;
  // The default is cut off before the comma is looked for, so a comma inside the default does not
  // count as the separator.
  SplitAt('|', body.substr(slash + 1), path, def);
  def = b.AsWritten(def);
  bool hasComma = false;
  SplitAt(',', path, subKey, valueName, &hasComma);
  // The comma is required even when the value name after it is empty.
  if (!hasComma) ParseFailure("reg");
  std::string decodedKey, decodedName, decodedDefault;
  if (!Decode(subKey, decodedKey) || !Decode(valueName, decodedName) ||
      !Decode(def, decodedDefault)) {
    ParseFailure("reg");
  }
  // The default goes into the result first, so a key that does not exist gives it back. It is
  // expanded even when the value is found.
  std::string result = ExpandConstEx(decodedDefault, custom);
  const std::string key = ExpandConstEx(decodedKey, custom);
  if (RegistryKeyExists(root, key, view)) {
    ReadRegistryString(root, key, view, ExpandConstEx(decodedName, custom), result);
  }
  return result;
}

std::string IniConst(TBody b, const TCustomConsts& custom) {
  std::string_view body = b.Lower;
  const size_t comma = ConstPos(',', body);
  // An empty file name is refused here, before the reader could answer it with the default.
  if (comma == npos || comma == 0) ParseFailure("ini");
  std::string_view sectionKey, def, section, key;
  SplitAt('|', body.substr(comma + 1), sectionKey, def);
  bool hasComma = false;
  SplitAt(',', sectionKey, section, key, &hasComma);
  if (!hasComma) ParseFailure("ini");
  std::string parts[4];
  // The file name and default go back to their written letter case. Section and key stay in lower
  // case, which does no harm because the reader compares them without regard to case.
  const std::string_view raw[4] = {b.AsWritten(body.substr(0, comma)), section, key,
                                   b.AsWritten(def)};
  // The four parts are decoded before the first is expanded, so a malformed part raises before any
  // nested constant is evaluated.
  for (int i = 0; i < 4; ++i) {
    if (!Decode(raw[i], parts[i])) ParseFailure("ini");
  }
  for (std::string& part : parts) part = ExpandConstEx(part, custom);
  return ReadPrivateProfileString(parts[0], parts[1], parts[2], parts[3]);
}

std::string ParamConst(TBody b, const TCustomConsts& custom) {
  std::string_view name, def;
  SplitAt('|', b.Lower, name, def);
  def = b.AsWritten(def);
  std::string decodedName, decodedDefault;
  if (!Decode(name, decodedName) || !Decode(def, decodedDefault)) ParseFailure("param");
  const std::string expandedName = ExpandConstEx(decodedName, custom);
  // The default is expanded before the lookup, so an error in it is raised even when the parameter
  // was given.
  return ParamValue(expandedName, ExpandConstEx(decodedDefault, custom));
}

bool IsDelim(char c) { return c == '\\' || c == '/'; }

// "C:" for a drive letter, '\\server\share' for a UNC name, "" otherwise.
std::string DrivePart(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return std::string(path.substr(0, 2));
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    size_t i = 2;
    // The scan starts after the two leading backslashes and stops at the second delimiter:
    // \\srv\share\dir gives \\srv\share. With fewer delimiters the whole path is returned.
    int delimiters = 0;
    while (i < path.size()) {
      if (IsDelim(path[i]) && ++delimiters == 2) break;
      ++i;
    }
    return std::string(path.substr(0, i));
  }
  return {};
}

std::string DriveConst(std::string_view body, const TCustomConsts& custom) {
  std::string decoded;
  if (!Decode(body, decoded)) ParseFailure("drive");
  // The drive is taken after expansion, so the body may consist of a nested constant that yields a
  // path.
  return DrivePart(ExpandConstEx(decoded, custom));
}

std::string DateConst(std::string_view body) {
  try {
    return FormatDateTime(body, Now());
  } catch (const std::exception&) {
    throw EParserError(
        "Failed to parse \"date\" constant. Look at FormatDateTime function help on Quorix");
  }
}

std::string CustomMessageConst(std::string_view body, const TCustomConsts& custom) {
  std::string_view name, rest;
  bool more = false;
  SplitAt(',', body, name, rest, &more);
  std::vector<std::string> args;
  while (more) {
    std::string_view arg;
    // The variable rest is both source and target. This works because SplitAt takes its text by
    // value and sets the part before the comma first.
    SplitAt(',', rest, arg, rest, &more);
    // Placeholders have a single digit, %1 to %9, so a tenth argument could not be referred to and
    // is refused.
    if (args.size() == 9) ParseFailure("cm");
    std::string decoded;
    if (!Decode(arg, decoded)) ParseFailure("cm");
    args.push_back(ExpandConstEx(decoded, custom));
  }
  int32_t id = 0;
  std::string text;
  // The name has to be a number. One that does not parse and an id with an empty text end in the
  // same exception.
  if (TryStrToInt(name, id)) text = MessageText(id, "");
  if (text.empty()) {
    throw EZentaException(
        Format("Unknown custom message name \"%s\" in \"cm\" constant", std::string(name)));
  }
  // The message is scanned once and inserted arguments are not scanned again, so a %1 inside an
  // argument stays as it is. With the single argument 3, "Disk %1 of %2, 100%%" becomes "Disk 3 of
  // %2, 100%".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < args.size()) {
        out += args[static_cast<size_t>(next - '1')];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// Picks the handler by prefix; false means that no prefix fits, and value is then unchanged. Both
// texts must have the same length and differ only in letter case, because the same offsets are
// applied to both. Exceptions from the handlers pass through to the caller.
bool TryParamConst(const std::string& k, std::string_view asWritten, const TCustomConsts& custom,
                   std::string& value) {
  const std::string_view kv(k);
  // The views point into the caller's texts and are used only during this call.
  auto body = [&](size_t prefix) { return TBody{kv.substr(prefix), asWritten.substr(prefix)}; };
  if (kv.starts_with("%")) {
    value = EnvironmentConst(body(1), custom);
  } else if (kv.starts_with("reg:")) {
    value = RegistryConst(body(4), custom);
  } else if (kv.starts_with("ini:")) {
    value = IniConst(body(4), custom);
  } else if (kv.starts_with("param:")) {
    value = ParamConst(body(6), custom);
  } else if (kv.starts_with("drive:")) {
    value = DriveConst(kv.substr(6), custom);
  } else if (kv.starts_with("date:")) {
    value = DateConst(kv.substr(5));
  } else if (kv.starts_with("cm:")) {
    value = CustomMessageConst(kv.substr(3), custom);
  } else {
    return false;
  }
  return true;
}

}  // namespace zenta::const_expander
