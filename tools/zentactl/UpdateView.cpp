/*
 * Turns an update status and the published version XML into the text that zentactl update prints.
 * The status functions build their lines from a few small formatters for bytes, durations and
 * percentages, and every text from the service passes through an escaping step before it is joined
 * in. TRateMeter is the one piece with memory: the caller feeds it the running total at each poll
 * and hands its rate to the progress functions. Those choose how much to show by what is known
 * and, for the bar, by the width of the terminal.
 */
#include "tools/zentactl/UpdateView.h"

#include <pugixml.hpp>

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "tools/zentactl/Command.h"
#include "webservice/SoapCodec.h"

namespace zentactl {

using namespace zenta;

namespace {

std::string Shown(const std::string& text) { return ShowControls(text); }

std::string Line(const char* label, const std::string& value) {
  std::string line = label;
  line += ':';
  // Pads label and colon to 24 characters so the values line up. "Install after download:" has 23
  // and just leaves a blank; a label of 24 or more would run into its value or be cut.
  line.resize(24, ' ');
  return line + value + "\n";
}

std::string OrNone(const std::string& text) { return text.empty() ? "none" : Shown(text); }

std::string Percent(uint64_t part, uint64_t whole) {
  // With an unknown size there is no percentage, and the division by zero is avoided.
  if (whole == 0) return "";
  // Rounds down, so 199 of 200 shows 99% and 100% appears only once the whole is reached. A part
  // larger than the whole is held at 100.
  return " (" + std::to_string(part >= whole ? 100 : part * 100 / whole) + "%)";
}

// Quotes and escapes a text for JSON. Beyond what JSON demands it also escapes DEL and the C1
// controls, so the output can be shown on a terminal.
std::string JSONString(std::string_view text) {
  static const char Hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    auto code = [&](unsigned v) {
      out += "\\u00";
      out += Hex[v >> 4];
      out += Hex[v & 15];
    };
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      code(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      code(static_cast<unsigned char>(text[i + 1]));  // C1 controls
      ++i;
    } else {
      // Other bytes are copied unchanged, so UTF-8 text stays UTF-8.
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Counts code points, not bytes, for the width of a terminal line.
size_t Columns(std::string_view text) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and add nothing, so a two-byte "é" counts as one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string CutToColumns(std::string text, size_t columns) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reached only at the first byte of a code point, so the cut never splits one. "abc" cut to 2
    // stops at the c and leaves "ab"; a text that fits is returned whole.
    if (n++ == columns) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

std::string StateName(TUpdateState state) {
  return GetEnumName(TypeInfoOf<TUpdateState>(), static_cast<int32_t>(state));
}

std::string ByteText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB"};
  // The first division is done here, which is why the units start at KiB: 1536 gives 1.5 with unit
  // 0. The loop stops at TiB, so larger values just show a bigger number.
  double v = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (v >= 1024 && unit < 3) v /= 1024, ++unit;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, Units[unit]);
  return buf;
}

std::string DurationText(uint64_t seconds) {
  char buf[48];
  // Minutes are padded only behind hours: 3723 seconds give 1:02:03, 750 give 12:30.
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02u:%02u", seconds / 3600,
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  return buf;
}

std::string StatusText(const TUpdateStatus& s) {
  std::string out;
  out += Line("State", StateName(s.State()));
  out += Line("Version found", OrNone(s.Version()));
  out += Line("Family", OrNone(s.FamilyCode()));
  out += Line("Download schedule", OrNone(s.DownloadSchedule()));
  out += Line("Install schedule", OrNone(s.InstallSchedule()));
  out += Line("Install after download", s.InstallAfterDownload() ? "yes" : "no");
  out += Line("Download folder", OrNone(s.DownloadPath()));
  // File, byte counts and claim are left out while they are empty or zero; the other lines always
  // appear, so the layout stays predictable.
  if (!s.CurrentFile().empty())
    out += Line("Current file", Shown(s.CurrentFile()) + ", " + ByteText(s.CurrentFileDownload()) +
                                    " of " + ByteText(s.CurrentFileSize()));
  if (s.TotalSize() != 0 || s.TotalDownloaded() != 0)
    out += Line("Downloaded", ByteText(s.TotalDownloaded()) + " of " + ByteText(s.TotalSize()) +
                                  Percent(s.TotalDownloaded(), s.TotalSize()));
  if (s.ClaimCode() != 0 || !s.ClaimedBy().empty())
    out +=
        Line("Claimed by", OrNone(s.ClaimedBy()) + " (code " + std::to_string(s.ClaimCode()) + ")");
  out += Line("Error code", std::to_string(s.ErrorCode()));
  out += Line("Error text", OrNone(s.ErrorText()));
  return out;
}

std::string StatusJSON(const TUpdateStatus& s) {
  std::string out = "{";
  // Starts without a comma and gets one after the first property, so no comma trails the last.
  const char* separator = "\n  ";
  // Walks the published properties of the class, so a property added there shows up in the JSON
  // without a change here.
  for (const TPropInfo* prop : TUpdateStatus::ClassInfoStatic().Properties()) {
    const TTypeInfo& type = *prop->PropType;
    std::string text = soap::ScalarToText(GetPropValue(s, *prop), type);
    // The wire type decides the form: the two integer types and Booleans are written bare,
    // everything else as a quoted string.
    std::string xsd = soap::XsdTypeName(type);
    out += separator + JSONString(prop->Name) + ": ";
    if (xsd == "int" || xsd == "unsignedInt")
      out += text;
    else if (xsd == "boolean")
      out += text == "true" ? "true" : "false";
    else
      out += JSONString(text);
    separator = ",\n  ";
  }
  return out + "\n}\n";
}

void TRateMeter::Add(TClock::time_point at, uint64_t total) {
  // The total only grows within a run. Without the reset a smaller one would make the unsigned
  // subtraction in Rate wrap to a huge number.
  if (!FSamples.empty() && total < FSamples.back().second) FSamples.clear();  // a new run
  FSamples.emplace_back(at, total);
  // Drops samples older than five seconds but keeps at least two, so a rate is still available
  // when reports come slowly.
  while (FSamples.size() > 2 && at - FSamples.front().first > std::chrono::seconds(5))
    FSamples.pop_front();
}

double TRateMeter::Rate() const {
  if (FSamples.size() < 2) return 0;
  std::chrono::duration<double> span = FSamples.back().first - FSamples.front().first;
  // Over a very short span a single block would give a wildly high rate. Otherwise it is the
  // growth divided by the time: 4 MiB in 4 seconds make 1 MiB/s.
  if (span.count() < 0.5) return 0;
  return static_cast<double>(FSamples.back().second - FSamples.front().second) / span.count();
}

namespace {
std::string RateAndTimeLeft(const TUpdateStatus& s, double rate) {
  // A rate of 0 means not known yet or stalled; no time left can be given then, and the division
  // below is avoided.
  if (rate <= 0) return "";
  std::string text = ", " + ByteText(static_cast<uint64_t>(rate)) + "/s";
  // Skipped when the size is unknown or reached, which also keeps the unsigned difference from
  // wrapping. Adding 0.5 rounds to the nearest second.
  if (s.TotalSize() > s.TotalDownloaded())
    text +=
        ", " +
        DurationText(static_cast<uint64_t>((s.TotalSize() - s.TotalDownloaded()) / rate + 0.5)) +
        " left";
  return text;
}
}  // namespace

std::string ProgressText(const TUpdateStatus& s, double rate) {
  std::string text =
      s.CurrentFile().empty() ? std::string("(no file yet)") : Shown(s.CurrentFile());
  text += " " + ByteText(s.CurrentFileDownload()) + " of " + ByteText(s.CurrentFileSize());
  text += ", total " + ByteText(s.TotalDownloaded()) + " of " + ByteText(s.TotalSize()) +
          Percent(s.TotalDownloaded(), s.TotalSize());
  return text + RateAndTimeLeft(s, rate);
}

std::string ProgressBar(const TUpdateStatus& s, double rate, int width) {
  auto bar = [&](int cells) {
    int filled = 0;
    if (s.TotalSize() > 0)
      filled = static_cast<int>(std::min<uint64_t>(s.TotalDownloaded(), s.TotalSize()) * cells /
                                s.TotalSize());
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(cells - filled), '-') + "] ";
  };
  const std::string file =
      (s.CurrentFile().empty() ? std::string("(no file yet)") : Shown(s.CurrentFile())) + " " +
      ByteText(s.CurrentFileDownload()) + " of " + ByteText(s.CurrentFileSize()) + ", ";
  const std::string total = ByteText(s.TotalDownloaded()) + " of " + ByteText(s.TotalSize()) +
                            Percent(s.TotalDownloaded(), s.TotalSize());
  // Kept apart from the rate because the narrower forms drop the rate but keep the time left.
  std::string left;
  if (rate > 0 && s.TotalSize() > s.TotalDownloaded())
    left = ", " +
           DurationText(static_cast<uint64_t>((s.TotalSize() - s.TotalDownloaded()) / rate + 0.5)) +
           " left";
  const std::string speed = rate > 0 ? ", " + ByteText(static_cast<uint64_t>(rate)) + "/s" : "";
  // The least useful fields go first when the terminal is narrow: the
  // current file, then half the bar, then the rate, then the bar; the
  // total, its percentage and the time left stay longest.
  const std::string forms[] = {
      bar(24) + file + "total " + total + speed + left,
      bar(24) + "total " + total + speed + left,
      bar(12) + "total " + total + speed + left,
      bar(12) + total + left,
      total + left,
  };
  // One column stays free: a line that fills the last one may wrap, and the carriage return before
  // the next redraw would then reach only the second line. A width of 1 or less means no limit and
  // gives the full form.
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  for (const std::string& text : forms)
    if (room == 0 || Columns(text) <= room) return text;
  // Even the shortest form is too wide here, so its end is cut off.
  return CutToColumns(forms[4], room);
}

std::string IndentedXML(const TXMLData& data) {
  std::ostringstream out;
  data.Root().print(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  std::string text = out.str(), shown;
  size_t start = 0;
  // Escapes line by line, because ShowControls would turn the line ends themselves into \x0A. A
  // last line without a line end gets one.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    shown += ShowControls(std::string_view(text).substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return shown;
}

}  // namespace zentactl
