// Constants of the emulated registry: predefined root keys, access rights,
// view flags and value types with their Windows values, and the root names
// that paths and .reg files use. Constants and pure functions only; safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zenta {

using HKEY = uint32_t;

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;
constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004;  // not offered: fails with ERROR_INVALID_HANDLE
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
constexpr HKEY HKEY_DYN_DATA = 0x80000006;  // not offered: fails with ERROR_INVALID_HANDLE

// Access rights of a key handle.
constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_CREATE_LINK = 0x0020;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_EXECUTE = KEY_READ;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;
constexpr uint32_t MAXIMUM_ALLOWED = 0x02000000;

// Registry views, or-ed into an access mask.
constexpr uint32_t KEY_WOW64_64KEY = 0x0100;
constexpr uint32_t KEY_WOW64_32KEY = 0x0200;
constexpr uint32_t KEY_WOW64_RES = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
constexpr uint32_t REG_LINK = 6;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

// The longest key name (one path component), in characters.
constexpr size_t MaxKeyNameLength = 255;
// The deepest key below a root, in levels (as Windows limits a key tree).
constexpr size_t MaxKeyDepth = 512;

// The redirected subtree of the 32-bit view.
constexpr std::string_view Wow6432Node = "WOW6432Node";

// True for the five roots the store keeps (HKCR, HKCU, HKLM, HKU, HKCC).
bool IsStoredRoot(HKEY root);
// "HKEY_LOCAL_MACHINE"; empty for an unknown value.
std::string_view RootKeyName(HKEY root);
// "HKLM"; empty for an unknown value.
std::string_view RootKeyShortName(HKEY root);
// Long or short name ("HKEY_CURRENT_USER", "hkcu"), letter case ignored; 0 when unknown.
HKEY RootKeyFromName(std::string_view name);
// "REG_SZ"; "REG_0x%x" style text for types without a name.
std::string RegTypeName(uint32_t type);
// The type for "REG_SZ", "reg_dword", ...; false when unknown.
bool RegTypeFromName(std::string_view name, uint32_t& type);

}  // namespace zenta
