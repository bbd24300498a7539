// zentactl update: the update engine of a running service as its clients see
// it, through the service's own SOAP endpoint.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "Common/source/v16/DateTimeText.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegistryStore.h"
#include "platform/svcctl/ServiceControl.h"
#include "tools/zentactl/Command.h"
#include "tools/zentactl/SoapClient.h"
#include "tools/zentactl/UpdateView.h"

namespace zentactl {

using namespace zenta;
using namespace zenta::svc;

namespace {

// The name Parse falls back to when neither NAME nor --url was given; UnitRunning looks for the
// same name, in quotes, in the unit file.
const char* const DefaultService = "ZentaDesktopClientWService";
// Stays in force when the Parameters key or its Port value cannot be read; a Port that is present
// but no number is an error instead.
constexpr int32_t DefaultPort = 8090;

const char* const Help = R"(Usage:
  zentactl update status [NAME] [--json]
  zentactl update watch [NAME]
  zentactl update schedule [NAME] [--at YYYY-MM-DDTHH:MM|none] [--family CODES] [--folder PATH]
  zentactl update cancel [NAME]
  zentactl update versions [NAME] [VERSION]
Each command also takes --url URL instead of NAME, and --timeout SECONDS.

Commands:
  status     the service's update status: state, version found, family,
             schedules, download folder, progress, error code and text;
             with --json one JSON object with every field of the status
  watch      follows a download: a progress bar on a terminal, otherwise one
             line per second (file, bytes of the file and of the whole list,
             rate, time left). Waits while a download is scheduled; ends when
             the download ends: exit 0 on DownloadComplete, 1 with the
             service's error text otherwise
  schedule   sets the download schedule (local time; "none" clears it), adds
             product family codes (the family is never narrowed) or sets the
             download folder, and shows the status the service answers; a
             schedule is refused (exit 78) while no family is set or given
  cancel     asks the service to stop the running download (state Canceling)
  versions   the published version list, or the entry of one VERSION, as
             indented XML (a single argument that starts with a digit is
             the VERSION)

The service is NAME (default ZentaDesktopClientWService) on this machine:
it must be installed and running, and it is called at
http://127.0.0.1:<Port>/soap/IClientWebService with the Port of its
Parameters key (8090 when it has none). --url names another endpoint
(http:// or https://; a URL without a path gets /soap/IClientWebService).
Every call gives up after 5 s without a connection, and after 30 s (or the
--timeout) without its whole answer.

Exit status: 0 done; 1 the download ended other than complete, or no version
information; 64 bad arguments; 69 service not installed, not running or
nothing answers at its port; 70 the service answered that the operation
failed (its event log says why); 75 no answer in time; 76 a SOAP fault or an
answer that is not the operation's; 78 the service's port cannot be used.
)";

constexpr int ExitProtocol = 76;  // EX_PROTOCOL

// Errors go to stderr and the code is handed back, so a caller can end with "return Fail(...)" and
// stdout carries nothing but results a script may parse.
int Fail(const std::string& text, int code) {
  std::cerr << "zentactl update: " << text << "\n";
  return code;
}

// Command must be filled before Parse runs, because Parse decides by it which options are allowed.
// The Has flags tell an option that was given from one that was not: an empty --folder is an
// error, while a missing one leaves the service's folder alone.
struct TOptions {
  std::string Command;
  std::string Name;
  std::string URL;
  std::string Version;
  bool JSON = false;
  long TimeoutSeconds = 30;
  bool HasAt = false, HasFamily = false, HasFolder = false;
  std::string At, Family, Folder;
};

// A bare "--" and words with a single dash are no options here; Parse takes them as positional
// arguments.
bool IsOption(const std::string& a) { return a.size() > 2 && a.compare(0, 2, "--") == 0; }

// YYYY-MM-DDTHH:MM with an optional :SS, a real moment.
bool ValidScheduleText(const std::string& text) {
  // In the form a "d" stands for one digit and every other character for itself, so "2024-05-01
  // 10:00" fails at the blank where the T is expected.
  static const char Form[] = "dddd-dd-ddTdd:dd";
  // 16 characters without seconds, 19 with them. Checking the length first keeps the index loop
  // below inside the text.
  if (text.size() != 16 && text.size() != 19) return false;
  std::string form = Form;
  if (text.size() == 19) form += ":dd";
  for (size_t i = 0; i < form.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (form[i] == 'd' ? !digit : text[i] != form[i]) return false;
  }
  // The loop above has proved that these positions hold digits, so stoi cannot throw here.
  auto number = [&](size_t at, size_t n) { return std::stoi(text.substr(at, n)); };
  // The calendar type knows month lengths and leap years: 2023-02-29 has the right form, but ok()
  // turns it down, while 2024-02-29 passes.
  std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                  std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                  std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  if (!day.ok() || number(11, 2) > 23 || number(14, 2) > 59) return false;
  if (text.size() == 19 && number(17, 2) > 59) return false;
  TDateTime t;
  // The last word belongs to the shared converter, so a text it cannot read is refused here and
  // never sent to the service. The value in t is dropped; the text itself is what gets sent.
  return TryISOTextToDateTime(text, t);
}

// Bytes from 0x80 up are let through, so names in UTF-8 are accepted. The loop variable is
// unsigned because a signed char would make those bytes negative and thus smaller than 0x20.
bool HasControls(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Fills o from the arguments after the command word and returns 0, or prints a usage error and
// returns its code. Checks that concern one option alone come first; those that need the whole
// line, such as NAME against --url, follow after the loop. An option given twice keeps its last
// value.
int Parse(const TArgs& args, TOptions& o) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!IsOption(a)) {
      positional.push_back(a);
      continue;
    }
    // Takes the next argument as the value whatever it looks like, so "--folder --json" sets the
    // folder to "--json". It moves i forward, which keeps the loop from reading the value again as
    // an argument of its own, and returns false when nothing follows.
    auto value = [&](std::string& into, bool* seen = nullptr) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      if (seen) *seen = true;
      return true;
    };
    bool ok = true;
    if (a == "--json" && o.Command == "status")
      o.JSON = true;
    else if (a == "--url")
      ok = value(o.URL);
    else if (a == "--timeout") {
      // Handled apart from the other options because the text has to become a number in range
      // before it is stored; 0 and 3601 are both refused.
      std::string seconds;
      int32_t n = 0;
      if (!value(seconds)) return UsageError("update", "\"--timeout\" needs a value");
      if (!TryStrToInt(seconds, n) || n < 1 || n > 3600)
        return UsageError("update", "--timeout takes whole seconds (1 to 3600)");
      o.TimeoutSeconds = n;
    } else if (a == "--at" && o.Command == "schedule")
      ok = value(o.At, &o.HasAt);
    else if (a == "--family" && o.Command == "schedule")
      ok = value(o.Family, &o.HasFamily);
    else if (a == "--folder" && o.Command == "schedule")
      ok = value(o.Folder, &o.HasFolder);
    else
      return UsageError("update",
                        "\"" + o.Command + "\" takes no option \"" + ShowControls(a) + "\"");
    if (!ok) return UsageError("update", "\"" + a + "\" needs a value");
  }
  // "versions" may carry a NAME and a VERSION, the other commands a NAME only. The first argument
  // beyond the limit is the one named in the error.
  size_t maxPositional = o.Command == "versions" ? 2 : 1;
  if (positional.size() > maxPositional)
    return UsageError("update",
                      "unexpected argument \"" + ShowControls(positional[maxPositional]) + "\"");
  if (o.Command == "versions" && !positional.empty()) {
    // With two arguments the last is the version whatever it starts with; a single one must start
    // with a digit. "versions 2.1" gives Version "2.1" and the default service, "versions
    // MyService" gives the name and an empty Version, which asks for the whole list.
    bool versionOnly = positional.size() == 1 && !positional[0].empty() &&
                       positional[0][0] >= '0' && positional[0][0] <= '9';
    if (positional.size() == 2 || versionOnly) {
      o.Version = positional.back();
      // Taking the version off the list leaves at most the name for the assignment below.
      positional.pop_back();
    }
  }
  if (!positional.empty()) o.Name = positional[0];
  // This has to come before the default name is filled in; afterwards Name is never empty and
  // every --url would count as a conflict.
  if (!o.Name.empty() && !o.URL.empty())
    return UsageError("update", "give a service NAME or --url, not both");
  if (o.Name.empty()) o.Name = DefaultService;
  if (!o.URL.empty()) {
    bool http = o.URL.rfind("http://", 0) == 0, https = o.URL.rfind("https://", 0) == 0;
    if ((!http && !https) || HasControls(o.URL) || o.URL.find(' ') != std::string::npos)
      return UsageError("update", "--url needs an http:// or https:// URL");
    size_t host = o.URL.find("://") + 3;
    if (o.URL.find('/', host) == std::string::npos) o.URL += "/soap/IClientWebService";
  }
  if (o.Command == "schedule") {
    // A schedule call without any of the three would hand the status back unchanged, so it is
    // treated as a mistake.
    if (!o.HasAt && !o.HasFamily && !o.HasFolder)
      return UsageError("update", "schedule needs --at, --family or --folder");
    // "none" skips the form check; Schedule later turns it into the empty text that clears the
    // schedule.
    if (o.HasAt && o.At != "none" && !ValidScheduleText(o.At))
      return UsageError("update", "--at \"" + ShowControls(o.At) +
                                      "\" is no moment of the form YYYY-MM-DDTHH:MM");
    if (o.HasFamily) {
      // The codes are written without separators, which is why a blank anywhere in the text is
      // refused.
      if (o.Family.empty() || HasControls(o.Family) || o.Family.find(' ') != std::string::npos)
        return UsageError("update", "--family takes product group codes, one character each");
    }
    if (o.HasFolder && (o.Folder.empty() || HasControls(o.Folder)))
      return UsageError("update", "--folder needs a folder name without control characters");
  }
  return exitcode::Ok;
}

// The systemd unit whose ExecStart runs the service NAME (the package's
// zenta.service), without ".service"; "" when no unit does.
// ZENTA_SYSTEMD_UNIT_DIR names the one folder to look in (tests).
std::string UnitRunning(const std::string& name) {
  std::vector<std::string> dirs = {"/etc/systemd/system", "/usr/lib/systemd/system",
                                   "/lib/systemd/system"};
  // The variable replaces the whole list, so the system folders are not searched at all while it
  // is set.
  if (const char* dir = std::getenv("ZENTA_SYSTEMD_UNIT_DIR")) dirs = {dir};
  for (const std::string& dir : dirs) {
    // A folder without the file gives a stream that yields no lines, and the search simply moves
    // on to the next folder.
    std::ifstream in(dir + "/zenta.service");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("ExecStart=", 0) == 0 &&
          line.find(" sc run \"" + name + "\"") != std::string::npos)
        return "zenta";
  }
  return "";
}

// The service's endpoint on this machine, from its record and Parameters.
int LocalEndpoint(const std::string& name, std::string& url) {
  // Asks the service manager first and the registry second, so a service that cannot answer is
  // reported by its state and not as a failed connection. url is written only on success.
  TScHandlePtr manager, service;
  // The steps are chained through rc: each runs only if the one before returned 0, and the first
  // failure is the one reported. Only the rights to connect and to query the status are requested.
  uint32_t rc = OpenSCManager("", SC_MANAGER_CONNECT, manager);
  if (rc == 0) rc = OpenService(*manager, name, SERVICE_QUERY_STATUS, service);
  if (rc == win32::ERROR_SERVICE_DOES_NOT_EXIST)
    return Fail("the service " + ShowControls(name) + " is not installed", exitcode::Unavailable);
  TServiceStatus s;
  if (rc == 0) rc = QueryServiceStatus(*service, s);
  if (rc != 0)
    return Fail("the service " + ShowControls(name) + " cannot be queried: " + SysErrorMessage(rc),
                ExitCodeForError(rc));
  // Running is the only state that goes on to the port. Start and continue pending return the code
  // for a later try, because the same command can succeed shortly; the other states need someone
  // to act first.
  switch (s.CurrentState) {
    case SERVICE_RUNNING:
      break;
    case SERVICE_START_PENDING:
    case SERVICE_CONTINUE_PENDING:
      return Fail("the service " + ShowControls(name) + " is starting; try again in a moment",
                  exitcode::TempFail);
    case SERVICE_PAUSED:
    case SERVICE_PAUSE_PENDING:
      return Fail("the service " + ShowControls(name) +
                      " is paused (its web service is closed); continue it with \"zentactl sc "
                      "continue " +
                      ShowControls(name) + "\"",
                  exitcode::Unavailable);
    // Covers a stopped service as well as one that is still stopping.
    default: {
      // Under the package the unit runs the service (with its credential
      // and hardening); "sc start" would run it outside the unit.
      const std::string unit = UnitRunning(name);
      return Fail("the service " + ShowControls(name) + " is not running; start it with \"" +
                      (unit.empty() ? "zentactl sc start " + ShowControls(name)
                                    : "systemctl start " + unit) +
                      "\"",
                  exitcode::Unavailable);
    }
  }

  // Wider than a port on purpose: the registry value is taken whole here and cut to 16 bits only
  // further down.
  int64_t port = DefaultPort;
  auto store = RegistryStore();
  TRegKey key;
  TRegValue value;
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + name + "\\Parameters";
  // A missing key or value is no error and leaves the default port in place.
  if (store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), path, KEY_READ, key) == 0 &&
      store->QueryValue(key, "Port", value) == 0) {
    int32_t n = 0;
    // The port may be stored as an integer or as a decimal string; a string that does not convert,
    // or a value of another type, ends with the configuration exit code.
    if (value.IsInteger())
      port = static_cast<int64_t>(value.AsQWord());
    else if (value.IsString() && TryStrToInt(value.AsString(), n))
      port = n;
    else
      return Fail("the value Port under HKLM\\" + path + " is no number", exitcode::Config);
  }
  // A stored 73626 becomes 8090 (73626 - 65536), and 65536 becomes 0. The test for 0 therefore has
  // to follow the mask.
  port &= 0xFFFF;  // the server listens on the low 16 bits
  if (port == 0)
    return Fail("the service " + ShowControls(name) +
                    " listens on a port the system chose (Port 0); give --url",
                exitcode::Config);
  url = "http://127.0.0.1:" + std::to_string(port) + "/soap/IClientWebService";
  return exitcode::Ok;
}

// Runs one exchange and turns its failures into a line and an exit code.
template <typename F>
int Exchange(F&& call) {
  // The exceptions of one call to the service become exit codes here: no answer in time gives 75,
  // no connection 69, a fault or a foreign answer 76. Other exceptions pass through and end in the
  // handler of main.
  try {
    return call();
  } catch (const ENotAnswering& e) {
    return Fail(e.Message(), e.TimedOut() ? exitcode::TempFail : exitcode::Unavailable);
  } catch (const ESoapFault& e) {
    return Fail("the service answered with a SOAP fault: " + ShowControls(e.Message()),
                ExitProtocol);
  } catch (const EBadAnswer& e) {
    return Fail(ShowControls(e.Message()), ExitProtocol);
  }
}

// For the case where the exchange itself worked but the service reported failure. The answer
// carries no reason, so the message points to the event log.
int OperationFailed(const char* operation) {
  return Fail(std::string("the service answered that ") + operation +
                  " failed; its event log says why (zentactl eventlog list --type error)",
              exitcode::Software);
}

int Status(TSoapClient& client, const TOptions& o) {
  return Exchange([&] {
    TUpdateStatus s;
    // s is filled by the call and is printed only after it succeeded, so a failed check leaves
    // stdout empty.
    if (!client.UpdateCheck(s)) return OperationFailed("UpdateCheck");
    std::cout << (o.JSON ? StatusJSON(s) : StatusText(s));
    return exitcode::Ok;
  });
}

// The status as the service has it, changed by change, handed back.
template <typename F>
int SetParams(TSoapClient& client, F&& change) {
  return Exchange([&] {
    // Read, change, write back: the current status is fetched first because the whole record is
    // handed to SetUpdateParams. Fields that change leaves alone thus go back with the values just
    // read instead of as blanks.
    TUpdateStatus s;
    if (!client.UpdateCheck(s)) return OperationFailed("UpdateCheck");
    // A nonzero result from change has already printed its reason and ends the call before
    // anything is sent.
    if (int refused = change(s)) return refused;
    if (!client.SetUpdateParams(s)) return OperationFailed("SetUpdateParams");
    std::cout << StatusText(s);
    return exitcode::Ok;
  });
}

int Schedule(TSoapClient& client, const TOptions& o) {
  return SetParams(client, [&](TUpdateStatus& s) {
    // A schedule without a family downloads nothing: refused before
    // anything is set.
    bool family = !Trim(s.FamilyCode()).empty() || (o.HasFamily && !Trim(o.Family).empty());
    // Clearing the schedule with "none" needs no family and is never refused here.
    if (o.HasAt && o.At != "none" && !family)
      return Fail(
          "no product family is set, so a download would fetch nothing; give the site's "
          "family with --family CODES (for example --family A)",
          exitcode::Config);
    // The three fields are set independently; one whose option was not given keeps the service's
    // value.
    if (o.HasAt) s.SetDownloadSchedule(o.At == "none" ? std::string() : o.At);
    if (o.HasFamily) s.SetFamilyCode(o.Family);
    if (o.HasFolder) s.SetDownloadPath(o.Folder);
    return exitcode::Ok;
  });
}

int Cancel(TSoapClient& client) {
  return SetParams(client, [](TUpdateStatus& s) {
    // Only the state is changed. The command returns once the service has answered and does not
    // wait for the download to stop; "watch" can follow that.
    s.SetState(TUpdateState::Canceling);
    return exitcode::Ok;
  });
}

int Versions(TSoapClient& client, const TOptions& o) {
  return Exchange([&] {
    // An empty version asks for the full list. A null result means there is nothing to show and
    // ends with exit 1, not with a protocol error.
    std::unique_ptr<TXMLData> data = client.VersionInfo(o.Version);
    if (!data)
      return Fail(o.Version.empty() ? "the service has no version list yet"
                                    : "the service has no version " + ShowControls(o.Version) +
                                          " (or no version list yet)",
                  exitcode::Failure);
    std::cout << IndentedXML(*data);
    return exitcode::Ok;
  });
}

int TerminalWidth() {
  winsize ws{};
  // Fails when stdout is no terminal, and some terminals report 0 columns; both cases use 80.
  // Watch asks again for every redraw, so a resized window takes effect at the next one.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Follows the status until the download ends. Calls that fail are tried
// again for a few seconds: the service may be busy saving.
int Watch(TSoapClient& client) {
  using TClock = std::chrono::steady_clock;
  // Decides both the output and the pace: a bar redrawn twice a second on a terminal, otherwise
  // one complete line per second for logs and pipes.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const auto interval = terminal ? std::chrono::milliseconds(500) : std::chrono::milliseconds(1000);
  // Counts failures in a row. With one poll per second the fifth comes about four seconds after
  // the first, plus the time the calls themselves take.
  constexpr int MaxMisses = 5;
  TRateMeter meter;
  // What earlier rounds saw: seenDownload and seenCancel decide how the end is worded, barShown
  // whether a line is still open, waitShown whether the waiting notice was printed.
  bool seenDownload = false, seenCancel = false, barShown = false, waitShown = false;
  int misses = 0;
  // The bar is drawn without a line end. This closes it, so that the next message starts on a line
  // of its own, and does nothing when no bar is open.
  auto endBar = [&] {
    if (barShown) std::cout << "\n";
    barShown = false;
  };
  // The next time is counted from the planned one and not from the end of the call, so the
  // duration of a call does not stretch the interval. After a slow call the sleep returns at once
  // until the plan has caught up. Each "continue" below still advances next.
  for (auto next = TClock::now();; next += interval) {
    std::this_thread::sleep_until(next);
    TUpdateStatus s;
    // Set only when a status really arrived; s must not be looked at otherwise.
    bool answered = false;
    int rc = Exchange([&] {
      if (!client.UpdateCheck(s)) return OperationFailed("UpdateCheck");
      answered = true;
      return exitcode::Ok;
    });
    if (!answered) {
      // Only a missing connection or a timeout is worth another try. A SOAP fault or a failed
      // operation ends the watch at the first occurrence.
      if (rc != exitcode::Unavailable && rc != exitcode::TempFail) return rc;
      if (++misses >= MaxMisses) {
        endBar();
        return Fail("the service stopped answering during the watch", rc);
      }
      continue;
    }
    // One good answer wipes the count, so scattered failures over a long download do not end the
    // watch.
    misses = 0;
    const TUpdateState state = s.State();
    if (state == TUpdateState::Downloading || state == TUpdateState::Canceling) {
      seenDownload = true;
      seenCancel = seenCancel || state == TUpdateState::Canceling;
      // The meter gets the running total, not the difference since the last poll; it works out the
      // difference itself.
      meter.Add(TClock::now(), s.TotalDownloaded());
      std::string prefix = state == TUpdateState::Canceling ? "Canceling: " : "";
      if (terminal) {
        // Goes back to the first column and erases the line, so a shorter bar leaves no remains of
        // a longer one. The prefix takes its columns from the bar: "Canceling: " has 11
        // characters, which leaves 69 of 80.
        std::cout << "\r\x1b[K" << prefix
                  << ProgressBar(s, meter.Rate(), TerminalWidth() - static_cast<int>(prefix.size()))
                  << std::flush;
        barShown = true;
      } else {
        // endl flushes, so a program reading the pipe gets each line when it is written.
        std::cout << (prefix.empty() ? "Downloading " : prefix) << ProgressText(s, meter.Rate())
                  << std::endl;
      }
      continue;
    }
    // Waiting is only right before the download has begun. If the state returns to scheduled after
    // a download was seen, that run is over and the code below reports its end.
    if (state == TUpdateState::DownloadScheduled && !seenDownload) {
      if (!waitShown)
        std::cout << "Waiting for the download of " << ShowControls(s.Version()) << " scheduled at "
                  << ShowControls(s.DownloadSchedule()) << std::endl;
      waitShown = true;
      continue;
    }
    // Every state that gets this far ends the watch.
    endBar();
    // Counts as success even when the download had finished before the first poll.
    if (state == TUpdateState::DownloadComplete) {
      std::cout << "Download complete: version " << ShowControls(s.Version()) << ", "
                << ByteText(s.TotalDownloaded()) << " in " << ShowControls(s.DownloadPath())
                << std::endl;
      return exitcode::Ok;
    }
    std::string why = s.ErrorText().empty() ? "" : ": " + ShowControls(s.ErrorText());
    // Must stay ahead of the cancel test: an idle service in WaitForAction would otherwise be
    // reported as canceled. A nonzero error code skips this message, so the service's own error is
    // shown even if no download was seen.
    if (!seenDownload && s.ErrorCode() == 0)
      return Fail("no download is running or scheduled (state " + StateName(state) + ")",
                  exitcode::Failure);
    // A canceled run ends waiting without an error; the watch may never
    // have seen the short Canceling state.
    if ((seenCancel || state == TUpdateState::WaitForAction) && s.ErrorCode() == 0)
      return Fail("the download was canceled (state " + StateName(state) + ")", exitcode::Failure);
    // What remains is an end with an error code, or in a state that fits none of the cases above;
    // the service's text is appended when it has one.
    return Fail("the download ended in state " + StateName(state) + why, exitcode::Failure);
  }
}

}  // namespace

int RunUpdateCommand(const TArgs& args) {
  if (args.empty()) return UsageError("update", "a command is needed");
  TOptions o;
  o.Command = args[0];
  // Help is answered before anything is parsed or contacted, so it works without an installed
  // service.
  if (o.Command == "--help" || o.Command == "-h" || o.Command == "help") {
    std::cout << Help;
    return exitcode::Ok;
  }
  const std::string& c = o.Command;
  // This list and the dispatch at the end must agree: the last return takes whatever is left as
  // "versions".
  if (c != "status" && c != "watch" && c != "schedule" && c != "cancel" && c != "versions")
    return UsageError("update", "unknown command \"" + ShowControls(c) + "\"");
  if (int rc = Parse(TArgs(args.begin() + 1, args.end()), o)) return rc;
  // With --url neither the service manager nor the registry is asked, so the endpoint may be on
  // another machine.
  std::string url = o.URL;
  if (url.empty())
    if (int rc = LocalEndpoint(o.Name, url)) return rc;
  TSoapClient client(url);
  // Has to be set before the first call, which the functions below make.
  client.TimeoutSeconds = o.TimeoutSeconds;
  if (c == "status") return Status(client, o);
  if (c == "watch") return Watch(client);
  if (c == "schedule") return Schedule(client, o);
  if (c == "cancel") return Cancel(client);
  return Versions(client, o);
}

}  // namespace zentactl
