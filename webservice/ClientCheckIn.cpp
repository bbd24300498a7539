/*
 * Answers one enciphered request: it deciphers the text, splits it into items, compares them,
 * builds the answer and enciphers that. A refusal is an answer too, with its own status and text;
 * nullopt stands for no reply, after an empty, unreadable or failed request. The domain is
 * compared first, then a machine id must exist, then the database server must match, and the first
 * failing test decides the message. What the helpers raise ends in AnswerCheckIn's handlers as an
 * error entry.
 */
#include "webservice/ClientCheckIn.h"

#include <cstdio>
#include <exception>

#include "Common/source/v16/HostServices.h"
#include "platform/core/SysUtils.h"
#include "platform/store/EventSource.h"
#include "webservice/CheckInEnvelope.h"
#include "webservice/CheckInPassPhrase.h"
#include "webservice/CheckInText.h"
#include "webservice/SiteValues.h"

namespace zenta {

namespace {

// The service's install registers it, so that the service's controller
// relays its entries.
[[maybe_unused]] const bool gSourceDeclared = (DeclareEventSource(CheckInEventSource), true);

void Report(uint16_t type, std::string_view message) {
  try {
    auto source = RegisterEventSource("", CheckInEventSource);
    ReportEvent(source.get(), type, 0, 0, message);
  } catch (...) {
    // The event log is the only place to tell; an answer must not fail on it.
  }
}

void AddLine(std::string& list, std::string_view label, std::string_view text) {
  // The line end goes before each line but the first, so the list has none at its end. The text
  // "ZT" under "[S] Domain : " gives "[S] Domain : ZT (2)".
  if (!list.empty()) list += "\r\n";
  list += label;
  list += text;
  list += " (";
  list += std::to_string(Utf16Length(text));
  list += ')';
}

// The diagnostic list; raises, before anything is written, when DC or DBSRV is missing.
std::string DiagnosticList(std::string_view data, const std::string& plain, const TKeyValues& items,
                           const std::string& domain) {
  const std::string server = ServiceDBServer.Load();
  const std::string& clientServer = ItemOf(items, "DBSRV");
  // The client's form decides: if it named an IPv4 address, the service's machine is turned into
  // the host address, otherwise it stays a name.
  const std::string normalised = NormaliseServerName(server, LooksLikeIPv4(clientServer));
  const std::string& clientDomain = ItemOf(items, "DC");
  std::string list;
  AddLine(list, "[S] Domain : ", domain);
  AddLine(list, "[S] Server : ", server);
  AddLine(list, "[S] Server*: ", normalised);
  AddLine(list, "[S] Data   : ", data);
  AddLine(list, "[S] Data(d): ", plain);
  AddLine(list, "[D] Domain : ", clientDomain);
  AddLine(list, "[D] Server : ", clientServer);
  return list;
}

}  // namespace

std::string CheckInDateText(TDateTime Now, TDateTime StartTime) {
  // When the clock stands before the service's start, the start time is used, so DATE does not
  // fall below it.
  const TCalendarValue c = DecodeDateTime(Now < StartTime ? StartTime : Now);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", c.Year, c.Month, c.Day, c.Hour,
                c.Minute, c.Second);
  return text;
}

std::optional<std::string> AnswerCheckIn(std::string_view Data) {
  if (Data.empty()) return std::nullopt;
  try {
    const std::string plain = DecipherCheckIn(Data);
    const TKeyValues items = ParseKeyValues(plain, "ZCS:");
    // Read once, so that both tests below agree even if the setting changes meanwhile.
    const bool eventLogView = EventLogView.load();
    // With the view on, an empty dictionary goes on to DiagnosticList, where ItemOf raises and an
    // error entry results; with it off the request ends silently.
    if (items.empty() && !eventLogView) return std::nullopt;
    const std::string domain = HostDomain();
    if (eventLogView) Report(EVENTLOG_INFORMATION_TYPE, DiagnosticList(Data, plain, items, domain));
    if (items.empty()) return std::nullopt;

    std::string_view status = CheckInStatusOk, message = CheckInOkText;
    const std::string machineId = ServiceMachineID.Load();
    if (!SameText(ItemOf(items, "DC"), domain)) {
      status = CheckInStatusRefused;
      message = CheckInDomainMismatchText;
    } else if (!machineId.empty()) {
      const std::string& clientServer = ItemOf(items, "DBSRV");
      // A DBSRV item without a value passes this test, whereas a missing one has already raised in
      // ItemOf.
      if (!clientServer.empty() &&
          !SameText(clientServer,
                    NormaliseServerName(ServiceDBServer.Load(), LooksLikeIPv4(clientServer)))) {
        status = CheckInStatusRefused;
        message = CheckInServerMismatchText;
      }
    } else {
      status = CheckInStatusRefused;
      message = CheckInNotInstalledText;
    }

    // This is the form ParseKeyValues reads, so a value holding ";" or "=" would not come through
    // it whole.
    std::string answer = "ZCS:STATUS=";
    answer += status;
    answer += ";STATUS_DESC=";
    answer += message;
    answer += ";DATE=" + CheckInDateText(Now(), ServiceStartTime());
    // The same value that was tested above; in the not-installed answer MID is therefore empty.
    answer += ";MID=" + machineId;
    answer += ";VERSION=";
    answer += ProductVersion;
    std::string enciphered = EncipherCheckIn(answer);
    if (enciphered.empty()) return std::nullopt;
    return enciphered;
  } catch (const std::exception& e) {
    Report(EVENTLOG_ERROR_TYPE, e.what());
  } catch (...) {
    Report(EVENTLOG_ERROR_TYPE, "Unknown failure");
  }
  return std::nullopt;
}

}  // namespace zenta
