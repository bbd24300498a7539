// Text, number and file-name helpers of the run-time library. Texts are UTF-8;
// letter-case folding is ASCII-only. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zenta {

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);  // <0, 0, >0 ignoring ASCII case
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Case-insensitive position of sub in s, or npos.
size_t PosText(std::string_view sub, std::string_view s);
// Removes characters with codes up to 32 (blanks and control characters).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// Replaces every occurrence (optionally ignoring ASCII case).
std::string StringReplace(std::string_view s, std::string_view from, std::string_view to,
                          bool ignoreCase = false);
std::vector<std::string> SplitString(std::string_view s, char delimiter);
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view delimiter);
// True for a letter or underscore followed by letters, digits or underscores.
bool IsValidIdent(std::string_view s);

std::string IntToStr(int64_t v);
std::string IntToHex(uint64_t v, int digits);
// Decimal, or hexadecimal with "$", "0x" or "0X"; leading blanks allowed,
// anything after the number fails. Out-of-range values fail.
bool TryStrToInt(std::string_view s, int32_t& out);
bool TryStrToInt64(std::string_view s, int64_t& out);
int32_t StrToIntDef(std::string_view s, int32_t def);
// Raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view s);

// UTF-8 <-> UTF-16 code units. Invalid UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Length of a UTF-8 text in UTF-16 code units ("length in characters").
size_t Utf16Length(std::string_view s);

// File names. Both '/' and '\' count as delimiters when reading a path.
constexpr char PathDelim = '/';
bool IsPathDelimiter(char c);
std::string ExtractFilePath(std::string_view path);  // with trailing delimiter
std::string ExtractFileDir(std::string_view path);   // without
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);  // with the dot
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Turns '\' into '/' so that paths copied from a Windows site work here.
std::string NormalizePathDelimiters(std::string_view path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates a folder with all missing parents; false on failure (errno set).
bool ForceDirectories(const std::string& path);

// Full path and file name of the running executable (argument 0 of
// CommandLineArg); overridable for tests that stand in for another program.
std::string ModuleFileName();
void SetModuleFileNameForTests(const std::string& path);

}  // namespace zenta
