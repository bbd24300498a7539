/*
 * Constants are kept per type in one registry, each list sorted by name without regard to case,
 * and bit masks are turned into comma-separated names and back. Registration and clearing take
 * gMutex exclusively. Readers copy a type's list through Snapshot under a shared lock and then
 * sort, match or call back on their copy, so a callback may itself register constants. QuoteItem
 * and SplitItems are the two halves of the text format and must stay in step.
 */
#include "Common/source/v16/NamedConsts.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

struct TTypeEntry {
  std::vector<TNamedConst> Consts;  // ordered by name, letter case ignored
};

std::shared_mutex gMutex;
// The key is the address of the TTypeInfo, so it must stay valid and be the same object at
// registration and lookup.
std::map<const TTypeInfo*, TTypeEntry> gRegistry;  // guarded by gMutex

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter would be negative
// and count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

bool NameLess(const TNamedConst& c, std::string_view name) { return CompareText(c.Name, name) < 0; }

// The type's constants in name order; false when the type has no entry.
bool Snapshot(const TTypeInfo& type, std::vector<TNamedConst>& out) {
  std::shared_lock<std::shared_mutex> lock(gMutex);
  auto it = gRegistry.find(&type);
  if (it == gRegistry.end()) return false;
  out = it->second.Consts;
  return true;
}

std::string ValueText(const Variant& v) {
  // An object value gets an empty text and is not converted, so such constants sort first by
  // value.
  return v.Type() == TVarType::Object ? std::string() : v.AsString();
}

// Negative values are sign-extended, so -1 gives a mask with all 64 bits set. The error text
// carries the constant's name, not its value.
uint64_t IntegerMask(const TNamedConst& c) {
  switch (c.Value.Type()) {
    case TVarType::Integer:
    case TVarType::Cardinal:
    case TVarType::Int64:
    case TVarType::Currency:
      return static_cast<uint64_t>(c.Value.AsInt64());
    default:
      throw EConvertError(Format("'%s' is not a valid integer value", c.Name));
  }
}

std::string DisplayName(const std::string& name, std::string_view prefix) {
  if (!prefix.empty() && StartsText(prefix, name)) return name.substr(prefix.size());
  return name;
}

// Delimited-text rules of the platform's string lists, delimiter ",".
std::string QuoteItem(const std::string& item) {
  // An empty item is written as two quotes, because SplitItems would read an empty text as no
  // items. This happens when a name equals the prefix that is removed.
  bool quote = item.empty();
  for (char c : item) quote = quote || IsBlank(c) || c == ',' || c == '"';
  if (!quote) return item;
  std::string out = "\"";
  for (char c : item) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Blanks end an unquoted item just as commas do: a "b,c",d gives the three items a, b,c and d. Two
// commas in a row give an empty item between them, and an unclosed quote takes the rest of the
// text.
std::vector<std::string> SplitItems(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote inside quotes stands for one quote character; a single one ends the
          // quoted part.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && !IsBlank(text[i]) && text[i] != ',') item += text[i++];
    }
    items.push_back(std::move(item));
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n && text[i] == ',') {
      if (i + 1 == n) items.emplace_back();  // a trailing comma leaves an empty item
      do {
        ++i;
      } while (i < n && IsBlank(text[i]));
    }
  }
  return items;
}

}  // namespace

void RegisterNamedConst(const TTypeInfo& type, const Variant& value, std::string_view name,
                        const char* description) {
  std::unique_lock<std::shared_mutex> lock(gMutex);
  std::vector<TNamedConst>& list = gRegistry[&type].Consts;
  // The position found serves both the duplicate test and the insertion, which keeps the list
  // sorted for later searches.
  auto it = std::lower_bound(list.begin(), list.end(), name, NameLess);
  if (it != list.end() && SameText(it->Name, name)) {
    if (it->Description != nullptr && description != nullptr &&
        std::strcmp(it->Description, description) == 0)
      throw ERedeclaredConst(
          Format("This constant already declared. (Typ:%s Value:%s)", type.TypeName(), it->Name));
    it->Description = description;
    return;
  }
  TNamedConst c;
  // Entries are never removed singly and a repeated name adds none, so size plus one is unique
  // within the type and follows registration order.
  c.Index = static_cast<int>(list.size()) + 1;
  c.Name = std::string(name);
  c.Value = value;
  c.Description = description;
  list.insert(it, std::move(c));
}

bool EnumNamedConsts(const TTypeInfo& type, int sortMode, const TNamedConstCallback& callback) {
  std::vector<TNamedConst> list;
  if (!Snapshot(type, list)) return false;
  struct TItem {
    const TNamedConst* Const;
    std::string ValueText;
  };
  // The items point into the local snapshot, which must not be changed or reordered from here on.
  // Value texts are made once, not at each comparison.
  std::vector<TItem> items;
  items.reserve(list.size());
  for (const TNamedConst& c : list) items.push_back({&c, ValueText(c.Value)});
  auto by = [&](auto key) {
    // The sort has to be stable: the items start in name order, and that order then settles ties.
    std::stable_sort(items.begin(), items.end(),
                     [&](const TItem& a, const TItem& b) { return key(a, b); });
  };
  switch (sortMode) {
    case ncsIndex:
      by([](const TItem& a, const TItem& b) { return a.Const->Index < b.Const->Index; });
      break;
    // Values compare as text, so "10" comes before "9".
    case ncsValue:
      by([](const TItem& a, const TItem& b) { return CompareText(a.ValueText, b.ValueText) < 0; });
      break;
    case ncsDescription:
      by([](const TItem& a, const TItem& b) {
        return CompareText(a.Const->DescriptionText(), b.Const->DescriptionText()) < 0;
      });
      break;
    default:
      break;  // the list is already in name order
  }
  // With an empty callback the function only tells whether the type has an entry.
  if (callback)
    for (const TItem& item : items) callback(*item.Const, item.ValueText);
  return true;
}

std::string IntegerFlagsToStr(const TTypeInfo& type, uint32_t value,
                              std::string_view removePrefix) {
  std::vector<TNamedConst> list;
  if (!Snapshot(type, list)) return {};
  std::sort(list.begin(), list.end(),
            [](const TNamedConst& a, const TNamedConst& b) { return a.Index < b.Index; });
  std::string text;
  bool first = true;
  for (const TNamedConst& c : list) {
    // One shared bit is enough: for constants 1, 2 and 3, the value 1 lists both the first and the
    // third. A constant of value 0 is never listed.
    if ((IntegerMask(c) & value) == 0) continue;
    if (!first) text += ',';
    text += QuoteItem(DisplayName(c.Name, removePrefix));
    first = false;
  }
  return text;
}

uint32_t StrToIntegerFlags(const TTypeInfo& type, std::string_view text,
                           std::string_view removePrefix) {
  std::vector<std::string> items = SplitItems(text);
  std::vector<TNamedConst> list;
  // The result is ignored on purpose of the empty text: for an unregistered type the list stays
  // empty, "" still gives 0 and any name is left over and raises.
  Snapshot(type, list);
  uint64_t result = 0;
  for (const TNamedConst& c : list) {
    if (items.empty()) break;
    const std::string name = DisplayName(c.Name, removePrefix);
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const std::string& item) { return SameText(item, name); });
    if (it == items.end()) continue;
    result |= IntegerMask(c);
    // A constant uses up one item, so a name given twice leaves its second copy in the list and
    // ends in the exception below.
    items.erase(it);
  }
  if (!items.empty())
    throw EUndefinedConst(
        Format("This constant not defined. (Typ:%s Name:%s)", type.TypeName(), items.front()));
  // Masks are combined in 64 bits, and only the low 32 are returned.
  return static_cast<uint32_t>(result);
}

bool TryStrToIntegerFlags(const TTypeInfo& type, std::string_view text, uint32_t& value,
                          std::string_view removePrefix) noexcept {
  try {
    value = StrToIntegerFlags(type, text, removePrefix);
    return true;
  } catch (...) {
    return false;
  }
}

void InitializeNamedConsts() {}

void FinalizeNamedConsts() {
  std::unique_lock<std::shared_mutex> lock(gMutex);
  // Descriptions are not freed, as the registry only points to them. A later registration starts a
  // new list at index 1.
  gRegistry.clear();
}

}  // namespace zenta
