// How zentactl update shows what the service answers: the status as text
// for people or as JSON for scripts, the progress of a download as a line
// per report or as a bar on a terminal, and the version XML indented.
// Texts that come from the service are shown with control characters
// escaped, so an answer can never drive the terminal.
//
// Thread-safety: the functions keep no state; a meter belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "webservice/ClientWebServiceIntf.h"

namespace zentactl {

// "Downloading", as on the wire.
std::string StateName(zenta::TUpdateState state);
// "812 B", "1.5 KiB", "20.0 MiB", "1.2 GiB".
std::string ByteText(uint64_t bytes);
// "0:07", "12:30", "1:02:03".
std::string DurationText(uint64_t seconds);

// "Label:    value" lines, the service's texts escaped.
std::string StatusText(const zenta::TUpdateStatus& status);
// One JSON object with every published property under its wire name:
// numbers for the integers, true/false for the Booleans, strings otherwise.
std::string StatusJSON(const zenta::TUpdateStatus& status);

// The transfer rate over the last few seconds of reports.
class TRateMeter {
 public:
  using TClock = std::chrono::steady_clock;
  void Add(TClock::time_point at, uint64_t totalDownloaded);
  // Bytes per second; 0 until two reports lie far enough apart.
  double Rate() const;

 private:
  std::deque<std::pair<TClock::time_point, uint64_t>> FSamples;
};

// "setup.exe 1.2 MiB of 5.0 MiB, total 3.4 MiB of 20.0 MiB (17%), 1.1 MiB/s, 0:15 left".
std::string ProgressText(const zenta::TUpdateStatus& status, double rate);
// The same behind a bar, cut to width columns.
std::string ProgressBar(const zenta::TUpdateStatus& status, double rate, int width);

// The XML indented by two spaces per level, control characters escaped.
std::string IndentedXML(const zenta::TXMLData& data);

}  // namespace zentactl
