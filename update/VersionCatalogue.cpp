/*
 * Locates the list of program versions, selects releases from it and turns one into downloads for
 * a client. Clear chooses where the list comes from, Activate switches both XML documents on, and
 * the query methods then read them. VersionInfo keeps its latest selection in FVersionInfo under
 * FVersionInfoMutex and hands out a separate object, which BuildDownloadList walks. Those two
 * report a std::exception through Fail, whereas NewestVersion raises to its caller.
 */
#include "update/VersionCatalogue.h"

#include <pugixml.hpp>

#include "Common/source/Registry.h"
#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/DateTimeText.h"
#include "Common/source/v16/EnvStrings.h"
#include "Common/source/v16/HostServices.h"
#include "Common/source/v16/ProgramEvents.h"
#include "platform/com/XMLDocument.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "update/HTTPDownloader.h"
#include "webservice/SoapCodec.h"

namespace zenta {

// ---------------------------------------------------------------- settings

std::string TCatalogueSettings::WebBase() const {
  std::string host = Trim(WebHost);
  // A scheme given in the setting is kept, so a plain http host is possible; https is added only
  // when there is none.
  if (host.find("://") != std::string::npos) return ExcludeTrailingPathDelimiter(host);
  return "https://" + host;
}

std::string TCatalogueSettings::WebHostFolder() const {
  std::string host = Trim(WebHost);
  size_t scheme = host.find("://");
  if (scheme != std::string::npos) host = host.substr(scheme + 3);
  return host.substr(0, host.find_first_of(":/"));
}

TCatalogueSettings TCatalogueSettings::FromRegistry(const std::string& ParametersKey) {
  TCatalogueSettings s;
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  // A missing key gives the default settings, and a missing value leaves just its own default in
  // place.
  if (!reg.OpenKeyReadOnly(ParametersKey)) return s;
  if (reg.ValueExists("UpdateWebHost")) s.WebHost = reg.ReadString("UpdateWebHost");
  if (reg.ValueExists("UpdateArchivePath")) s.ArchivePath = reg.ReadString("UpdateArchivePath");
  if (reg.ValueExists("HostedDomains")) {
    // A value that is present replaces the default domains instead of adding to them; a blank one
    // leaves the list empty, so no domain counts as hosted.
    s.HostedDomains.clear();
    for (const std::string& d : SplitString(reg.ReadString("HostedDomains"), ';'))
      if (!Trim(d).empty()) s.HostedDomains.push_back(Trim(d));
  }
  return s;
}

// ---------------------------------------------------------------- family sets

TFamilySet FamilySet(const std::string& Codes) {
  TFamilySet set;
  // Each UTF-16 unit sets the bit of its low 8 bits: 'A' (65) and U+0141 (321) both set bit 65.
  // Order and repeats are lost.
  for (char16_t c : Utf8ToUtf16(Codes)) set.set(c % 256);
  return set;
}

// Walks the bits upwards, so the text comes back sorted and without repeats: codes "CAAB" return
// as "ABC".
std::string FamilySetText(const TFamilySet& Set) {
  std::u16string text;
  for (size_t i = 0; i < Set.size(); ++i)
    if (Set.test(i)) text += static_cast<char16_t>(i);
  return Utf16ToUtf8(text);
}

// ---------------------------------------------------------------- catalogue

TVersionCatalogue::TVersionCatalogue(TCatalogueSettings Settings)
    : HostDomainSource(&HostDomain), FSettings(std::move(Settings)) {
  FZentaInfo.SetFileName(FSettings.WebBase() + "/ZentaInfo.xml");
  FZentaSurumler.SetFileName(FSettings.WebBase() + "/ZentaSurumler.xml");
}

void TVersionCatalogue::Fail(int32_t ErrorCode, uint32_t EventId, const std::string& Message) {
  // The event is reported first and does not depend on a handler being set.
  ReportProgramEvent(EventId, Message, 2, 3);
  if (OnError) OnError(ErrorCode, EventId, Message);
}

void TVersionCatalogue::Clear(bool OnLive) {
  // Both documents are switched off before the source changes; Activate has to follow before the
  // new list is used.
  FZentaInfo.SetActive(false);
  FZentaSurumler.SetActive(false);
  std::string web = FSettings.WebBase() + "/" + VersionListFileName;
  std::string source = web;
  std::string domain = HostDomainSource ? HostDomainSource() : std::string();
  bool hosted = false;
  // An unknown domain is never treated as hosted, even if the settings held an empty entry.
  if (!domain.empty())
    for (const std::string& d : FSettings.HostedDomains) hosted = hosted || SameText(d, domain);
  // Hosted machines prefer a local list: the file beside the program first, then the one on the
  // archive share, and the web address if neither exists. OnLive skips both local places.
  if (hosted && !OnLive) {
    std::string beside = ExtractFilePath(NormalizePathDelimiters(ModuleFileName()));
    std::string share;
    if (!Trim(FSettings.ArchivePath).empty())
      share = IncludeTrailingPathDelimiter(NormalizePathDelimiters(Trim(FSettings.ArchivePath))) +
              FSettings.WebHostFolder() + "/" + VersionListFileName;
    if (FileExists(beside + VersionListFileName))
      source = "file://" + beside + VersionListFileName;
    else if (!share.empty() && FileExists(share))
      source = "file://" + share;
  }
  FZentaSurumler.SetFileName(source);
  ReportProgramEvent(38, "SurumlerXML from " + source, 3, 1);
}

void TVersionCatalogue::Activate() {
  FZentaInfo.SetActive(true);
  FZentaSurumler.SetActive(true);
}

bool TVersionCatalogue::NewestVersion(std::string& VersionID) const {
  bool found = false;
  TDateTime newest = 0;
  std::string bad;
  FZentaSurumler.Read([&](const pugi::xml_document& doc) {
    for (pugi::xml_node v : doc.document_element().children()) {
      if (v.type() != pugi::node_element || !SameText(v.name(), "Version")) continue;
      pugi::xml_attribute date = v.attribute("releaseDate"), id = v.attribute("versionID");
      if (!date || !id) continue;
      TDateTime when;
      // Any xsd:dateTime: a list written in UTC ("Z"), with an offset or
      // with fractions of a second is as valid as one in local time.
      if (!soap::TryXsdToDateTime(date.value(), when) && !TryISOTextToDateTime(date.value(), when)) {
        // The bad text is carried out of the callback and raised once Read has returned. VersionID
        // may already hold an earlier entry's id by then.
        bad = date.value();
        return;
      }
      // The strict comparison lets the first of several entries with the same date win.
      if (!found || when > newest) {
        found = true;
        newest = when;
        VersionID = id.value();
      }
    }
  });
  if (!bad.empty()) throw EZentaException("'" + bad + "' is not a valid date and time");
  return found;
}

// Refreshes the stored selection while the list is active, then returns it in an object of its
// own. An empty Version selects the whole list; nullptr means that the failure has already been
// reported.
std::shared_ptr<const TXMLData> TVersionCatalogue::VersionInfo(const std::string& Version) {
  try {
    std::lock_guard<std::mutex> lock(FVersionInfoMutex);
    if (FZentaSurumler.Active()) {
      std::string failure = FZentaSurumler.LoadError();
      const std::string source = FZentaSurumler.FileName();
      FZentaSurumler.Read([&](const pugi::xml_document& doc) {
        pugi::xml_node root = doc.document_element();
        // Failures are only noted inside the callback and raised after it, and an earlier load
        // error keeps the selection from being replaced.
        if (!root || !failure.empty()) return;
        if (Version.empty()) {
          FVersionInfo.SetRoot(root);
          return;
        }
        if (!SameText(root.name(), "Versions")) {
          failure = Format("Internet bağlantısı yok yada %s dosyasına ulaşılamıyor.", source);
          return;
        }
        for (pugi::xml_node v : root.children()) {
          if (v.type() != pugi::node_element || !SameText(v.name(), "version")) continue;
          pugi::xml_attribute id = v.attribute("versionID");
          if (!id || !SameText(id.value(), Version)) continue;
          // The match is wrapped in a new Versions root, so callers walk one version and the full
          // list in the same way.
          std::shared_ptr<pugi::xml_document> one = MakeXMLDocument();
          one->append_child("Versions").append_copy(v);
          FVersionInfo.SetRoot(one->document_element());
          return;
        }
      });
      if (!failure.empty()) throw EZentaException(failure);
    }
    // Made while the lock is still held, so another thread cannot change the selection during the
    // transfer.
    auto copy = std::make_shared<TXMLData>();
    copy->SetRoot(FVersionInfo.Root());
    return copy;
  } catch (const std::exception& e) {
    // The lock belongs to the try block and is released before this runs, so an OnError handler
    // may call VersionInfo again without a deadlock.
    Fail(37, 37, e.what());
    return nullptr;
  }
}

void TVersionCatalogue::BuildDownloadList(const std::string& Version,
                                          const std::string& DownloadPath,
                                          const std::string& FamilyCode,
                                          const std::string& ProductVersion,
                                          THTTPDownloader& Downloader) {
  // VersionInfo would take an empty version as a request for the whole list, so it is stopped
  // here.
  if (Version.empty()) return;
  try {
    Downloader.SetDownloadFolder(DownloadPath);
    if (!Trim(DownloadPath).empty()) {
      // The folder a client set: machine-folder constants only.
      std::string dir = NormalizePathDelimiters(ExpandClientPath(DownloadPath));
      if (!ForceDirectories(dir)) {
        uint32_t code = Win32ErrorFromErrno(errno);
        throw EOSError(
            "Cannot create folder \"" + ClientTextExcerpt(dir) + "\": " + SysErrorMessage(code),
            code);
      }
    }
    std::shared_ptr<const TXMLData> info = VersionInfo(Version);
    // A null result was already reported by VersionInfo and is not reported a second time.
    if (!info || info->IsEmpty()) return;
    pugi::xml_node newer;
    for (pugi::xml_node v : info->Root().children()) {
      pugi::xml_attribute id = v.attribute("versionID");
      if (!id) continue;
      if (std::string(id.value()) > ProductVersion) {
        newer = v;
        break;
      }
    }
    if (!newer) return;
    pugi::xml_node downloads = newer.child("Downloads");
    if (!downloads) return;
    TFamilySet family = FamilySet(FamilyCode);
    for (pugi::xml_node file : downloads.children()) {
      if (file.type() != pugi::node_element) continue;
      pugi::xml_attribute group = file.attribute("clientGroup");
      // One shared code is enough: a file for groups "AB" goes to a client of family "BC" because
      // of B. A file without clientGroup is left out.
      if (!group || (FamilySet(group.value()) & family).none()) continue;
      std::string url = Trim(file.text().get());
      // The file name is what follows the last '/', '\' or ':', so a URL ending in "/setup/a.exe"
      // gives "a.exe"; without a delimiter the whole text is used.
      std::string name = url.substr(
          url.find_last_of("/\\:") == std::string::npos ? 0 : url.find_last_of("/\\:") + 1);
      Downloader.Add(url, name);
    }
  } catch (const EOSError& e) {
    // Caught ahead of the general handler so that the system error code reaches the caller; other
    // exceptions get code 1. Files added before the failure stay in the downloader.
    Fail(static_cast<int32_t>(e.ErrorCode()), 31, e.Message());
  } catch (const std::exception& e) {
    Fail(1, 32, e.what());
  }
}

}  // namespace zenta
