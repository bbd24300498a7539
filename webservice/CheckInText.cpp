/*
 * Turns the deciphered request text into a dictionary and brings the service's server name into
 * the form a client used, so that the two can be compared as text. A caller asks LooksLikeIPv4
 * about the client's name first and hands the answer to NormaliseServerName as UseAddress. Both
 * treat the part before the first backslash as the machine, so an instance name does not disturb
 * it. Malformed numbers, refused names and missing keys raise, and the caller has to catch them.
 */
#include "webservice/CheckInText.h"

#include <cstdint>
#include <vector>

#include "Common/source/v16/HostServices.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// A decimal integer with an optional sign, nothing else around it.
int64_t ReadDecimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  const bool digits = i < s.size();
  for (; i < s.size() && digits; ++i) {
    // The limit is tested before another digit is added, so v stays below 2^35 however long the
    // text is and int64_t cannot overflow.
    if (s[i] < '0' || s[i] > '9' || v > INT32_MAX) break;
    v = v * 10 + (s[i] - '0');
  }
  // Adding negative admits -2147483648 while 2147483648 is refused, which is the range of int32_t.
  // A sign with nothing after it is refused too.
  if (!digits || i < s.size() || v > int64_t{INT32_MAX} + negative)
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return negative ? -v : v;
}

bool IsPathForm(std::string_view s) {
  if (s.starts_with("\\\\")) return true;  // "\\server\share", "\\?\...", "\\?\UNC\..."
  const bool letter = !s.empty() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
  return letter && s.size() >= 2 && s[1] == ':';
}

}  // namespace

TKeyValues ParseKeyValues(std::string_view Text, std::string_view Prefix) {
  TKeyValues items;
  if (Text.empty() || !Text.starts_with(Prefix)) return items;
  for (const std::string& piece : SplitString(Text.substr(Prefix.size()), ';')) {
    // Empty pieces are passed over, so "DC=a;;DBSRV=b;" gives two items.
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string key = piece.substr(0, eq), value;
    if (eq != std::string::npos) {
      if (piece.find('=', eq + 1) != std::string::npos) continue;  // a value holding "=": skipped
      value = piece.substr(eq + 1);
    }
    if (!items.emplace(std::move(key), std::move(value)).second) return {};
  }
  return items;
}

const std::string& ItemOf(const TKeyValues& Items, const std::string& Key) {
  const auto it = Items.find(Key);
  if (it == Items.end()) throw EListError("Item not found");
  return it->second;
}

bool LooksLikeIPv4(std::string_view ServerText) {
  const std::string_view machine = ServerText.substr(0, ServerText.find('\\'));
  if (machine.find('.') == std::string_view::npos) return false;
  const std::vector<std::string> parts = SplitString(machine, '.');
  if (parts.size() != 4) return false;
  // There is no early return: all four parts are read, so "300.1.1.x" raises for its last part
  // instead of giving false.
  bool below256 = true;
  for (const std::string& part : parts)
    if (ReadDecimal(part) >= 256) below256 = false;
  return below256;
}

std::string NormaliseServerName(std::string_view ServerText, bool UseAddress) {
  const std::string trimmed = Trim(ServerText);
  if (trimmed.empty()) return {};
  if (IsPathForm(trimmed))
    throw EZentaException("Bu değer " + std::string(ServerText) + " şeklinde yazılamaz.");
  std::vector<std::string> items = SplitString(trimmed, '\\');
  std::string& machine = items[0];
  if (machine == "." || SameText(machine, "(local)") || SameText(machine, "localhost") ||
      SameText(machine, "(localdb)"))
    machine = ComputerName();
  // ComputerName() itself is "(Local)" when the host name cannot be read.
  if (SameText(machine, "(local)"))
    machine = StringReplace(machine, "(local)", HostAddress(), true);
  else if (UseAddress)
    machine = HostAddress();
  // This can only shrink the list. With the computer name PC1, ".\SQL\x" becomes "PC1\SQL" and a
  // lone "." becomes "PC1".
  if (items.size() > 2) items.resize(2);
  return JoinStrings(items, "\\");
}

}  // namespace zenta
