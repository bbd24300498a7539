#include "platform/store/RegFile.h"

#include <cstdio>

#include "platform/core/Win32Error.h"
#include "platform/store/RegPath.h"

namespace zenta {

namespace {

// Continuation lines keep within 80 columns, as editors of these files expect.
constexpr size_t MaxLine = 80;

std::string QuotedText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A string that a quoted line cannot carry goes out as hex(1).
bool NeedsHex(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != s.npos; }

std::string HexData(std::string prefix, const std::vector<uint8_t>& bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string out = std::move(prefix);
  size_t lineStart = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string item{Digits[bytes[i] >> 4], Digits[bytes[i] & 15]};
    bool last = i + 1 == bytes.size();
    if (!last) item += ',';
    // Room for the item plus the continuation backslash.
    if (out.size() - lineStart + item.size() + (last ? 0 : 1) > MaxLine - 1) {
      out += "\\\n  ";
      lineStart = out.size() - 2;
    }
    out += item;
  }
  return out;
}

std::string LowerHex(const char* format, uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

std::string FormatRegFileValue(std::string_view name, const TRegValue& value) {
  std::string head = name.empty() ? "@=" : QuotedText(name) + "=";
  switch (value.Type()) {
    case REG_SZ:
      if (!NeedsHex(value.AsString())) return head + QuotedText(value.AsString());
      return HexData(head + "hex(1):", value.ToRawBytes());
    case REG_DWORD:
      return head + LowerHex("dword:%08x", value.AsDWord());
    case REG_BINARY:
      return HexData(head + "hex:", value.ToRawBytes());
    default:
      return HexData(head + LowerHex("hex(%x):", value.Type()), value.ToRawBytes());
  }
}

uint32_t ExportRegTree(IRegistryStore& store, const TRegKey& key, const std::string& displayPath,
                       std::string& text, std::string* failedKey) {
  return WalkRegTree(
      store, key, displayPath,
      [&](const TRegKey&, const std::string& path, const std::vector<TRegNamedValue>& values) {
        // Only a store written before names were checked holds such a name.
        if (HasControlCharacter(path)) return win32::ERROR_INVALID_NAME;
        for (const auto& v : values)
          if (HasControlCharacter(v.Name)) return win32::ERROR_INVALID_NAME;
        text += "[" + path + "]\n";
        for (const auto& v : values) text += FormatRegFileValue(v.Name, v.Value) + "\n";
        text += "\n";
        return win32::ERROR_SUCCESS;
      },
      failedKey);
}

namespace {

void NameKey(const TRegFileKey& key, std::string* failedKey) {
  if (!failedKey) return;
  *failedKey = std::string(RootKeyName(key.Root));
  if (!key.SubKey.empty()) *failedKey += "\\" + key.SubKey;
}

}  // namespace

uint32_t ImportRegFile(IRegistryStore& store, const TRegFile& file, uint32_t viewFlags,
                       std::string* failedKey) {
  // A whole root is never emptied (as reg delete refuses it); checked before
  // anything changes.
  for (const auto& key : file.Keys) {
    if (key.Delete && KeyPathDepth(key.SubKey) == 0) {
      NameKey(key, failedKey);
      return win32::ERROR_ACCESS_DENIED;
    }
  }
  // One transaction: a file that fails half-way, or a process killed
  // during a long import, leaves the registry as it was.
  return store.Atomically([&]() -> uint32_t {
    for (const auto& key : file.Keys) {
      TRegKey root = TRegKey::Predefined(key.Root);
      uint32_t rc;
      if (key.Delete) {
        rc = store.DeleteTree(root, key.SubKey, viewFlags);
        if (rc == win32::ERROR_FILE_NOT_FOUND) rc = win32::ERROR_SUCCESS;
      } else {
        TRegKey handle;
        rc = store.CreateKey(root, key.SubKey, KEY_ALL_ACCESS | viewFlags, handle);
        for (size_t i = 0; rc == win32::ERROR_SUCCESS && i < key.Values.size(); ++i) {
          const auto& v = key.Values[i];
          if (v.Delete) {
            rc = store.DeleteValue(handle, v.Name);
            if (rc == win32::ERROR_FILE_NOT_FOUND) rc = win32::ERROR_SUCCESS;
          } else {
            rc = store.SetValue(handle, v.Name, v.Value);
          }
        }
      }
      if (rc) {
        NameKey(key, failedKey);
        return rc;
      }
    }
    return win32::ERROR_SUCCESS;
  });
}

}  // namespace zenta
