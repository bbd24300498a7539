// The constant expander: texts that name files, folders and settings may
// hold constants in braces ({app}, {tmp}, {param:INI}, {date:yyyymmdd}, ...)
// and environment references (%TEMP%), replaced when the text is used.
//
// Constants come from three sources, in this order: the custom constants a
// caller passes for one expansion, the registered constants (the library
// registers company, group, version, ZentalibVer and family), and the
// built-in constants (BuiltinConsts.h lists their Linux meaning). Names are
// compared without regard to ASCII letter case; the name, its arguments and
// defaults are lower-cased before they are read.
//
// Each replaced value that ends in a path delimiter loses that last
// character, so "{app}/DATABASE.INI" has one delimiter. Both "/" and "\"
// count as the delimiter here, because path settings from Windows sites hold
// "\"; "{\}" therefore gives an empty text. The whole text is scanned again
// while a pass replaced anything, so constants inside values are expanded
// too, and a "{" that "{{" left behind opens a constant in such a later pass.
//
// Expansion that would not end is cut off with EParserError: after
// MaxExpandPasses passes that still replaced something ("Constant expansion
// does not end after 100 passes: <text>"), when the text grows past
// MaxExpandedLength characters ("Constant expansion grows past 1048576
// characters: <text>"), and when constants are nested more than
// MaxExpandNesting levels deep ("Constants are nested more than 64 levels
// deep: <text>").
//
// Errors: EParserError for syntax errors and unknown names ("Unclosed
// constant", "Unknown constant "%s"", "Failed to parse "reg" constant", ...),
// EZentaException (code 0) for constants that cannot be expanded here.
//
// Thread-safety: expansion may run on any thread. The registered list and
// the caches are guarded; the message-text provider is swapped atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Variant.h"

namespace zenta {

// A custom constant for one expansion. Its value reads as its text; an
// object value reads as its class name.
struct TCustomConst {
  std::string Name;
  Variant Value;
};
using TCustomConsts = std::vector<TCustomConst>;

constexpr int MaxExpandPasses = 100;
constexpr size_t MaxExpandedLength = 1 << 20;
constexpr int MaxExpandNesting = 64;

// Expands %NAME% references repeatedly until the text no longer changes
// (ExpandEnvironmentText, which also trims blanks and control characters at
// both ends), then the constants without custom constants.
std::string ExpandConst(std::string_view s);
// Expands the constants of s with the given custom constants; environment
// references are left as they are.
std::string ExpandConstEx(std::string_view s, const TCustomConsts& customConsts = {});

// Expands a folder or file name that came from a network client. Only the
// constants that name this machine's own well-known folders or the
// library's fixed names (ClientPathConsts()) are replaced, each once: the
// result is not scanned again, and "{{" stays a literal "{". Any other
// constant (one that reads a file, the registry, the environment, a service
// parameter, the command line or the date) and any %NAME% environment
// reference raise EZentaException before anything is read.
std::string ExpandClientPath(std::string_view s);
// The constants ExpandClientPath replaces, lower-case, without braces.
const std::vector<std::string_view>& ClientPathConsts();
// Text that came from outside, cut for an answer or a log entry to at most
// maxChars characters (UTF-8 sequences kept whole), "…" marking the cut.
std::string ClientTextExcerpt(std::string_view text, size_t maxChars = 256);

// Registered constants. Every registration first removes the entries of the
// same name, then appends the new one at the end of the list.
enum TPredefConstType : uint8_t {
  pctFixed = 0,            // Value
  pctPathProc = 1,         // PathProc()
  pctFormatted = 2,        // PathFormattedProc(name, argument, empty variant)
  pctFormattedCustom = 3,  // PathFormattedProc(name, argument, custom constant named Value)
};
using TPathProc = std::function<std::string()>;
// name: the registered name as given; argument: the text after the first ":"
// of the lower-cased constant ("" without one); value: see TPredefConstType.
using TPathFormattedProc = std::function<std::string(
    const std::string& name, const std::string& argument, const Variant& value)>;

struct TPredefConst {
  std::string Name;
  std::string Value;
  TPredefConstType ConstType = pctFixed;
  TPathProc PathProc;
  TPathFormattedProc PathFormattedProc;
};

void RegisterConst(std::string_view name, std::string_view value);
void RegisterPathConst(std::string_view name, TPathProc proc);
// customName empty: type 2; otherwise type 3 with that custom constant.
void RegisterFormattedConst(std::string_view name, TPathFormattedProc proc,
                            std::string_view customName = {});
// Removes every entry with that name (letter case ignored).
void UnregisterConst(std::string_view name);
// A copy of the list in registration order.
std::vector<TPredefConst> RegisteredConsts();

// The source of numbered message texts behind {cm:...}. The default returns
// defaultText, so every {cm:...} fails until another provider is set.
using TMessageTextProvider = std::string (*)(int id, const std::string& defaultText);
// nullptr restores the default; returns the provider it replaces.
TMessageTextProvider SetMessageTextProvider(TMessageTextProvider provider);

// Empties the caches of {userpf}, {usercf} and the .NET Framework folders
// (filled on first use; tests that change the environment or registry).
void ClearConstCaches();

// Registers the library's constants and hands ExpandConst to the help
// screen (idempotent); Finalize removes them again.
void InitializeConstExpander();
void FinalizeConstExpander();

}  // namespace zenta
