/*
 * Runs expat once over a whole document and collects its elements in document order. The callbacks
 * share a state object whose stack of open elements tells where character data belongs. After an
 * error, the elements read so far stay in the result.
 */
#include "tests/support/StrictXml.h"

#include <expat.h>

namespace zenta::testing {

namespace {

struct TState {
  TStrictXml* Result;
  // Indexes and not pointers, because Elements may move its contents as it grows.
  std::vector<size_t> Open;  // indexes of the elements being read
};

void XMLCALL Start(void* data, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<TState*>(data);
  s->Open.push_back(s->Result->Elements.size());
  s->Result->Elements.push_back({name, {}});
}

void XMLCALL End(void* data, const XML_Char*) { static_cast<TState*>(data)->Open.pop_back(); }

void XMLCALL Chars(void* data, const XML_Char* text, int len) {
  auto* s = static_cast<TState*>(data);
  // Expat may deliver one text in several pieces, so they are appended.
  if (!s->Open.empty())
    s->Result->Elements[s->Open.back()].Text.append(text, static_cast<size_t>(len));
}

}  // namespace

const std::string* TStrictXml::TextOf(std::string_view local) const {
  for (const TStrictXmlElement& e : Elements) {
    std::string_view n = e.Name;
    // For "urn:a Item", "Item" matches because a space precedes it, while "tem" does not.
    if (n == local || (n.size() > local.size() && n.substr(n.size() - local.size()) == local &&
                       n[n.size() - local.size() - 1] == ' '))
      return &e.Text;
  }
  return nullptr;
}

TStrictXml ParseStrictXml(std::string_view document) {
  TStrictXml result;
  TState state{&result, {}};
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  XML_SetUserData(p, &state);
  XML_SetElementHandler(p, Start, End);
  XML_SetCharacterDataHandler(p, Chars);
  if (XML_Parse(p, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK) {
    result.Ok = true;
  } else {
    result.Error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                   std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                   std::to_string(XML_GetCurrentColumnNumber(p));
  }
  XML_ParserFree(p);
  return result;
}

}  // namespace zenta::testing
