/*
 * Replaces "{name}" constants in text, repeating until a pass finds none. ExpandConst first
 * replaces environment references; ExpandConstEx then cuts out each constant and
 * ExpandIndividualConst looks it up among the caller's constants, the registered ones, the
 * built-ins, the parameter constants and the shell folders, in that order. ExpandClientPath is the
 * narrow entrance for text from a client and lets through only a fixed list of names. The
 * registered constants are shared by all threads under gRegisteredMutex, while the nesting depth
 * is counted per thread.
 */
#include "Common/source/v16/ConstExpander.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "Common/source/v16/ConstExpanderImpl.h"
#include "Common/source/v16/ConstSyntax.h"
#include "Common/source/v16/DevUtilsHelp.h"
#include "Common/source/v16/EnvStrings.h"
#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

std::shared_mutex gRegisteredMutex;
std::vector<TPredefConst> gRegistered;  // guarded by gRegisteredMutex

std::string DefaultMessageText(int, const std::string& defaultText) { return defaultText; }
// Never null: SetMessageTextProvider stores the default in place of a null pointer, so MessageText
// calls it without a check.
std::atomic<TMessageTextProvider> gMessageProvider{&DefaultMessageText};

std::mutex gInitMutex;
bool gInitialized = false;  // guarded by gInitMutex

// How deep ExpandConstEx calls are nested on this thread.
thread_local int tNesting = 0;

// Counts a call for as long as it runs. Depth grows when the provider of a value calls
// ExpandConstEx again, which the pass limit of a single call would not stop.
struct TNestingGuard {
  explicit TNestingGuard(std::string_view text) {
    if (++tNesting > MaxExpandNesting) {
      // The destructor does not run for an object whose constructor throws, so the count is taken
      // back here; otherwise each refusal would leave this thread one level deeper.
      --tNesting;
      throw EParserError(Format("Constants are nested more than %d levels deep: %s",
                                MaxExpandNesting, std::string(text)));
    }
  }
  ~TNestingGuard() { --tNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// An object is shown by its class name and a null object as ""; other values use their own text
// form.
std::string ValueText(const Variant& v) {
  if (v.Type() == TVarType::Object) {
    TObject* obj = v.AsObject();
    return obj != nullptr ? obj->ClassName() : std::string();
  }
  return v.AsString();
}

// The first entry with the name wins. The pointer leads into the caller's list and is good only as
// long as that list is unchanged.
const TCustomConst* FindCustom(const TCustomConsts& custom, std::string_view name) {
  for (const TCustomConst& c : custom) {
    if (SameText(c.Name, name)) return &c;
  }
  return nullptr;
}

bool FindRegistered(std::string_view name, TPredefConst& out) {
  std::shared_lock<std::shared_mutex> lock(gRegisteredMutex);
  for (const TPredefConst& c : gRegistered) {
    if (SameText(c.Name, name)) {
      // A copy, so that the caller can run the entry's procedure after the lock is gone. Under the
      // lock, a procedure that registers a constant would block on itself.
      out = c;
      return true;
    }
  }
  return false;
}

void AddRegistered(TPredefConst entry) {
  std::unique_lock<std::shared_mutex> lock(gRegisteredMutex);
  // Keeps one entry per name, ignoring letter case: a later registration replaces the earlier one.
  std::erase_if(gRegistered, [&](const TPredefConst& c) { return SameText(c.Name, entry.Name); });
  gRegistered.push_back(std::move(entry));
}

std::string RegisteredValue(const TPredefConst& c, const std::string& argument,
                            const TCustomConsts& custom) {
  switch (c.ConstType) {
    case pctFixed:
      return c.Value;
    case pctPathProc:
      return c.PathProc ? c.PathProc() : std::string();
    case pctFormatted:
      return c.PathFormattedProc ? c.PathFormattedProc(c.Name, argument, Variant()) : std::string();
    case pctFormattedCustom: {
      if (!c.PathFormattedProc) return {};
      // For this kind, Value holds the name of a custom constant, not a text. When the caller
      // passed no such constant the procedure gets an empty Variant.
      const TCustomConst* value = FindCustom(custom, c.Value);
      return c.PathFormattedProc(c.Name, argument, value ? value->Value : Variant());
    }
  }
  return {};
}

std::string ExpandIndividualConst(std::string_view name, const TCustomConsts& custom) {
  const std::string k = LowerCase(name);
  if (!k.empty()) {
    // Compared with the whole text between the braces, colon included, and tried first, so a
    // caller can override every other source for one call.
    if (const TCustomConst* c = FindCustom(custom, k)) return ValueText(c->Value);
  }
  const size_t colon = k.find(':');
  TPredefConst registered;
  // Only the part before the first colon is the name here; the rest is the argument. Both come
  // from the lower-case text, so "{Foo:BaR}" calls the procedure of "foo" with "bar".
  if (FindRegistered(std::string_view(k).substr(0, colon), registered)) {
    return RegisteredValue(registered, colon == std::string::npos ? "" : k.substr(colon + 1),
                           custom);
  }
  std::string value;
  // Reached only when no registered constant has the name, so a registration takes precedence over
  // a built-in.
  if (const_expander::TryBuiltinConst(k, custom, value)) return value;
  if (const_expander::TryParamConst(k, name, custom, value)) return value;
  if (const_expander::TryShellFolderConst(k, value)) return value;
  throw EParserError(Format("Unknown constant \"%s\"", k));
}

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

std::string ExpandForHelp(std::string_view text) { return ExpandConst(text); }

}  // namespace

std::string ExpandConst(std::string_view s) { return ExpandConstEx(ExpandEnvironmentText(s)); }

// Works in passes because a value may hold constants itself. If {a} gives "{b}" and {b} gives "x",
// passes 1 and 2 replace and pass 3 finds nothing and returns "x".
std::string ExpandConstEx(std::string_view s, const TCustomConsts& customConsts) {
  TNestingGuard nesting(s);
  // Each pass reads r and writes its result into out: the same as replacing
  // in place, without moving the rest of the text for every constant.
  std::string r(s);
  std::string out;
  for (int pass = 1;; ++pass) {
    bool expanded = false;
    out.clear();
    size_t i = 0;
    while (i < r.size()) {
      const size_t brace = r.find('{', i);
      if (brace == std::string::npos) {
        out.append(r, i, std::string::npos);
        break;
      }
      out.append(r, i, brace - i);
      if (brace + 1 < r.size() && r[brace + 1] == '{') {
        out += '{';  // the remaining brace stays as text
        i = brace + 2;
        continue;
      }
      const size_t end = SkipPastConst(r, brace);
      if (end == std::string::npos) throw EParserError("Unclosed constant");
      // end lies just past the closing brace. For "{app}" at 0 it is 5, and 5 - 0 - 2 gives the 3
      // characters of "app".
      const std::string value = ExpandIndividualConst(
          std::string_view(r).substr(brace + 1, end - brace - 2), customConsts);
      out += value;
      // Lets "{app}/x" come out with one slash when the value ends in one: "/opt/p/" gives
      // "/opt/p/x". A single delimiter is dropped, and a value without one stays whole.
      if (!value.empty() && IsDelimiter(value.back())) out.pop_back();
      // Counts the unread rest of r as well, so a value that multiplies itself is stopped during
      // the pass, before it can use up memory.
      if (out.size() + (r.size() - end) > MaxExpandedLength) {
        throw EParserError(Format("Constant expansion grows past %d characters: %s",
                                  static_cast<int>(MaxExpandedLength), std::string(s)));
      }
      expanded = true;
      i = end;
    }
    r.swap(out);
    if (!expanded) return r;
    // A constant whose value contains itself never reaches a pass without a replacement, so this
    // limit is what ends it.
    if (pass >= MaxExpandPasses) {
      throw EParserError(Format("Constant expansion does not end after %d passes: %s",
                                MaxExpandPasses, std::string(s)));
    }
  }
}

namespace {

// Folders of this machine and fixed names: nothing here reads a file the
// client names, the environment it could steer or a setting of the service.
constexpr std::string_view kClientPathConsts[] = {
    "app",    "src", "tmp",     "sd",    "localappdata", "userappdata", "commonappdata", "userpf",
    "usercf", "\\",  "company", "group", "version",      "zentalibver", "family",
};

bool IsClientPathConst(std::string_view name) {
  // The comparison is exact, so the caller must pass the name in lower case, and a name with an
  // argument after a colon is not found.
  for (std::string_view c : kClientPathConsts)
    if (c == name) return true;
  return false;
}

// "%NAME%" as ExpandEnvironmentText would replace it.
bool HasEnvironmentReference(std::string_view s) {
  size_t open = s.find('%');
  while (open != std::string_view::npos) {
    size_t close = s.find('%', open + 1);
    if (close == std::string_view::npos) return false;
    // Two percent signs side by side enclose no name and are stepped over as a pair.
    if (close > open + 1) return true;
    open = s.find('%', close + 1);
  }
  return false;
}

}  // namespace

const std::vector<std::string_view>& ClientPathConsts() {
  static const std::vector<std::string_view> list(std::begin(kClientPathConsts),
                                                  std::end(kClientPathConsts));
  return list;
}

// Counts characters, not bytes, so that a UTF-8 sequence is not cut in half. The first byte gives
// the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3. A byte that starts no sequence
// counts as one character.
std::string ClientTextExcerpt(std::string_view text, size_t maxChars) {
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < maxChars) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // The text may end inside a sequence, and i must not run past its end.
    if (i + len > text.size()) len = text.size() - i;
    i += len;
    ++chars;
  }
  // The ellipsis is added only when something was cut off.
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
}

std::string ExpandClientPath(std::string_view s) {
  // Checked on the whole text before anything is expanded, so a refused text has no partial
  // result.
  if (HasEnvironmentReference(s))
    throw EZentaException("An environment reference is not allowed here: " + ClientTextExcerpt(s));
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t brace = s.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, brace - i));
    if (brace + 1 < s.size() && s[brace + 1] == '{') {
      out += '{';
      i = brace + 2;
      continue;
    }
    // The first closing brace ends the name, without regard to nesting: "{app{x}}" gives the name
    // "app{x", which is not in the list and is refused.
    const size_t close = s.find('}', brace);
    if (close == std::string_view::npos) throw EZentaException("Unclosed constant");
    const std::string name = LowerCase(s.substr(brace + 1, close - brace - 1));
    if (!IsClientPathConst(name))
      throw EZentaException("The constant \"{" + ClientTextExcerpt(name, 64) +
                            "}\" does not name a folder of this machine");
    // The value comes from this machine; a trailing delimiter is dropped there.
    out += ExpandConstEx("{" + name + "}");
    if (out.size() > MaxExpandedLength)
      throw EZentaException("The expanded path is too long: " + ClientTextExcerpt(s));
    i = close + 1;
  }
  return out;
}

void RegisterConst(std::string_view name, std::string_view value) {
  TPredefConst c;
  c.Name = std::string(name);
  c.Value = std::string(value);
  AddRegistered(std::move(c));
}

void RegisterPathConst(std::string_view name, TPathProc proc) {
  TPredefConst c;
  c.Name = std::string(name);
  c.ConstType = pctPathProc;
  c.PathProc = std::move(proc);
  AddRegistered(std::move(c));
}

void RegisterFormattedConst(std::string_view name, TPathFormattedProc proc,
                            std::string_view customName) {
  TPredefConst c;
  c.Name = std::string(name);
  c.Value = std::string(customName);
  // The kind decides how Value is read later: with a custom name, RegisteredValue looks up that
  // constant and passes its value to the procedure.
  c.ConstType = customName.empty() ? pctFormatted : pctFormattedCustom;
  c.PathFormattedProc = std::move(proc);
  AddRegistered(std::move(c));
}

void UnregisterConst(std::string_view name) {
  std::unique_lock<std::shared_mutex> lock(gRegisteredMutex);
  std::erase_if(gRegistered, [&](const TPredefConst& c) { return SameText(c.Name, name); });
}

std::vector<TPredefConst> RegisteredConsts() {
  std::shared_lock<std::shared_mutex> lock(gRegisteredMutex);
  return gRegistered;
}

// Returns the previous provider, so a caller can put it back afterwards; null selects the default
// text.
TMessageTextProvider SetMessageTextProvider(TMessageTextProvider provider) {
  return gMessageProvider.exchange(provider != nullptr ? provider : &DefaultMessageText);
}

void ClearConstCaches() { const_expander::ClearBuiltinCaches(); }

namespace const_expander {
std::string MessageText(int id, const std::string& defaultText) {
  return gMessageProvider.load()(id, defaultText);
}
}  // namespace const_expander

namespace {
// The same five names stand in lower case in kClientPathConsts, so client paths may use them while
// they are registered.
constexpr const char* kLibraryConsts[][2] = {
    {"company", "Zenta"},        {"group", "v16"}, {"version", "v16"},
    {"ZentalibVer", "24.10.01"}, {"family", ""},
};
}  // namespace

void InitializeConstExpander() {
  // Held across the registrations, which take gRegisteredMutex inside it; code that needs both has
  // to lock in this order.
  std::lock_guard<std::mutex> lock(gInitMutex);
  if (gInitialized) return;
  for (const auto& c : kLibraryConsts) RegisterConst(c[0], c[1]);
  SetHelpTextExpander(&ExpandForHelp);
  gInitialized = true;
}

void FinalizeConstExpander() {
  std::lock_guard<std::mutex> lock(gInitMutex);
  if (!gInitialized) return;
  // The help hook goes first, so that no help text is expanded through it once the constants below
  // are gone.
  SetHelpTextExpander(nullptr);
  // Removal goes by name, so a value registered later under one of these names is removed too.
  for (const auto& c : kLibraryConsts) UnregisterConst(c[0]);
  gInitialized = false;
}

}  // namespace zenta
