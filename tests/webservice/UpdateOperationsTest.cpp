// The update operations over real HTTP on loopback, on an engine whose
// version list and files come from a local HTTP server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <thread>
#include <vector>

#include "Common/source/ZentaIniFile.h"
#include "Common/source/v16/ProgramEvents.h"
#include "platform/core/DateTime.h"
#include "platform/http/HttpServer.h"
#include "platform/runtime/EventLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/EventSource.h"
#include "platform/store/SqliteEventLogStore.h"
#include "tests/support/StateDirFixture.h"
#include "tests/support/TestHTTPServer.h"
#include "tests/webservice/HttpClient.h"
#include "update/UpdateSettings.h"
#include "update/ZentaClientWebData.h"
#include "webservice/SiteValues.h"
#include "webservice/SoapCodec.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;
using namespace zenta::test;
namespace fs = std::filesystem;

namespace {

// The quote opened before urn: is left open on purpose: callers append the operation's name and
// the closing quote.
const char* const kAction = "SOAPAction: \"urn:ClientWebServiceIntf-IClientWebService#";

// Declares the prefixes ns, t, xsd and xsi that the request bodies in the tests use. The body is
// inserted as it is, without escaping, so it has to be well-formed XML already.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:ns=\"urn:ClientWebServiceIntf-IClientWebService\" "
         "xmlns:t=\"urn:ClientWebServiceIntf\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// Builds one typed member of a TUpdateStatus. The value is not escaped, so a caller cannot pass a
// bare < or & in it.
std::string Member(const std::string& name, const std::string& type, const std::string& value) {
  return "<" + name + " xsi:type=\"" + type + "\">" + value + "</" + name + ">";
}

// Compares names without their namespace prefix, so the tests do not depend on the prefixes the
// server picks. Without a match it returns a null node, on which pugixml lets further lookups run
// and yield empty results, so calls can be nested without checks between them.
pugi::xml_node Child(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (soap::LocalName(c.name()) == local) return c;
  return {};
}

// A multi-reference accessor's element (href="#id" inside the response).
pugi::xml_node Resolve(pugi::xml_node n) {
  // An element without href is returned unchanged, so callers need not know whether the server
  // wrote the value inline or by reference. The target is looked for among the siblings of n only;
  // a reference without a target gives a null node.
  std::string href = n.attribute("href").value();
  if (href.empty()) return n;
  for (pugi::xml_node c = n.parent().first_child(); c; c = c.next_sibling())
    if (href == std::string("#") + c.attribute("id").value()) return c;
  return {};
}

std::atomic<int> gEvent27{0}, gEvent36{0};
// Stands in for the event log in the fixture. SetUp resets the count of event 36 but not that of
// event 27, so a test of event 27 has to compare with a count taken beforehand.
void CountEvent(uint32_t id, const std::string&, int, uint16_t) {
  if (id == 27) ++gEvent27;
  if (id == 36) ++gEvent36;
}

// Reads in binary mode, so line ends take part in a comparison. A file that cannot be opened reads
// as an empty string.
std::string ReadAllText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the test schedules on a known side of the present: 2030-01-01 lies ahead of this clock and
// 2026-12-01 behind it. The value counts days from 30 December 1899, with .5 for noon.
class TFixedClock : public IClock {
 public:
  TDateTime Now() const override { return 46371.5; }  // 15 December 2026, 12:00
};

// Runs the engine, the SOAP server and the file server in the test's own process. A test sends
// requests over HTTP like a client, and also reaches into Engine directly to fire timer handlers
// or read the status without SOAP.
class UpdateOperations : public StateDirTest {
 protected:
  // The clock and the data folder are in place before the engine is built, and the engine exists
  // before the server accepts its first request.
  void SetUp() override {
    StateDirTest::SetUp();
    FOld = SetReportProgramEventProc(&CountEvent);
    gEvent36 = 0;
    SetClock(std::make_shared<TFixedClock>());
    Data = Dir + "/data";
    fs::create_directories(Data + "/ZentaSys");
    DataFolder.Store(Data);
    Engine = std::make_unique<TZentaClientWebData>(nullptr);
    TCatalogueSettings s;
    // Points the catalogue at the test's own file server, which is why ServeList decides what a
    // check finds.
    s.WebHost = Files.URL("");
    s.HostedDomains = {"nowhere.example"};
    Engine->SetCatalogueSettings(s);
    UseZentaClientWebModule();
    Server.SetActive(true);
    // The port is asked for only after activation, when the server is bound.
    Base = "http://127.0.0.1:" + std::to_string(Server.BoundPort());
  }
  // Undoes SetUp from the outside in: the server stops first, so that no request can arrive while
  // the engine is being destroyed. The replaced event procedure is put back after the engine is
  // gone.
  void TearDown() override {
    Server.SetActive(false);
    Engine.reset();
    // Runs what is still queued on the main loop while the test's clock and data folder are in
    // force, so it does not spill into the next test.
    TEventLoop::Main().ProcessMessages();
    DataFolder.Store("");
    SetClock(nullptr);
    SetReportProgramEventProc(FOld);
    StateDirTest::TearDown();
  }
  // The operation's response element.
  pugi::xml_node Call(pugi::xml_document& doc, const std::string& op, const std::string& body) {
    // Expects status 200, so a request that should end in a fault has to go through Http directly.
    // The returned node is the first child of the SOAP Body and lives only as long as the caller's
    // doc.
    THttpResult r = Http("POST", Base + "/soap/IClientWebService", Envelope(body),
                         {"Content-Type: text/xml; charset=utf-8", kAction + op + "\""});
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_TRUE(doc.load_string(r.Body.c_str())) << r.Body;
    return Child(doc.document_element(), "Body").first_child();
  }
  // UpdateCheck's status element.
  pugi::xml_node Check(pugi::xml_document& doc) {
    // Current goes out empty and comes back filled. It may come back as a reference, hence the
    // Resolve.
    pugi::xml_node resp = Call(doc, "UpdateCheck", "<ns:UpdateCheck><Current/></ns:UpdateCheck>");
    EXPECT_EQ(std::string(Child(resp, "return").text().get()), "true");
    return Resolve(Child(resp, "Current"));
  }
  // The text is copied into the returned string before the local document, which owns it, is
  // destroyed.
  std::string CheckState() {
    pugi::xml_document doc;
    return Child(Check(doc), "State").text().get();
  }
  // Sends only the members given and does not judge the answer beyond Call's checks: accepted and
  // refused values both arrive with status 200, and the caller reads the return element.
  pugi::xml_node SetParams(pugi::xml_document& doc, const std::string& members) {
    return Call(doc, "SetUpdateParams",
                "<ns:SetUpdateParams><NewValues xsi:type=\"t:TUpdateStatus\">" + members +
                    "</NewValues></ns:SetUpdateParams>");
  }
  // Publishes two versions: 17.05a with one file for client group A, and 17.03z with no downloads.
  // The setup file goes out in pieces of 4096 bytes with a pause of 10 ms, so a short text fits in
  // one piece while a large one takes noticeable time.
  void ServeList(const std::string& setup) {
    TTestResource list;
    list.Body =
        "<Versions><Version versionID=\"17.05a\" releaseDate=\"2026-10-01T00:00:00\">"
        "<Downloads><File clientGroup=\"A\">" +
        Files.URL("/v/Setup17.exe") +
        "</File></Downloads></Version>"
        "<Version versionID=\"17.03z\" releaseDate=\"2024-01-01T00:00:00\"/></Versions>";
    Files.Set("/ZentaSurumlerV17.xml", list);
    TTestResource file;
    file.Body = setup;
    file.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
    file.ChunkSize = 4096;
    file.ChunkDelayMs = 10;
    Files.Set("/v/Setup17.exe", file);
  }
  // Calls the timer's handler directly instead of waiting for the timer, then runs the main loop
  // until the version list is loaded. After 20 seconds without it the assertion fails, which
  // leaves this helper but not the test that called it.
  void RunCheck() {
    Engine->CheckTimerTimer(Engine->CheckTimer());
    ASSERT_TRUE(TEventLoop::Main().RunUntil(
        [&] { return Engine->Catalogue().ZentaSurumler().Loaded(); }, std::chrono::seconds(20)));
  }

  TTestHTTPServer Files;
  std::unique_ptr<TZentaClientWebData> Engine;
  THttpServer Server;
  std::string Base, Data;
  TReportProgramEventProc FOld = nullptr;
};

TEST_F(UpdateOperations, FirstCheckScheduleAndVersionInfo) {
  {
    // No check has run yet, so the state is Unknown, with no version and no error.
    pugi::xml_document doc;
    pugi::xml_node status = Check(doc);
    EXPECT_EQ(std::string(Child(status, "State").text().get()), "Unknown");
    EXPECT_EQ(std::string(Child(status, "Version").text().get()), "");
    EXPECT_EQ(std::string(Child(status, "ErrorCode").text().get()), "0");
  }
  ServeList("MZ not much of a program");
  RunCheck();
  {
    pugi::xml_document doc;
    pugi::xml_node resp =
        SetParams(doc, Member("DownloadSchedule", "xsd:string", "2030-01-01T02:00:00") +
                           Member("FamilyCode", "xsd:string", "A"));
    EXPECT_EQ(std::string(Child(resp, "return").text().get()), "true");
    EXPECT_EQ(std::string(Child(Resolve(Child(resp, "NewValues")), "FamilyCode").text().get()),
              "A");
  }
  EXPECT_EQ(CheckState(), "DownloadScheduled");
  EXPECT_TRUE(Engine->DownloadTimer()->Enabled());
  // The schedule lies about 1112.6 days ahead of the fixed clock, some 96 billion milliseconds.
  // The timer is expected to hold the largest signed 32-bit value instead, about 24.8 days.
  EXPECT_EQ(Engine->DownloadTimer()->Interval(), 2147483647u);
  {
    // An unreadable schedule arrives empty: it differs, is saved, and waits.
    pugi::xml_document doc;
    SetParams(doc, Member("DownloadSchedule", "xsd:string", "yarın sabah") +
                       Member("FamilyCode", "xsd:string", "A"));
    EXPECT_EQ(CheckState(), "WaitForAction");
    EXPECT_FALSE(Engine->DownloadTimer()->Enabled());
    pugi::xml_document again;
    // A readable date brings the schedule back, though FamilyCode is left out of this request.
    SetParams(again, Member("DownloadSchedule", "xsd:string", "2030-01-01T02:00:00"));
    EXPECT_EQ(CheckState(), "DownloadScheduled");
  }

  {
    pugi::xml_document doc;
    pugi::xml_node resp = Call(doc, "VersionInfo",
                               "<ns:VersionInfo><Version xsi:type=\"xsd:string\">17.05a</Version>"
                               "</ns:VersionInfo>");
    pugi::xml_node versions = Child(Child(resp, "return"), "Versions");
    ASSERT_TRUE(versions) << resp.first_child().name();
    EXPECT_EQ(std::distance(versions.children().begin(), versions.children().end()), 1);
    EXPECT_EQ(std::string(versions.first_child().attribute("versionID").value()), "17.05a");
  }
  {
    pugi::xml_document doc;
    // An empty Version selects the whole list, so both entries published by ServeList come back,
    // including the one without downloads.
    pugi::xml_node resp = Call(
        doc, "VersionInfo", "<ns:VersionInfo><Version xsi:type=\"xsd:string\"/></ns:VersionInfo>");
    pugi::xml_node versions = Child(Child(resp, "return"), "Versions");
    ASSERT_TRUE(versions);
    EXPECT_EQ(std::distance(versions.children().begin(), versions.children().end()), 2);
  }
}

TEST_F(UpdateOperations, BadInputAnswersAndTheServiceGoesOn) {
  struct Case {
    const char* Name;
    std::string Members;
    int Status;
    // Searched for as a substring of the raw response, so it holds for ordinary answers and for
    // faults alike.
    std::string Answer;  // a part of the answer
  } cases[] = {
      {"relative media folder", Member("DownloadPath", "xsd:string", "media"), 200,
       ">false</return>"},
      {"media folder climbing out", Member("DownloadPath", "xsd:string", "/srv/../../etc"), 200,
       ">false</return>"},
      {"media folder too long", Member("DownloadPath", "xsd:string", "/" + std::string(5000, 'm')),
       200, ">false</return>"},
      // Schedules arrive as text (an unreadable one is empty); an xsd:dateTime
      // that is none is the client's fault.
      {"unreadable dates",
       Member("DownloadSchedule", "xsd:string", "yarın") +
           Member("InstallSchedule", "xsd:string", "2030-13-45T99:00:00") +
           Member("MAGDate", "xsd:dateTime", "not a date"),
       500,
       "<faultcode>SOAP-ENV:Client</faultcode><faultstring>TUpdateStatus.MAGDate: 'not a date' is "
       "not a valid dateTime value</faultstring>"},
      {"huge family", Member("FamilyCode", "xsd:string", std::string(10000, 'Q')), 200,
       ">true</return>"},
  };
  // Taken before the first request, to show at the end that the refused folders left DownloadPath
  // as it was.
  TUpdateStatus start;
  Engine->CopyStatusTo(start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The count is taken anew for each case, because it runs on from one case to the next.
    int before = gEvent27.load();
    // Posts directly rather than through SetParams, whose Call expects status 200, while the case
    // with the unreadable dates has to answer 500.
    THttpResult r =
        Http("POST", Base + "/soap/IClientWebService",
             Envelope("<ns:SetUpdateParams><NewValues xsi:type=\"t:TUpdateStatus\">" + c.Members +
                      "</NewValues></ns:SetUpdateParams>"),
             {"Content-Type: text/xml; charset=utf-8", std::string(kAction) + "SetUpdateParams\""});
    EXPECT_EQ(r.Status, c.Status) << r.Body;
    EXPECT_NE(r.Body.find(c.Answer), std::string::npos) << r.Body;
    // A refused folder is an event of the operation; a fault never reached it.
    EXPECT_EQ(gEvent27.load(), before + (c.Answer == ">false</return>" ? 1 : 0));
    EXPECT_FALSE(CheckState().empty());  // still answering
  }
  TUpdateStatus s;
  Engine->CopyStatusTo(s);
  // The family of 10000 letters was accepted, but only its first letter is kept.
  EXPECT_EQ(s.FamilyCode(), "Q");
  EXPECT_EQ(s.DownloadPath(), start.DownloadPath());
  EXPECT_FALSE(fs::exists("/srv/../../etc/Setup17.exe"));
}

// A client's folder may name this machine's folders, never make the service
// read a file, the registry, the environment or its parameters: a planted
// secret must show up nowhere, not in answers nor in the event log.
TEST_F(UpdateOperations, ClientFolderConstantsReadNothing) {
  const std::string secret = "s3cr3t-T0ken-42";
  std::ofstream(Dir + "/secret.ini") << "[Secret]\nToken=" << secret << "\n";
  // Gives the two environment forms in the list a real value to reveal. Without it they would pass
  // even if they were expanded.
  setenv("ZENTA_TEST_SECRET", secret.c_str(), 1);
  SetReportProgramEventProc(nullptr);  // the real event log
  ServeList("MZ not much of a program");
  RunCheck();
  const std::string refused[] = {
      Dir + "/leak_{ini:" + Dir + "/secret.ini,Secret,Token}",
      Dir + "/leak_{INI:" + Dir + "/secret.ini,Secret,Token}",
      Dir + "/leak_{reg:HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application,MaxSize}",
      Dir + "/leak_{%ZENTA_TEST_SECRET}",
      Dir + "/leak_%ZENTA_TEST_SECRET%",
      Dir + "/leak_{param:Secret|x}",
      Dir + "/leak_{cmd}",
      Dir + "/leak_{{ini:" + Dir + "/secret.ini,Secret,Token}_{app}",
      Dir + "/leak_{app{ini:" + Dir + "/secret.ini,Secret,Token}}",
  };
  // Gathers the refusals, the later status and the event log's messages, so that one search at the
  // end covers them together.
  std::string seen;
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    pugi::xml_document doc;
    pugi::xml_node resp = SetParams(doc, Member("DownloadPath", "xsd:string", path));
    // Only the entry that begins its constant with two braces matches. In "{app{ini:" the braces
    // are apart, so that path stays among those to be refused.
    if (path.find("{{") != std::string::npos) {
      // A doubled brace is a literal one: taken as a plain folder name.
      EXPECT_EQ(std::string(Child(resp, "return").text().get()), "true");
      continue;
    }
    EXPECT_EQ(std::string(Child(resp, "return").text().get()), "false");
    std::ostringstream out;
    doc.save(out);
    seen += out.str();
  }
  // The saved folder is used at the next check: the literal brace stays literal.
  RunCheck();
  {
    pugi::xml_document doc;
    std::ostringstream out;
    // Prints the whole status element rather than chosen members, so a secret in any of them would
    // be found.
    Check(doc).print(out);
    seen += out.str();
  }
  std::vector<TEventLogRecord> records;
  ASSERT_EQ(EventLogStore()->Read({}, records), 0u);
  ASSERT_FALSE(records.empty());
  for (const TEventLogRecord& r : records) seen += r.Message + "\n";
  EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
  // Keeps the search above from passing for want of text: the refusal's wording has to be in what
  // was gathered.
  EXPECT_NE(seen.find("does not name a folder of this machine"), std::string::npos) << seen;
  unsetenv("ZENTA_TEST_SECRET");

  // A machine folder still works, and a long refused path comes back cut.
  pugi::xml_document doc;
  // The constant is accepted and, as the comparison below shows, kept in the status as written and
  // not as the folder it stands for.
  pugi::xml_node resp = SetParams(doc, Member("DownloadPath", "xsd:string", "{tmp}/zenta media"));
  EXPECT_EQ(std::string(Child(resp, "return").text().get()), "true");
  TUpdateStatus s;
  Engine->CopyStatusTo(s);
  EXPECT_EQ(s.DownloadPath(), "{tmp}/zenta media");
  pugi::xml_document longDoc;
  // A path of 3000 letters with no leading slash is relative and so refused. Its event is then
  // read as the last record, which has to stay under 400 bytes.
  SetParams(longDoc, Member("DownloadPath", "xsd:string", std::string(3000, 'r')));
  ASSERT_EQ(EventLogStore()->Read({}, records), 0u);
  ASSERT_FALSE(records.empty());
  EXPECT_LT(records.back().Message.size(), 400u) << records.back().Message.size();
  EXPECT_NE(records.back().Message.find("\xE2\x80\xA6"), std::string::npos);
}

// A client that sends refused folders without end (event 27 each, with its
// path) fills only its own source's share: the other sources keep their
// newest entries, and one entry counts what the rate limit dropped.
TEST_F(UpdateOperations, RefusedRequestsFloodOnlyTheirOwnSource) {
  const std::string path = Dir + "/flood.db";
  // The limits are chosen so that the counts can be foretold. An hour between renewals is far
  // longer than the test, so the flooding source gets its burst of 1000 entries and no more.
  TEventLogRetention limits;
  limits.MaxBytes = 256 * 1024;
  limits.MaxAge = std::chrono::seconds(0);
  limits.RateBurst = 1000;
  limits.RateInterval = std::chrono::hours(1);
  limits.SourceMinBytes = 32 * 1024;
  auto store = std::make_shared<TSqliteEventLogStore>(path, false, limits);
  SetEventLogStore(store);
  SetReportProgramEventProc(nullptr);  // the real event log
  TEventSource other("Other Source");
  // 60 entries of 300 characters come to 18000 bytes of text, below the 32768 reserved for a
  // source, and 60 is far below the burst. None of them may therefore be lost.
  for (uint32_t id = 1; id <= 60; ++id)
    ASSERT_EQ(other.Report(EVENTLOG_INFORMATION_TYPE, 0, id, std::string(300, 'o')), 0u);

  // Makes 14000 requests in all. Each carries a different number in its path, from 0 to 13999,
  // followed by 4000 letters of padding.
  constexpr int Connections = 4, PerConnection = 3500;
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < Connections; ++c)
    clients.emplace_back([&, c] {
      // One connection each, kept alive.
      CURL* curl = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
      // libcurl copies the string into its list, so the temporary may go at the end of the
      // statement. The list itself has to live until the last transfer, which is why it is freed
      // after the loop.
      headers = curl_slist_append(headers, (std::string(kAction) + "SetUpdateParams\"").c_str());
      std::string body, answer;
      curl_easy_setopt(curl, CURLOPT_URL, (Base + "/soap/IClientWebService").c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
      // Keeps libcurl from using signals for its timeouts, which would not be sound with several
      // threads making transfers.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      for (int i = 0; i < PerConnection; ++i) {
        body = Envelope("<ns:SetUpdateParams><NewValues xsi:type=\"t:TUpdateStatus\">" +
                        Member("DownloadPath", "xsd:string",
                               "relative" + std::to_string(c * PerConnection + i) +
                                   std::string(4000, 'p')) +
                        "</NewValues></ns:SetUpdateParams>");
        // libcurl keeps this pointer and does not copy the data. The body therefore has to stay
        // unchanged until curl_easy_perform returns, and pointer and size are set again for each
        // new body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        answer.clear();
        // Counts answers, not log entries: a request has to be refused properly even when its
        // event is dropped.
        if (curl_easy_perform(curl) == CURLE_OK && answer.find(">false</return>") != std::string::npos)
          ++refused;
      }
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), Connections * PerConnection);
  // A clean stop of the log writes the count of what was dropped.
  SetEventLogStore(nullptr);
  // Gives up the test's own reference too, so that the store can be destroyed and its file
  // finished before it is opened again below.
  store.reset();

  TSqliteEventLogStore log(path, true);
  std::vector<TEventLogRecord> records;
  ASSERT_EQ(log.Read({}, records), 0u);
  std::vector<uint32_t> otherIds;
  int notes = 0, refusals = 0;
  for (const TEventLogRecord& r : records) {
    if (r.Source == "Other Source") otherIds.push_back(r.EventId);
    if (r.EventId == 27) ++refusals;
    if (r.Message.find(" suppressed") != std::string::npos) {
      ++notes;
      // 14000 refusals less the 1000 let through by the burst leave 13000, so the note has to read
      // "13000 entries of source", followed by the source's name.
      EXPECT_EQ(r.Message, std::to_string(Connections * PerConnection - 1000) + " entries of source " +
                               r.Source + " suppressed");
    }
  }
  std::vector<uint32_t> all(60);
  std::iota(all.begin(), all.end(), 1u);
  // Compares the whole sequence 1 to 60, so a missing entry, a repeated one or a changed order
  // would all fail.
  EXPECT_EQ(otherIds, all);
  EXPECT_EQ(notes, 1);
  EXPECT_GT(refusals, 0);
  EXPECT_LE(refusals, 1000);
}

TEST_F(UpdateOperations, CancelOverSoapStopsTheTransfer) {
  std::string setup(300000, '\0');
  // Fills the file with a pattern that runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = static_cast<char>(i * 7);
  ServeList(setup);
  TTestResource gated;
  gated.Body = setup;
  gated.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  gated.ChunkSize = 4096;
  // The server stops after 65536 of the 300000 bytes until it is released. That leaves time to
  // cancel, and makes sure the transfer is neither empty nor complete at that moment.
  gated.HoldAfter = 65536;
  // Replaces the ungated file that ServeList put under the same path.
  Files.Set("/v/Setup17.exe", gated);
  // Written straight to the settings file before the check. The date is two weeks before the fixed
  // clock, so the download is already due, and the test starts it by hand further down.
  std::ofstream(Data + "/ZentaSys/ZentaInformation.ini")
      << "[Update]\r\nProgramFamily=A\r\nDownloadSchedule=2026-12-01T02:00:00\r\n";
  RunCheck();
  ASSERT_EQ(CheckState(), "DownloadScheduled");

  // Holds the last state polled. The polling gives up after 2000 rounds of 10 ms, at least 20
  // seconds. The client thread writes it and the test reads it only after the join.
  std::string seen;
  // The client needs a thread of its own, because the download handler called below occupies the
  // test's thread while the transfer is held.
  std::thread client([&] {
    // Held at the gate, the transfer shows; the client cancels over SOAP,
    // then the rest is let through and the next progress call stops it.
    if (!Files.WaitHeld()) return;
    // What the server sent before the gate reaches the engine's progress
    // calls a moment later.
    for (int i = 0; i < 2000 && (seen = CheckState()) != "Downloading"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pugi::xml_document doc;
    // Only the state: every other member arrives empty.
    SetParams(doc, Member("State", "t:TUpdateState", "Canceling"));
    // Has to follow the answer to the cancel request: released earlier, the transfer could run to
    // its end before the cancel arrived.
    Files.Release();
  });
  Engine->DownloadTimerTimer(Engine->DownloadTimer());
  client.join();
  EXPECT_EQ(seen, "Downloading");
  EXPECT_EQ(CheckState(), "WaitForAction");
  std::string media = Data + "/CLIENT/Setup17.exe";
  EXPECT_FALSE(fs::exists(media));
  // The cancelled download leaves its partial data under the .parts name, and nothing under the
  // final name that could pass for a complete setup file.
  ASSERT_TRUE(fs::exists(media + ".parts"));
  EXPECT_GT(fs::file_size(media + ".parts"), 0u);
  EXPECT_LT(fs::file_size(media + ".parts"), setup.size());
  EXPECT_FALSE(Engine->DownloadTimer()->Enabled());
}

// Holds the writers' lock of a file, as another program saving it would.
class TFileLock {
 public:
  // Opens without O_CREAT, so the file has to exist already. The outcome is left in Locked instead
  // of being thrown, and the test has to look at it.
  explicit TFileLock(const std::string& Path) : FFd(open(Path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // An open file description lock belongs to this descriptor and not to the process, so it also
    // blocks the engine's own descriptors here. An ordinary fcntl lock would not conflict within
    // one process. The zeroed structure gives length 0, which means the whole file, and the
    // process id 0 that this kind of lock demands. F_OFD_SETLK returns at once instead of waiting.
    Locked = FFd >= 0 && fcntl(FFd, F_OFD_SETLK, &fl) == 0;
  }
  ~TFileLock() { Release(); }
  // Closing the descriptor drops the lock. Setting it to -1 lets the destructor call this again
  // after an explicit release without closing a number that may by then belong to another file.
  void Release() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  // Tells whether the lock was obtained at construction. Release does not change it.
  bool Locked = false;

 private:
  int FFd;
};

// 32 clients change the settings while another program holds the settings
// file's lock: every call is answered without waiting for the lock, and
// status calls from other clients are answered meanwhile. The saves wait on
// the engine's saving thread and are written once the lock is free.
TEST_F(UpdateOperations, SavesBehindALockedSettingsFileStallNoClient) {
  constexpr int kSetters = 32, kCheckers = 8;
  const std::string ini = Data + "/ZentaSys/ZentaInformation.ini";
  std::ofstream(ini) << "[Update]\r\nProgramFamily=A\r\n";
  const std::string before = ReadAllText(ini);
  TFileLock lock(ini);
  ASSERT_TRUE(lock.Locked);

  std::atomic<int> answered{0}, checked{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kSetters; ++i)
    clients.emplace_back([&, i] {
      pugi::xml_document doc;
      // Each setter sends a folder of its own, from "media 0" to "media 31", so the requests
      // differ from one another and from the file.
      pugi::xml_node resp = SetParams(
          doc, Member("DownloadPath", "xsd:string", Dir + "/media " + std::to_string(i)) +
                   Member("FamilyCode", "xsd:string", "A"));
      if (std::string(Child(resp, "return").text().get()) == "true") ++answered;
    });
  for (int i = 0; i < kCheckers; ++i)
    clients.emplace_back([&] {
      if (!CheckState().empty()) ++checked;
    });
  // Joining before the release is what proves the point: if an answer waited for the lock, this
  // would not return in the normal way.
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), kSetters);
  EXPECT_EQ(checked.load(), kCheckers);
  // Every answer came while the lock was held: nothing is written yet.
  EXPECT_EQ(ReadAllText(ini), before);
  TUpdateStatus mid;
  Engine->CopyStatusTo(mid);
  // A save that is still waiting must not show as an error in the status.
  EXPECT_EQ(mid.ErrorCode(), 0) << mid.ErrorText();

  lock.Release();
  // Comes after the release, since the saves it waits for cannot finish while the lock is held.
  Engine->WaitForSaves();
  TUpdateStatus after;
  Engine->CopyStatusTo(after);
  EXPECT_EQ(after.ErrorCode(), 0) << after.ErrorText();
  EXPECT_EQ(gEvent36.load(), 0);
  // The status member DownloadPath is stored under the key MediaPath. File and engine have to
  // agree on the same folder, whichever request came last.
  EXPECT_EQ(TZentaIniFile(ini).ReadString("Update", "MediaPath", ""), after.DownloadPath());
  // The order of the 32 setters is not fixed, so only the common beginning is compared. A result
  // of 0 from rfind with start 0 means the path begins with it.
  EXPECT_EQ(after.DownloadPath().rfind(Dir + "/media ", 0), 0u);
}

}  // namespace
