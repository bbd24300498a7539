/*
 * Turns an HTTP request carrying a SOAP call into a method call on a new object and writes the
 * reply. DispatchSoap works in two stages: the first picks the interface, parses the body, finds
 * the operation element and decodes the parameters into args; the second creates the object,
 * invokes the operation and encodes the results. A failed first stage writes a fault and returns,
 * so the second relies on intf, op and args being filled. The two exception types for bad requests
 * lead to the Client fault code, other exceptions to Server.
 */
#include "webservice/SoapDispatcher.h"

#include <pugixml.hpp>

#include <exception>
#include <sstream>

#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "webservice/InvokeRegistry.h"
#include "webservice/SoapCodec.h"

namespace zenta {

namespace {

// An error that names nothing registered: answered as the client's fault.
ZENTA_EXCEPTION(ESoapClientFault, Exception);

// The size test keeps a lone quote, which is both first and last character, from matching. Text
// quoted on one side only is returned unchanged.
std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

struct TTarget {
  const TInvokableInterface* Intf = nullptr;
  bool ActionNamesOperation = false;
  std::string ActionOperation;  // the part of the action after "#"
};

TTarget FindInterface(const TWebRequest& request) {
  TTarget t;
  const std::string* action = request.FindHeader("SOAPAction");
  if (action && *action != "\"\"" && !action->empty()) {
    std::string_view a = Unquote(*action);
    t.Intf = InvRegistry().LookupByAction(a);
    if (!t.Intf)
      throw ESoapClientFault(
          Format("No interface  registered for soap action '%s'", std::string(a)));
    // For the action urn:x#Get the first # is at 5, so ActionOperation is Get. Without a # the
    // flag stays false and DispatchSoap leaves the choice of operation to the body.
    if (size_t hash = a.find('#'); hash != std::string_view::npos) {
      t.ActionNamesOperation = true;
      t.ActionOperation = a.substr(hash + 1);
      if (!t.Intf->FindOperation(t.ActionOperation))
        throw ESoapClientFault(
            Format("Unknown SOAPAction %s: the interface '%s' has no operation '%s'",
                   std::string(a), t.Intf->Name, t.ActionOperation));
    }
    return t;
  }
  std::string_view path = request.PathInfo;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // For /soap/IFoo/ the loop has dropped the last slash and this gives IFoo. With no slash left,
  // rfind returns npos, and npos + 1 wraps to 0, so the whole path is taken.
  std::string_view last = path.substr(path.rfind('/') + 1);
  t.Intf = last.empty() ? nullptr : InvRegistry().Lookup(last);
  if (!t.Intf)
    throw ESoapClientFault(Format("No interface  registered for URL '%s'", request.PathInfo));
  return t;
}

pugi::xml_node FirstChildElement(pugi::xml_node parent, std::string_view localName,
                                 std::string_view ns) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && soap::LocalName(c.name()) == localName &&
        soap::NamespaceOf(c) == ns)
      return c;
  return {};
}

// A request's operation element: the first element of the body that is not
// an independent multi-reference value.
pugi::xml_node OperationElement(pugi::xml_node body) {
  pugi::xml_node first;
  for (pugi::xml_node c = body.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    pugi::xml_attribute root;
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
      if (soap::LocalName(a.name()) == "root") root = a;
    if (root && (std::string_view(root.value()) == "1" || std::string_view(root.value()) == "true"))
      return c;
    // Fallback when no element is marked as root: the first one without an id and without root 0.
    // In a body holding a multiRef with an id and then Get, Get is chosen. A later element with
    // root 1 still wins over it.
    if (!first && !c.attribute("id") && !(root && std::string_view(root.value()) == "0")) first = c;
  }
  return first;
}

// An exact name wins wherever it stands; a match that differs only in case is kept as a fallback,
// the first one found. For the name Id, children ID and then Id give the second.
pugi::xml_node FindParam(pugi::xml_node opElement, std::string_view name) {
  pugi::xml_node found;
  for (pugi::xml_node c = opElement.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view local = soap::LocalName(c.name());
    if (local == name) return c;
    if (!found && local.size() == name.size() && SameText(local, name)) found = c;
  }
  return found;
}

void Fault(TWebResponse& response, std::string_view code, std::string_view text) {
  response.StatusCode = 500;
  response.ContentType = SoapContentType;
  response.Content = SoapFaultEnvelope(code, text);
}

}  // namespace

std::string SoapFaultEnvelope(std::string_view faultCode, std::string_view faultString) {
  std::string out;
  soap::AppendEnvelopeStart(out);
  out += "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>";
  soap::AppendEscaped(out, faultCode, false);
  out += "</faultcode><faultstring>";
  soap::AppendEscaped(out, faultString, false);
  out += "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return out;
}

void DispatchSoap(const TWebRequest& request, TWebResponse& response) {
  const TInvokableInterface* intf = nullptr;
  const TSoapOperation* op = nullptr;
  std::vector<TSoapValue> args;
  pugi::xml_document in;
  // Only what the request says is the client's fault; anything else that
  // fails here (memory among them) is the server's.
  try {
    TTarget target = FindInterface(request);
    intf = target.Intf;
    // Checked before parsing, because pugixml does not validate the bytes when it is told that
    // they are UTF-8.
    if (!soap::IsValidUtf8(request.Body))
      throw ESoapDecodeError("The request is not valid UTF-8 text");
    // Document type declarations are kept as nodes so that one can be
    // refused; no entity is ever expanded.
    pugi::xml_parse_result parsed =
        in.load_buffer(request.Body.data(), request.Body.size(),
                       pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    // A malformed declaration shows up as a parse status, a well-formed one as a node at the top
    // level of the document. Both end in the same error, tested before the general one for bad
    // XML.
    bool doctype = parsed.status == pugi::status_bad_doctype;
    for (pugi::xml_node c = in.first_child(); c && parsed && !doctype; c = c.next_sibling())
      doctype = c.type() == pugi::node_doctype;
    if (doctype)
      throw ESoapDecodeError(
          "The request carries a document type declaration, which a SOAP message must not");
    if (!parsed)
      throw ESoapDecodeError(Format("The request is not well-formed XML: %s at offset %d",
                                    std::string(parsed.description()),
                                    static_cast<int>(parsed.offset)));
    pugi::xml_node env = in.document_element();
    if (soap::LocalName(env.name()) != "Envelope" || soap::NamespaceOf(env) != soap::nsEnvelope)
      throw ESoapDecodeError("The request is not a SOAP 1.1 envelope");
    pugi::xml_node body = FirstChildElement(env, "Body", soap::nsEnvelope);
    if (!body) throw ESoapDecodeError("The SOAP envelope has no Body");
    pugi::xml_node opElement = OperationElement(body);
    if (!opElement) throw ESoapDecodeError("The SOAP Body names no operation");
    std::string_view opName = soap::LocalName(opElement.name());
    std::string_view ns = soap::NamespaceOf(opElement);
    if (ns != intf->Namespace)
      throw ESoapDecodeError(Format("The namespace '%s' of '%s' is not that of interface '%s' (%s)",
                                    ns, opName, intf->Name, intf->Namespace));
    op = intf->FindOperation(opName);
    if (!op)
      throw ESoapDecodeError(
          Format("The interface '%s' has no operation '%s'", intf->Name, opName));
    if (target.ActionNamesOperation && target.ActionOperation != opName)
      throw ESoapClientFault(
          Format("The SOAPAction names the operation '%s' but the body calls '%s'",
                 target.ActionOperation, opName));
    // The reader gets the whole body, not just the operation element, since multi-reference values
    // can stand beside that element.
    soap::TSoapReader reader(body);
    args.resize(op->Params.size());
    for (size_t i = 0; i < op->Params.size(); ++i) {
      const TSoapParam& p = op->Params[i];
      pugi::xml_node accessor = FindParam(opElement, p.Name);
      if (!accessor)
        throw ESoapDecodeError(Format("The parameter '%s' of '%s' is missing", p.Name, opName));
      reader.ReadValue(accessor, *p.Type, args[i]);
    }
    // The second stage calls Factory without testing it. This check comes after decoding, so a
    // request that also has a bad body gets the error about its body.
    if (!intf->Factory)
      throw ESoapClientFault(Format("No implementation is registered for '%s'", intf->Name));
  } catch (const ESoapDecodeError& e) {
    Fault(response, "SOAP-ENV:Client", e.what());
    return;
  } catch (const ESoapClientFault& e) {
    Fault(response, "SOAP-ENV:Client", e.what());
    return;
  } catch (const std::exception& e) {
    Fault(response, "SOAP-ENV:Server", e.what());
    return;
  } catch (...) {
    Fault(response, "SOAP-ENV:Server", "Internal error while reading the request");
    return;
  }

  try {
    TSoapValue result;
    {
      // The inner block destroys the object before the reply is encoded, so what the writer needs
      // must be in args and result by then.
      std::unique_ptr<TInvokableClass> impl = intf->Factory();
      op->Invoke(*impl, args, result);
    }
    std::string& out = response.Content;
    const std::string element = op->Name + "Response";
    out.clear();
    out.reserve(2048);
    soap::AppendMessageStart(out, element, *intf);
    soap::TSoapWriter writer(out, true);
    // The result comes first and then the in-out parameters in declared order, the same order as
    // the parts InterfaceWSDL lists for the response message.
    if (op->Result) writer.WriteValue("return", *op->Result, result);
    for (size_t i = 0; i < op->Params.size(); ++i)
      if (op->Params[i].InOut) writer.WriteValue(op->Params[i].Name, *op->Params[i].Type, args[i]);
    // Must precede the end of the message: multi-reference values belong inside the response
    // element, which is closed next.
    writer.Flush();
    soap::AppendMessageEnd(out, element);
    response.StatusCode = 200;
    response.ContentType = SoapContentType;
  } catch (const std::exception& e) {
    Fault(response, "SOAP-ENV:Server", e.what());
  } catch (...) {
    Fault(response, "SOAP-ENV:Server", "Internal error while running the operation");
  }
}

}  // namespace zenta
