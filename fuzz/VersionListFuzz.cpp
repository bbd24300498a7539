// The version list comes from the network: whatever it holds, the newest
// version, the version texts and the download list are answered with the
// catalogue's errors, never a crash, and no target leaves the media folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/source/v16/ProgramEvents.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "update/HTTPDownloader.h"
#include "update/VersionCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zenta::TVersionCatalogue* catalogue = [] {
    // Events of bad lists are expected by the thousand; keep them out of the log.
    zenta::SetReportProgramEventProc([](uint32_t, const std::string&, int, uint16_t) {});
    auto* c = new zenta::TVersionCatalogue();
    c->HostDomainSource = nullptr;
    return c;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  catalogue->ZentaSurumler().LoadXML(text);
  std::string id;
  try {
    if (catalogue->NewestVersion(id)) catalogue->VersionInfo(id);
  } catch (const zenta::EZentaException&) {
  }
  catalogue->VersionInfo("");
  zenta::THTTPDownloader downloader(nullptr);
  downloader.SetDownloadFolder("/nonexistent-media");
  catalogue->BuildDownloadList(id.empty() ? "17.05a" : id, "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                               "17.04f", downloader);
  for (int i = 0; i < downloader.Items()->Count(); ++i) {
    zenta::THTTPDownloadItem* item = downloader.Items()->Items(i);
    std::string name = item->TargetFile();
    if (name.find_first_of("/\\:") != std::string::npos) __builtin_trap();
  }
  return 0;
}
