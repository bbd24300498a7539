// The SOAP dispatcher over real HTTP on loopback: which operation a request
// calls (SOAPAction, root markers, parameter names), what it refuses
// (document type declarations, reference chains beyond the caps) and who is
// at fault when something fails (Client for the request, Server for the
// rest).
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/http/HttpServer.h"
#include "tests/support/StateDirFixture.h"
#include "tests/webservice/HttpClient.h"
#include "update/ZentaClientWebData.h"
#include "webservice/SoapCodec.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;
using namespace zenta::test;

namespace {

// Prefix ns is bound to this in Envelope. The SOAPAction values in the cases spell the same text
// out before their '#', so a change here has to be made there too.
const std::string kNs = "urn:ClientWebServiceIntf-IClientWebService";

// The prefixes are declared on the envelope itself so that body fragments can use them without
// declarations of their own; p and pi have to match the two namespaces set in
// RegisterProbeService. The prolog lands between the XML declaration and the root element, where
// XML allows a document type declaration to stand.
std::string Envelope(const std::string& body, const std::string& prolog = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + prolog +
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:ns=\"" +
         kNs +
         "\" xmlns:t=\"urn:ClientWebServiceIntf\" xmlns:p=\"urn:Probe\" "
         "xmlns:pi=\"urn:Probe-IProbeService\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// The text in before becomes a sibling ahead of the operation element, directly under the Body.
// That is where the independent values go which the members then point to by href.
std::string SetParams(const std::string& members, const std::string& before = "") {
  return Envelope(before + "<ns:SetUpdateParams><NewValues xsi:type=\"t:TUpdateStatus\">" +
                  members + "</NewValues></ns:SetUpdateParams>");
}

// A chain of links c0 -> c1 -> ... -> c<n>, whose last element holds 4242;
// closed into a cycle when loop is set.
std::string Chain(int links, bool loop = false) {
  std::string s;
  // A link near the end of a 20,000 link chain takes 31 characters, so 32 for each covers the
  // string without growing it on the way.
  s.reserve(static_cast<size_t>(links) * 32);
  // Link i points to i + 1, except that the last one of a loop points back to 0: Chain(3, true)
  // gives c0 to c1 to c2 to c0.
  for (int i = 0; i < links; ++i)
    s += "<a id=\"c" + std::to_string(i) + "\" href=\"#c" +
         std::to_string(loop && i + 1 == links ? 0 : i + 1) + "\"/>";
  // The last open link refers to the id c followed by the link count, so without this element the
  // chain would end in a missing id.
  if (!loop) s += "<v id=\"c" + std::to_string(links) + "\">4242</v>";
  return s;
}

// The member's text is appended before the next call, so the function may return a reference to
// one static string that it overwrites each time.
std::string Repeat(int n, const std::string& (*member)(int)) {
  std::string s;
  for (int i = 0; i < n; ++i) s += member(i);
  return s;
}

// Filled by Read. When the response is not XML only Status and Raw are set, and an empty Code
// alone then does not mean success, which is why the tests also check the status or the element.
struct TAnswer {
  long Status = 0;
  std::string Code;     // faultcode, "" for an answer
  std::string Text;     // faultstring
  std::string Element;  // local name of the response element
  std::string Return;   // text of its "return" accessor
  std::string Raw;
};

// Compares without the prefix, because the prefixes in an answer are the server's choice. Looks at
// direct children only and gives the first match; without one the result is a null pugixml node,
// on which further lookups yield empty values instead of crashing.
pugi::xml_node Child(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (soap::LocalName(c.name()) == local) return c;
  return {};
}

TAnswer Read(const THttpResult& r) {
  TAnswer a;
  a.Status = r.Status;
  a.Raw = r.Body;
  pugi::xml_document doc;
  if (!doc.load_buffer(r.Body.data(), r.Body.size())) return a;
  // pugixml drops comments and whitespace-only text by default, so the first child of the Body is
  // the response or the Fault element itself.
  pugi::xml_node first = Child(doc.document_element(), "Body").first_child();
  if (soap::LocalName(first.name()) == "Fault") {
    // SOAP 1.1 leaves faultcode and faultstring without a namespace, so the plain names find them.
    // The code keeps its prefix, and the tests compare it as "SOAP-ENV:Client".
    a.Code = first.child("faultcode").text().get();
    a.Text = first.child("faultstring").text().get();
  } else {
    a.Element = std::string(soap::LocalName(first.name()));
    a.Return = Child(first, "return").text().get();
  }
  return a;
}

// A test interface whose operations fail on request, and a value whose
// property setter fails as an internal error would.
class TProbeValue : public TRemotable {
  ZENTA_CLASS(TProbeValue, TRemotable)
 public:
  TProbeValue() = default;
  int32_t Count() const { return FCount; }
  // Two kinds of failure for the decoder to tell apart: 13 stands for trouble inside the server
  // and is expected back as a Server fault, while a negative count is the sender's mistake and
  // expected as a Client fault. Both are thrown before the assignment, so FCount keeps its old
  // value.
  void SetCount(int32_t v) {
    if (v == 13) throw std::bad_alloc();
    if (v < 0) throw EConvertError("a count is never negative");
    FCount = v;
  }
  static void DescribeProperties(TPropertyBuilder<TProbeValue>& p) {
    // The Count element in the Echo requests is matched by this name, and the expected fault texts
    // quote it as TProbeValue.Count.
    p.Prop("Count", &TProbeValue::Count, &TProbeValue::SetCount);
  }

 private:
  int32_t FCount = 0;
};

// Holds nothing, since the operations below are lambdas that ignore their instance; the registry
// still needs a class to create for the interface.
class TProbeService : public TInvokableClass {};

// Atomic because the server's threads add to it while the test thread reads it. It is not reset
// between tests, so expected values are running totals of the process.
std::atomic<int> gRaiseCalls{0};

void RegisterProbeService() {
  auto i = std::make_shared<TInvokableInterface>();
  i->Name = "IProbeService";
  i->TypeNamespace = "urn:Probe";
  i->Namespace = "urn:Probe-IProbeService";
  // Held by reference because the parameter entry below receives its address.
  const TTypeInfo& value = TypeInfoOf<TProbeValue*>();
  i->Operations.push_back({"Echo",
                           {{"Value", &value, false}},
                           &TypeInfoOf<int32_t>(),
                           [](TInvokableClass&, std::vector<TSoapValue>& args, TSoapValue& result) {
                             // The cast is unchecked and relies on the parameter being declared
                             // with the type of TProbeValue above.
                             const auto* v = static_cast<const TProbeValue*>(args[0].Object());
                             // SetCount refuses negative numbers, so -1 can only mean that no
                             // object arrived.
                             result.Value = Variant(v ? v->Count() : -1);
                           }});
  i->Operations.push_back({"Raise",
                           {{"How", &TypeInfoOf<std::string>(), false}},
                           &TypeInfoOf<bool>(),
                           [](TInvokableClass&, std::vector<TSoapValue>& args, TSoapValue& result) {
                             // Counted before anything is thrown, so a call that fails still shows
                             // that the operation was reached.
                             ++gRaiseCalls;
                             const std::string how = args[0].Value.AsString();
                             if (how == "error")
                               throw EZentaException("the operation failed on purpose");
                             if (how == "memory") throw std::bad_alloc();
                             // An int has no what() text and is missed by handlers for
                             // std::exception; only a catch-all can turn it into a fault, which is
                             // why the expected text for this case is a general one.
                             if (how == "other") throw 42;
                             result.Value = Variant(true);
                           }});
  // Both registrations use the name IProbeService, which is also the last part of the path the
  // probe requests are posted to.
  InvRegistry().RegisterInterface(i);
  InvRegistry().RegisterInvokableClass("IProbeService",
                                       [] { return std::make_unique<TProbeService>(); });
}

// Runs a fresh engine and a real server for each test. The engine exists before the server accepts
// its first request and goes away only after the server has stopped, so no request can meet a
// missing engine.
class SoapDispatch : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    Engine = std::make_unique<TZentaClientWebData>(nullptr);
    UseZentaClientWebModule();
    RegisterProbeService();
    // The chain of 20,000 links alone makes a body of nearly 600,000 bytes, which a smaller HTTP
    // limit would turn away before the decoder saw it. 4 << 20 is 4,194,304 bytes.
    Server.MaxRequestSize = 4 << 20;  // the decoder's own limits are under test
    Server.SetActive(true);
    // The port is asked of the running server rather than fixed here, so the address can be built
    // only after activation.
    Base = "http://127.0.0.1:" + std::to_string(Server.BoundPort());
  }
  void TearDown() override {
    // Undoes SetUp in reverse: requests stop first, then the engine they work on goes, then the
    // base fixture cleans up.
    Server.SetActive(false);
    Engine.reset();
    StateDirTest::TearDown();
  }
  // action: the SOAPAction header's value as sent; nullptr sends none.
  TAnswer Post(const std::string& envelope, const char* action,
               const std::string& path = "/soap/IClientWebService") {
    // The action is appended exactly as given, quotes included, so a case can send it quoted, bare
    // or as an empty pair of quotes.
    std::vector<std::string> headers{"Content-Type: text/xml; charset=utf-8"};
    if (action) headers.push_back(std::string("SOAPAction: ") + action);
    return Read(Http("POST", Base + path, envelope, headers, 60));
  }
  // Asks the engine directly instead of sending another SOAP call. A new engine holds 0, so 0
  // after a refused request means that no operation stored a value.
  int32_t ClaimCode() {
    TUpdateStatus s;
    Engine->CopyStatusTo(s);
    return s.ClaimCode();
  }
  std::string ClaimedBy() {
    TUpdateStatus s;
    Engine->CopyStatusTo(s);
    return s.ClaimedBy();
  }

  // Members are destroyed in reverse order, so the server also goes before the engine if TearDown
  // has not already ended both.
  std::unique_ptr<TZentaClientWebData> Engine;
  THttpServer Server;
  std::string Base;
};

TEST_F(SoapDispatch, AnActionNamingAnOperationMustNameTheBodysOne) {
  struct Case {
    const char* action;  // nullptr: no header
    std::string body;
    std::string element;  // the answer's element, or "" for a Client fault
    std::string fault;
  };
  // A value other than 0, so a refused SetUpdateParams that ran all the same would show as 77 in
  // the final check.
  const std::string claim = "<ClaimCode xsi:type=\"xsd:int\">77</ClaimCode>";
  // The rows fix some fine differences: a '#' with nothing after it names the operation '' and is
  // refused, while no '#' at all names none and is accepted; 'updatecheck' is refused because
  // operation names in the action are case-sensitive. The expected texts are searched for as
  // substrings, so a tail of the message is enough.
  const Case cases[] = {
      {"\"urn:ClientWebServiceIntf-IClientWebService#NoSuchOp\"", Envelope("<ns:ZentaURLList/>"),
       "",
       "Unknown SOAPAction urn:ClientWebServiceIntf-IClientWebService#NoSuchOp: the interface "
       "'IClientWebService' has no operation 'NoSuchOp'"},
      {"\"urn:ClientWebServiceIntf-IClientWebService#\"", Envelope("<ns:ZentaURLList/>"), "",
       "has no operation ''"},
      {"\"urn:ClientWebServiceIntf-IClientWebService#updatecheck\"", SetParams(claim), "",
       "has no operation 'updatecheck'"},
      {"\"urn:ClientWebServiceIntf-IClientWebService#UpdateCheck\"", SetParams(claim), "",
       "The SOAPAction names the operation 'UpdateCheck' but the body calls 'SetUpdateParams'"},
      {"\"urn:ClientWebServiceIntf-IClientWebService#UpdateCheck\"",
       Envelope("<ns:VersionInfo><Version xsi:type=\"xsd:string\"/></ns:VersionInfo>"), "",
       "The SOAPAction names the operation 'UpdateCheck' but the body calls 'VersionInfo'"},
      // Accepted: the body's operation named, no operation named, no action.
      {"\"urn:ClientWebServiceIntf-IClientWebService#ZentaURLList\"",
       Envelope("<ns:ZentaURLList/>"), "ZentaURLListResponse", ""},
      {"urn:ClientWebServiceIntf-IClientWebService#ZentaURLList", Envelope("<ns:ZentaURLList/>"),
       "ZentaURLListResponse", ""},
      {"\"urn:ClientWebServiceIntf-IClientWebService\"", Envelope("<ns:ZentaURLList/>"),
       "ZentaURLListResponse", ""},
      {"\"\"", Envelope("<ns:ZentaURLList/>"), "ZentaURLListResponse", ""},
      {nullptr, Envelope("<ns:ZentaURLList/>"), "ZentaURLListResponse", ""},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so the case without a header gets a
    // name of its own.
    const std::string name = c.action ? c.action : "(none)";
    TAnswer a = Post(c.body, c.action);
    if (c.element.empty()) {
      // SOAP 1.1 over HTTP sends faults with status 500 even when the client is to blame; the
      // fault code tells whose fault it is.
      EXPECT_EQ(a.Status, 500) << name;
      EXPECT_EQ(a.Code, "SOAP-ENV:Client") << name << a.Raw;
      EXPECT_NE(a.Text.find(c.fault), std::string::npos) << name << ": " << a.Text;
    } else {
      EXPECT_EQ(a.Status, 200) << name << a.Raw;
      EXPECT_EQ(a.Element, c.element) << name;
    }
  }
  EXPECT_EQ(ClaimCode(), 0);  // no refused call reached its operation
}

TEST_F(SoapDispatch, ADocumentTypeDeclarationIsAClientFault) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::string claim = "<ClaimCode xsi:type=\"xsd:int\">77</ClaimCode>";
  const std::string ok = SetParams(claim);
  // The offset just past the XML declaration. Envelope starts each message the same way, so it
  // also fits the entities string, which is built from different members.
  const size_t afterDecl = ok.find("?>") + 2;
  const std::string noDecl = ok.substr(afterDecl);
  // If the references were expanded, ClaimedBy would hold "boom" or the content of a file; the
  // empty ClaimedBy checked after the loop rules out both.
  std::string entities =
      SetParams("<ClaimedBy xsi:type=\"xsd:string\">&x;&ext;</ClaimedBy>" + claim);
  entities.insert(afterDecl,
                  "<!DOCTYPE e [<!ENTITY x \"boom\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>");
  // The declaration stands in each place a sender might put it, including after the envelope and
  // inside the body, where XML does not allow one. The same fault text is expected for all, not a
  // general complaint about malformed XML.
  const Case cases[] = {
      {"bare", Envelope("<ns:ZentaURLList/>", "<!DOCTYPE soap:Envelope>")},
      {"internal entities", entities},
      {"external subset", Envelope("<ns:ZentaURLList/>",
                                   "<!DOCTYPE soap:Envelope SYSTEM \"http://127.0.0.1:9/x.dtd\">")},
      {"without the XML declaration", "<!DOCTYPE soap:Envelope>" + noDecl},
      {"after the envelope", ok + "<!DOCTYPE soap:Envelope>"},
      {"inside the body", SetParams(claim, "<!DOCTYPE e [<!ENTITY x \"boom\">]>")},
  };
  for (const Case& c : cases) {
    TAnswer a = Post(c.body, "\"\"");
    EXPECT_EQ(a.Status, 500) << c.name;
    EXPECT_EQ(a.Code, "SOAP-ENV:Client") << c.name << a.Raw;
    EXPECT_NE(a.Text.find("document type declaration"), std::string::npos)
        << c.name << ": " << a.Text;
  }
  EXPECT_EQ(ClaimCode(), 0);
  EXPECT_EQ(ClaimedBy(), "");
  // The same characters as text are only text.
  TAnswer a = Post(SetParams("<ClaimedBy xsi:type=\"xsd:string\"><![CDATA[<!DOCTYPE e>]]>"
                             "</ClaimedBy>" +
                             claim),
                   "\"\"");
  // This call also shows that the engine does take updates, so the 0 and the empty text above come
  // from the refusals.
  EXPECT_EQ(a.Status, 200) << a.Raw;
  EXPECT_EQ(ClaimedBy(), "<!DOCTYPE e>");
}

// Spreads the references over the chain in steps of 20: i = 1 gives c20, i = 999 gives c19980, and
// i = 1000 wraps round to c0. The static string is overwritten by the next call.
const std::string& ClaimCodeInto(int i) {
  static std::string s;
  s = "<ClaimCode href=\"#c" + std::to_string((i * 20) % 20000) + "\"/>";
  return s;
}

// Takes a number it does not use, only to fit the signature that Repeat expects.
const std::string& SharedClaimedBy(int) {
  static const std::string s = "<ClaimedBy href=\"#big\"/>";
  return s;
}

TEST_F(SoapDispatch, ReferencesDecodeOnceAndTheCapsAnswerClientFaults) {
  struct Case {
    const char* name;
    std::string body;
    std::string fault;  // "" for an answer
  };
  const std::string chain = Chain(20000);
  // 300 copies of 4,096 bytes make 1,228,800, above the budget of 1,048,576 that 256 copies would
  // just fill. 300 members also stay well under the cap of 1,000 values, so the budget is what
  // stops this request.
  const std::string big = "<v id=\"big\">" + std::string(4096, 'x') + "</v>";
  std::string deep;
  deep = "<w id=\"outer\">";
  // Starts at 1 because the outer element is already open. That makes 300 levels above the value,
  // over the limit of 256, and the next loop closes all 300.
  for (int i = 1; i < 300; ++i) deep += "<w>";
  deep += "<v id=\"deep\">5</v>";
  for (int i = 0; i < 300; ++i) deep += "</w>";
  // In the last row 900 members start on average about 11,000 links before the end, nearly ten
  // million steps if each walked the chain alone. With ClaimedBy they are 901 references, below
  // the cap. Each ends at the same element, read as the number 4242 or as the text "4242".
  const Case cases[] = {
      // 3,000 members pointing into a chain of 20,000 links: refused.
      {"values beyond the cap", SetParams(Repeat(3000, ClaimCodeInto), chain),
       "The request holds more than 1000 values"},
      {"a chain closed into a cycle",
       SetParams("<ClaimCode href=\"#c19000\"/>", Chain(20000, true)), "Cycle of references"},
      {"copies of a shared text beyond the budget", SetParams(Repeat(300, SharedClaimedBy), big),
       "The request repeats shared values of more than 1048576 bytes in all"},
      {"nesting beyond the depth", SetParams("<ClaimCode href=\"#deep\"/>", deep),
       "Elements are nested more than 256 deep"},
      // 900 members into the same chain, one read as an int and as a text.
      {"a long chain within the caps",
       SetParams(Repeat(900, ClaimCodeInto) + "<ClaimedBy href=\"#c7\"/>", chain), ""},
  };
  // The accepted case has to stay last: it leaves 4242 in the engine, and the refused cases expect
  // to find 0 there.
  for (const Case& c : cases) {
    TAnswer a = Post(c.body, "\"\"");
    if (c.fault.empty()) {
      EXPECT_EQ(a.Status, 200) << c.name << a.Raw.substr(0, 400);
      EXPECT_EQ(a.Return, "true") << c.name;
      EXPECT_EQ(ClaimCode(), 4242) << c.name;
      EXPECT_EQ(ClaimedBy(), "4242") << c.name;
    } else {
      EXPECT_EQ(a.Status, 500) << c.name;
      EXPECT_EQ(a.Code, "SOAP-ENV:Client") << c.name << a.Raw.substr(0, 400);
      EXPECT_NE(a.Text.find(c.fault), std::string::npos) << c.name << ": " << a.Text;
      EXPECT_EQ(ClaimCode(), 0) << c.name;  // the operation was not called
    }
  }
}

TEST_F(SoapDispatch, TheRootMarkerChoosesTheOperation) {
  struct Case {
    const char* name;
    std::string body;
    std::string element;  // "" when no operation is named
  };
  // The version parameter is sent so that a wrong choice of VersionInfo would answer with its
  // response rather than fail over a missing parameter.
  const std::string version = "<Version xsi:type=\"xsd:string\">1</Version>";
  // A true marker wins over position; without one, the first element counts that is neither marked
  // "0" nor carries an id, as an id makes it a value for others to refer to.
  const Case cases[] = {
      {"first element", "<ns:VersionInfo>" + version + "</ns:VersionInfo><ns:ZentaURLList/>",
       "VersionInfoResponse"},
      {"root=\"1\" on the second",
       "<ns:VersionInfo>" + version + "</ns:VersionInfo><ns:ZentaURLList enc:root=\"1\"/>",
       "ZentaURLListResponse"},
      {"root=\"true\" on the second",
       "<ns:VersionInfo>" + version + "</ns:VersionInfo><ns:ZentaURLList enc:root=\"true\"/>",
       "ZentaURLListResponse"},
      {"root=\"0\" on the first",
       "<ns:VersionInfo enc:root=\"0\">" + version + "</ns:VersionInfo><ns:ZentaURLList/>",
       "ZentaURLListResponse"},
      {"an independent value first",
       "<ns:VersionInfo id=\"v\">" + version + "</ns:VersionInfo><ns:ZentaURLList/>",
       "ZentaURLListResponse"},
      {"only root=\"0\"", "<ns:ZentaURLList enc:root=\"0\"/>", ""},
  };
  for (const Case& c : cases) {
    // The empty action leaves the choice to the body alone.
    TAnswer a = Post(Envelope(c.body), "\"\"");
    if (c.element.empty()) {
      EXPECT_EQ(a.Code, "SOAP-ENV:Client") << c.name << a.Raw;
      EXPECT_NE(a.Text.find("The SOAP Body names no operation"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(a.Status, 200) << c.name << a.Raw;
      EXPECT_EQ(a.Element, c.element) << c.name;
    }
  }
}

TEST_F(SoapDispatch, ParametersAreFoundIgnoringLetterCaseExactNameFirst) {
  struct Case {
    const char* name;
    std::string params;
    int claim;
  };
  // ClaimCode carries no xsi:type here, so its type has to come from the property it is assigned
  // to.
  auto values = [](const char* tag, int claim) {
    return std::string("<") + tag + " xsi:type=\"t:TUpdateStatus\"><ClaimCode>" +
           std::to_string(claim) + "</ClaimCode></" + tag + ">";
  };
  // An exact name wins wherever it stands, otherwise the first match in document order does. The
  // losers carry 1, 2 and 3, and the winners differ from row to row, so a value left by the row
  // before cannot pass for the right one.
  const Case cases[] = {
      {"lower case", values("newvalues", 11), 11},
      {"upper case", values("NEWVALUES", 12), 12},
      {"exact name after another case", values("newValues", 1) + values("NewValues", 13), 13},
      {"exact name before another case", values("NewValues", 14) + values("NEWVALUES", 2), 14},
      {"first of two other cases", values("newvalues", 15) + values("NEWVALUES", 3), 15},
  };
  for (const Case& c : cases) {
    TAnswer a = Post(Envelope("<ns:SetUpdateParams>" + c.params + "</ns:SetUpdateParams>"),
                     "\"urn:ClientWebServiceIntf-IClientWebService#SetUpdateParams\"");
    EXPECT_EQ(a.Status, 200) << c.name << a.Raw;
    EXPECT_EQ(ClaimCode(), c.claim) << c.name;
  }
  // NewValue is one letter short of the parameter's name: ignoring case must not extend to
  // accepting similar names.
  TAnswer missing = Post(Envelope("<ns:SetUpdateParams><NewValue/></ns:SetUpdateParams>"), "\"\"");
  EXPECT_EQ(missing.Code, "SOAP-ENV:Client");
  EXPECT_NE(missing.Text.find("The parameter 'NewValues' of 'SetUpdateParams' is missing"),
            std::string::npos)
      << missing.Text;
}

TEST_F(SoapDispatch, OnlyTheRequestsOwnFaultsAreClientFaults) {
  struct Case {
    const char* name;
    std::string body;
    std::string code;  // "" for an answer
    std::string text;  // the fault's text, or the answer's return
    int raiseCalls;    // the operation's calls so far
  };
  // The count is pasted in as text so that "seven", which is no number, can be sent as well.
  auto echo = [](const std::string& count) {
    return "<pi:Echo><Value xsi:type=\"p:TProbeValue\"><Count xsi:type=\"xsd:int\">" + count +
           "</Count></Value></pi:Echo>";
  };
  auto raise = [](const char* how) {
    return std::string("<pi:Raise><How xsi:type=\"xsd:string\">") + how + "</How></pi:Raise>";
  };
  // Keep the order of the rows: raiseCalls is a running total, so a Raise call added in between
  // shifts the totals of the rows after it. Failures while decoding are split by their kind,
  // whereas whatever the operation itself throws is expected as a Server fault.
  const Case cases[] = {
      {"echo", echo("7"), "", "7", 0},
      {"a value the property refuses", echo("-1"), "SOAP-ENV:Client",
       "TProbeValue.Count: a count is never negative", 0},
      {"a value that is no int", echo("seven"), "SOAP-ENV:Client",
       "TProbeValue.Count: 'seven' is not a valid int value", 0},
      {"memory failing while decoding", echo("13"), "SOAP-ENV:Server", "std::bad_alloc", 0},
      {"an operation that succeeds", raise("no"), "", "true", 1},
      {"an operation that raises", raise("error"), "SOAP-ENV:Server",
       "the operation failed on purpose", 2},
      {"memory failing in the operation", raise("memory"), "SOAP-ENV:Server", "std::bad_alloc", 3},
      {"an operation that throws a non-exception", raise("other"), "SOAP-ENV:Server",
       "Internal error while running the operation", 4},
  };
  for (const Case& c : cases) {
    // With an empty action the path alone selects the probe interface.
    TAnswer a = Post(Envelope(c.body), "\"\"", "/soap/IProbeService");
    if (c.code.empty()) {
      EXPECT_EQ(a.Status, 200) << c.name << a.Raw;
      EXPECT_EQ(a.Return, c.text) << c.name;
    } else {
      EXPECT_EQ(a.Status, 500) << c.name;
      EXPECT_EQ(a.Code, c.code) << c.name << a.Raw;
      // Compared in full rather than searched, so anything added around the message would fail the
      // test too.
      EXPECT_EQ(a.Text, c.text) << c.name;
    }
    EXPECT_EQ(gRaiseCalls, c.raiseCalls) << c.name;
  }
}

}  // namespace
