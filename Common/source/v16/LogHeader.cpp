// The header block, the footer line and the line prefix of a log.
#include <atomic>
#include <string>

#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/LogFacility.h"
#include "platform/core/LocaleFormat.h"

namespace zenta {

namespace {

const std::string kStars(80, '*');

std::atomic<TLogWriterProc> gHeaderWriter{&DefaultWriteLogHeader};
std::atomic<TLogWriterProc> gFooterWriter{&DefaultWriteLogFooter};

std::string ThreadField(uint32_t id) {
  std::string digits = std::to_string(id);
  // The field is seven characters wide: 123 gives "0000123", and 12345678 is cut to its first
  // seven digits, "1234567".
  if (digits.size() >= 7) return digits.substr(0, 7);
  return std::string(7 - digits.size(), '0') + digits;
}

}  // namespace

void DefaultWriteLogHeader(TLogStream& f) {
  f.WriteLn(kStars);
  f.WriteLn("  Exe :\t" + ExpandConst("{appexe}"));
  f.WriteLn("  Path:\t" + ExpandConst("{app}"));
  f.WriteLn("  Time:\t" + FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()));
  f.WriteLn("  CmdLine:\t" + CommandLineText());
  f.WriteLn(kStars);
}

void DefaultWriteLogFooter(TLogStream& f) { f.WriteLn(kStars); }

TLogWriterProc SetWriteLogHeader(TLogWriterProc proc) {
  // Null becomes the default here, so the stored pointer is never null and WriteLogHeader can call
  // it unchecked.
  return gHeaderWriter.exchange(proc != nullptr ? proc : &DefaultWriteLogHeader);
}

TLogWriterProc SetWriteLogFooter(TLogWriterProc proc) {
  return gFooterWriter.exchange(proc != nullptr ? proc : &DefaultWriteLogFooter);
}

void WriteLogHeader(TLogStream& f) { gHeaderWriter.load()(f); }
void WriteLogFooter(TLogStream& f) { gFooterWriter.load()(f); }

std::string LogLinePrefix(TLogStream& f) {
  // Keeps a final close in another thread from freeing the info while the prefix is built.
  TLockHolder hold(f.Lock());
  TLogFileInfo* info = LogFileInfo(f);
  if (info == nullptr) return {};
  const LogInfoSet flags = info->LogInfo;
  const bool date = flags & LogInfoBit(logInfDateData);
  const bool time = flags & LogInfoBit(logInfTimeData);
  std::string prefix;
  if (date || time) {
    const TDateTime t = Now();
    if (!date && t - info->StartTime >= 1.0) {
      prefix += "Date Changed : " + FormatDateTime("yyyy-mm-dd", t) + "\r\n";
      info->StartTime = t;
    }
    if (date) {
      prefix += FormatDateTime("yyyy-mm-dd", t);
      if (time) prefix += ' ';
    }
    if (time) prefix += FormatDateTime("hh:nn:ss.zzz", t);
    prefix += '\t';
  }
  if (flags & LogInfoBit(logInfThreadID)) {
    // ThreadId is set by LockLog, so a prefix built without it shows 0000000.
    prefix += ThreadField(info->ThreadId.load());
    prefix += '\t';
  }
  // The space follows the last tab; with date, time and thread id all off the prefix stays empty.
  if (!prefix.empty()) prefix += ' ';
  return prefix;
}

}  // namespace zenta
