/*
 * Writes the Turkish help texts for the help switches and the two log switches. The help registry
 * calls DevUtilsHelpProc once per kind, and that picks the lines to write; the detailed texts
 * appear for switches found on the command line. Constants in those texts pass through a
 * replaceable expander at the moment of writing, so one set after registration still takes effect.
 * The Initialize and Finalize pair keeps at most one registration of its own.
 */
#include "Common/source/v16/DevUtilsHelp.h"

#include <atomic>
#include <mutex>

#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/HelpRegistry.h"

namespace zenta {

namespace {

std::atomic<THelpTextExpander> gExpander{nullptr};
std::mutex gInitMutex;
bool gRegistered = false;  // guarded by gInitMutex

std::string Expand(std::string_view text) {
  // Loaded once into a local, so the test and the call see the same pointer even if another thread
  // swaps it in between.
  THelpTextExpander expander = gExpander.load();
  return expander ? expander(text) : std::string(text);
}

// Lines of a detailed help after the first: TAB first, except where noted.
void Detail(std::ostream& out, std::string_view line) { out << '\t' << line << '\n'; }

void LogLevelDetails(std::ostream& out) {
  WriteHelpLine(out, "/LogLevel[:Deep]", "");
  Detail(out,
         "Programdaki hataları tespit edebilmek için koda yerleştirilmiş günlük kayıt sistemini "
         "aktif hale getirir.");
  // Written directly because Detail would put a TAB in front and the line would no longer be
  // empty.
  out << '\n';
  Detail(out,
         "Deep : Günlük kayıtlarının detay düzeyini gösterir. 1 en basit 9 en detaylı olacak "
         "şekilde belirlenir.");
  Detail(out, "       Değer atanmamışsa 1 olarak kabul edilir");
  Detail(out, "   1 : Açılış/Kapanış bilgileri, Program parametreleri, Windows bilgileri");
  Detail(out, "   2 : Çalıştırılan menüler, uyarılar, dialog ekranları ve kullanıcının seçimleri");
  Detail(out,
         "   3 : Açılan dosyalar / tablolar, form içinde yapılan işlemler, çalıştırılan sql "
         "komutları");
  Detail(out, "   8 : Çalıştırılan komutlar ve detayları");
  Detail(out, "   9 : Windows mesajları");
  Detail(out, "Örnekler");
  Detail(out, "       /LogLevel:7");
  Detail(out, "");
}

void LogFileDetails(std::ostream& out) {
  // With its empty description this heading differs from the summary line of the same switch, so
  // the duplicate filter in WriteHelpScreen keeps both.
  WriteHelpLine(out, "/LogFile:<DosyaYolu>", "");
  Detail(out,
         "Program tarafından oluşturulacak günlük kayıtlarının hangi dosyaya yapılacağını "
         "belirler.");
  Detail(out,
         "Dosya ismi yerine \"console\" yazılırsa cmd ekranı açılır ve çıktılar oraya alınır.");
  Detail(out, "Bu yöntemde programdan çıkıldığında veriler kaybolacaktır.");
  out << '\n';
  Detail(out,
         "DosyaYolu : Kayıtların yapılacağı dosyanın yoludur. Eğer içinde boşluk karakteri "
         "varsa \"\" içine alınmalıdır.");
  Detail(out, "            Tam dosya yolu verilmezse " + Expand("{tmp}/{company}/LogFiles") +
                  " adresinde ");
  Detail(out, "            " + Expand("Log_{appexename}_{date:yyyymmdd}_XXX.txt") +
                  " adıyla oluşturulur");
  Detail(out, "");
  Detail(out, "Örnekler");
  // The examples bypass Expand on purpose of their content: the reader has to see the constant as
  // it is typed.
  Detail(out, "            /LogFile:%windir%\\Logs\\Zenta\\ZentaLog.txt");
  Detail(out, "            /LogFile:%windir%\\Logs\\Zenta\\ZentaLog{date:yyyymmdd}.txt");
  Detail(out, "");
}

}  // namespace

void DevUtilsHelpProc(int kind, std::ostream& out) {
  switch (kind) {
    case hkHelpSwitch:
      // The switch text has 19 characters, so WriteHelpLine leaves one blank before the colon; the
      // 20 characters of "/LogFile:<DosyaYolu>" leave none.
      WriteHelpLine(out, "/?|/h|/help|/yardim", ": Bu yardım ekranlarının açılmasını sağlar");
      out << '\n';
      break;
    case hkSummary:
      WriteHelpLine(out, "/LogFile:<DosyaYolu>",
                    ": Programın günlük kayıtlarının hangi dosyaya yapılacağını gösterir");
      WriteHelpLine(out, "/LogLevel", ": Günlük dosyalarındaki detay düzeyini gösterir.");
      out << '\n';
      break;
    case hkDetails:
      // Two separate tests, so a command line with both switches gets both texts.
      if (FindSwitch("LogLevel")) LogLevelDetails(out);
      if (FindSwitch("LogFile")) LogFileDetails(out);
      break;
    default:
      break;
  }
}

void SetHelpTextExpander(THelpTextExpander expander) { gExpander.store(expander); }

void InitializeDevUtilsHelp() {
  std::lock_guard<std::mutex> lock(gInitMutex);
  // RegisterHelpProc adds a node on each call without looking for duplicates; the flag is what
  // prevents a second one.
  if (gRegistered) return;
  RegisterHelpProc(&DevUtilsHelpProc);
  gRegistered = true;
}

void FinalizeDevUtilsHelp() {
  std::lock_guard<std::mutex> lock(gInitMutex);
  // Without this test a repeated call could remove a node that other code registered for the same
  // procedure.
  if (!gRegistered) return;
  UnregisterHelpProc(&DevUtilsHelpProc);
  gRegistered = false;
}

}  // namespace zenta
