#include "webservice/SoapCodec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "webservice/ClientWebServiceIntf.h"

namespace zenta::soap {

namespace {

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
  if (isInteger(expected)) return isInteger(sent);
  if (expected == "double" || expected == "float")
    return sent == "double" || sent == "float" || sent == "decimal" || isInteger(sent);
  if (expected == "string")
    return sent == "normalizedString" || sent == "token" || sent == "anyURI";
  if (expected == "dateTime") return sent == "date" || sent == "timeInstant";  // 1999 name
  return false;
}

}  // namespace

std::string XsdTypeName(const TTypeInfo& type) {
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
      return "string";
    default:
      return "";
  }
}

std::string WireTypeName(const TTypeInfo& type) {
  std::string x = XsdTypeName(type);
  return x.empty() ? std::string(pfxTypes) + ":" + type.TypeName() : "xsd:" + x;
}

std::string DateTimeToXsd(TDateTime value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid date-time value");
  TCalendarValue c = DecodeDateTime(value);
  char buf[24] = "0000-00-00T00:00:00.000";
  auto put = [&](int pos, int width, int v) {
    for (int i = pos + width - 1; i >= pos; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  };
  put(0, 4, c.Year);
  put(5, 2, c.Month);
  put(8, 2, c.Day);
  put(11, 2, c.Hour);
  put(14, 2, c.Minute);
  put(17, 2, c.Second);
  put(20, 3, c.MilliSecond);
  return std::string(buf, c.MilliSecond ? 23 : 19);
}

bool TryXsdToDateTime(std::string_view text, TDateTime& value) {
  std::string_view s = Trim(text);
  TCalendarValue c;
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
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        frac += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return false;
      c.MilliSecond = static_cast<int>(std::lround(frac * 1000));
    }
    if (c.Hour == 24 && c.Minute == 0 && c.Second == 0 && c.MilliSecond == 0) {
      c.Hour = 0;
      hour24 = true;
    }
  }
  int zoneMinutes = 0;
  bool hasZone = false;
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      hasZone = true;
    } else if ((s[pos] == '+' || s[pos] == '-') && s.size() == pos + 6 && s[pos + 3] == ':') {
      int h, m;
      if (!ParseDigits(s, pos + 1, 2, h) || !ParseDigits(s, pos + 4, 2, m) || h > 14 || m > 59)
        return false;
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
  TDateTime v = d + (d < 0 ? -t : t);
  if (hour24) v += 1;
  if (hasZone) {
    // UTC moment -> local clock time.
    double utc = v - zoneMinutes / 1440.0;
    double secs = (utc - 25569.0) * 86400.0;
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
      if (type.OrdType == TOrdType::otULong)
        return std::to_string(static_cast<uint32_t>(value.AsInt64()));
      return std::to_string(value.AsInt64());
    case TTypeKind::tkInt64:
      return std::to_string(value.AsInt64());
    case TTypeKind::tkFloat: {
      if (type.IsDateTime()) return DateTimeToXsd(value.AsDouble());
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", value.AsDouble());
      return buf;
    }
    default:
      return value.AsString();
  }
}

Variant TextToScalar(std::string_view text, const TTypeInfo& type) {
  std::string_view t = Trim(text);
  auto bad = [&]() {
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
      return Variant(GetEnumName(type, ord));
    }
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64: {
      std::string_view digits = t;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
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
      if (s == "INF") return Variant(HUGE_VAL);
      if (s == "-INF") return Variant(-HUGE_VAL);
      if (s == "NaN") return Variant(std::nan(""));
      double v = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) throw bad();
      return Variant(v);
    }
    default:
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
    if (LocalName(name) != localName || PrefixOf(name).empty()) continue;
    if (IsXsiNamespace(LookupNamespace(element, PrefixOf(name)))) return a;
  }
  return {};
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {  // ASCII runs eight bytes at a time
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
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
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

// ---------------------------------------------------------------- writer

void TSoapWriter::WriteValue(pugi::xml_node parent, const std::string& name, const TTypeInfo& type,
                             const TSoapValue& value) {
  pugi::xml_node e = parent.append_child(name.c_str());
  if (type.Kind == TTypeKind::tkClass) {
    WriteObject(e, value.Object(), type);
    return;
  }
  e.append_attribute("xsi:type") = WireTypeName(type).c_str();
  e.text().set(ScalarToText(value.Value, type).c_str());
}

void TSoapWriter::WriteObject(pugi::xml_node e, const TObject* obj, const TTypeInfo& type) {
  std::string typeName = obj ? std::string(pfxTypes) + ":" + obj->ClassName() : WireTypeName(type);
  e.append_attribute("xsi:type") = typeName.c_str();
  if (IsXMLDataType(type) || (obj && obj->InheritsFrom(TXMLData::ClassInfoStatic()))) {
    const auto* data = static_cast<const TXMLData*>(obj);
    if (!data || data->IsEmpty())
      e.append_attribute("xsi:nil") = "true";
    else
      e.append_copy(data->Root());
    return;
  }
  if (!obj) {
    e.append_attribute("xsi:nil") = "true";
    return;
  }
  if (FMultiRef) {
    int id = ++FNextId;
    e.remove_attribute("xsi:type");
    e.append_attribute("href") = ("#" + std::to_string(id)).c_str();
    FPending.emplace_back(obj, id);
    return;
  }
  if (++FDepth > MaxSoapDepth) throw EZentaException("Objects nested too deeply to be written");
  WriteMembers(e, *obj);
  --FDepth;
}

void TSoapWriter::WriteMembers(pugi::xml_node element, const TObject& obj) {
  for (const TPropInfo* prop : obj.ClassType().Properties()) {
    if (prop->Kind() == TTypeKind::tkMethod) continue;
    TSoapValue v;
    if (prop->Kind() == TTypeKind::tkClass) {
      TObject* child = GetObjectProp(obj, *prop);
      if (++FDepth > MaxSoapDepth) throw EZentaException("Objects nested too deeply to be written");
      pugi::xml_node e = element.append_child(prop->Name.c_str());
      WriteObject(e, child, *prop->PropType);
      --FDepth;
      continue;
    }
    v.Value = GetPropValue(obj, *prop);
    WriteValue(element, prop->Name, *prop->PropType, v);
  }
}

void TSoapWriter::Flush() {
  size_t written = 0;
  while (!FPending.empty()) {
    auto [obj, id] = FPending.front();
    FPending.pop_front();
    if (++written > 10000) throw EZentaException("Too many objects to be written");
    std::string name = std::string(pfxTypes) + ":" + obj->ClassName();
    pugi::xml_node e = FMultiRefParent.append_child(name.c_str());
    e.append_attribute("id") = std::to_string(id).c_str();
    e.append_attribute("xsi:type") = name.c_str();
    WriteMembers(e, *obj);
  }
}

// ---------------------------------------------------------------- reader

TSoapReader::TSoapReader(pugi::xml_node scope) {
  // Iterative walk: deep documents must not exhaust the stack.
  for (pugi::xml_node n = scope.first_child(); n;) {
    if (n.type() == pugi::node_element) {
      if (pugi::xml_attribute id = n.attribute("id")) FIds.emplace(id.value(), n);
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != scope && !n.next_sibling()) n = n.parent();
    if (!n || n == scope) break;
    n = n.next_sibling();
  }
}

pugi::xml_node TSoapReader::Resolve(pugi::xml_node element) const {
  std::set<std::string> seen;
  while (pugi::xml_attribute href = element.attribute("href")) {
    std::string_view ref = href.value();
    if (ref.empty() || ref.front() != '#')
      throw ESoapDecodeError(Format("Reference '%s' is not a local reference", std::string(ref)));
    std::string id(ref.substr(1));
    if (!seen.insert(id).second)
      throw ESoapDecodeError(Format("Cycle of references at id '%s'", id));
    auto it = FIds.find(id);
    if (it == FIds.end()) throw ESoapDecodeError(Format("Reference to the missing id '%s'", id));
    element = it->second;
  }
  return element;
}

void TSoapReader::CheckType(pugi::xml_node element, pugi::xml_attribute typeAttr,
                            const TTypeInfo& type) const {
  if (!typeAttr) return;  // untyped: the declared type holds
  std::string_view sent = typeAttr.value();
  std::string_view ns = LookupNamespace(element, PrefixOf(sent));
  std::string_view local = LocalName(sent);
  std::string expected = XsdTypeName(type);
  bool ok;
  if (!expected.empty()) {
    ok = (IsXsdNamespace(ns) || ns == nsEncoding) && CompatibleXsd(expected, local);
  } else {
    ok = !IsXsdNamespace(ns) ? local == type.TypeName() : local == "anyType";
    if (!ok && type.Kind == TTypeKind::tkClass) {
      const TClassInfo* cls = type.ClassType();
      for (const TClassInfo* c = cls; c && !ok; c = c->ClassParent()) ok = local == c->ClassName();
      if (!ok && cls) {  // a descendant sent in place of the declared class
        const TClassInfo* sentCls = GetClass(local);
        ok = sentCls && sentCls->InheritsFrom(*cls);
      }
    }
  }
  if (!ok)
    throw ESoapDecodeError(Format("Element '%s' has the type '%s' where '%s' is expected",
                                  std::string(LocalName(element.name())), std::string(sent),
                                  expected.empty() ? type.TypeName() : "xsd:" + expected));
}

void TSoapReader::ReadValue(pugi::xml_node accessor, const TTypeInfo& type, TSoapValue& out) {
  pugi::xml_node element = Resolve(accessor);
  // xsi:type and xsi:nil (or the 1999 xsi:null) in one pass.
  pugi::xml_attribute typeAttr, nil;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    std::string_view local = LocalName(name);
    if (local.size() == name.size() || (local != "type" && local != "nil" && local != "null"))
      continue;
    if (!IsXsiNamespace(LookupNamespace(element, PrefixOf(name)))) continue;
    (local == "type" ? typeAttr : nil) = a;
  }
  bool isNil =
      nil && (std::string_view(nil.value()) == "true" || std::string_view(nil.value()) == "1");
  if (type.Kind != TTypeKind::tkClass) {
    if (isNil) {
      out.Value = Variant();
      return;
    }
    CheckType(element, typeAttr, type);
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element)
        throw ESoapDecodeError(
            Format("Element '%s' holds elements where a %s value is expected",
                   std::string(LocalName(element.name())),
                   XsdTypeName(type).empty() ? type.TypeName() : XsdTypeName(type)));
    out.Value = TextToScalar(TextOf(element), type);
    return;
  }
  out.Owned.reset();
  if (isNil) return;
  CheckType(element, typeAttr, type);
  const TClassInfo* cls = type.ClassType();
  if (!cls || !cls->CanCreate())
    throw ESoapDecodeError(Format("The type '%s' cannot be read", type.TypeName()));
  std::unique_ptr<TObject> obj(cls->CreateInstance(nullptr));
  if (IsXMLDataType(type)) {
    pugi::xml_node content;
    for (pugi::xml_node c = element.first_child(); c && !content; c = c.next_sibling())
      if (c.type() == pugi::node_element) content = c;
    static_cast<TXMLData*>(obj.get())->SetRoot(content);
  } else {
    ReadMembers(element, *obj);
  }
  out.Owned = std::move(obj);
}

void TSoapReader::ReadMembers(pugi::xml_node element, TObject& obj) {
  const void* key = element.internal_object();
  if (!FInProgress.insert(key).second)
    throw ESoapDecodeError(
        Format("Object '%s' refers to itself", std::string(LocalName(element.name()))));
  if (++FDepth > MaxSoapDepth) throw ESoapDecodeError("Objects nested too deeply");
  for (pugi::xml_node m = element.first_child(); m; m = m.next_sibling()) {
    if (m.type() != pugi::node_element) continue;
    const TPropInfo* prop = obj.ClassType().FindProperty(LocalName(m.name()));
    if (!prop || !prop->IsWritable() || prop->Kind() == TTypeKind::tkMethod) continue;
    if (prop->Kind() == TTypeKind::tkClass) continue;  // owned sub-objects are not read
    TSoapValue v;
    try {
      ReadValue(m, *prop->PropType, v);
    } catch (const ESoapDecodeError& e) {
      throw ESoapDecodeError(Format("%s.%s: %s", obj.ClassName(), prop->Name, e.Message()));
    }
    if (v.Value.IsEmpty()) continue;  // nil member: the object's own value stays
    SetPropValue(obj, *prop, v.Value);
  }
  --FDepth;
  FInProgress.erase(key);
}

}  // namespace zenta::soap
