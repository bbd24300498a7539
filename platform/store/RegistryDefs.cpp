/*
 * Translates root keys and value types to names and back by linear search through two constant
 * tables. Both directions read the same rows, so a name given out for a listed entry is also
 * recognized on input. The returned string views point at literals and stay valid for the whole
 * run.
 */
#include "platform/store/RegistryDefs.h"

#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {
struct RootName {
  HKEY Root;
  std::string_view Long, Short;
};
constexpr RootName RootNames[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA", "HKPD"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", "HKDD"},
};

struct TypeName {
  uint32_t Type;
  std::string_view Name;
};
constexpr TypeName TypeNames[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};
}  // namespace

// Narrower than RootNames: HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA have names but give false here.
bool IsStoredRoot(HKEY root) {
  return root == HKEY_CLASSES_ROOT || root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE ||
         root == HKEY_USERS || root == HKEY_CURRENT_CONFIG;
}

std::string_view RootKeyName(HKEY root) {
  for (const auto& r : RootNames)
    if (r.Root == root) return r.Long;
  return {};
}

std::string_view RootKeyShortName(HKEY root) {
  for (const auto& r : RootNames)
    if (r.Root == root) return r.Short;
  return {};
}

HKEY RootKeyFromName(std::string_view name) {
  for (const auto& r : RootNames)
    if (SameText(name, r.Long) || SameText(name, r.Short)) return r.Root;
  // Zero cannot be mistaken for a root, as each listed handle has its top bit set.
  return 0;
}

std::string RegTypeName(uint32_t type) {
  for (const auto& t : TypeNames)
    if (t.Type == type) return std::string(t.Name);
  // Type 8, for example, gives "REG_0x8", a form that RegTypeFromName does not read back.
  return Format("REG_0x%x", type);
}

bool RegTypeFromName(std::string_view name, uint32_t& type) {
  for (const auto& t : TypeNames)
    if (SameText(name, t.Name)) {
      type = t.Type;
      return true;
    }
  // The caller's type is left unchanged when no name matches.
  return false;
}

}  // namespace zenta
