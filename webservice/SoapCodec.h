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
// Reading costs time and memory linear in the document: each href chain is
// followed once (every id on it remembers its target), each referenced
// element is decoded once per type and its value copied to later users, a
// request holds at most MaxSoapValues values, and copies of shared values
// add up to at most MaxSoapSharedText bytes.
//
// Thread-safety: a writer or reader belongs to one thread; the free
// functions are thread-safe.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
// A SetUpdateParams, the largest real request, carries about twenty.
inline constexpr int MaxSoapValues = 1000;
inline constexpr size_t MaxSoapSharedText = 1 << 20;
// Elements nested deeper under the reader's scope are refused: namespace
// lookups walk up the ancestors.
inline constexpr int MaxSoapElementDepth = 256;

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

// A date and time kept as the text a client sent, so that it goes back with
// its moment and zone unchanged: xsd:dateTime on the wire, a string in the
// object; reading refuses what TryXsdToDateTime cannot read.
const TTypeInfo& TypeInfoXsdDateTimeText();
bool IsXsdDateTimeText(const TTypeInfo& type);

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

// Appends text to out as XML character data (attribute false) or as an
// attribute value in double quotes, so that a strict XML 1.0 reader gets the
// text back: &, <, > (and " in attributes) escaped, CR always as &#13; (TAB
// and LF too in attributes). What XML 1.0 cannot carry is never written:
// NUL and the other C0 controls are dropped, as are U+FFFE and U+FFFF;
// each byte that starts no well-formed UTF-8 sequence becomes U+FFFD.
void AppendEscaped(std::string& out, std::string_view text, bool attribute);
// The text with the same characters dropped or replaced, unescaped.
std::string XmlCharacters(std::string_view text);

// The XML declaration and the open Envelope declaring SOAP-ENV, xsd, xsi and
// SOAP-ENC, as every message and fault starts.
void AppendEnvelopeStart(std::string& out);
// An RPC/encoded message as text: the envelope up to the open Body and the
// operation element ("NS1:" + element, declaring NS1 and NS2 as the
// interface's namespaces); then, after the values, their ends.
void AppendMessageStart(std::string& out, std::string_view element,
                        const TInvokableInterface& intf);
void AppendMessageEnd(std::string& out, std::string_view element);

// Writes straight into a string: answers are the hot path, and building a
// document to print it made each call several times dearer. Every text goes
// through AppendEscaped, so an answer is always well-formed XML 1.0 in
// UTF-8; a value holding a NUL raises EZentaException (naming the member)
// rather than being cut short. Objects written inline nest at most
// MaxSoapDepth deep (one level per object), else EZentaException; after a
// raise the writer's depth is as before, the text written so far is not.
class TSoapWriter {
 public:
  // With multiRef on, objects are written as href accessors and their
  // elements by Flush, which must run where they belong (inside the
  // response element, whose scope declares xsi, xsd and NS2).
  TSoapWriter(std::string& out, bool multiRef) : FOut(out), FMultiRef(multiRef) {}
  void WriteValue(std::string_view name, const TTypeInfo& type, const TSoapValue& value);
  // The published properties of obj as typed child elements.
  void WriteMembers(const TObject& obj);
  // Writes the queued multi-reference elements.
  void Flush();

 private:
  void WriteObject(std::string_view name, const TObject* obj, const TTypeInfo& type);
  // Closes the element opened as "<name ...>": "/>" when nothing followed.
  void CloseElement(std::string_view name, size_t contentStart);
  std::string& FOut;
  bool FMultiRef;
  int FNextId = 0;
  std::vector<std::pair<const TObject*, int>> FPending;  // (object, id) queued for Flush
  int FDepth = 0;  // objects being written inline
};

class TSoapReader {
 public:
  // Indexes every element with an id attribute under scope; raises
  // ESoapDecodeError for elements nested deeper than MaxSoapElementDepth.
  explicit TSoapReader(pugi::xml_node scope);
  // Follows href chains to the element that holds the value.
  pugi::xml_node Resolve(pugi::xml_node element);
  // Reads the accessor as a value of type into out (objects made owned).
  void ReadValue(pugi::xml_node element, const TTypeInfo& type, TSoapValue& out);
  // Sets obj's published properties from element's members.
  void ReadMembers(pugi::xml_node element, TObject& obj);

 private:
  void CheckType(pugi::xml_node element, pugi::xml_attribute typeAttr, const TTypeInfo& type);
  // The namespace of prefix at element; answered from the scope's own
  // bindings when nothing below the scope declares a namespace.
  std::string_view Namespace(pugi::xml_node element, std::string_view prefix);
  pugi::xml_node FScope;
  bool FDeclaresBelow = false;
  std::array<std::pair<std::string_view, std::string_view>, 8> FScopeBindings;
  size_t FScopeBindingCount = 0;
  // An element with an id; Target is set once its href chain is followed.
  struct TIdEntry {
    pugi::xml_node Element;
    pugi::xml_node Target;
    bool OnPath = false;  // being followed now: meeting it again is a cycle
  };
  // Keys point into the document, which outlives the reader.
  std::unordered_map<std::string_view, TIdEntry> FIds;
  // Scalars decoded from referenced elements, by element and type.
  std::unordered_map<const void*, std::vector<std::pair<const TTypeInfo*, Variant>>> FDecoded;
  int FValues = 0;
  size_t FSharedText = 0;
  std::array<const void*, MaxSoapDepth + 1> FInProgress;  // objects being read, against cycles
  int FDepth = 0;
};

}  // namespace soap
}  // namespace zenta
