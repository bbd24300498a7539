// Named constants of integer-valued types, and flag texts built from them.
//
// A process-wide registry keeps, per type (keyed by the identity of its
// TTypeInfo), named constants with a value and an optional description.
// Settings store bit masks of such types as texts: with constants evcError =
// 1, evcWarning = 2, evcInformation = 4 and the prefix "evc", the mask 5 is
// written "Error,Information" and read back from "information, error".
//
// Descriptions are resource texts: static texts that the registry refers to
// and never frees (nullptr for none). Two descriptions are the same when
// their texts are equal.
//
// Exceptions: ERedeclaredConst "This constant already declared. (Typ:%s
// Value:%s)", EUndefinedConst "This constant not defined. (Typ:%s Name:%s)",
// EConvertError "'%s' is not a valid integer value" for a constant whose
// value is not an integer.
//
// Thread-safety: all functions are thread-safe. Callbacks run on a snapshot
// without the registry's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/TypInfo.h"
#include "platform/core/Variant.h"

namespace zenta {

struct TNamedConst {
  int Index = 0;  // 1 for the type's first registration, 2 for the next, ...
  std::string Name;
  Variant Value;
  const char* Description = nullptr;  // a resource text, or nullptr
  std::string DescriptionText() const { return Description ? Description : ""; }
};

// Sort modes of EnumNamedConsts; any other value gives the name order.
constexpr int ncsIndex = 1;        // registration order
constexpr int ncsName = 2;         // name, letter case ignored
constexpr int ncsValue = 3;        // value as text, letter case ignored
constexpr int ncsDescription = 4;  // description text, letter case ignored

// Adds a constant to the type's list. An existing name keeps its value and
// takes the new description, unless both descriptions are present and the
// same, which raises ERedeclaredConst.
void RegisterNamedConst(const TTypeInfo& type, const Variant& value, std::string_view name,
                        const char* description = nullptr);

using TNamedConstCallback =
    std::function<void(const TNamedConst& item, const std::string& valueText)>;
// False when the type has no constants; otherwise calls back once per
// constant in the sort mode's order (ties keep the name order).
bool EnumNamedConsts(const TTypeInfo& type, int sortMode, const TNamedConstCallback& callback);

// The display names (name without removePrefix when it starts with it) of
// the constants, in registration order, whose value shares a bit with
// value, joined by ","; names holding blanks, commas or quotes are quoted.
// No match gives "".
std::string IntegerFlagsToStr(const TTypeInfo& type, uint32_t value,
                              std::string_view removePrefix = {});
// The OR of the constants whose display names are listed in text (split at
// commas and at blanks outside double quotes; letter case ignored). ""
// gives 0; a name that matches no constant raises EUndefinedConst.
uint32_t StrToIntegerFlags(const TTypeInfo& type, std::string_view text,
                           std::string_view removePrefix = {});
// As StrToIntegerFlags, but false instead of any exception; value is
// written only on success.
bool TryStrToIntegerFlags(const TTypeInfo& type, std::string_view text, uint32_t& value,
                          std::string_view removePrefix = {}) noexcept;

// The registry needs no set-up; Finalize frees every entry.
void InitializeNamedConsts();
void FinalizeNamedConsts();

}  // namespace zenta
