// The request text of the check-in and the helpers that compare a client's
// database server with the service's.
//
// Thread-safety: pure functions apart from the host lookups of
// NormaliseServerName (ComputerName, HostAddress), which are thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zenta {

using TKeyValues = std::map<std::string, std::string>;

// "<Prefix>key=value;key;..." into a dictionary (keys and values
// case-sensitive). Empty when Text does not start with Prefix. A piece without
// "=" gives its key an empty value; a piece with more than one "=" is
// skipped; a key given twice empties the whole dictionary.
TKeyValues ParseKeyValues(std::string_view Text, std::string_view Prefix);

// The value of Key; raises EListError "Item not found" when it is missing.
const std::string& ItemOf(const TKeyValues& Items, const std::string& Key);

// Whether the machine part of "machine[\instance]" is four dot-separated
// decimal numbers each below 256. With four parts, a part that is not a
// decimal integer raises EConvertError.
bool LooksLikeIPv4(std::string_view ServerText);

// The service's database server in the form a client names it: the local
// aliases ".", "(local)", "localhost" and "(localdb)" become ComputerName();
// with UseAddress the machine becomes HostAddress(); only machine and instance
// are kept. A path ("\\?\...", "\\server\share", "C:...") raises
// EZentaException "Bu değer <S> şeklinde yazılamaz.".
std::string NormaliseServerName(std::string_view ServerText, bool UseAddress);

}  // namespace zenta
