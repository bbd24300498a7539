// A strict XML 1.0 reader for tests (expat, with namespaces): output meant
// for other programs is checked by a parser that did not write it and that
// refuses what XML 1.0 forbids (&#1;, bytes that are not UTF-8, a prefix
// bound to "").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zenta::testing {

struct TStrictXmlElement {
  std::string Name;  // "namespace-uri local" (expat's form), or the local name alone
  std::string Text;  // the character data directly inside, joined
};

struct TStrictXml {
  bool Ok = false;
  std::string Error;                        // expat's text, with line and column, when not Ok
  std::vector<TStrictXmlElement> Elements;  // document order
  // The text of the first element whose name ends with " local" or is
  // local; nullptr when there is none.
  const std::string* TextOf(std::string_view local) const;
};

TStrictXml ParseStrictXml(std::string_view document);

}  // namespace zenta::testing
