// TVersionCatalogue: the vendor's version list (ZentaSurumlerV17.xml) and
// the companion document ZentaInfo, loaded asynchronously; the newest
// version, the XML of one version or of the whole list, and the download
// list of this site's product family.
//
// Where the list is read from (Clear): on a host of one of the hosted
// domains, unless the service runs against the live systems, a list beside
// the executable, else one on the archive share, else the vendor's web
// host; elsewhere always the web host. The web host, the archive folder and
// the hosted domains are deployment settings (TCatalogueSettings).
//
// Failures are reported as program events (kind error, category 3) and
// handed to OnError with the status error code, so that the engine records
// them in its status under its own lock.
//
// Thread-safety: Clear, Activate, NewestVersion and BuildDownloadList run
// on the main thread. VersionInfo may be called from any thread at any
// time: the document and the shared last answer are read and reloaded
// under the catalogue's lock, and every caller gets its own copy.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update/AsyncXMLDocument.h"
#include "webservice/ClientWebServiceIntf.h"

namespace zenta {

class THTTPDownloader;

// Deployment values, read from the service's Parameters key:
//   UpdateWebHost      the vendor's web host ("host[:port]"), or a base URL
//                      with its scheme ("http://127.0.0.1:8080") that
//                      replaces "https://" + host
//   UpdateArchivePath  the archive share's ARSIV folder as mounted here;
//                      empty: no archive share
//   HostedDomains      the four domains, separated by ";"
struct TCatalogueSettings {
  std::string WebHost = "zenta.example";
  std::string ArchivePath;
  std::vector<std::string> HostedDomains = {"zenta.example", "bulut1.zenta.example",
                                            "bulut2.zenta.example", "bulut3.zenta.example"};

  // "https://" + host, or the base URL given with its scheme.
  std::string WebBase() const;
  // The web host without scheme, port or path: its folder on the share.
  std::string WebHostFolder() const;
  // Values present under HKLM\<ParametersKey> replace the defaults.
  static TCatalogueSettings FromRegistry(const std::string& ParametersKey);
};

constexpr const char* VersionListFileName = "ZentaSurumlerV17.xml";

// Family codes and client groups as sets of one-character codes: each
// character's UTF-16 code modulo 256; letter case matters.
using TFamilySet = std::bitset<256>;
TFamilySet FamilySet(const std::string& Codes);
// The members as characters in ascending code order ("BA" gives "AB").
std::string FamilySetText(const TFamilySet& Set);

// ErrorCode for the status, the program event id, the message.
using TCatalogueErrorEvent = std::function<void(int32_t, uint32_t, const std::string&)>;

class TVersionCatalogue {
 public:
  explicit TVersionCatalogue(TCatalogueSettings Settings = {});

  const TCatalogueSettings& Settings() const { return FSettings; }
  TAsyncXMLDocument& ZentaSurumler() { return FZentaSurumler; }
  TAsyncXMLDocument& ZentaInfo() { return FZentaInfo; }
  TCatalogueErrorEvent OnError;
  // The DNS domain of this host (HostDomain); replaceable for tests.
  std::function<std::string()> HostDomainSource;

  // Stops both documents and chooses the source of the list; reports
  // event 38 "SurumlerXML from <source>" (information, category 1).
  void Clear(bool OnLive);
  // Starts both loads.
  void Activate();
  // The newest Version element (latest releaseDate, the first among equal
  // dates); false when there is none. Raises EZentaException for a
  // releaseDate that is not a date-time.
  bool NewestVersion(std::string& VersionID) const;
  // The XML of the version (a Versions element holding it) or, for an empty
  // text, of the whole list; when the list is not loaded or has no such
  // version, the previous answer. nullptr after a failure (error 37), a
  // failed load of the list included.
  std::shared_ptr<const TXMLData> VersionInfo(const std::string& Version);
  // Fills the downloader with the files of the first version newer than
  // ProductVersion for the family, into DownloadPath (created when not
  // blank). Failures: error 31 (system error number) or 32 (code 1).
  void BuildDownloadList(const std::string& Version, const std::string& DownloadPath,
                         const std::string& FamilyCode, const std::string& ProductVersion,
                         THTTPDownloader& Downloader);

 private:
  void Fail(int32_t ErrorCode, uint32_t EventId, const std::string& Message);

  TCatalogueSettings FSettings;
  TAsyncXMLDocument FZentaInfo;
  TAsyncXMLDocument FZentaSurumler;
  std::mutex FVersionInfoMutex;
  TXMLData FVersionInfo;  // guarded by FVersionInfoMutex
};

}  // namespace zenta
