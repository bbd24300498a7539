/*
 * Implements ASCII case-insensitive text comparison and editing, strict integer parsing, UTF-8 and
 * UTF-16 conversion, path splitting and file checks. The helpers build on one another: prefix,
 * suffix and position searches go through SameText to CompareText, 32-bit parsing narrows the
 * 64-bit result, and the path functions share one search for the last delimiter. Splitting a path
 * works on the text alone; the existence checks and folder creation are what touch the disk. The
 * module name override is the mutable state shared between threads, and a mutex guards it.
 */
#include "platform/core/SysUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/core/Exceptions.h"

// 128-bit integers are a compiler extension; __extension__ keeps pedantic builds from complaining
// about them.
__extension__ typedef __int128 int128_t;
__extension__ typedef unsigned __int128 uint128_t;

namespace zenta {

namespace {
// Explicit ranges leave bytes from 0x80 up unchanged, so UTF-8 sequences survive folding and the
// process locale has no influence.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = Upper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = Lower(c);
  return r;
}

// Compares the folded texts as unsigned bytes, so UTF-8 bytes from 0x80 up sort after ASCII. When
// one text is a prefix of the other, the shorter comes first: "ab" before "ABC". Folding goes to
// lower case, which puts '_' before the letters.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(Lower(a[i]));
    unsigned char y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

size_t PosText(std::string_view sub, std::string_view s) {
  // An empty sub is found at position 0, even in an empty text.
  if (sub.empty()) return 0;
  for (size_t i = 0; i + sub.size() <= s.size(); ++i)
    if (SameText(s.substr(i, sub.size()), sub)) return i;
  return std::string_view::npos;
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string StringReplace(std::string_view s, std::string_view from, std::string_view to,
                          bool ignoreCase) {
  // An empty pattern would match at each position without moving i forward, and the loop would not
  // end.
  if (from.empty()) return std::string(s);
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    bool hit = i + from.size() <= s.size() && (ignoreCase ? SameText(s.substr(i, from.size()), from)
                                                          : s.substr(i, from.size()) == from);
    if (hit) {
      // The inserted text is not searched again, so replacing "a" with "aa" ends normally.
      r += to;
      i += from.size();
    } else {
      r += s[i++];
    }
  }
  return r;
}

std::vector<std::string> SplitString(std::string_view s, char delimiter) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs one step past the last character to emit the final part. Empty parts are kept:
  // "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == delimiter) {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view delimiter) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += delimiter;
    r += parts[i];
  }
  return r;
}

bool IsValidIdent(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToHex(uint64_t v, int digits) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  // The body runs at least once, so 0 still yields a digit. The digits argument is a minimum
  // width: 255 with 4 gives "00FF", while 0x12345 with 2 keeps its five digits.
  do {
    r.insert(r.begin(), hex[v & 15]);
    v >>= 4;
  } while (v);
  while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), '0');
  return r;
}

bool TryStrToInt64(std::string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  // The sign stands before the base prefix, so "-$10" gives -16.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or a prefix without digits after it is not a number.
  if (i >= s.size()) return false;
  uint128_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    // Before each step v is at most 2^64, so multiplying by 16 and adding a digit stays far below
    // 128 bits. The test inside the loop keeps that true for digit strings of unlimited length.
    if (v > (static_cast<uint128_t>(1) << 64)) return false;
  }
  if (base == 16) {  // hexadecimal texts may spell the two's complement of a negative number
    // The full unsigned 64-bit range is accepted here, so "$FFFFFFFFFFFFFFFF" gives -1.
    if (v > UINT64_MAX) return false;
    uint64_t u = static_cast<uint64_t>(v);
    out = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
    return true;
  }
  if (neg) {
    // The lowest int64_t has a magnitude one above INT64_MAX. Negating in 128 bits lets that value
    // through without overflow.
    if (v > static_cast<uint128_t>(INT64_MAX) + 1) return false;
    out = static_cast<int64_t>(-static_cast<int128_t>(v));
  } else {
    if (v > static_cast<uint128_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
  int64_t v;
  if (!TryStrToInt64(s, v)) return false;
  // Parsing has already succeeded, so a '$' or an 'x' in the text can only be the base prefix.
  bool hex = s.find('$') != std::string_view::npos || s.find('x') != std::string_view::npos ||
             s.find('X') != std::string_view::npos;
  // Hexadecimal text may spell a 32-bit pattern: "$FFFFFFFF" gives -1, while the decimal
  // "4294967295" fails the range test below.
  if (hex && v >= 0 && v <= static_cast<int64_t>(UINT32_MAX)) {
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v))
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

// The lead byte tells how many continuation bytes follow, each adding six bits to the code point.
// Code points above 0xFFFF become a surrogate pair.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      r.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      // The bounds test comes first, so a sequence cut off by the end of the text is rejected
      // without reading past it.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Encoded surrogates and values above U+10FFFF are rejected as well. Only one byte is skipped,
    // so decoding resumes at the very next byte: the cut sequence E2 82 gives two U+FFFD, one for
    // each byte.
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      r.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper ten bits are 0x3D and its lower ten 0x200, giving
      // the pair D83D DE00.
      cp -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(cp));
    }
  }
  return r;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate joins with the next unit only if that is a low one; D83D DE00 becomes
    // U+1F600 again. The second unit is then skipped.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so it is replaced with U+FFFD.
      cp = 0xFFFD;
    }
    if (cp < 0x80)
      r += static_cast<char>(cp);
    else if (cp < 0x800) {
      r += static_cast<char>(0xC0 | (cp >> 6));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      r += static_cast<char>(0xE0 | (cp >> 12));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (cp >> 18));
      r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return r;
}

// Characters above U+FFFF count as two: U+1F600 takes four bytes in UTF-8 and has length 2 here.
size_t Utf16Length(std::string_view s) { return Utf8ToUtf16(s).size(); }

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

namespace {
size_t LastDelim(std::string_view p) {
  // The index runs one above the position tested, so the unsigned counter stops at 0 without
  // wrapping.
  for (size_t i = p.size(); i > 0; --i)
    if (IsPathDelimiter(p[i - 1])) return i - 1;
  return std::string_view::npos;
}
}  // namespace

std::string ExtractFilePath(std::string_view path) {
  size_t d = LastDelim(path);
  return d == std::string_view::npos ? std::string() : std::string(path.substr(0, d + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t d = LastDelim(path);
  if (d == std::string_view::npos) return {};
  if (d == 0) return std::string(path.substr(0, 1));  // the root keeps its delimiter
  return std::string(path.substr(0, d));
}

std::string ExtractFileName(std::string_view path) {
  size_t d = LastDelim(path);
  return std::string(d == std::string_view::npos ? path : path.substr(d + 1));
}

std::string ExtractFileExt(std::string_view path) {
  // Searching the bare name keeps dots in folder names out: "/a.d/file" has no extension. A name
  // such as ".profile" is all extension.
  std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string p(path);
  size_t d = LastDelim(p);
  size_t dot = p.rfind('.');
  // The dot must stand after the last delimiter; otherwise it belongs to a folder, and "/a.d/file"
  // with ".txt" becomes "/a.d/file.txt".
  if (dot != std::string::npos && (d == std::string::npos || dot > d)) p.erase(dot);
  return p + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string p(path);
  if (p.empty() || !IsPathDelimiter(p.back())) p += PathDelim;
  return p;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string p(path);
  // The size test keeps a lone "/" intact. One delimiter is removed at most, so "a//" becomes
  // "a/".
  if (p.size() > 1 && IsPathDelimiter(p.back())) p.pop_back();
  return p;
}

std::string NormalizePathDelimiters(std::string_view path) {
  std::string p(path);
  for (auto& c : p)
    if (c == '\\') c = '/';
  return p;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link counts as missing; whatever exists and is not a folder,
  // devices included, counts as a file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  std::string p = ExcludeTrailingPathDelimiter(NormalizePathDelimiters(path));
  if (p.empty()) {
    errno = ENOENT;
    return false;
  }
  if (DirectoryExists(p)) return true;
  std::string parent = ExtractFileDir(p);
  // Parents are made first. The recursion ends at an existing folder, at the root, which is its
  // own parent, or at a relative name without a delimiter, whose parent is empty.
  if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
  // Another process may create the folder between the check and this call, so EEXIST is tolerated.
  // The final test then tells a folder from a file of that name.
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return DirectoryExists(p);
}

namespace {
std::mutex gModuleMutex;
std::string gModuleOverride;
}  // namespace

std::string ModuleFileName() {
  {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    // The override is looked up on each call, before the cached path, so it can be set or cleared
    // at a later time; an empty one means none.
    if (!gModuleOverride.empty()) return gModuleOverride;
  }
  // The running program does not change; read its path once.
  static const std::string exe = [] {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure yields an empty path, which is then kept for the rest of the process.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }();
  return exe;
}

void SetModuleFileNameForTests(const std::string& path) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  gModuleOverride = path;
}

}  // namespace zenta
