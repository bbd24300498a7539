// The SOAP 1.1 RPC/encoded codec on pugixml, driven by the run-time property
// descriptions: a remotable object is a struct whose members are its
// published properties; scalars carry XML Schema types, enumerations travel
// by member name, TXMLData as literal XML.
//
// Writing types every accessor with xsi:type; with multi-reference on, every
// object becomes an href="#n" accessor plus an element with id="n" appended
// to the multi-reference parent (the response element) when Flush runs.
// Reading accepts inline and multi-reference objects (href/id in any order,
// anywhere under the scope), members by name in any order, unknown members
// ignored, and type names of the 1999, 2000/10 and 2001 XML Schema versions.
// Bad input raises ESoapDecodeError with a clear text; references to missing
// ids, cycles and nesting deeper than MaxSoapDepth are refused.
//
// Thread-safety: a writer or reader belongs to one thread; the free
// functions are thread-safe.
#pragma once

#include <pugixml.hpp>

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/Exceptions.h"
#include "webservice/InvokeRegistry.h"

namespace zenta {

// A request that cannot be decoded (the client's fault).
ZENTA_EXCEPTION(ESoapDecodeError, Exception);

namespace soap {

inline constexpr const char* nsEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* nsEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* nsXsd = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* nsXsi = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* pfxEnv = "SOAP-ENV";
inline constexpr const char* pfxTypes = "NS2";
inline constexpr int MaxSoapDepth = 32;

// "int", "unsignedInt", "boolean", "string", "dateTime", ...; "" for the
// named types (enumerations and classes).
std::string XsdTypeName(const TTypeInfo& type);
// The qualified wire type: "xsd:int" or "NS2:TUpdateState".
std::string WireTypeName(const TTypeInfo& type);

// xsd:dateTime of a local TDateTime ("2024-10-01T14:30:00", milliseconds
// when not 0; no zone: the value is the local clock time).
std::string DateTimeToXsd(TDateTime value);
// Reads an xsd:dateTime (or a date alone); a zone ("Z", "+03:00") is
// converted to local time. False for anything else.
bool TryXsdToDateTime(std::string_view text, TDateTime& value);

std::string ScalarToText(const Variant& value, const TTypeInfo& type);
// Raises ESoapDecodeError for a text the type cannot hold.
Variant TextToScalar(std::string_view text, const TTypeInfo& type);

// Namespace helpers over pugixml, which keeps prefixes as written.
std::string_view LocalName(std::string_view qname);
std::string_view PrefixOf(std::string_view qname);
// The namespace URI bound to the prefix in scope at node ("" for none);
// valid while the document lives.
std::string_view LookupNamespace(pugi::xml_node node, std::string_view prefix);
std::string_view NamespaceOf(pugi::xml_node element);
bool IsXsdNamespace(std::string_view ns);
bool IsXsiNamespace(std::string_view ns);
// The attribute of that local name in an XML Schema instance namespace.
pugi::xml_attribute XsiAttribute(pugi::xml_node element, std::string_view localName);
// True when every byte sequence of the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

class TSoapWriter {
 public:
  // multiRefParent receives the multi-reference elements; its document
  // must declare the prefixes xsi, xsd and NS2 (types) in scope.
  TSoapWriter(pugi::xml_node multiRefParent, bool multiRef)
      : FMultiRefParent(multiRefParent), FMultiRef(multiRef) {}
  void WriteValue(pugi::xml_node parent, const std::string& name, const TTypeInfo& type,
                  const TSoapValue& value);
  // The published properties of obj as typed child elements of element.
  void WriteMembers(pugi::xml_node element, const TObject& obj);
  // Appends the queued multi-reference elements.
  void Flush();

 private:
  void WriteObject(pugi::xml_node element, const TObject* obj, const TTypeInfo& type);
  pugi::xml_node FMultiRefParent;
  bool FMultiRef;
  int FNextId = 0;
  std::deque<std::pair<const TObject*, int>> FPending;
  int FDepth = 0;
};

class TSoapReader {
 public:
  // Indexes every element with an id attribute under scope.
  explicit TSoapReader(pugi::xml_node scope);
  // Follows href chains to the element that holds the value.
  pugi::xml_node Resolve(pugi::xml_node element) const;
  // Reads the accessor as a value of type into out (objects made owned).
  void ReadValue(pugi::xml_node element, const TTypeInfo& type, TSoapValue& out);
  // Sets obj's published properties from element's members.
  void ReadMembers(pugi::xml_node element, TObject& obj);

 private:
  void CheckType(pugi::xml_node element, pugi::xml_attribute typeAttr, const TTypeInfo& type) const;
  std::unordered_map<std::string, pugi::xml_node> FIds;
  std::set<const void*> FInProgress;  // objects being read, against cycles
  int FDepth = 0;
};

}  // namespace soap
}  // namespace zenta
