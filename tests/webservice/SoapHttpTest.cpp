// The web service over real HTTP on loopback: routes, the WSDL's service
// address, the SOAP answers and faults, the request limits and the module
// pool.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include "platform/http/HttpServer.h"
#include "tests/support/StateDirFixture.h"
#include "tests/support/StrictXml.h"
#include "tests/webservice/HttpClient.h"
#include "update/ZentaClientWebData.h"
#include "webservice/SoapCodec.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;
using namespace zenta::test;
using namespace std::chrono_literals;

namespace {

// Ends in the middle of the quoted value. The user appends the operation's name and the closing
// quote, as Soap does, for instance UpdateCheck followed by a quote.
const char* const kAction = "SOAPAction: \"urn:ClientWebServiceIntf-IClientWebService#";
// Compared as a whole with the response's content type, so a missing or differently written
// charset counts as a failure.
const std::string kXmlType = "text/xml; charset=utf-8";
const std::string kHtmlType = "text/html; charset=utf-8";

// The text in extraNs is pasted into the opening tag right after the last attribute, so it has to
// begin with a space.
std::string Envelope(const std::string& body, const std::string& extraNs = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:ns=\"urn:ClientWebServiceIntf-IClientWebService\" "
         "xmlns:t=\"urn:ClientWebServiceIntf\"" +
         extraNs + "><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// Sends the object inline, inside its parameter. Requests that pass it by href are written out in
// the tests that need them.
std::string SetParams(const std::string& members) {
  return Envelope("<ns:SetUpdateParams><NewValues xsi:type=\"t:TUpdateStatus\">" + members +
                  "</NewValues></ns:SetUpdateParams>");
}

// Matches the local name among direct children and ignores the prefix. A missing child gives a
// null node, whose own lookups yield empty values, so calls can be chained without a check between
// them.
pugi::xml_node Child(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (soap::LocalName(c.name()) == local) return c;
  return {};
}

// Leaves the server's limits at their defaults, which the test of the body limit relies on; tests
// that need other settings stop the server, change them and start it again.
class SoapHttp : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    Engine = std::make_unique<TZentaClientWebData>(nullptr);
    // Set before the server starts, so that the first request already gets this module. The
    // concurrency test puts a module of its own in its place and has to call this again when it
    // ends.
    UseZentaClientWebModule();
    Server.SetActive(true);
    Base = "http://127.0.0.1:" + std::to_string(Server.BoundPort());
  }
  void TearDown() override {
    // The server stops before the engine is destroyed, so no request still running can use an
    // engine that is gone.
    Server.SetActive(false);
    Engine.reset();
    StateDirTest::TearDown();
  }
  THttpResult Soap(const std::string& op, const std::string& envelope,
                   const std::string& path = "/soap/IClientWebService") {
    // Adds the closing quote that kAction leaves open. The action names the operation, so op has
    // to agree with the element in the body of the envelope.
    return Http("POST", Base + path, envelope,
                {"Content-Type: text/xml; charset=utf-8", kAction + op + "\""});
  }
  // The response element of a successful answer.
  pugi::xml_node Response(pugi::xml_document& doc, const THttpResult& r) {
    // These are EXPECT checks because ASSERT can only leave a function that returns void. After a
    // failure the caller gets a null node, and its own checks fail in turn. The document belongs
    // to the caller because the returned node points into it.
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.ContentType, kXmlType);
    EXPECT_TRUE(doc.load_string(r.Body.c_str())) << r.Body;
    pugi::xml_node body = Child(doc.document_element(), "Body");
    return body.first_child();
  }
  // Reads the engine itself, so the result does not depend on the SOAP answer under test. It is 0
  // until a call stores something.
  int32_t EngineClaimCode() {
    TUpdateStatus s;
    Engine->CopyStatusTo(s);
    return s.ClaimCode();
  }

  std::unique_ptr<TZentaClientWebData> Engine;
  THttpServer Server;
  std::string Base;
};

// Paths that match no route are answered with the information page and status 200, whatever the
// method, so neither an unknown path nor a DELETE is an error here. A GET on the SOAP path gives a
// page that links to the WSDL instead of a fault.
TEST_F(SoapHttp, RoutesAnswerTheInformationPageWSDLAndInspection) {
  struct Case {
    const char* method;
    const char* path;
    const char* contentType;
    const char* contains;
  };
  const Case cases[] = {
      {"GET", "/", "text/html; charset=utf-8", " - Service Info Page</h1>"},
      {"POST", "/", "text/html; charset=utf-8", " - Service Info Page</h1>"},
      {"GET", "/no/such/route", "text/html; charset=utf-8", " - Service Info Page</h1>"},
      {"GET", "/soap/IClientWebService", "text/html; charset=utf-8",
       "href=\"/wsdl/IClientWebService\">WSDL"},
      {"DELETE", "/anything", "text/html; charset=utf-8", " - Service Info Page</h1>"},
      {"GET", "/wsdl", "text/html; charset=utf-8",
       "Lists all the PortTypes published by this Service"},
      {"GET", "/wsdl/IClientWebService", "text/xml; charset=utf-8",
       "<portType name=\"IClientWebService\">"},
      {"GET", "/inspection.wsil", "text/xml; charset=utf-8", "/wsdl/IClientWebService\""},
      {"GET", "/?intf=IClientWebService", "text/html; charset=utf-8",
       "urn:ClientWebServiceIntf-IClientWebService#VersionInfo"},
      {"GET", "/?types=1", "text/html; charset=utf-8", "InstallLoginInfo: xs:string"},
  };
  for (const Case& c : cases) {
    THttpResult r = Http(c.method, Base + c.path);
    EXPECT_EQ(r.Status, 200) << c.method << " " << c.path;
    EXPECT_EQ(r.ContentType, c.contentType) << c.method << " " << c.path;
    EXPECT_NE(r.Body.find(c.contains), std::string::npos) << c.method << " " << c.path << "\n"
                                                          << r.Body;
  }
  // The information page lists both interfaces with their namespaces; the
  // detail page only the one asked for.
  THttpResult all = Http("GET", Base + "/");
  EXPECT_NE(all.Body.find("urn:ClientWebServiceIntf-IClientWebService"), std::string::npos);
  EXPECT_NE(all.Body.find("IWSDLPublish"), std::string::npos);
  // The opposite of the check above: the publisher's interface must not appear when only the other
  // one is asked for.
  EXPECT_EQ(Http("GET", Base + "/?intf=IClientWebService").Body.find("IWSDLPublish"),
            std::string::npos);
}

TEST_F(SoapHttp, EveryXmlDocumentPassesAStrictReader) {
  // The documents the information page links to, and faults that quote
  // what XML 1.0 cannot carry (a control character, a lone surrogate given
  // as a reference, which the request reader takes as it is).
  const std::string action = std::string(kAction) + "SetUpdateParams\"";
  // Both unusual texts sit in an unsignedInt member because the fault for a failed conversion
  // quotes the text it could not read. That carries the characters into the answer, where a writer
  // that copied them unchanged would produce a document that is not XML.
  const struct {
    const char* name;
    std::string method, path, body;
    int status;
  } cases[] = {
      {"WSDL of the service", "GET", "/wsdl/IClientWebService", "", 200},
      {"WSDL of the publisher", "GET", "/wsdl/IWSDLPublish", "", 200},
      {"inspection", "GET", "/inspection.wsil", "", 200},
      {"control character in a fault", "POST", "/soap/IClientWebService",
       SetParams("<TotalSize xsi:type=\"xsd:unsignedInt\">&#1;x&#13;</TotalSize>"), 500},
      {"U+FFFF in a fault", "POST", "/soap/IClientWebService",
       SetParams("<TotalSize xsi:type=\"xsd:unsignedInt\">\xEF\xBF\xBF</TotalSize>"), 500},
  };
  for (const auto& c : cases) {
    // The SOAP headers go with the GET requests as well, where the body is empty.
    THttpResult r = Http(c.method, Base + c.path, c.body, {"Content-Type: text/xml", action});
    EXPECT_EQ(r.Status, c.status) << c.name << "\n" << r.Body;
    // pugixml is lenient and accepts characters that XML 1.0 forbids, so these documents go
    // through the stricter reader.
    zenta::testing::TStrictXml xml = zenta::testing::ParseStrictXml(r.Body);
    EXPECT_TRUE(xml.Ok) << c.name << ": " << xml.Error << "\n" << r.Body;
    // Guards against a document that passes only because nothing in it was read.
    EXPECT_FALSE(xml.Elements.empty()) << c.name;
  }
  THttpResult wsdl = Http("GET", Base + "/wsdl/IWSDLPublish");
  EXPECT_NE(wsdl.Body.find("xmlns:tns=\"urn:WSDLPublish-IWSDLPublish\""), std::string::npos)
      << wsdl.Body;
}

TEST_F(SoapHttp, WSDLServiceAddressFollowsTheRequestHost) {
  struct Case {
    std::vector<std::string> headers;
    std::string location;
  };
  // The first row sends no Host of its own, so the address is the one the client connected to. A
  // port and the brackets of an IPv6 address are kept as sent. A value with characters that no
  // host name can hold must not reach the XML, and the answer falls back to localhost without a
  // port.
  const Case cases[] = {
      {{}, Base + "/soap/IClientWebService"},
      {{"Host: service.example:8123"}, "http://service.example:8123/soap/IClientWebService"},
      {{"Host: [::1]:9000"}, "http://[::1]:9000/soap/IClientWebService"},
      {{"Host: evil\"><x"}, "http://localhost/soap/IClientWebService"},
  };
  for (const Case& c : cases) {
    THttpResult r = Http("GET", Base + "/wsdl/IClientWebService", "", c.headers);
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(r.ContentType, kXmlType);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.Body.c_str()));
    pugi::xml_node defs = doc.document_element();
    // Looked up with its prefix, since pugixml compares whole names and knows nothing of
    // namespaces.
    EXPECT_EQ(std::string(defs.child("service")
                              .child("port")
                              .child("soap:address")
                              .attribute("location")
                              .value()),
              c.location);
    // Comparing whole vectors fixes the order of the operations and also fails on an additional
    // one.
    std::vector<std::string> ops;
    for (pugi::xml_node op : defs.child("portType").children("operation"))
      ops.push_back(op.attribute("name").value());
    EXPECT_EQ(ops, (std::vector<std::string>{"Client", "UpdateCheck", "SetUpdateParams",
                                             "VersionInfo", "ZentaURLList"}));
  }
}

TEST_F(SoapHttp, UpdateCheckAnswersTheStatusAsAMultiReferenceInsideTheResponse) {
  // The parameter is sent as null, yet the answer has to bring back a complete status in it.
  THttpResult r =
      Soap("UpdateCheck", Envelope("<ns:UpdateCheck><Current xsi:nil=\"true\"/></ns:UpdateCheck>"));
  pugi::xml_document doc;
  pugi::xml_node resp = Response(doc, r);
  EXPECT_EQ(std::string(resp.name()), "NS1:UpdateCheckResponse");
  EXPECT_FALSE(resp.next_sibling());  // nothing else directly under the body
  EXPECT_EQ(std::string(Child(resp, "return").text().get()), "true");
  EXPECT_EQ(std::string(Child(resp, "return").attribute("xsi:type").value()), "xsd:boolean");
  std::string href = Child(resp, "Current").attribute("href").value();
  // Tests that the text starts with '#'. It has to stop the test on failure, because substr(1) on
  // an empty string throws.
  ASSERT_EQ(href.rfind('#', 0), 0u);
  // Searches only the direct children of the response, so the object is found only if it was
  // written inside that element.
  pugi::xml_node status = resp.find_child_by_attribute("id", href.substr(1).c_str());
  ASSERT_TRUE(status) << r.Body;
  EXPECT_EQ(std::string(status.attribute("xsi:type").value()), "NS2:TUpdateStatus");
  EXPECT_EQ(std::string(Child(status, "State").text().get()), "Unknown");
  EXPECT_EQ(std::string(Child(status, "State").attribute("xsi:type").value()), "NS2:TUpdateState");
  EXPECT_EQ(std::string(Child(status, "TotalSize").attribute("xsi:type").value()),
            "xsd:unsignedInt");
  EXPECT_EQ(std::string(Child(status, "Version").text().get()), "");
  EXPECT_EQ(std::string(Child(status, "ErrorCode").text().get()), "0");
  // Goes through all the members, including those not checked by name above, as each one has to
  // carry its type.
  for (pugi::xml_node m = status.first_child(); m; m = m.next_sibling())
    EXPECT_TRUE(m.attribute("xsi:type")) << m.name();
}

TEST_F(SoapHttp, InlineAndMultiReferenceRequestsMakeTheSameCall) {
  // The values are chosen to break easily: 4000000000 does not fit a signed 32-bit integer, the
  // name has a letter outside ASCII and an escaped ampersand, and the date is a leap day with
  // milliseconds that start with a zero.
  const std::string inlineRequest = SetParams(
      "<State xsi:type=\"t:TUpdateState\">InstallScheduled</State>"
      "<ClaimCode xsi:type=\"xsd:int\">5</ClaimCode>"
      "<ClaimedBy xsi:type=\"xsd:string\">Ayşe &amp; Ali</ClaimedBy>"
      "<DownloadSchedule xsi:type=\"xsd:string\">2030-01-31T22:00:00</DownloadSchedule>"
      "<TotalSize xsi:type=\"xsd:unsignedInt\">4000000000</TotalSize>"
      "<MAGDate xsi:type=\"xsd:dateTime\">2024-02-29T13:14:15.016</MAGDate>");
  // The same values: the object first and directly under the body, members
  // in another order, an unknown member, 1999 schema type names, the
  // in/out parameter by href.
  const std::string multiRef = Envelope(
      "<t:TUpdateStatus id=\"s7\" xsi:type=\"t:TUpdateStatus\">"
      "<MAGDate xsi:type=\"x99:timeInstant\">2024-02-29T13:14:15.016</MAGDate>"
      "<Bogus xsi:type=\"x99:string\">ignored</Bogus>"
      "<TotalSize xsi:type=\"x99:unsignedInt\">4000000000</TotalSize>"
      "<DownloadSchedule xsi:type=\"x99:string\">2030-01-31T22:00:00</DownloadSchedule>"
      "<ClaimedBy xsi:type=\"x99:string\"><![CDATA[Ayşe & Ali]]></ClaimedBy>"
      "<ClaimCode xsi:type=\"x99:int\">5</ClaimCode>"
      "<State xsi:type=\"t:TUpdateState\">InstallScheduled</State>"
      "</t:TUpdateStatus>"
      "<ns:SetUpdateParams><NewValues href=\"#s7\"/></ns:SetUpdateParams>",
      " xmlns:x99=\"http://www.w3.org/1999/XMLSchema\"");
  THttpResult first = Soap("SetUpdateParams", inlineRequest);
  ASSERT_EQ(first.Status, 200) << first.Body;
  EXPECT_EQ(EngineClaimCode(), 5);
  // Overwrites the 5 from the first request, so the 5 found after the second one can only have
  // come from the second.
  ASSERT_EQ(
      Soap("SetUpdateParams", SetParams("<ClaimCode xsi:type=\"xsd:int\">99</ClaimCode>")).Status,
      200);
  ASSERT_EQ(EngineClaimCode(), 99);
  THttpResult second = Soap("SetUpdateParams", multiRef);
  // Compares the complete answers, so the form of the request must leave no trace in the response,
  // its ids included.
  EXPECT_EQ(second.Body, first.Body);
  EXPECT_EQ(EngineClaimCode(), 5);

  // The in/out parameter comes back under its own name; the next check
  // shows the state a client set.
  pugi::xml_document doc;
  pugi::xml_node resp = Response(doc, second);
  EXPECT_TRUE(Child(resp, "NewValues").attribute("href"));
  THttpResult check = Soap("UpdateCheck", Envelope("<ns:UpdateCheck><Current/></ns:UpdateCheck>"));
  // Searched in the raw body rather than in a parsed tree, so the ampersand has to leave the
  // server escaped again.
  EXPECT_NE(check.Body.find(">InstallScheduled</State>"), std::string::npos);
  EXPECT_NE(check.Body.find(">Ayşe &amp; Ali</ClaimedBy>"), std::string::npos);
  EXPECT_NE(check.Body.find(">2024-02-29T13:14:15.016</MAGDate>"), std::string::npos);
}

TEST_F(SoapHttp, ScheduleTextsTravelThroughTheirWriters) {
  // The rows run against one engine and depend on their order: "tomorrow" has to follow a valid
  // schedule so that clearing it can be seen, and the last row shows that a new one can be set
  // afterwards.
  struct Case {
    const char* Sent;
    const char* Kept;  // the engine's schedule text afterwards
    TDateTime Time;
  } cases[] = {
      {"2030-01-31T22:00:00", "2030-01-31T22:00:00", EncodeDate(2030, 1, 31) + EncodeTime(22, 0, 0, 0)},
      // An unparsable schedule arrives as the empty text of a new object
      // and clears the one set before.
      {"tomorrow", "", NullDate},
      {"2031-06-01T08:30:00", "2031-06-01T08:30:00", EncodeDate(2031, 6, 1) + EncodeTime(8, 30, 0, 0)},
  };
  for (const Case& c : cases) {
    // Adds the text that was sent to each failure message, since the checks below do not name
    // their case.
    SCOPED_TRACE(c.Sent);
    THttpResult r = Soap("SetUpdateParams",
                         SetParams(std::string("<DownloadSchedule xsi:type=\"xsd:string\">") +
                                   c.Sent + "</DownloadSchedule>"));
    ASSERT_EQ(r.Status, 200) << r.Body;
    // Checked for "tomorrow" as well: a schedule that cannot be parsed is no fault, and the call
    // still returns true.
    EXPECT_NE(r.Body.find(">true</return>"), std::string::npos) << r.Body;
    TUpdateStatus s;
    Engine->CopyStatusTo(s);
    EXPECT_EQ(s.DownloadSchedule(), c.Kept);
    // The time is a sum of a date and a time of day in floating point, so a difference of a few
    // units in the last place is allowed.
    EXPECT_DOUBLE_EQ(s.DownloadTime(), c.Time);
  }
}

TEST_F(SoapHttp, EmptyResultsAndTheEmptyAction) {
  struct Case {
    const char* op;
    std::string body;
  };
  // Each of these operations has nothing to return on a new engine, and that has to be written as
  // a nil element rather than left out or answered with a fault.
  const Case cases[] = {
      {"ZentaURLList", "<ns:ZentaURLList/>"},
      {"VersionInfo",
       "<ns:VersionInfo><Version xsi:type=\"xsd:string\"></Version></ns:VersionInfo>"},
      {"Client",
       "<ns:Client><Value xsi:type=\"t:TZentaClient\"><UserId xsi:type=\"xsd:int\">3</UserId>"
       "<Date xsi:type=\"xsd:dateTime\">2024-01-01T10:00:00Z</Date><Data "
       "xsi:type=\"xsd:string\">x</Data>"
       "</Value></ns:Client>"},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    pugi::xml_node resp = Response(doc, Soap(c.op, Envelope(c.body)));
    EXPECT_EQ(std::string(resp.name()), std::string("NS1:") + c.op + "Response");
    // When the return element is missing the attribute reads as empty text, so this check fails
    // then too.
    EXPECT_EQ(std::string(Child(resp, "return").attribute("xsi:nil").value()), "true") << c.op;
  }
  // An empty action ("") finds the interface from the path.
  THttpResult r = Http("POST", Base + "/soap/IClientWebService", Envelope("<ns:ZentaURLList/>"),
                       {"SOAPAction: \"\""});
  EXPECT_EQ(r.Status, 200) << r.Body;
}

TEST_F(SoapHttp, BadRequestsAreFaultsAndCallNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string action;  // header line; "" sends none
    std::string path;
    std::string fault;
  };
  const std::string action = std::string(kAction) + "SetUpdateParams\"";
  // A value other than 0 that would be left in the engine if one of the refused requests were
  // carried out.
  const std::string claim = "<ClaimCode xsi:type=\"xsd:int\">77</ClaimCode>";
  // In the rows with a bad member the valid ClaimCode comes first, so it is read before the
  // failure; the 0 at the end shows that a half-filled object is not passed on. The unregistered
  // action fails although its path is valid, so an action that was sent is not overruled by the
  // path. The two spaces in "No interface  registered" are part of the server's text.
  const Case cases[] = {
      {"malformed", SetParams(claim).substr(0, 300), action, "/soap/IClientWebService",
       "not well-formed XML"},
      {"not an envelope", "<a/>", action, "/soap/IClientWebService", "not a SOAP 1.1 envelope"},
      {"wrong namespace",
       Envelope("<o:SetUpdateParams xmlns:o=\"urn:Other\"><NewValues>" + claim +
                "</NewValues></o:SetUpdateParams>"),
       action, "/soap/IClientWebService", "The namespace 'urn:Other' of 'SetUpdateParams'"},
      {"unknown operation", Envelope("<ns:Reboot/>"), action, "/soap/IClientWebService",
       "The interface 'IClientWebService' has no operation 'Reboot'"},
      {"missing parameter", Envelope("<ns:SetUpdateParams/>"), action, "/soap/IClientWebService",
       "The parameter 'NewValues' of 'SetUpdateParams' is missing"},
      {"mistyped parameter",
       Envelope("<ns:SetUpdateParams><NewValues "
                "xsi:type=\"xsd:int\">5</NewValues></ns:SetUpdateParams>"),
       action, "/soap/IClientWebService",
       "has the type 'xsd:int' where 'TUpdateStatus' is expected"},
      {"mistyped member",
       SetParams(claim + "<TotalSize xsi:type=\"xsd:unsignedInt\">-1</TotalSize>"), action,
       "/soap/IClientWebService", "TUpdateStatus.TotalSize: '-1' is not a valid unsignedInt value"},
      {"unknown state", SetParams(claim + "<State xsi:type=\"t:TUpdateState\">Done</State>"),
       action, "/soap/IClientWebService", "'Done' is not a valid TUpdateState value"},
      {"not UTF-8", SetParams(claim + "<ClaimedBy xsi:type=\"xsd:string\">\xff\xfe</ClaimedBy>"),
       action, "/soap/IClientWebService", "not valid UTF-8"},
      {"missing id", Envelope("<ns:SetUpdateParams><NewValues href=\"#9\"/></ns:SetUpdateParams>"),
       action, "/soap/IClientWebService", "Reference to the missing id '9'"},
      {"href cycle",
       Envelope("<x id=\"a\" href=\"#b\"/><y id=\"b\" href=\"#a\"/>"
                "<ns:SetUpdateParams><NewValues href=\"#a\"/></ns:SetUpdateParams>"),
       action, "/soap/IClientWebService", "Cycle of references"},
      {"unregistered action", SetParams(claim), "SOAPAction: \"urn:Nope#X\"",
       "/soap/IClientWebService", "No interface  registered for soap action 'urn:Nope#X'"},
      {"unregistered path", SetParams(claim), "", "/soap/INope",
       "No interface  registered for URL '/soap/INope'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> headers{"Content-Type: text/xml"};
    // No header at all differs from an empty one: the row with the unregistered path sends none,
    // so only the path can name the interface.
    if (!c.action.empty()) headers.push_back(c.action);
    THttpResult r = Http("POST", Base + c.path, c.body, headers);
    EXPECT_EQ(r.Status, 500) << c.name;
    EXPECT_EQ(r.ContentType, kXmlType) << c.name;
    pugi::xml_document doc;
    // Has to stop the test, since the lookups below would only report an empty fault and hide the
    // real answer.
    ASSERT_TRUE(doc.load_string(r.Body.c_str())) << c.name << r.Body;
    pugi::xml_node fault = Child(Child(doc.document_element(), "Body"), "Fault");
    ASSERT_TRUE(fault) << c.name << r.Body;
    // The same code for each row, as the request is to blame in all of them, even where only the
    // address is wrong.
    EXPECT_EQ(std::string(fault.child("faultcode").text().get()), "SOAP-ENV:Client") << c.name;
    EXPECT_NE(std::string(fault.child("faultstring").text().get()).find(c.fault), std::string::npos)
        << c.name << ": " << fault.child("faultstring").text().get();
  }
  EXPECT_EQ(EngineClaimCode(), 0);  // no case reached the operation
}

TEST_F(SoapHttp, NoEntityOfADocumentTypeIsExpanded) {
  // SetParams brings an XML declaration of its own, which may not stand after the document type
  // declaration, so it is cut off. Only the length of the quoted text is used, so it has to match
  // the start of Envelope character for character.
  std::string body =
      "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x \"boom\">"
      "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>" +
      SetParams("<ClaimedBy xsi:type=\"xsd:string\">&x;&ext;</ClaimedBy>")
          .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>").size());
  THttpResult r = Soap("SetUpdateParams", body);
  // Refused as the client's fault before anything is decoded.
  EXPECT_EQ(r.Status, 500) << r.Body;
  EXPECT_NE(r.Body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << r.Body;
  // Looks into the engine because an expanded entity would end up there: "boom" from the internal
  // one, or the lines of a file from the external one.
  TUpdateStatus s;
  Engine->CopyStatusTo(s);
  EXPECT_EQ(s.ClaimedBy(), "");
  EXPECT_EQ(s.ClaimedBy().find("boom"), std::string::npos) << r.Body;
  EXPECT_EQ(s.ClaimedBy().find("root:"), std::string::npos) << r.Body;
  // A message must not carry a document type declaration at all.
  EXPECT_EQ(r.Status, 500);
  EXPECT_NE(r.Body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << r.Body;
  // Checks the reason as well, so that a fault over something else, such as an unknown entity,
  // does not pass for the refusal expected here.
  EXPECT_NE(r.Body.find("document type declaration"), std::string::npos) << r.Body;
}

TEST_F(SoapHttp, ABodyOverTheLimitIsAnswered413) {
  // One byte over the limit, the smallest body that has to be refused. It is not XML either, so a
  // 413 instead of a fault shows that the size is judged before the content.
  std::string big(Server.MaxRequestSize + 1, 'a');
  THttpResult r = Http("POST", Base + "/soap/IClientWebService", big, {"Content-Type: text/xml"});
  EXPECT_EQ(r.Status, 413);
  EXPECT_NE(r.Body.find("the limit is 262144 bytes"), std::string::npos) << r.Body;
  // Without a length announced (chunked), the limit holds as the body arrives.
  r = Http("POST", Base + "/soap/IClientWebService", big,
           {"Content-Type: text/xml", "Transfer-Encoding: chunked"});
  EXPECT_EQ(r.Status, 413);
  // Two refused bodies must leave the server able to answer the next request.
  EXPECT_EQ(Http("GET", Base + "/").Status, 200);
}

TEST_F(SoapHttp, ASilentConnectionIsClosedAfterTheReadTimeOut) {
  // Stopped and started again so that the shorter time-out applies from the start. The port is
  // read afresh below, because the restarted server may listen on another one; Base is not used in
  // this test.
  Server.SetActive(false);
  Server.ReadTimeout = 1;
  Server.SetActive(true);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Server.BoundPort());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A single byte opens a request line without finishing it, so the server has something to wait
  // for.
  ASSERT_EQ(send(fd, "G", 1, 0), 1);  // a request that never completes
  // Limits the client's own wait to 20 seconds, far above the server's single second. recv gives 0
  // when the other side closes and -1 when this limit runs out, so the two cannot be confused.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[16];
  EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 0);  // closed by the server, not our time-out
  close(fd);
}

// A module whose "/slow" requests wait until the test lets them go.
struct TGate {
  // Guards Permits; the condition variable is used together with it.
  std::mutex Mutex;
  std::condition_variable Cv;
  // How many waiting requests may still go on. Each one takes a permit as it leaves, so a permit
  // lets exactly one through.
  int Permits = 0;
};
// The way for the module to reach the test's gate, as the server creates its modules itself. It
// has to stay set until the last slow request has ended.
TGate* gGate = nullptr;

class TSlowModule : public TWebModule {
 public:
  // Only "/slow" waits; other paths are answered at once with the same content, which lets the
  // test tell a busy server from a waiting handler.
  bool HandleRequest(const TWebRequest& request, TWebResponse& response) override {
    if (request.PathInfo == "/slow") {
      std::unique_lock lock(gGate->Mutex);
      // The condition covers a permit granted before the wait began and wake-ups without a cause.
      // The 30 seconds keep a failed test from hanging for good.
      gGate->Cv.wait_for(lock, 30s, [] { return gGate->Permits > 0; });
      // The wait may also have ended by its time limit, with no permit to take, and the count must
      // not fall below zero.
      if (gGate->Permits > 0) --gGate->Permits;
    }
    response.ContentType = "text/plain; charset=utf-8";
    response.Content = "served";
    return true;
  }
};

template <typename P>
bool WaitFor(P pred) {
  // Tries every 5 milliseconds for up to 20 seconds and returns as soon as the condition holds, so
  // a fast machine loses little time. The steady clock is not moved by changes to the system time.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
    if (pred()) return true;
  return false;
}

// Handlers run on the server's pool of threads, so a 33rd request in flight
// needs a pool above 32; each slow request is sent once the one before is
// running, so that each lands on a thread of its own.
TEST_F(SoapHttp, The33rdConcurrentRequestIsRefusedAndTheNextOneServed) {
  Server.SetActive(false);
  // 32 requests are held and one more has to reach a thread just to be refused, so 33 are needed
  // and one is spare.
  Server.ThreadPoolSize = 34;
  Server.SetActive(true);
  // Built again because the restarted server may have bound another port.
  Base = "http://127.0.0.1:" + std::to_string(Server.BoundPort());
  // Declared ahead of the guard, like the threads and the counter, so that all of them still exist
  // when the guard's destructor runs.
  TGate gate;
  gGate = &gate;
  WebRequestHandler().SetWebModuleFactory([] { return std::make_unique<TSlowModule>(); });
  std::vector<std::thread> slow;
  // Atomic because the client threads add to it side by side.
  std::atomic<int> served{0};
  auto release = [&gate](int permits) {
    {
      std::lock_guard lock(gate.Mutex);
      // Sets the number instead of adding to it, so permits nobody has used yet are replaced. The
      // lock is released before the notification, so the threads it wakes do not block on it at
      // once.
      gate.Permits = permits;
    }
    gate.Cv.notify_all();
  };
  // Whatever fails below, the slow requests end and the module class is restored.
  struct TGuard {
    std::function<void()> F;
    ~TGuard() { F(); }
  } guard{[&] {
    // The order matters: the permits come before the joins, which would otherwise wait for the
    // handlers to time out, and the gate pointer is cleared last, when no handler can read it any
    // more. A thread destroyed without being joined would end the whole program.
    release(1000);
    for (auto& t : slow) t.join();
    UseZentaClientWebModule();
    gGate = nullptr;
  }};
  for (int i = 0; i < 32; ++i) {
    slow.emplace_back([&] {
      if (Http("GET", Base + "/slow").Body == "served") ++served;
    });
    // Waits until this request is counted as running before the next one is sent: after the first
    // the count must be 1, after the last 32.
    ASSERT_TRUE(WaitFor([i] { return WebRequestHandler().ActiveCount() == i + 1; })) << i;
  }
  // "/fast" does not wait at the gate, so a refusal can only come from the limit on concurrent
  // requests.
  THttpResult refused = Http("GET", Base + "/fast");
  EXPECT_EQ(refused.Status, 500);
  EXPECT_NE(refused.Body.find(
                "Maximum number of concurrent connections exceeded.  Please try again later"),
            std::string::npos)
      << refused.Body;
  // notify_all wakes all the waiting handlers, but the first takes the only permit and the others
  // go back to waiting, so the count drops from 32 to 31.
  release(1);
  ASSERT_TRUE(WaitFor([] { return WebRequestHandler().ActiveCount() == 31; }));
  THttpResult next = Http("GET", Base + "/fast");
  EXPECT_EQ(next.Status, 200);
  EXPECT_EQ(next.Body, "served");
  // More than the 31 still waiting can use, so all of them finish.
  release(1000);
  for (auto& t : slow) t.join();
  // Joining a thread twice throws, and from the guard's destructor that would end the program, so
  // the guard must find an empty list.
  slow.clear();
  // Read only after the joins, so it is final. It shows that the refusal in between cost none of
  // the held requests its answer.
  EXPECT_EQ(served.load(), 32);
}

}  // namespace
