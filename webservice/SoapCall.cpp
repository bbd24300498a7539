/*
 * Builds the request text for one operation and decodes the answer to it. BuildRequest lets
 * TSoapWriter append the arguments between the message start and end. ReadResponse works inwards
 * from the raw text through envelope, Body and response element, and then hands the result and the
 * in/out parameters to a TSoapReader. Each stage throws as soon as its condition fails, so later
 * steps can rely on the earlier ones.
 */
#include "webservice/SoapCall.h"

#include <pugixml.hpp>

#include "platform/core/Format.h"

namespace zenta::soap {

namespace {

pugi::xml_node FirstElement(pugi::xml_node parent) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == name) return c;
  return {};
}

std::string TextOf(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

}  // namespace

std::string BuildRequest(const TInvokableInterface& intf, const TSoapOperation& op,
                         const std::vector<TSoapValue>& args) {
  // The loop below indexes args by parameter, so the counts must agree before anything is written.
  if (args.size() != op.Params.size())
    throw EZentaException(
        Format("'%s' takes %d arguments", op.Name, static_cast<int>(op.Params.size())));
  std::string out;
  out.reserve(2048);
  AppendMessageStart(out, op.Name, intf);
  TSoapWriter writer(out, false);
  for (size_t i = 0; i < op.Params.size(); ++i)
    writer.WriteValue(op.Params[i].Name, *op.Params[i].Type, args[i]);
  // Objects the writer has queued belong inside the Body, so this must come before the message
  // end.
  writer.Flush();
  AppendMessageEnd(out, op.Name);
  return out;
}

void ReadResponse(std::string_view answer, const TInvokableInterface& intf,
                  const TSoapOperation& op, std::vector<TSoapValue>& args, TSoapValue& result) {
  if (answer.size() > MaxAnswerSize) throw ESoapDecodeError("The answer is too long");
  // pugixml does not check the encoding itself, so bad bytes are refused before it parses them.
  if (!IsValidUtf8(answer)) throw ESoapDecodeError("The answer is not valid UTF-8 text");
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(answer.data(), answer.size(), pugi::parse_default & ~pugi::parse_doctype,
                      pugi::encoding_utf8);
  if (!parsed)
    throw ESoapDecodeError(Format("The answer is not well-formed XML: %s at offset %d",
                                  std::string(parsed.description()),
                                  static_cast<int>(parsed.offset)));
  pugi::xml_node env = doc.document_element();
  if (LocalName(env.name()) != "Envelope" || NamespaceOf(env) != nsEnvelope)
    throw ESoapDecodeError("The answer is not a SOAP 1.1 envelope");
  pugi::xml_node body;
  for (pugi::xml_node c = FirstElement(env); c && !body; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == "Body" &&
        NamespaceOf(c) == nsEnvelope)
      body = c;
  if (!body) throw ESoapDecodeError("The SOAP envelope has no Body");

  pugi::xml_node response;
  const std::string responseName = op.Name + "Response";
  // Other elements are passed over, since multi-reference objects may stand beside the response.
  // Whichever comes first, the fault or the response, decides the outcome.
  for (pugi::xml_node c = FirstElement(body); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view local = LocalName(c.name());
    if (local == "Fault" && NamespaceOf(c) == nsEnvelope)
      throw ESoapFault(TextOf(ChildByLocalName(c, "faultstring")),
                       TextOf(ChildByLocalName(c, "faultcode")));
    if (local == responseName && NamespaceOf(c) == intf.Namespace) {
      response = c;
      break;
    }
  }
  if (!response)
    throw ESoapDecodeError(
        Format("The answer holds no '%s' in '%s'", responseName, intf.Namespace));

  // The scope is the Body and not the response, because the targets of href references can be
  // siblings of the response element.
  TSoapReader reader(body);
  if (op.Result) {
    pugi::xml_node accessor = ChildByLocalName(response, "return");
    // A nil result still has its accessor, marked xsi:nil; a missing one means the answer does not
    // fit the operation.
    if (!accessor) throw ESoapDecodeError(Format("The answer to '%s' has no result", op.Name));
    reader.ReadValue(accessor, *op.Result, result);
  }
  // Grown but not shrunk, so that each in/out value lands at the index of its parameter.
  if (args.size() < op.Params.size()) args.resize(op.Params.size());
  for (size_t i = 0; i < op.Params.size(); ++i) {
    if (!op.Params[i].InOut) continue;
    pugi::xml_node accessor = ChildByLocalName(response, op.Params[i].Name);
    if (!accessor)
      throw ESoapDecodeError(
          Format("The answer to '%s' does not return '%s'", op.Name, op.Params[i].Name));
    reader.ReadValue(accessor, *op.Params[i].Type, args[i]);
  }
}

}  // namespace zenta::soap
