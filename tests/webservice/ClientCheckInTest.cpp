/*
 * Runs check-in requests from end to end: a plain request text is enciphered, passed to
 * AnswerCheckIn, and the deciphered answer is compared with an expected text. The event log is
 * read alongside, because some outcomes show only there. The pass phrase, the clock and the site
 * values are global to the process, so SetUp and the single cases set them and TearDown clears
 * them again. The tests go from answered requests, through failures and undecodable data, to the
 * diagnostic entry and the lower limit of the date.
 */
#include "webservice/ClientCheckIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Common/source/v16/HostServices.h"
#include "platform/core/SysUtils.h"
#include "platform/store/EventLogStore.h"
#include "tests/support/StateDirFixture.h"
#include "webservice/CheckInEnvelope.h"
#include "webservice/CheckInPassPhrase.h"
#include "webservice/CheckInText.h"
#include "webservice/SiteValues.h"

using namespace zenta;

namespace {

// Gives the same moment on each call, so that the DATE item of an answer can be compared as a
// fixed text.
struct TFixedClock : IClock {
  explicit TFixedClock(TDateTime t) : Time(t) {}
  TDateTime Now() const override { return Time; }
  TDateTime Time;
};

// The two parts of a log record the tests compare. The defaulted equality lets whole vectors of
// entries go into EXPECT_EQ.
struct TEntry {
  uint16_t Type;
  std::string Message;
  bool operator==(const TEntry&) const = default;
};

// GoogleTest finds this function through the argument's namespace and uses it to print a failed
// comparison as readable text.
void PrintTo(const TEntry& e, std::ostream* os) {
  *os << EventTypeName(e.Type) << ": " << e.Message;
}

class ClientCheckInTest : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    SetCheckInPassPhrase("Zk7#qP2!mW9$rT4&vX1@");
    // The expected DATE text 20300102030405 is this moment with its 600 milliseconds cut off, not
    // rounded up to second 06.
    SetClock(std::make_shared<TFixedClock>(EncodeDateTime({2030, 1, 2, 3, 4, 5, 600})));
    // Taken from the running machine, since the answers depend on the host the tests run on.
    Domain = HostDomain();
    Host = ComputerName();
  }
  // Clears what SetUp and the cases changed before the base fixture is torn down.
  // BeforeTheFirstConnection sets no site values itself and needs them empty, even when it runs
  // after other tests in one process.
  void TearDown() override {
    SetCheckInPassPhrase("");
    SetClock(nullptr);
    ServiceDBServer.Store("");
    ServiceMachineID.Store("");
    EventLogView = false;
    StateDirTest::TearDown();
  }

  // The values stay until they are overwritten, so the table tests call this for each row before
  // asking.
  void Site(const std::string& dbServer, const std::string& machineId, bool eventLogView) {
    ServiceDBServer.Store(dbServer);
    ServiceMachineID.Store(machineId);
    EventLogView = eventLogView;
  }

  // The deciphered answer, or nullopt for the empty result.
  std::optional<std::string> Ask(const std::string& requestText) {
    // Both directions use the pass phrase in force at this moment. An empty result is passed on as
    // nullopt, which keeps it apart from an answer that deciphers to an empty text.
    const std::optional<std::string> answer = AnswerCheckIn(EncipherCheckIn(requestText));
    if (!answer) return std::nullopt;
    return DecipherCheckIn(*answer);
  }

  // Reads all the records of this source and removes none, so a test that calls it in a loop has
  // to skip those it has already seen.
  std::vector<TEntry> Entries() {
    TEventLogFilter filter;
    filter.Source = "ClientWebService";
    std::vector<TEventLogRecord> records;
    EventLogStore()->Read(filter, records);
    std::vector<TEntry> entries;
    for (const auto& r : records) entries.push_back({r.EventType, r.Message});
    return entries;
  }

  // The whole text is compared, so the order of the items and the separators are tested as well.
  // The DATE literal belongs to the clock in SetUp: change both together.
  std::string Answer(std::string_view status, std::string_view message,
                     const std::string& machineId) {
    return "ZCS:STATUS=" + std::string(status) + ";STATUS_DESC=" + std::string(message) +
           ";DATE=20300102030405;MID=" + machineId + ";VERSION=17.04f";
  }

  std::string Domain, Host;
};

}  // namespace

// Each row gets an answer, even when the status is a refusal. The accepted rows show what the
// server comparison allows: (local) stands for the host's name, letter case does not count, an
// empty DBSRV passes, and further items are ignored, even one without an equals sign.
TEST_F(ClientCheckInTest, StatusAnswers) {
  const std::string ok = "ZCS:DC=" + Domain + ";DBSRV=" + Host + "\\SQLEXPRESS";
  // The instance name counts as well as the host: SQLEXPRESS against SQL2019 on the same machine
  // is refused.
  const struct {
    std::string request, dbServer, machineId;
    std::string_view status, message;
  } cases[] = {
      {ok, "(local)\\SQLEXPRESS", "MID-1", CheckInStatusOk, CheckInOkText},
      {"ZCS:DC=" + Domain + ";DBSRV=" + LowerCase(Host) + "\\sqlexpress", "(local)\\SQLEXPRESS",
       "MID-1", CheckInStatusOk, CheckInOkText},
      {"ZCS:DC=" + Domain + ";DBSRV=", "(local)\\SQLEXPRESS", "MID-1", CheckInStatusOk,
       CheckInOkText},
      {ok + ";X=a=b;EXTRA", "(local)\\SQLEXPRESS", "MID-1", CheckInStatusOk, CheckInOkText},
      // An address-form DBSRV is compared with the host's address in the service's server.
      {"ZCS:DC=" + Domain + ";DBSRV=" + HostAddress() + "\\SQLEXPRESS", "(local)\\SQLEXPRESS",
       "MID-1", CheckInStatusOk, CheckInOkText},
      {"ZCS:DC=" + Domain + ";DBSRV=" + Host + "\\SQLEXPRESS", "(local)\\SQL2019", "MID-1",
       CheckInStatusRefused, CheckInServerMismatchText},
      // The domain is checked first, whatever the server says.
      {"ZCS:DC=other.example;DBSRV=ELSEWHERE", "(local)\\SQLEXPRESS", "MID-1", CheckInStatusRefused,
       CheckInDomainMismatchText},
      {ok, "(local)\\SQLEXPRESS", "", CheckInStatusRefused, CheckInNotInstalledText},
      // Without a machine identifier DBSRV is not read at all.
      {"ZCS:DC=" + Domain, "(local)\\SQLEXPRESS", "", CheckInStatusRefused,
       CheckInNotInstalledText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Site(c.dbServer, c.machineId, false);
    // With an empty machine identifier the answer still has its MID item, with nothing after the
    // equals sign.
    EXPECT_EQ(Ask(c.request), Answer(c.status, c.message, c.machineId));
  }
  // A refusal alone is no reason for a log entry while EventLogView is off.
  EXPECT_EQ(Entries(), std::vector<TEntry>{});
}

// These requests decipher correctly but cannot be answered. The dotted DBSRV is read as an
// address, so its first part, sql, fails as a number. A duplicate DC is treated like a text with
// no items at all.
TEST_F(ClientCheckInTest, FailuresGiveTheEmptyResultAndAnErrorEntry) {
  const struct {
    std::string request, dbServer;
    bool eventLogView;
    std::vector<TEntry> entries;
  } cases[] = {
      {"ZCS:DC=" + Domain, "(local)", false, {{EVENTLOG_ERROR_TYPE, "Item not found"}}},
      {"ZCS:DBSRV=x", "(local)", false, {{EVENTLOG_ERROR_TYPE, "Item not found"}}},
      {"ZCS:DC=" + Domain + ";DBSRV=sql.corp.example.local",
       "(local)",
       false,
       {{EVENTLOG_ERROR_TYPE, "'sql' is not a valid integer value"}}},
      {"ZCS:DC=" + Domain + ";DBSRV=x",
       "\\\\SRV01\\SQL",
       false,
       {{EVENTLOG_ERROR_TYPE, "Bu değer \\\\SRV01\\SQL şeklinde yazılamaz."}}},
      // Nothing to answer: no entry without EventLogView, the list's failure with it.
      {"ZCS:", "(local)", false, {}},
      {"ZCS:DC=a;DC=a", "(local)", false, {}},
      {"ZCS:", "(local)", true, {{EVENTLOG_ERROR_TYPE, "Item not found"}}},
      {"ZCS:DC=" + Domain, "(local)", true, {{EVENTLOG_ERROR_TYPE, "Item not found"}}},
  };
  // Counts the records left by earlier cases. Entries returns the whole log, so that many are
  // erased from its front: before the third case seen is 2, and only the third record is compared.
  // This needs the records in the order they were written.
  int64_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Site(c.dbServer, "MID-1", c.eventLogView);
    EXPECT_EQ(Ask(c.request), std::nullopt);
    std::vector<TEntry> entries = Entries();
    entries.erase(entries.begin(), entries.begin() + seen);
    seen += static_cast<int64_t>(entries.size());
    EXPECT_EQ(entries, c.entries);
  }
}

// Covers text that is not base64, base64 holding just the three bytes ABC, an envelope made with
// another key, and a very long input.
TEST_F(ClientCheckInTest, UndecodableData) {
  const std::string foreignKey =
      EncipherCheckIn("ZCS:DC=" + Domain + ";DBSRV=x", CheckInKeyOf("another phrase"));
  // 10 << 20 is 10 * 1,048,576, or 10,485,760 characters.
  const std::string tenMegabytes(10 << 20, 'A');
  for (bool view : {false, true}) {
    Site("(local)", "MID-1", view);
    for (const std::string& data :
         {std::string("not base64!"), std::string("QUJD"), foreignKey, tenMegabytes})
      EXPECT_EQ(AnswerCheckIn(data), std::nullopt) << data.substr(0, 20);
    // Kept out of the list above because empty data leaves no entry even with EventLogView on: 4
    // entries are expected below, not 5.
    EXPECT_EQ(AnswerCheckIn(""), std::nullopt);
  }
  // Without EventLogView nothing is written; with it every one fails on the missing items.
  EXPECT_EQ(Entries(), std::vector<TEntry>(4, {EVENTLOG_ERROR_TYPE, "Item not found"}));

  // Without a pass phrase a good envelope reads as undecodable.
  const std::string request = EncipherCheckIn("ZCS:DC=" + Domain + ";DBSRV=");
  // The request has to be enciphered before this line, so that only the reading side lacks the
  // phrase.
  SetCheckInPassPhrase("");
  Site("(local)", "MID-1", false);
  EXPECT_EQ(AnswerCheckIn(request), std::nullopt);
}

// With EventLogView on, one request gives one information entry. The [S] lines show the service's
// values and the received data, the [D] lines the items found in it. The request is a refused one,
// so the list is shown to be written for refusals too.
TEST_F(ClientCheckInTest, DiagnosticEntry) {
  Site("(local)\\SQLEXPRESS", "MID-1", true);
  const std::string plain = "ZCS:DC=" + Domain + ";DBSRV=Şİ\\x";
  const std::string data = EncipherCheckIn(plain);
  const std::optional<std::string> answer = AnswerCheckIn(data);
  ASSERT_TRUE(answer);
  EXPECT_EQ(DecipherCheckIn(*answer),
            Answer(CheckInStatusRefused, CheckInServerMismatchText, "MID-1"));
  // The length is passed in because the log counts characters, while size() counts bytes.
  auto line = [](const std::string& label, const std::string& text, size_t length) {
    return label + text + " (" + std::to_string(length) + ")";
  };
  // The Server* line shows the service's server after (local) has been replaced by the host's
  // name.
  const std::string normalised = Host + "\\SQLEXPRESS";
  // Ş and İ take two bytes each in UTF-8, so plain.size() is 2 more than its number of characters,
  // and the last text has 4 characters in 6 bytes.
  const std::string list = line("[S] Domain : ", Domain, Domain.size()) + "\r\n" +
                           line("[S] Server : ", "(local)\\SQLEXPRESS", 18) + "\r\n" +
                           line("[S] Server*: ", normalised, normalised.size()) + "\r\n" +
                           line("[S] Data   : ", data, data.size()) + "\r\n" +
                           line("[S] Data(d): ", plain, plain.size() - 2) + "\r\n" +
                           line("[D] Domain : ", Domain, Domain.size()) + "\r\n" +
                           line("[D] Server : ", "Şİ\\x", 4);
  EXPECT_EQ(Entries(), (std::vector<TEntry>{{EVENTLOG_INFORMATION_TYPE, list}}));
}

// DATE is the later of the given time and the service start. A TDateTime counts days, so start - 1
// is one day too early and gives the start's own text.
TEST_F(ClientCheckInTest, DateNeverBeforeTheServiceStart) {
  const TDateTime start = ServiceStartTime();
  EXPECT_EQ(CheckInDateText(start - 1, start), CheckInDateText(start, start));
  EXPECT_EQ(CheckInDateText(EncodeDateTime({2030, 12, 31, 23, 59, 58, 0}), start),
            "20301231235958");

  // The clock set back before the start: DATE stays at the start.
  SetClock(std::make_shared<TFixedClock>(start - 3));
  Site("(local)", "MID-1", false);
  const std::optional<std::string> answer = Ask("ZCS:DC=" + Domain + ";DBSRV=");
  ASSERT_TRUE(answer);
  // The clock is three days behind the start, so a DATE taken straight from it would differ here.
  EXPECT_EQ(ParseKeyValues(*answer, "ZCS:").at("DATE"), CheckInDateText(start, start));
}

// DBSRV=x matches no server, yet the answer is the not-installed text: the missing machine
// identifier decides first.
TEST_F(ClientCheckInTest, BeforeTheFirstConnection) {
  // The site values as the process starts: no machine identifier, no diagnostic entry.
  EXPECT_EQ(Ask("ZCS:DC=" + Domain + ";DBSRV=x"),
            Answer(CheckInStatusRefused, CheckInNotInstalledText, ""));
  EXPECT_EQ(Entries(), std::vector<TEntry>{});
}
