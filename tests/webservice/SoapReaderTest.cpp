// The request reader's references: every link of a chain leads to the
// chain's end, a failed chain leaves no trace on later reads, and a shared
// element reads as each type asked for.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

#include "platform/core/TypInfo.h"
#include "webservice/SoapCodec.h"

using namespace zenta;

namespace {

// Wraps the fragment in a single Body root, so the accessors and the elements they refer to are
// siblings under the returned node. That node points into doc, so doc has to outlive it and a
// reader built on it.
pugi::xml_node Load(pugi::xml_document& doc, const std::string& body) {
  const std::string text = "<Body>" + body + "</Body>";
  EXPECT_TRUE(doc.load_buffer(text.data(), text.size())) << text;
  return doc.document_element();
}

// Reads the accessor as int32_t and gives back text whether that works or not: "decoded 7" for a
// value, the exception's message for an ESoapDecodeError. A table row can then hold either outcome
// as one string.
std::string DecodeError(soap::TSoapReader& reader, pugi::xml_node accessor) {
  TSoapValue v;
  try {
    reader.ReadValue(accessor, TypeInfoOf<int32_t>(), v);
  } catch (const ESoapDecodeError& e) {
    return e.what();
  }
  return "decoded " + v.Value.AsString();
}

TEST(SoapReader, EveryLinkOfAChainLeadsToItsEnd) {
  std::string body;
  // c0 refers to c1 and so on up to c4999, which refers to c5000, the one element that holds a
  // value and the last child of the scope.
  const int links = 5000;
  for (int i = 0; i < links; ++i)
    body += "<a id=\"c" + std::to_string(i) + "\" href=\"#c" + std::to_string(i + 1) + "\"/>";
  body += "<v id=\"c" + std::to_string(links) + "\">42</v>";
  pugi::xml_document doc;
  pugi::xml_node scope = Load(doc, body);
  soap::TSoapReader reader(scope);
  pugi::xml_node end = scope.last_child();
  // From the middle first, then from the start: the second walk meets ids
  // the first has settled.
  for (pugi::xml_node n = scope.first_child().next_sibling(); n; n = n.next_sibling())
    if (std::string(n.attribute("id").value()) == "c2500") {
      ASSERT_EQ(reader.Resolve(n), end);
    }
  for (pugi::xml_node n = scope.first_child(); n; n = n.next_sibling())
    ASSERT_EQ(reader.Resolve(n), end) << n.attribute("id").value();
}

TEST(SoapReader, AFailedChainLeavesNoTraceOnLaterReads) {
  struct Case {
    const char* name;
    std::string body;
    std::string first, second;  // what reading accessor "x", then "y", gives
  };
  const Case cases[] = {
      {"missing end",
       "<a id=\"c0\" href=\"#c1\"/><a id=\"c1\" href=\"#c2\"/>"
       "<x href=\"#c0\"/><y href=\"#c1\"/>",
       "Reference to the missing id 'c2'", "Reference to the missing id 'c2'"},
      {"non-local end",
       "<a id=\"c0\" href=\"#c1\"/><a id=\"c1\" href=\"http://h/x\"/>"
       "<x href=\"#c0\"/><y href=\"#c1\"/>",
       "Reference 'http://h/x' is not a local reference",
       "Reference 'http://h/x' is not a local reference"},
      {"cycle",
       "<a id=\"c0\" href=\"#c1\"/><a id=\"c1\" href=\"#c0\"/><x href=\"#c0\"/><y href=\"#c1\"/>",
       "Cycle of references at id 'c0'", "Cycle of references at id 'c1'"},
      {"shared end", "<v id=\"v\">7</v><x href=\"#v\"/><y href=\"#v\"/>", "decoded 7", "decoded 7"},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    pugi::xml_node scope = Load(doc, c.body);
    // One reader serves both reads, so state left by the first would show in the second. In the
    // cycle row x enters at c0 and y at c1, and the message has to name the id where that
    // accessor's own walk entered, not the one from the earlier failure.
    soap::TSoapReader reader(scope);
    EXPECT_EQ(DecodeError(reader, scope.child("x")), c.first) << c.name;
    EXPECT_EQ(DecodeError(reader, scope.child("y")), c.second) << c.name;
  }
}

TEST(SoapReader, ASharedElementReadsAsEachTypeAskedFor) {
  pugi::xml_document doc;
  pugi::xml_node scope =
      Load(doc, "<v id=\"v\"> 0012 </v><x href=\"#v\"/><y href=\"#v\"/><z href=\"#v\"/>");
  soap::TSoapReader reader(scope);
  TSoapValue asInt, asText, again;
  reader.ReadValue(scope.child("x"), TypeInfoOf<int32_t>(), asInt);
  reader.ReadValue(scope.child("y"), TypeInfoOf<std::string>(), asText);
  // Asks for the integer again after the text read: a result kept for the element without regard
  // to the type would come back here as " 0012 ".
  reader.ReadValue(scope.child("z"), TypeInfoOf<int32_t>(), again);
  EXPECT_EQ(asInt.Value.AsInteger(), 12);
  EXPECT_EQ(asText.Value.AsString(), " 0012 ");  // strings keep their blanks
  EXPECT_EQ(again.Value.AsInteger(), 12);
}

}  // namespace
