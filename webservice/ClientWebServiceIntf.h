// The SOAP contract of the desktop applications: the invokable interface
// IClientWebService, its remotable types TZentaClient, TUpdateStatus and
// TUpdateState, and the raw-XML result TXMLData.
//
// The wire names follow from the unit and class names: operations travel in
// "urn:ClientWebServiceIntf-IClientWebService", types in
// "urn:ClientWebServiceIntf", every published property of a remotable class
// is one struct member (declaration order, ancestors first).
//
// Thread-safety: one object belongs to one thread at a time; the codec and
// the interface registration may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "webservice/InvokeRegistry.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace zenta {

inline constexpr const char* ClientWebServiceUnit = "ClientWebServiceIntf";

enum class TUpdateState : uint8_t {
  Unknown,
  Canceling,
  UpToDate,
  WaitForAction,
  Downloading,
  DownloadScheduled,
  DownloadComplete,
  InstallScheduled,
  Installing,
  InstallComplete
};
ZENTA_ENUM(TUpdateState, Unknown, Canceling, UpToDate, WaitForAction, Downloading,
           DownloadScheduled, DownloadComplete, InstallScheduled, Installing, InstallComplete)

// The check-in record. Date is the moment as local clock time; DateText is
// the xsd:dateTime text a client sent, which goes back on the wire as it
// came (moment and zone unchanged) for as long as it still reads as Date.
// Setting Date to another moment makes the wire carry Date instead.
class TZentaClient : public TRemotable {
  ZENTA_CLASS(TZentaClient, TRemotable)
 public:
  TZentaClient() = default;
  int32_t UserId = 0;
  TDateTime Date = 0;
  std::string DateText;
  std::string Data;

  // The published "Date": DateText while it reads as Date, else Date's text.
  std::string WireDate() const;
  // Raises EConvertError for a text that is no xsd:dateTime.
  void SetWireDate(std::string text);

  static void DescribeProperties(TPropertyBuilder<TZentaClient>& p);
};

// The update status that the update engine owns and clients exchange.
// DownloadSchedule/DownloadTime (and InstallSchedule/InstallTime) are kept in
// step by their writers: an empty text is the null date; an unreadable text
// changes neither.
class TUpdateStatus : public TRemotable {
  ZENTA_CLASS(TUpdateStatus, TRemotable)
 public:
  TUpdateStatus() = default;

  const std::string& Version() const { return FVersion; }
  void SetVersion(std::string v) { FVersion = std::move(v); }
  TUpdateState State() const { return FState; }
  void SetState(TUpdateState v) { FState = v; }
  uint32_t TotalSize() const { return FTotalSize; }
  void SetTotalSize(uint32_t v) { FTotalSize = v; }
  uint32_t TotalDownloaded() const { return FDownloaded; }
  void SetTotalDownloaded(uint32_t v) { FDownloaded = v; }
  const std::string& ErrorText() const { return FErrorText; }
  void SetErrorText(std::string v) { FErrorText = std::move(v); }
  const std::string& InstallSchedule() const { return FInstallSchedule; }
  void SetInstallSchedule(std::string v);
  const std::string& DownloadSchedule() const { return FDownloadSchedule; }
  void SetDownloadSchedule(std::string v);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t v) { FErrorCode = v; }
  const std::string& DownloadPath() const { return FDownloadPath; }
  void SetDownloadPath(std::string v) { FDownloadPath = std::move(v); }
  uint32_t CurrentFileDownload() const { return FCurrentDownloaded; }
  void SetCurrentFileDownload(uint32_t v) { FCurrentDownloaded = v; }
  uint32_t CurrentFileSize() const { return FCurrentSize; }
  void SetCurrentFileSize(uint32_t v) { FCurrentSize = v; }
  const std::string& CurrentFile() const { return FCurrentFileName; }
  void SetCurrentFile(std::string v) { FCurrentFileName = std::move(v); }
  const std::string& FamilyCode() const { return FFamilyCode; }
  void SetFamilyCode(std::string v) { FFamilyCode = std::move(v); }
  int32_t ClaimCode() const { return FClaimCode; }
  void SetClaimCode(int32_t v) { FClaimCode = v; }
  const std::string& ClaimedBy() const { return FClaimedBy; }
  void SetClaimedBy(std::string v) { FClaimedBy = std::move(v); }
  TDateTime InstallTime() const { return FInstallTime; }
  void SetInstallTime(TDateTime v);
  TDateTime DownloadTime() const { return FDownloadTime; }
  void SetDownloadTime(TDateTime v);
  bool InstallAfterDownload() const { return FInstallAfterDownload; }
  void SetInstallAfterDownload(bool v) { FInstallAfterDownload = v; }
  TDateTime MAGDate() const { return FMAGDate; }
  void SetMAGDate(TDateTime v) { FMAGDate = v; }
  const std::string& InstallLoginInfo() const { return FInstallLoginInfo; }
  void SetInstallLoginInfo(std::string v) { FInstallLoginInfo = std::move(v); }

  // A schedule counts as set when its time is later than the null date
  // plus 24 hours.
  static bool IsScheduleSet(TDateTime t) { return t > NullDate + 1.0; }

  // Copies every published property of source into target through its
  // wire text (target's writers run), so a copy is what a client would see;
  // target's other fields keep their values. Raises what the codec raises.
  static void CopyObject(const TUpdateStatus& source, TUpdateStatus& target);
  // The same copy in two steps, so that one reading can serve many copies:
  // WireValues reads source's published properties as the wire carries
  // them, ApplyWireValues writes them into target.
  using TWireValues = std::vector<Variant>;
  static TWireValues WireValues(const TUpdateStatus& source);
  static void ApplyWireValues(const TWireValues& values, TUpdateStatus& target);

  static void DescribeProperties(TPropertyBuilder<TUpdateStatus>& p);

 private:
  std::string FVersion;
  TUpdateState FState = TUpdateState::Unknown;
  uint32_t FTotalSize = 0;
  uint32_t FDownloaded = 0;
  std::string FErrorText;
  std::string FInstallSchedule;
  std::string FDownloadSchedule;
  int32_t FErrorCode = 0;
  std::string FDownloadPath;
  uint32_t FCurrentDownloaded = 0;
  uint32_t FCurrentSize = 0;
  std::string FCurrentFileName;
  std::string FFamilyCode;
  int32_t FClaimCode = 0;
  std::string FClaimedBy;
  TDateTime FInstallTime = NullDate;
  TDateTime FDownloadTime = NullDate;
  bool FInstallAfterDownload = false;
  TDateTime FMAGDate = 0;
  std::string FInstallLoginInfo;
};

// A raw-XML value: one document whose root element is the content. Written
// as a result, the accessor carries a deep copy of the root element; an
// empty value is a nil result.
class TXMLData : public TRemotable {
  ZENTA_CLASS(TXMLData, TRemotable)
 public:
  TXMLData();
  ~TXMLData() override;
  // Loads a text; its root element becomes the content. Raises
  // EZentaException with the parser's text for text that is not XML.
  void LoadFromXML(const std::string& text);
  // Replaces the content by a deep copy of the element (empty node: clear).
  void SetRoot(const pugi::xml_node& element);
  void Clear();
  bool IsEmpty() const;
  // The root element (an empty node when there is none); valid while this
  // object lives and is not changed.
  pugi::xml_node Root() const;
  // The content as text ("" when empty).
  std::string XML() const;

 private:
  // Made through the class-activation entry points; null while empty.
  std::shared_ptr<pugi::xml_document> FDocument;
};

// The operations, in registration order.
class IClientWebService {
 public:
  virtual ~IClientWebService() = default;
  // nullptr: the empty result.
  virtual std::unique_ptr<TZentaClient> Client(const TZentaClient* Value) = 0;
  virtual bool UpdateCheck(TUpdateStatus& Current) = 0;
  virtual bool SetUpdateParams(TUpdateStatus& NewValues) = 0;
  // Shared with whoever made it (the update engine reuses its value);
  // nullptr: the empty result.
  virtual std::shared_ptr<const TXMLData> VersionInfo(const std::string& Version) = 0;
  virtual std::shared_ptr<const TXMLData> ZentaURLList() = 0;
};

// The description of IClientWebService in the invokable registry (registered
// on first use).
const TInvokableInterface& ClientWebServiceInterface();

}  // namespace zenta
