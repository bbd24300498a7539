/*
 * Describes the registered interfaces to clients and people as WSDL documents, HTML pages and an
 * inspection document, built anew from the registry for each request. CollectTypes walks from the
 * parameters and results of operations to the named types they need; InterfaceWSDL has
 * WriteSchemaType define those types and refers to them through SchemaType, while ServiceInfo can
 * list them in a table. CollectTypes and SchemaType both ask XsdTypeName which types are built in,
 * so their answers agree. XML is made as pugixml trees, which escape text when saved; the HTML
 * pages are joined strings, so names and other outside text go through HtmlEscape.
 */
#include "webservice/WSDLPublish.h"

#include <pugixml.hpp>

#include <mutex>
#include <set>
#include <sstream>

#include "platform/com/XMLDocument.h"
#include "platform/core/SysUtils.h"
#include "webservice/ClientWebServiceIntf.h"
#include "webservice/SoapCodec.h"

namespace zenta {

namespace {

constexpr const char* nsWsdl = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* nsWsdlSoap = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr const char* nsHttpTransport = "http://schemas.xmlsoap.org/soap/http";
constexpr const char* XMLContentType = "text/xml; charset=utf-8";
constexpr const char* HTMLContentType = "text/html; charset=utf-8";

// pugixml adds a declaration of its own only when the tree has none, so the one the callers put in
// is kept. The encoding passed here has to match what that declaration says.
std::string ToText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

// The schema type of a property or parameter: "xs:int" or "ns1:TUpdateStatus".
std::string SchemaType(const TTypeInfo& type) {
  // An empty name means that there is no built-in XML Schema type to use; the type then goes under
  // ns1, the prefix InterfaceWSDL binds to the type namespace.
  std::string x = soap::XsdTypeName(type);
  return x.empty() ? "ns1:" + type.TypeName() : "xs:" + x;
}

// Adds the named types reachable from this one, each before the types of its properties. The name
// goes into seen before the recursion, which ends it for a class that refers to itself: a TNode
// with a property Next of type TNode is listed once. Types are told apart by name, so of two with
// the same name the first is kept.
void CollectTypes(const TTypeInfo& type, std::vector<const TTypeInfo*>& out,
                  std::set<std::string>& seen) {
  if (!soap::XsdTypeName(type).empty()) return;
  if (!seen.insert(type.TypeName()).second) return;
  out.push_back(&type);
  if (const TClassInfo* cls = type.ClassType())
    for (const TPropInfo* p : cls->Properties())
      if (p->Kind() != TTypeKind::tkMethod) CollectTypes(*p->PropType, out, seen);
}

void WriteSchemaType(pugi::xml_node schema, const TTypeInfo& type) {
  if (type.Kind == TTypeKind::tkEnumeration) {
    pugi::xml_node st = schema.append_child("xs:simpleType");
    st.append_attribute("name") = type.TypeName().c_str();
    pugi::xml_node r = st.append_child("xs:restriction");
    r.append_attribute("base") = "xs:string";
    for (const std::string& name : type.EnumNames)
      r.append_child("xs:enumeration").append_attribute("value") = name.c_str();
    return;
  }
  const TClassInfo* cls = type.ClassType();
  if (!cls) return;
  pugi::xml_node ct = schema.append_child("xs:complexType");
  ct.append_attribute("name") = cls->ClassName().c_str();
  pugi::xml_node seq = ct.append_child("xs:sequence");
  // For TXMLData and its descendants the schema admits one element of any kind, or none, in place
  // of listing properties. Lax processing lets a validator accept an element it has no definition
  // for.
  if (cls->InheritsFrom(TXMLData::ClassInfoStatic())) {
    pugi::xml_node any = seq.append_child("xs:any");
    any.append_attribute("processContents") = "lax";
    any.append_attribute("minOccurs") = "0";
    return;
  }
  for (const TPropInfo* p : cls->Properties()) {
    // CollectTypes leaves out method properties too; a type written here but not collected would
    // be an ns1 name with no definition.
    if (p->Kind() == TTypeKind::tkMethod) continue;
    pugi::xml_node e = seq.append_child("xs:element");
    e.append_attribute("name") = p->Name.c_str();
    e.append_attribute("type") = SchemaType(*p->PropType).c_str();
  }
}

void EncodedBody(pugi::xml_node parent, const std::string& ns) {
  pugi::xml_node b = parent.append_child("soap:body");
  b.append_attribute("use") = "encoded";
  b.append_attribute("encodingStyle") = soap::nsEncoding;
  b.append_attribute("namespace") = ns.c_str();
}

std::string ExeTitle() { return ChangeFileExt(ExtractFileName(ModuleFileName()), ""); }

// Escapes the title but not the body, so callers escape what they put into the body. The status
// becomes 200; a caller that wants another sets it afterwards.
void Html(TWebResponse& response, const std::string& title, const std::string& body) {
  response.StatusCode = 200;
  response.ContentType = HTMLContentType;
  response.Content = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                     HtmlEscape(title) + "</title></head><body>\n" + body + "</body></html>\n";
}

std::string InspectionDocument(const std::string& baseURL) {
  std::shared_ptr<pugi::xml_document> made = MakeXMLDocument();
  pugi::xml_document& doc = *made;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  pugi::xml_node insp = doc.append_child("inspection");
  insp.append_attribute("xmlns") = "http://schemas.xmlsoap.org/ws/2001/10/inspection/";
  for (const auto& intf : InvRegistry().Interfaces()) {
    // An interface without a factory cannot be called, as DispatchSoap answers it with a fault, so
    // it is not announced.
    if (!intf->Factory) continue;
    pugi::xml_node s = insp.append_child("service");
    s.append_child("abstract").text().set(intf->Name.c_str());
    pugi::xml_node d = s.append_child("description");
    d.append_attribute("referencedNamespace") = nsWsdl;
    d.append_attribute("location") = (baseURL + "/wsdl/" + intf->Name).c_str();
  }
  return ToText(doc);
}

}  // namespace

// One character outside the allowed set drops the whole host, port included: shop:8080 is kept as
// it is, while shop/x becomes localhost. The cast is needed because isalnum is undefined for
// negative char values.
std::string RequestBaseURL(const TWebRequest& request) {
  std::string host = request.Host.empty() ? "localhost" : request.Host;
  // A Host header is the client's text: keep it to the characters a host and
  // port can hold, so it cannot change the documents it is written into.
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
          c == '[' || c == ']' || c == '_'))
      return request.Scheme + "://localhost";
  return request.Scheme + "://" + host;
}

// The sections refer to each other by name through the tns prefix. For an interface IFoo whose
// first operation is Get, the service IFooservice has a port bound to IFoobinding, which is of
// port type IFoo, whose operation Get uses the messages Get0Request and Get0Response. A name
// changed in one place has to change where it is referred to.
std::string InterfaceWSDL(const TInvokableInterface& intf, const std::string& baseURL) {
  std::shared_ptr<pugi::xml_document> made = MakeXMLDocument();
  pugi::xml_document& doc = *made;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  pugi::xml_node defs = doc.append_child("definitions");
  std::string serviceName = intf.Name + "service";
  defs.append_attribute("xmlns") = nsWsdl;
  defs.append_attribute("xmlns:xs") = soap::nsXsd;
  defs.append_attribute("name") = serviceName.c_str();
  // A prefix bound to "" is forbidden by XML namespaces: an interface
  // registered without namespaces gets ones made from its name.
  const std::string ns = intf.Namespace.empty() ? "urn:" + intf.Name : intf.Namespace;
  // With both namespaces left empty, IFoo gets urn:IFoo and urn:IFoo-types.
  const std::string typeNs = intf.TypeNamespace.empty() ? ns + "-types" : intf.TypeNamespace;
  defs.append_attribute("targetNamespace") = ns.c_str();
  defs.append_attribute("xmlns:tns") = ns.c_str();
  defs.append_attribute("xmlns:soap") = nsWsdlSoap;
  defs.append_attribute("xmlns:soapenc") = soap::nsEncoding;
  defs.append_attribute("xmlns:ns1") = typeNs.c_str();

  std::vector<const TTypeInfo*> types;
  std::set<std::string> seen;
  for (const TSoapOperation& op : intf.Operations) {
    for (const TSoapParam& p : op.Params) CollectTypes(*p.Type, types, seen);
    if (op.Result) CollectTypes(*op.Result, types, seen);
  }
  if (!types.empty()) {
    pugi::xml_node schema = defs.append_child("types").append_child("xs:schema");
    schema.append_attribute("targetNamespace") = typeNs.c_str();
    schema.append_attribute("xmlns") = typeNs.c_str();
    for (const TTypeInfo* t : types) WriteSchemaType(schema, *t);
  }

  int index = 0;
  for (const TSoapOperation& op : intf.Operations) {
    // The position keeps message names apart when operations share a name: two called Get at 0 and
    // 1 give Get0Request and Get1Request.
    std::string base = op.Name + std::to_string(index++);
    pugi::xml_node in = defs.append_child("message");
    in.append_attribute("name") = (base + "Request").c_str();
    for (const TSoapParam& p : op.Params) {
      pugi::xml_node part = in.append_child("part");
      part.append_attribute("name") = p.Name.c_str();
      part.append_attribute("type") = SchemaType(*p.Type).c_str();
    }
    pugi::xml_node out = defs.append_child("message");
    out.append_attribute("name") = (base + "Response").c_str();
    if (op.Result) {
      pugi::xml_node part = out.append_child("part");
      part.append_attribute("name") = "return";
      part.append_attribute("type") = SchemaType(*op.Result).c_str();
    }
    for (const TSoapParam& p : op.Params)
      if (p.InOut) {
        pugi::xml_node part = out.append_child("part");
        part.append_attribute("name") = p.Name.c_str();
        part.append_attribute("type") = SchemaType(*p.Type).c_str();
      }
  }

  pugi::xml_node portType = defs.append_child("portType");
  portType.append_attribute("name") = intf.Name.c_str();
  // Counting starts again at 0 over the same list, so base repeats the message names made above.
  index = 0;
  for (const TSoapOperation& op : intf.Operations) {
    std::string base = op.Name + std::to_string(index++);
    pugi::xml_node o = portType.append_child("operation");
    o.append_attribute("name") = op.Name.c_str();
    o.append_child("input").append_attribute("message") = ("tns:" + base + "Request").c_str();
    o.append_child("output").append_attribute("message") = ("tns:" + base + "Response").c_str();
  }

  pugi::xml_node binding = defs.append_child("binding");
  binding.append_attribute("name") = (intf.Name + "binding").c_str();
  binding.append_attribute("type") = ("tns:" + intf.Name).c_str();
  pugi::xml_node sb = binding.append_child("soap:binding");
  sb.append_attribute("style") = "rpc";
  sb.append_attribute("transport") = nsHttpTransport;
  for (const TSoapOperation& op : intf.Operations) {
    pugi::xml_node o = binding.append_child("operation");
    o.append_attribute("name") = op.Name.c_str();
    pugi::xml_node so = o.append_child("soap:operation");
    // Clients send this text back in the SOAPAction header, and FindInterface looks the interface
    // up by that header.
    so.append_attribute("soapAction") = intf.SoapAction(op).c_str();
    so.append_attribute("style") = "rpc";
    EncodedBody(o.append_child("input"), ns);
    EncodedBody(o.append_child("output"), ns);
  }

  pugi::xml_node service = defs.append_child("service");
  service.append_attribute("name") = serviceName.c_str();
  pugi::xml_node port = service.append_child("port");
  port.append_attribute("name") = (intf.Name + "Port").c_str();
  port.append_attribute("binding") = ("tns:" + intf.Name + "binding").c_str();
  // The path begins with /soap so that the web module hands a POST to DispatchSoap, and ends in
  // the interface name so that FindInterface can find it when no action is sent.
  port.append_child("soap:address").append_attribute("location") =
      (baseURL + "/soap/" + intf.Name).c_str();
  return ToText(doc);
}

void PublishWSDL(const TWebRequest& request, TWebResponse& response) {
  // Trailing slashes are dropped, so /wsdl/ gives the list just as /wsdl does.
  std::string_view path = request.PathInfo;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string base = RequestBaseURL(request);
  if (SameText(path, "/wsdl")) {
    std::string body = "<h1>" + HtmlEscape(ExeTitle()) +
                       " - WSDL</h1>\n<table border=\"1\">\n"
                       "<tr><th>Port type</th><th>Namespace</th><th>Documentation</th></tr>\n";
    for (const auto& intf : InvRegistry().Interfaces())
      body += "<tr><td><a href=\"/wsdl/" + HtmlEscape(intf->Name) + "\">" + HtmlEscape(intf->Name) +
              "</a></td><td>" + HtmlEscape(intf->Namespace) + "</td><td>" +
              HtmlEscape(intf->Documentation) + "</td></tr>\n";
    Html(response, ExeTitle(), body + "</table>\n");
    return;
  }
  std::string_view last = path.substr(path.rfind('/') + 1);
  // The prefix includes the slash, so a path such as /wsdlx, which the web module also routes
  // here, gets the 404 page.
  auto intf = StartsText("/wsdl/", path) ? InvRegistry().Find(last) : nullptr;
  if (!intf) {
    Html(response, ExeTitle(),
         "<p>No interface is published at " + HtmlEscape(request.PathInfo) + "</p>\n");
    // Set after Html, which has put 200 there.
    response.StatusCode = 404;
    return;
  }
  response.StatusCode = 200;
  response.ContentType = XMLContentType;
  response.Content = InterfaceWSDL(*intf, base);
}

void ServiceInfo(const TWebRequest& request, TWebResponse& response) {
  if (SameText(request.PathInfo, "/inspection.wsil")) {
    response.StatusCode = 200;
    response.ContentType = XMLContentType;
    response.Content = InspectionDocument(RequestBaseURL(request));
    return;
  }
  std::string title = ExeTitle();
  // A name here limits the page to that interface and adds parameters, result type and action to
  // its operations; without it the operations are shown by name alone.
  std::string only = request.QueryField("intf");
  std::string body = "<h1>" + HtmlEscape(title) + " - Service Info Page</h1>\n";
  body +=
      "<h2>Interfaces</h2>\n<table border=\"1\">\n"
      "<tr><th>Interface</th><th>Namespace</th><th>Operations</th><th>WSDL</th></tr>\n";
  std::vector<const TTypeInfo*> types;
  std::vector<std::string> typeNamespaces;  // of types[i]: the interface that named it first
  std::set<std::string> seen;
  for (const auto& intf : InvRegistry().Interfaces()) {
    if (!only.empty() && !SameText(only, intf->Name)) continue;
    body += "<tr><td><a href=\"/?intf=" + HtmlEscape(intf->Name) + "\">" + HtmlEscape(intf->Name) +
            "</a>";
    if (!intf->Documentation.empty()) body += "<br>" + HtmlEscape(intf->Documentation);
    body += "</td><td>" + HtmlEscape(intf->Namespace) + "</td><td>";
    for (const TSoapOperation& op : intf->Operations) {
      body += HtmlEscape(op.Name);
      if (!only.empty()) {
        body += "(";
        // Gives text like Get(a: T, var b: U): R, with var marking an in-out parameter.
        for (size_t i = 0; i < op.Params.size(); ++i)
          body += (i ? ", " : "") + std::string(op.Params[i].InOut ? "var " : "") +
                  HtmlEscape(op.Params[i].Name) + ": " + HtmlEscape(op.Params[i].Type->TypeName());
        body += ")";
        if (op.Result) body += ": " + HtmlEscape(op.Result->TypeName());
        body += " <small>" + HtmlEscape(intf->SoapAction(op)) + "</small>";
      }
      body += "<br>";
      for (const TSoapParam& p : op.Params) CollectTypes(*p.Type, types, seen);
      if (op.Result) CollectTypes(*op.Result, types, seen);
    }
    // resize fills only the slots it adds, so types that an earlier interface named keep its
    // namespace. If 2 types were known and this interface brought 3 more, entries 2 to 4 get its
    // namespace. It has to run for each interface right after its operations, to keep the two
    // vectors in step.
    typeNamespaces.resize(types.size(), intf->TypeNamespace);
    body += "</td><td><a href=\"/wsdl/" + HtmlEscape(intf->Name) + "\">WSDL</a></td></tr>\n";
  }
  body += "</table>\n";
  if (request.QueryField("types") == "1") {
    body +=
        "<h2>Types</h2>\n<table border=\"1\">\n<tr><th>Type</th><th>Namespace</th>"
        "<th>Members</th></tr>\n";
    for (size_t i = 0; i < types.size(); ++i) {
      const TTypeInfo* t = types[i];
      body += "<tr><td>" + HtmlEscape(t->TypeName()) + "</td><td>";
      body += HtmlEscape(typeNamespaces[i]) + "</td><td>";
      if (const TClassInfo* cls = t->ClassType()) {
        for (const TPropInfo* p : cls->Properties())
          body += HtmlEscape(p->Name) + ": " + HtmlEscape(SchemaType(*p->PropType)) + "<br>";
      } else {
        for (const std::string& n : t->EnumNames) body += HtmlEscape(n) + "<br>";
      }
      body += "</td></tr>\n";
    }
    body += "</table>\n";
  }
  Html(response, title, body);
}

void RegisterWSDLPublish() {
  static std::once_flag once;
  // call_once makes later calls do nothing and concurrent ones wait for the first. If registering
  // throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    auto i = std::make_shared<TInvokableInterface>();
    i->Name = WSDLPublishIntfName;
    i->Documentation = WSDLPublishDoc;
    i->TypeNamespace = "urn:WSDLPublish";
    i->Namespace = i->TypeNamespace + "-" + i->Name;
    InvRegistry().RegisterInterface(i);
  });
}

}  // namespace zenta
