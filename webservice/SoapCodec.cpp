/*
 * Converts typed values to and from RPC/encoded SOAP text. ScalarToText and TextToScalar handle
 * single values, with the type description choosing the form. TSoapWriter appends to a string and,
 * in multi-reference mode, queues objects in FPending until Flush writes them, so Flush must
 * follow the last WriteValue and precede the message end. TSoapReader indexes the ids below its
 * scope when constructed; ReadValue then resolves references, checks xsi:type and decodes, using
 * ReadMembers for objects. Limits on depth, number of values and repeated text bound the work for
 * one message. The cache of member tags is shared by all threads and has its own lock.
 */
#include "webservice/SoapCodec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "webservice/ClientWebServiceIntf.h"

namespace zenta::soap {

namespace {

// Strips just the four characters XML counts as white space, independent of the locale.
std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool IsXMLDataType(const TTypeInfo& type) {
  const TClassInfo* cls = type.ClassType();
  return cls && cls->InheritsFrom(TXMLData::ClassInfoStatic());
}

// The text content of an element: every text and CDATA child, joined.
std::string TextOf(pugi::xml_node element) {
  std::string s;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  return s;
}

// Reads exactly count digits, so a sign, a blank or a text that is too short fails. With
// "2024-05", position 5 and count 2 it gives 5. On failure out may hold a partial number.
bool ParseDigits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The XML Schema type families an accessor's xsi:type may name for an
// expected XML Schema type.
bool CompatibleXsd(std::string_view expected, std::string_view sent) {
  if (expected == sent || sent == "anyType" || sent == "anySimpleType") return true;
  static const char* const integers[] = {"int",
                                         "integer",
                                         "long",
                                         "short",
                                         "byte",
                                         "unsignedInt",
                                         "unsignedLong",
                                         "unsignedShort",
                                         "unsignedByte",
                                         "nonNegativeInteger",
                                         "positiveInteger",
                                         "negativeInteger",
                                         "nonPositiveInteger"};
  auto isInteger = [&](std::string_view t) {
    for (const char* i : integers)
      if (t == i) return true;
    return false;
  };
  // Every integer name passes for every integer type because TextToScalar tests the range later:
  // an xsd:long holding 5 is accepted for a byte, one holding 300 is refused there.
  if (isInteger(expected)) return isInteger(sent);
  if (expected == "double" || expected == "float")
    return sent == "double" || sent == "float" || sent == "decimal" || isInteger(sent);
  if (expected == "string")
    return sent == "normalizedString" || sent == "token" || sent == "anyURI";
  if (expected == "dateTime") return sent == "date" || sent == "timeInstant";  // 1999 name
  return false;
}

}  // namespace

namespace {

// The XML Schema name of a type, "" for the named types.
const char* XsdTypeLiteral(const TTypeInfo& type) {
  // An empty result is the signal that the type has a name of its own. AppendWireTypeName then
  // uses the pfxTypes prefix, and CheckType compares class or type names instead of schema names.
  switch (type.Kind) {
    case TTypeKind::tkInteger:
      switch (type.OrdType) {
        case TOrdType::otSByte:
          return "byte";
        case TOrdType::otUByte:
          return "unsignedByte";
        case TOrdType::otSWord:
          return "short";
        case TOrdType::otUWord:
          return "unsignedShort";
        case TOrdType::otULong:
          return "unsignedInt";
        default:
          return "int";
      }
    case TTypeKind::tkInt64:
      return "long";
    case TTypeKind::tkEnumeration:
      return type.IsBoolean() ? "boolean" : "";
    case TTypeKind::tkFloat:
      return type.IsDateTime() ? "dateTime" : "double";
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString:
      return IsXsdDateTimeText(type) ? "dateTime" : "string";
    default:
      return "";
  }
}

void AppendWireTypeName(std::string& out, const TTypeInfo& type) {
  const char* x = XsdTypeLiteral(type);
  if (*x) {
    out += "xsd:";
    out += x;
  } else {
    out += pfxTypes;
    out += ':';
    out += type.TypeName();
  }
}

}  // namespace

// A marker type: its values are strings in memory but xsd:dateTime on the wire. It is recognised
// by its address, so descriptions must point to this one object; a copy of it would count as a
// plain string.
const TTypeInfo& TypeInfoXsdDateTimeText() {
  static const TTypeInfo info = [] {
    TTypeInfo t;
    t.Kind = TTypeKind::tkUString;
    t.Name = "TXsdDateTimeText";
    return t;
  }();
  return info;
}

bool IsXsdDateTimeText(const TTypeInfo& type) { return &type == &TypeInfoXsdDateTimeText(); }

std::string XsdTypeName(const TTypeInfo& type) { return XsdTypeLiteral(type); }

std::string WireTypeName(const TTypeInfo& type) {
  std::string name;
  AppendWireTypeName(name, type);
  return name;
}

std::string DateTimeToXsd(TDateTime value) {
  // NaN and infinities have no calendar date, so they are refused before decoding.
  if (!std::isfinite(value)) throw EConvertError("Invalid date-time value");
  TCalendarValue c = DecodeDateTime(value);
  char buf[24] = "0000-00-00T00:00:00.000";
  auto put = [&](int pos, int width, int v) {
    // Fills the field from its last digit leftwards, which pads with zeros: put(5, 2, 7) writes
    // "07" over positions 5 and 6.
    for (int i = pos + width - 1; i >= pos; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  };
  put(0, 4, c.Year);
  put(5, 2, c.Month);
  put(8, 2, c.Day);
  put(11, 2, c.Hour);
  put(14, 2, c.Minute);
  put(17, 2, c.Second);
  put(20, 3, c.MilliSecond);
  // The milliseconds and their point are cut off when zero, giving 2024-05-07T08:09:10 instead of
  // 2024-05-07T08:09:10.000. No zone is written.
  return std::string(buf, c.MilliSecond ? 23 : 19);
}

// Accepts a date, optionally followed by a time with a fraction and by a zone. A value with a zone
// is converted to local clock time, one without is taken as it stands. The output is assigned only
// on success.
bool TryXsdToDateTime(std::string_view text, TDateTime& value) {
  std::string_view s = Trim(text);
  TCalendarValue c;
  // The length test comes first because the separators are read at fixed positions.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !ParseDigits(s, 0, 4, c.Year) ||
      !ParseDigits(s, 5, 2, c.Month) || !ParseDigits(s, 8, 2, c.Day))
    return false;
  size_t pos = 10;
  bool hour24 = false;
  if (pos < s.size() && s[pos] == 'T') {
    if (s.size() < pos + 9 || s[pos + 3] != ':' || s[pos + 6] != ':' ||
        !ParseDigits(s, pos + 1, 2, c.Hour) || !ParseDigits(s, pos + 4, 2, c.Minute) ||
        !ParseDigits(s, pos + 7, 2, c.Second))
      return false;
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t start = pos;
      double frac = 0, scale = 0.1;
      // Each digit is weighted by its place, so ".25" adds 0.2 and 0.05 and becomes 250
      // milliseconds. Digits past the third affect only the rounding.
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        frac += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return false;
      c.MilliSecond = static_cast<int>(std::lround(frac * 1000));
    }
    // 24:00:00 means the end of the day, an hour the time encoder need not know. It is encoded as
    // midnight with one day added below, so 2024-05-07T24:00:00 becomes the start of 2024-05-08.
    if (c.Hour == 24 && c.Minute == 0 && c.Second == 0 && c.MilliSecond == 0) {
      c.Hour = 0;
      hour24 = true;
    }
  }
  int zoneMinutes = 0;
  bool hasZone = false;
  // A zone may follow a bare date too. 'Z' must be the last character and an offset must be
  // exactly six characters, such as "+02:00"; anything else left over makes the text invalid.
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      hasZone = true;
    } else if ((s[pos] == '+' || s[pos] == '-') && s.size() == pos + 6 && s[pos + 3] == ':') {
      int h, m;
      if (!ParseDigits(s, pos + 1, 2, h) || !ParseDigits(s, pos + 4, 2, m) || h > 14 || m > 59)
        return false;
      // The sign applies to hours and minutes together: "-05:30" gives -330.
      zoneMinutes = (h * 60 + m) * (s[pos] == '-' ? -1 : 1);
      hasZone = true;
    } else {
      return false;
    }
  }
  if (c.MilliSecond == 1000) {  // a fraction rounded up to the next second
    c.MilliSecond = 999;
  }
  TDateTime d, t;
  if (!TryEncodeDate(c.Year, c.Month, c.Day, d) ||
      !TryEncodeTime(c.Hour, c.Minute, c.Second, c.MilliSecond, t))
    return false;
  // In a TDateTime before day zero the fraction still counts forward in the day while the whole
  // number is negative, so the time is subtracted: day -1 at 06:00 is -1.25.
  TDateTime v = d + (d < 0 ? -t : t);
  if (hour24) v += 1;
  if (hasZone) {
    // UTC moment -> local clock time.
    double utc = v - zoneMinutes / 1440.0;
    double secs = (utc - 25569.0) * 86400.0;
    // floor, not truncation, keeps the remainder from being negative before 1970: -0.5 seconds
    // splits into -1 and 0.5. The remainder is added back after the whole seconds are converted.
    double whole = std::floor(secs);
    v = FromUnixTime(static_cast<int64_t>(whole)) + (secs - whole) / 86400.0;
  }
  value = v;
  return true;
}

std::string ScalarToText(const Variant& value, const TTypeInfo& type) {
  switch (type.Kind) {
    case TTypeKind::tkEnumeration:
      if (type.IsBoolean()) return value.AsBoolean() ? "true" : "false";
      return GetEnumName(type, value.AsInteger());
    case TTypeKind::tkInteger:
      // The cast brings back an unsigned value that was stored as a negative number: -1 is written
      // as 4294967295.
      if (type.OrdType == TOrdType::otULong)
        return std::to_string(static_cast<uint32_t>(value.AsInt64()));
      return std::to_string(value.AsInt64());
    case TTypeKind::tkInt64:
      return std::to_string(value.AsInt64());
    case TTypeKind::tkFloat: {
      if (type.IsDateTime()) return DateTimeToXsd(value.AsDouble());
      char buf[40];
      // Seventeen significant digits are enough for a double to be read back unchanged, at the
      // price of texts such as 0.10000000000000001 for 0.1.
      std::snprintf(buf, sizeof buf, "%.17g", value.AsDouble());
      return buf;
    }
    default:
      return value.AsString();
  }
}

// The inverse of ScalarToText, but strict: the whole trimmed text must be a value of the type, or
// ESoapDecodeError is thrown. Plain strings are the exception and are taken as they are.
Variant TextToScalar(std::string_view text, const TTypeInfo& type) {
  std::string_view t = Trim(text);
  auto bad = [&]() {
    // Only the first 64 bytes are quoted, so a huge value cannot produce a huge message.
    return ESoapDecodeError(
        Format("'%s' is not a valid %s value", std::string(t.substr(0, 64)),
               XsdTypeName(type).empty() ? type.TypeName() : XsdTypeName(type)));
  };
  switch (type.Kind) {
    case TTypeKind::tkEnumeration: {
      if (type.IsBoolean()) {
        if (t == "true" || t == "1") return Variant(true);
        if (t == "false" || t == "0") return Variant(false);
        throw bad();
      }
      int32_t ord = GetEnumValue(type, t);
      if (ord < 0) throw bad();
      // The Variant holds the name and not the ordinal, looked up again from the ordinal rather
      // than copied from the input.
      return Variant(GetEnumName(type, ord));
    }
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64: {
      std::string_view digits = t;
      // from_chars accepts a leading minus but no plus, while XML Schema allows both.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // Comparing ptr with the end refuses trailing characters, so "12a" fails instead of being
      // read as 12. A number too large for 64 bits is reported in ec.
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) throw bad();
      int64_t lo = INT32_MIN, hi = INT32_MAX;
      switch (type.Kind == TTypeKind::tkInt64 ? TOrdType::otSLong : type.OrdType) {
        case TOrdType::otSByte:
          lo = -128, hi = 127;
          break;
        case TOrdType::otUByte:
          lo = 0, hi = 255;
          break;
        case TOrdType::otSWord:
          lo = -32768, hi = 32767;
          break;
        case TOrdType::otUWord:
          lo = 0, hi = 65535;
          break;
        case TOrdType::otULong:
          lo = 0, hi = UINT32_MAX;
          break;
        default:
          break;
      }
      // The bounds still have their 32-bit defaults for this kind, so it has to return before the
      // range test.
      if (type.Kind == TTypeKind::tkInt64) return Variant(v);
      if (v < lo || v > hi) throw bad();
      if (type.OrdType == TOrdType::otULong) return Variant(static_cast<uint32_t>(v));
      return Variant(static_cast<int32_t>(v));
    }
    case TTypeKind::tkFloat: {
      if (type.IsDateTime()) {
        TDateTime d;
        if (!TryXsdToDateTime(t, d)) throw bad();
        return Variant::FromDate(d);
      }
      std::string s(t);
      // XML Schema spells the special values in exactly this way, so they are matched before the
      // numeric parse.
      if (s == "INF") return Variant(HUGE_VAL);
      if (s == "-INF") return Variant(-HUGE_VAL);
      if (s == "NaN") return Variant(std::nan(""));
      double v = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) throw bad();
      return Variant(v);
    }
    default:
      if (IsXsdDateTimeText(type)) {
        TDateTime d;
        if (!TryXsdToDateTime(t, d)) throw bad();
        // The date is parsed only to validate it. The text itself is kept, trimmed, so its zone
        // and precision survive.
        return Variant(std::string(t));
      }
      return Variant(std::string(text));  // strings keep their blanks
  }
}

std::string_view LocalName(std::string_view qname) {
  size_t p = qname.find(':');
  return p == std::string_view::npos ? qname : qname.substr(p + 1);
}

std::string_view PrefixOf(std::string_view qname) {
  size_t p = qname.find(':');
  return p == std::string_view::npos ? std::string_view() : qname.substr(0, p);
}

// Walks from the node up through its ancestors, so the nearest declaration wins. An empty prefix
// looks for a bare xmlns; prefix "a" needs a name of 7 characters, "xmlns:a". An undeclared prefix
// gives an empty text. The view returned for a declaration points into the document and is valid
// only as long as that is.
std::string_view LookupNamespace(pugi::xml_node node, std::string_view prefix) {
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent())
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      std::string_view name = a.name();
      if (name.size() < 5 || name.compare(0, 5, "xmlns") != 0) continue;
      if (prefix.empty()
              ? name.size() == 5
              : name.size() == 6 + prefix.size() && name[5] == ':' && name.substr(6) == prefix)
        return a.value();
    }
  // The xml prefix is bound by definition and need not be declared.
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  return "";
}

std::string_view NamespaceOf(pugi::xml_node element) {
  return LookupNamespace(element, PrefixOf(element.name()));
}

bool IsXsdNamespace(std::string_view ns) {
  return ns == "http://www.w3.org/2001/XMLSchema" || ns == "http://www.w3.org/2000/10/XMLSchema" ||
         ns == "http://www.w3.org/1999/XMLSchema";
}

bool IsXsiNamespace(std::string_view ns) {
  return ns == "http://www.w3.org/2001/XMLSchema-instance" ||
         ns == "http://www.w3.org/2000/10/XMLSchema-instance" ||
         ns == "http://www.w3.org/1999/XMLSchema-instance";
}

pugi::xml_attribute XsiAttribute(pugi::xml_node element, std::string_view localName) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    // An attribute without a prefix is in no namespace, even where a default namespace is
    // declared, so it cannot be an xsi attribute.
    if (LocalName(name) != localName || PrefixOf(name).empty()) continue;
    if (IsXsiNamespace(LookupNamespace(element, PrefixOf(name)))) return a;
  }
  return {};
}

// Decodes each sequence to its code point and checks that, so overlong forms, surrogates and
// values above U+10FFFF are refused as well as broken sequences. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {  // ASCII runs eight bytes at a time
      // memcpy reads the word without requiring alignment. Bytes of 0x80 and above have their top
      // bit set, so a zero mask result means eight ASCII bytes.
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    // The number of continuation bytes, not the full length; C3 A9 has n = 1 and decodes to 0xE9.
    int n;
    uint32_t cp;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and n more must remain, so exactly n bytes left is already too few.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte
    // sequence must reach.
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

// ---------------------------------------------------------------- writer

namespace {

// Byte classes of the writer: 1 escaped in character data, 2 escaped in
// attribute values, 4 looked at closely (controls XML 1.0 cannot carry and
// the bytes of multi-byte UTF-8 sequences).
constexpr auto EscapeClasses = [] {
  // The order matters: the later assignments take tab, LF and CR out of the control class set by
  // the first loop. Tab and LF are then copied raw in character data but escaped in attributes,
  // where a parser would turn them into spaces.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 32; ++c) t[c] = 4;
  t['\t'] = t['\n'] = 2;
  t['\r'] = 3;  // a raw CR would reach the reader as LF (XML line-end handling)
  t['&'] = t['<'] = 3;
  // Escaped in character data because "]]>" may not appear there.
  t['>'] = 1;
  t['"'] = 2;
  for (int c = 0x80; c < 256; ++c) t[c] = 4;
  return t;
}();

constexpr char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at p (lead byte >= 0x80) that
// XML 1.0 can carry; 0 when the bytes are no such sequence. *forbidden is
// set for U+FFFE and U+FFFF, which are well-formed but not XML characters.
size_t XmlUtf8Length(const unsigned char* p, const unsigned char* end, bool* forbidden) {
  *forbidden = false;
  unsigned char c = *p;
  // The full length including the lead byte, so the minimum table below is indexed one place
  // further than in IsValidUtf8.
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0)
    n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    n = 4, cp = c & 0x07;
  else
    return 0;
  if (static_cast<size_t>(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *forbidden = cp == 0xFFFE || cp == 0xFFFF;
  return n;
}

}  // namespace

// Copies runs of ordinary bytes in one piece and stops only at bytes whose class matters in this
// context. "a<b" becomes the run "a", the text "&lt;" and the run "b". The output is well formed
// whatever bytes come in: broken UTF-8 is replaced and characters XML cannot carry are dropped.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  // 6 selects classes 2 and 4 for attributes, 5 selects classes 1 and 4 for character data.
  const uint8_t mask = attribute ? 6 : 5;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && !(EscapeClasses[*p] & mask)) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      bool forbidden;
      size_t n = XmlUtf8Length(p, end, &forbidden);
      if (n == 0) {
        out += Replacement;  // one replacement per byte that starts no sequence
        ++p;
      } else {
        if (!forbidden) out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        break;  // a control character XML 1.0 cannot carry, even as a reference
    }
  }
}

// Applies the same replacing and dropping as AppendEscaped but without escaping, for text that is
// escaped later or elsewhere. Tab, LF and CR stay as they are.
std::string XmlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c >= 0x80) {
      bool forbidden;
      size_t n = XmlUtf8Length(p, end, &forbidden);
      if (n == 0) {
        out += Replacement;
        ++p;
      } else {
        if (!forbidden) out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
      continue;
    }
    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
    ++p;
  }
  return out;
}

namespace {

// Lets pugixml print directly onto the end of the message, with no string in between.
struct TStringSink : pugi::xml_writer {
  explicit TStringSink(std::string& text) : Text(text) {}
  void write(const void* data, size_t size) override {
    Text.append(static_cast<const char*>(data), size);
  }
  std::string& Text;
};

// Only the value is escaped; the name goes out as given and must already be a valid XML name.
void AddAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscaped(out, value, true);
  out += '"';
}

// How a value is written, decided once per type.
enum class TWireKind : uint8_t {
  Boolean,
  Enum,
  Integer,
  Cardinal,
  Int64,
  DateTime,
  Float,
  Text,
  Object,
  Skipped
};

TWireKind WireKindOf(const TTypeInfo& type) {
  switch (type.Kind) {
    case TTypeKind::tkMethod:
      return TWireKind::Skipped;
    case TTypeKind::tkClass:
      return TWireKind::Object;
    case TTypeKind::tkEnumeration:
      return type.IsBoolean() ? TWireKind::Boolean : TWireKind::Enum;
    case TTypeKind::tkInteger:
      return type.OrdType == TOrdType::otULong ? TWireKind::Cardinal : TWireKind::Integer;
    case TTypeKind::tkInt64:
      return TWireKind::Int64;
    case TTypeKind::tkFloat:
      return type.IsDateTime() ? TWireKind::DateTime : TWireKind::Float;
    // Kinds without a case of their own end as text, through the AsString branch of ScalarToText.
    default:
      return TWireKind::Text;
  }
}

// A NUL would end the value early for every reader: refused, never cut.
void AppendText(std::string& out, std::string_view text, std::string_view name) {
  if (text.find('\0') != std::string_view::npos)
    throw EZentaException(Format("The value of '%s' holds a NUL character, which XML cannot carry",
                                 std::string(name)));
  AppendEscaped(out, text, false);
}

void AppendScalar(std::string& out, TWireKind kind, const Variant& value, const TTypeInfo& type,
                  std::string_view name) {
  char buf[24];
  switch (kind) {
    case TWireKind::Boolean:
      out += value.AsBoolean() ? std::string_view("true") : std::string_view("false");
      return;
    case TWireKind::Enum: {
      int32_t ord = value.AsInteger();
      // An ordinal outside the name table is written as a number, so it neither reads past the
      // table nor ends the message.
      if (ord >= 0 && static_cast<size_t>(ord) < type.EnumNames.size())
        AppendEscaped(out, type.EnumNames[static_cast<size_t>(ord)], false);
      else
        out += std::to_string(ord);
      return;
    }
    case TWireKind::Integer:
    case TWireKind::Int64:
      // The longest 64-bit integer takes 20 characters with its sign, so the buffer suffices and
      // the error code needs no test.
      out.append(buf, std::to_chars(buf, buf + sizeof buf, value.AsInt64()).ptr);
      return;
    case TWireKind::Cardinal:
      out.append(buf,
                 std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(value.AsInt64())).ptr);
      return;
    default:
      AppendText(out, ScalarToText(value, type), name);
  }
}

// A class's members with their element tags, made once per class: writing
// the same tags piece by piece was most of an answer's cost.
struct TMemberTags {
  const TPropInfo* Prop;
  TWireKind Kind;
  std::string Open;   // <Name xsi:type="xsd:int">
  std::string Close;  // </Name>
};

// Looks in the thread's own index, then in the shared cache, and builds the tags only when both
// miss. The vectors are held by unique_ptr, so their addresses stay the same when the shared map
// rehashes, and the thread indexes can keep plain pointers.
const std::vector<TMemberTags>& MemberTagsOf(const TClassInfo& cls) {
  // Each thread looks in its own index first: a shared lock per object
  // written cost more than writing it. Entries are never removed.
  thread_local std::unordered_map<const TClassInfo*, const std::vector<TMemberTags>*> mine;
  if (auto it = mine.find(&cls); it != mine.end()) return *it->second;
  static std::shared_mutex lock;
  static std::unordered_map<const TClassInfo*, std::unique_ptr<std::vector<TMemberTags>>> cache;
  {
    std::shared_lock read(lock);
    auto it = cache.find(&cls);
    if (it != cache.end()) return *mine.emplace(&cls, it->second.get()).first->second;
  }
  auto tags = std::make_unique<std::vector<TMemberTags>>();
  for (const TPropInfo* prop : cls.Properties()) {
    TMemberTags t{prop, WireKindOf(*prop->PropType), {}, {}};
    if (t.Kind == TWireKind::Skipped) continue;
    // Object members get no ready tags, because their xsi:type or href depends on the object found
    // at the time of writing.
    if (t.Kind != TWireKind::Object) {
      t.Open = "<" + prop->Name + " xsi:type=\"" + WireTypeName(*prop->PropType) + "\">";
      t.Close = "</" + prop->Name + ">";
    }
    tags->push_back(std::move(t));
  }
  std::unique_lock write(lock);
  // The tags were built outside the lock, so another thread may have stored its own first.
  // try_emplace then keeps the stored vector, and both threads use that one.
  const auto* made = cache.try_emplace(&cls, std::move(tags)).first->second.get();
  return *mine.emplace(&cls, made).first->second;
}

}  // namespace

void AppendEnvelopeStart(std::string& out) {
  static const std::string start =
      std::string(
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
      nsEnvelope + "\" xmlns:xsd=\"" + nsXsd + "\" xmlns:xsi=\"" + nsXsi + "\" xmlns:SOAP-ENC=\"" +
      nsEncoding + "\">";
  out += start;
}

// Leaves the operation element and the Body open; AppendMessageEnd has to be called with the same
// element name to close them. The types prefix is declared here because the xsi:type values of
// named types written inside use it.
void AppendMessageStart(std::string& out, std::string_view element,
                        const TInvokableInterface& intf) {
  static const std::string body =
      std::string("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"") + nsEncoding + "\">";
  AppendEnvelopeStart(out);
  out += body;
  out += "<NS1:";
  out += element;
  AddAttribute(out, "xmlns:NS1", intf.Namespace);
  static const std::string typesPrefix = std::string("xmlns:") + pfxTypes;
  AddAttribute(out, typesPrefix, intf.TypeNamespace);
  out += '>';
}

void AppendMessageEnd(std::string& out, std::string_view element) {
  out += "</NS1:";
  out += element;
  out += "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// contentStart is the length of the output just after the start tag's '>'. If nothing was added
// since, a slash is put before that '>', turning "<Item>" into "<Item/>".
void TSoapWriter::CloseElement(std::string_view name, size_t contentStart) {
  if (FOut.size() == contentStart) {
    FOut.insert(FOut.size() - 1, 1, '/');
    return;
  }
  FOut += "</";
  FOut += name;
  FOut += '>';
}

void TSoapWriter::WriteValue(std::string_view name, const TTypeInfo& type,
                             const TSoapValue& value) {
  if (type.Kind == TTypeKind::tkClass) {
    // Objects go this way even when nil, as WriteObject also writes the nil form.
    WriteObject(name, value.Object(), type);
    return;
  }
  FOut += '<';
  FOut += name;
  FOut += " xsi:type=\"";
  FOut += WireTypeName(type);
  FOut += "\">";
  AppendScalar(FOut, WireKindOf(type), value.Value, type, name);
  FOut += "</";
  FOut += name;
  FOut += '>';
}

// Writes one of three forms: a reference to an object queued for Flush, a nil element, or the
// object inline with its members. XML data is inline in either mode, as its content is a document
// fragment and not a list of properties.
void TSoapWriter::WriteObject(std::string_view name, const TObject* obj, const TTypeInfo& type) {
  FOut += '<';
  FOut += name;
  bool xmlData = IsXMLDataType(type) || (obj && obj->InheritsFrom(TXMLData::ClassInfoStatic()));
  if (obj && FMultiRef && !xmlData) {
    // Each occurrence gets a new id, so an object reached twice is queued and written twice.
    int id = ++FNextId;
    FOut += " href=\"#";
    FOut += std::to_string(id);
    FOut += "\"/>";
    FPending.emplace_back(obj, id);
    return;
  }
  // The object's own class is named, not the declared one, so a descendant can be recognised by
  // the receiver. A nil object has only the declared type to offer.
  AddAttribute(FOut, "xsi:type",
               obj ? std::string(pfxTypes) + ":" + obj->ClassName() : WireTypeName(type));
  const auto* data = xmlData ? static_cast<const TXMLData*>(obj) : nullptr;
  // XML data without content counts as nil. The start tag is still open here, so the attribute can
  // be added and the element closed at once.
  if (!obj || (xmlData && (!data || data->IsEmpty()))) {
    FOut += " xsi:nil=\"true\"/>";
    return;
  }
  FOut += '>';
  size_t contentStart = FOut.size();
  if (xmlData) {
    TStringSink sink(FOut);
    // Raw format adds no indentation, which would otherwise become part of the content.
    data->Root().print(sink, "", pugi::format_raw, pugi::encoding_utf8);
  } else {
    // One level per object; the counter is restored however the members end.
    struct TLevel {
      int& Depth;
      ~TLevel() { --Depth; }
    } level{++FDepth};
    // Also ends the writing of inline objects that refer back to themselves, which would otherwise
    // recurse until the stack is exhausted.
    if (FDepth > MaxSoapDepth) throw EZentaException("Objects nested too deeply to be written");
    WriteMembers(*obj);
  }
  CloseElement(name, contentStart);
}

// The runtime class selects the tags, so properties added by a descendant are included. Values
// must be appended in the same pass as their tags, since Open and Close are fixed text around
// them.
void TSoapWriter::WriteMembers(const TObject& obj) {
  for (const TMemberTags& m : MemberTagsOf(obj.ClassType())) {
    if (m.Kind == TWireKind::Object) {
      WriteObject(m.Prop->Name, GetObjectProp(obj, *m.Prop), *m.Prop->PropType);
      continue;
    }
    FOut += m.Open;
    AppendScalar(FOut, m.Kind, GetPropValue(obj, *m.Prop), *m.Prop->PropType, m.Prop->Name);
    FOut += m.Close;
  }
}

// Writes the queued objects as independent elements with the ids their references use. It starts
// at the first entry and does not empty the queue, so it is to be called once per message.
void TSoapWriter::Flush() {
  // Writing an object can queue more objects, so the size is read again at each step and the loop
  // ends when no new ones appear.
  for (size_t next = 0; next < FPending.size(); ++next) {
    // Copied and not bound by reference, because WriteMembers may grow FPending and move its
    // entries.
    auto [obj, id] = FPending[next];
    // In multi-reference mode a cycle of objects does not nest but keeps the queue growing; this
    // limit ends it.
    if (next >= 10000) throw EZentaException("Too many objects to be written");
    const std::string& cls = obj->ClassName();
    FOut += '<';
    FOut += pfxTypes;
    FOut += ':';
    FOut += cls;
    FOut += " id=\"";
    FOut += std::to_string(id);
    FOut += "\" xsi:type=\"";
    FOut += pfxTypes;
    FOut += ':';
    AppendEscaped(FOut, cls, true);
    FOut += "\">";
    size_t contentStart = FOut.size();
    WriteMembers(*obj);
    CloseElement(std::string(pfxTypes) + ":" + cls, contentStart);
  }
}

// ---------------------------------------------------------------- reader

TSoapReader::TSoapReader(pugi::xml_node scope) : FScope(scope) {
  // Iterative walk: deep documents must not exhaust the stack.
  int depth = 0;
  for (pugi::xml_node n = scope.first_child(); n;) {
    if (n.type() == pugi::node_element) {
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        // For a repeated id the first element in document order is kept. A namespace declaration
        // anywhere below the scope is noted, as it rules out the binding cache in Namespace.
        if (name == "id")
          FIds.try_emplace(a.value(), TIdEntry{n, {}, false});
        else if (name.substr(0, 5) == "xmlns")
          FDeclaresBelow = true;
      }
    }
    if (n.first_child()) {
      // Counts the descents from the scope and is checked on the way down, so later steps work on
      // a document of bounded depth.
      if (++depth >= MaxSoapElementDepth)
        throw ESoapDecodeError(
            Format("Elements are nested more than %d deep", MaxSoapElementDepth));
      n = n.first_child();
      continue;
    }
    // With no sibling left, climbs until an ancestor has one. Reaching the scope means that
    // everything below it has been visited.
    while (n && n != scope && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == scope) break;
    n = n.next_sibling();
  }
}

std::string_view TSoapReader::Namespace(pugi::xml_node element, std::string_view prefix) {
  // If nothing below the scope declares a namespace, each prefix means the same everywhere as at
  // the scope, and one cached answer serves all elements. Otherwise the full walk upwards is
  // needed.
  if (FDeclaresBelow || element == FScope) return LookupNamespace(element, prefix);
  for (size_t i = 0; i < FScopeBindingCount; ++i)
    if (FScopeBindings[i].first == prefix) return FScopeBindings[i].second;
  // Prefixes come from the document, which outlives the reader.
  std::string_view ns = LookupNamespace(FScope, prefix);
  // Once the small table is full, further prefixes are still found, just looked up anew each time.
  if (FScopeBindingCount < FScopeBindings.size())
    FScopeBindings[FScopeBindingCount++] = {prefix, ns};
  return ns;
}

// Returns the element itself if it has no href. With "#1" leading to an element that refers to
// "#2", the result is the element with id 2, and both ids remember it as their target.
pugi::xml_node TSoapReader::Resolve(pugi::xml_node element) {
  pugi::xml_attribute href = element.attribute("href");
  if (!href) return element;
  // Follows the chain to its end or to an id already followed, then gives
  // every id on the way that target: no link is walked twice.
  std::vector<TIdEntry*> path;
  pugi::xml_node target;
  try {
    for (;;) {
      std::string_view ref = href.value();
      if (ref.empty() || ref.front() != '#')
        throw ESoapDecodeError(
            Format("Reference '%s' is not a local reference", std::string(ref.substr(0, 64))));
      std::string_view id = ref.substr(1);
      auto it = FIds.find(id);
      if (it == FIds.end())
        throw ESoapDecodeError(
            Format("Reference to the missing id '%s'", std::string(id.substr(0, 64))));
      TIdEntry& entry = it->second;
      if (entry.Target) {
        target = entry.Target;
        break;
      }
      // An id met again on the current path before it has a target can only be part of a cycle.
      if (entry.OnPath)
        throw ESoapDecodeError(
            Format("Cycle of references at id '%s'", std::string(id.substr(0, 64))));
      entry.OnPath = true;
      path.push_back(&entry);
      href = entry.Element.attribute("href");
      if (!href) {
        target = entry.Element;
        break;
      }
    }
  } catch (...) {
    // The marks are taken back on failure too; one left behind would make a later reference to
    // that id look like a cycle.
    for (TIdEntry* e : path) e->OnPath = false;
    throw;
  }
  for (TIdEntry* e : path) {
    e->OnPath = false;
    e->Target = target;
  }
  return target;
}

void TSoapReader::CheckType(pugi::xml_node element, pugi::xml_attribute typeAttr,
                            const TTypeInfo& type) {
  if (!typeAttr) return;  // untyped: the declared type holds
  std::string_view sent = typeAttr.value();
  std::string_view ns = Namespace(element, PrefixOf(sent));
  std::string_view local = LocalName(sent);
  std::string_view expected = XsdTypeLiteral(type);
  bool ok;
  if (!expected.empty()) {
    // The SOAP encoding namespace is accepted beside the schema ones, as it has elements and types
    // of the same names, such as SOAP-ENC:int.
    ok = (IsXsdNamespace(ns) || ns == nsEncoding) && CompatibleXsd(expected, local);
  } else {
    const TClassInfo* named = type.Kind == TTypeKind::tkClass ? type.ClassType() : nullptr;
    // For named types only the local name is compared, and the namespace merely has to be other
    // than XML Schema. From XML Schema itself only anyType is accepted.
    ok = !IsXsdNamespace(ns) ? local == (named ? named->ClassName() : type.Name)
                             : local == "anyType";
    if (!ok && type.Kind == TTypeKind::tkClass) {
      const TClassInfo* cls = type.ClassType();
      // The name of an ancestor is accepted as well, since the declared class is what gets created
      // in any case.
      for (const TClassInfo* c = cls; c && !ok; c = c->ClassParent()) ok = local == c->ClassName();
      if (!ok && cls) {  // a descendant sent in place of the declared class
        const TClassInfo* sentCls = GetClass(local);
        ok = sentCls && sentCls->InheritsFrom(*cls);
      }
    }
  }
  if (!ok)
    throw ESoapDecodeError(
        Format("Element '%s' has the type '%s' where '%s' is expected",
               std::string(LocalName(element.name())), std::string(sent),
               expected.empty() ? type.TypeName() : "xsd:" + std::string(expected)));
}

// Decodes one accessor: counts it, follows its reference, checks nil and type, then fills
// out.Value for a scalar or out.Owned for an object. Nil gives an empty Variant or no owned
// object.
void TSoapReader::ReadValue(pugi::xml_node accessor, const TTypeInfo& type, TSoapValue& out) {
  // Counted before references are resolved, so many references to one element count as many
  // values.
  if (++FValues > MaxSoapValues)
    throw ESoapDecodeError(Format("The request holds more than %d values", MaxSoapValues));
  pugi::xml_node element = Resolve(accessor);
  // A scalar shared by references is decoded once; its copies are counted.
  std::vector<std::pair<const TTypeInfo*, Variant>>* memo = nullptr;
  if (element != accessor && type.Kind != TTypeKind::tkClass) {
    // The entry is keyed by the target element and searched by type, because the same text may be
    // read as different types by different accessors.
    memo = &FDecoded[element.internal_object()];
    for (auto& [t, v] : *memo)
      if (t == &type) {
        if (v.Type() == TVarType::String) {
          // Only repeats are added up, not the first decoding. A text of 1000 bytes referenced
          // five times with the same type adds 4000, so a small message cannot expand into
          // unlimited copies.
          FSharedText += v.AsString().size();
          if (FSharedText > MaxSoapSharedText)
            throw ESoapDecodeError(
                Format("The request repeats shared values of more than %d bytes in all",
                       static_cast<int>(MaxSoapSharedText)));
        }
        out.Value = v;
        return;
      }
  }
  // xsi:type and xsi:nil (or the 1999 xsi:null) in one pass.
  pugi::xml_attribute typeAttr, nil;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    std::string_view local = LocalName(name);
    // Equal sizes mean that LocalName removed nothing, so the attribute has no prefix and cannot
    // be an xsi one.
    if (local.size() == name.size() || (local != "type" && local != "nil" && local != "null"))
      continue;
    if (!IsXsiNamespace(Namespace(element, PrefixOf(name)))) continue;
    (local == "type" ? typeAttr : nil) = a;
  }
  bool isNil =
      nil && (std::string_view(nil.value()) == "true" || std::string_view(nil.value()) == "1");
  if (type.Kind != TTypeKind::tkClass) {
    if (isNil) {
      out.Value = Variant();
      if (memo) memo->emplace_back(&type, out.Value);
      return;
    }
    CheckType(element, typeAttr, type);
    // TextOf would pass over child elements silently, so they are refused here instead of being
    // lost.
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element)
        throw ESoapDecodeError(
            Format("Element '%s' holds elements where a %s value is expected",
                   std::string(LocalName(element.name())),
                   XsdTypeName(type).empty() ? type.TypeName() : XsdTypeName(type)));
    out.Value = TextToScalar(TextOf(element), type);
    if (memo) memo->emplace_back(&type, out.Value);
    return;
  }
  out.Owned.reset();
  if (isNil) return;
  CheckType(element, typeAttr, type);
  const TClassInfo* cls = type.ClassType();
  if (!cls || !cls->CanCreate())
    throw ESoapDecodeError(Format("The type '%s' cannot be read", type.TypeName()));
  // The declared class is created even if xsi:type names a descendant; members that the declared
  // class lacks are skipped in ReadMembers.
  std::unique_ptr<TObject> obj(cls->CreateInstance(nullptr));
  if (IsXMLDataType(type)) {
    pugi::xml_node content;
    // The first child element becomes the content; white space and comments before it are passed
    // over.
    for (pugi::xml_node c = element.first_child(); c && !content; c = c.next_sibling())
      if (c.type() == pugi::node_element) content = c;
    static_cast<TXMLData*>(obj.get())->SetRoot(content);
  } else {
    ReadMembers(element, *obj);
  }
  out.Owned = std::move(obj);
}

// Sets the writable scalar properties from the child elements matched by local name. Unknown
// members are ignored, and members absent from the message leave the object's own values in place.
void TSoapReader::ReadMembers(pugi::xml_node element, TObject& obj) {
  const void* key = element.internal_object();
  if (std::find(FInProgress.begin(), FInProgress.begin() + FDepth, key) !=
      FInProgress.begin() + FDepth)
    throw ESoapDecodeError(
        Format("Object '%s' refers to itself", std::string(LocalName(element.name()))));
  if (FDepth >= MaxSoapDepth) throw ESoapDecodeError("Objects nested too deeply");
  FInProgress[FDepth++] = key;
  for (pugi::xml_node m = element.first_child(); m; m = m.next_sibling()) {
    if (m.type() != pugi::node_element) continue;
    const TPropInfo* prop = obj.ClassType().FindProperty(LocalName(m.name()));
    if (!prop || !prop->IsWritable() || prop->Kind() == TTypeKind::tkMethod) continue;
    if (prop->Kind() == TTypeKind::tkClass) continue;  // owned sub-objects are not read
    TSoapValue v;
    try {
      ReadValue(m, *prop->PropType, v);
    } catch (const ESoapDecodeError& e) {
      // The class and member are put in front so the message shows where the value was, as in
      // "TItem.Count: 'x' is not a valid int value".
      throw ESoapDecodeError(Format("%s.%s: %s", obj.ClassName(), prop->Name, e.Message()));
    }
    if (v.Value.IsEmpty()) continue;  // nil member: the object's own value stays
    try {
      SetPropValue(obj, *prop, v.Value);
    } catch (const Exception& e) {  // a value the property refuses: the client's
      throw ESoapDecodeError(Format("%s.%s: %s", obj.ClassName(), prop->Name, e.Message()));
    }
  }
  --FDepth;
}

}  // namespace zenta::soap
