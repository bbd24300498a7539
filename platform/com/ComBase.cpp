/*
 * Converts class and interface identifiers to text and back, and gives failed result codes a
 * readable message. Parsing walks the text once with a shared position, which ReadHex and Expect
 * move on as they match. StringToGUID and CLSIDFromString are thin layers over TryStringToGUID:
 * one throws, the other answers a result code.
 */
#include "platform/com/ComBase.h"

#include <cstdio>

namespace zenta {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly the given number of digits must be present. On failure pos stays at the character that
// did not fit and out holds a partial value, so callers use out only after true. For example "1F"
// gives 1 * 16 + 15 = 31.
bool ReadHex(std::string_view s, size_t& pos, int digits, uint64_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i, ++pos) {
    if (pos >= s.size()) return false;
    int d = HexDigit(s[pos]);
    if (d < 0) return false;
    out = out * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool TryStringToGUID(std::string_view text, GUID& out) {
  bool braced = !text.empty() && text.front() == '{';
  if (braced) {
    // 38 is the 36 characters of the bare form plus two braces; one brace alone is refused.
    if (text.size() != 38 || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  // Parsed into a local value, so out is unchanged when the text turns out malformed halfway.
  GUID g;
  size_t pos = 0;
  uint64_t v;
  if (!ReadHex(text, pos, 8, v)) return false;
  g.Data1 = static_cast<uint32_t>(v);
  if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  if (!Expect(text, pos, '-')) return false;
  for (int i = 0; i < 8; ++i) {
    // The last dash comes after the second byte of Data4. 32 digits and 4 dashes use up the 36
    // characters, so no test for leftover text is needed.
    if (i == 2 && !Expect(text, pos, '-')) return false;
    if (!ReadHex(text, pos, 2, v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  out = g;
  return true;
}

std::string GUIDToString(const GUID& id) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1,
                id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                id.Data4[5], id.Data4[6], id.Data4[7]);
  return buf;
}

GUID StringToGUID(std::string_view text) {
  GUID g;
  if (!TryStringToGUID(text, g))
    throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
  return g;
}

HRESULT CLSIDFromString(std::string_view text, CLSID& out) {
  // TryStringToGUID also takes the bare form, so the brace is demanded here first.
  if (text.empty() || text.front() != '{' || !TryStringToGUID(text, out)) return CO_E_CLASSSTRING;
  return S_OK;
}

namespace {

std::string ResultText(HRESULT code) {
  switch (code) {
    case E_NOINTERFACE:
      return "No such interface supported";
    case E_POINTER:
      return "Invalid pointer";
    case E_FAIL:
      return "Unspecified error";
    case E_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation";
    case E_INVALIDARG:
      return "The parameter is incorrect";
    case CLASS_E_NOAGGREGATION:
      return "Class does not support aggregation (or class object is remote)";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered";
    case CO_E_CLASSSTRING:
      return "Invalid class string";
    case CO_E_SERVER_EXEC_FAILURE:
      return "Server execution failed";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "OLE error %08X", static_cast<uint32_t>(code));
      return buf;
    }
  }
}

}  // namespace

EOleSysError::EOleSysError(HRESULT code) : Exception(ResultText(code)), FErrorCode(code) {}

HRESULT OleCheck(HRESULT hr) {
  // Only negative codes throw; S_FALSE and CO_S_NOTALLINTERFACES pass through, and the caller must
  // tell them from S_OK.
  if (Failed(hr)) throw EOleSysError(hr);
  return hr;
}

}  // namespace zenta
