/*
 * Describes the service's types and operations to the SOAP layer and converts their fields to wire
 * form and back. The property list of TUpdateStatus also drives its copying, so a copy runs the
 * same setters as any other write through the properties. TXMLData holds its document by shared
 * pointer and replaces it whole once the new one is complete. On first use
 * ClientWebServiceInterface builds the operation table, whose lambdas unpack the arguments, call
 * the IClientWebService object and store its result.
 */
#include "webservice/ClientWebServiceIntf.h"

#include <pugixml.hpp>

#include <sstream>

#include "Common/source/v16/DateTimeText.h"
#include "platform/com/XMLDocument.h"
#include "platform/core/Format.h"
#include "webservice/SoapCodec.h"

namespace zenta {

void TUpdateStatus::DescribeProperties(TPropertyBuilder<TUpdateStatus>& p) {
  using S = TUpdateStatus;
  // The order of these calls is the order of the members on the wire. DownloadTime and InstallTime
  // are not listed: the receiving side derives them from the schedule texts in its setters.
  p.Prop("Version", &S::Version, &S::SetVersion);
  p.Prop("State", &S::State, &S::SetState);
  p.Prop("ClaimCode", &S::ClaimCode, &S::SetClaimCode);
  p.Prop("ClaimedBy", &S::ClaimedBy, &S::SetClaimedBy);
  p.Prop("CurrentFileDownload", &S::CurrentFileDownload, &S::SetCurrentFileDownload);
  p.Prop("CurrentFileSize", &S::CurrentFileSize, &S::SetCurrentFileSize);
  p.Prop("CurrentFile", &S::CurrentFile, &S::SetCurrentFile);
  p.Prop("TotalDownloaded", &S::TotalDownloaded, &S::SetTotalDownloaded);
  p.Prop("TotalSize", &S::TotalSize, &S::SetTotalSize);
  p.Prop("DownloadSchedule", &S::DownloadSchedule, &S::SetDownloadSchedule);
  p.Prop("InstallSchedule", &S::InstallSchedule, &S::SetInstallSchedule);
  p.Prop("InstallAfterDownload", &S::InstallAfterDownload, &S::SetInstallAfterDownload);
  p.Prop("DownloadPath", &S::DownloadPath, &S::SetDownloadPath);
  p.Prop("FamilyCode", &S::FamilyCode, &S::SetFamilyCode);
  // The explicit type marks the value as a date-time, which WireValues tests to decide on the
  // conversion through text.
  p.Prop("MAGDate", &S::MAGDate, &S::SetMAGDate).Type(TypeInfoDateTime());
  p.Prop("InstallLoginInfo", &S::InstallLoginInfo, &S::SetInstallLoginInfo);
  p.Prop("ErrorCode", &S::ErrorCode, &S::SetErrorCode);
  p.Prop("ErrorText", &S::ErrorText, &S::SetErrorText);
}

namespace {
// Schedule text and time in step: "" is the null date, an unreadable text
// changes nothing.
void WriteScheduleText(std::string text, std::string& field, TDateTime& time) {
  // Handled before the parse, so that an empty text removes a schedule instead of counting as
  // unreadable.
  if (text.empty()) {
    time = NullDate;
    field.clear();
    return;
  }
  // Parsed into a local, so a failed read leaves time and field a matching pair. On success the
  // text is stored as it came, not rewritten.
  TDateTime t;
  if (!TryISOTextToDateTime(text, t)) return;
  time = t;
  field = std::move(text);
}
void WriteScheduleTime(TDateTime t, std::string& field, TDateTime& time) {
  time = t;
  // The text is derived from the time. The null date gives "", which WriteScheduleText turns back
  // into the null date.
  field = t == NullDate ? std::string() : DateTimeToISOText(t, 99);
}
}  // namespace

void TUpdateStatus::SetDownloadSchedule(std::string v) {
  WriteScheduleText(std::move(v), FDownloadSchedule, FDownloadTime);
}
void TUpdateStatus::SetInstallSchedule(std::string v) {
  WriteScheduleText(std::move(v), FInstallSchedule, FInstallTime);
}
void TUpdateStatus::SetDownloadTime(TDateTime v) {
  WriteScheduleTime(v, FDownloadSchedule, FDownloadTime);
}
void TUpdateStatus::SetInstallTime(TDateTime v) {
  WriteScheduleTime(v, FInstallSchedule, FInstallTime);
}

// Every published member arrives as it would through the scratch
// document's "CopyObject" element, without building the document, which
// made each status call several times dearer. Only date-times change on
// the way (their wire text keeps milliseconds), so only they go through it;
// every other wire text reads back as the value it came from.
TUpdateStatus::TWireValues TUpdateStatus::WireValues(const TUpdateStatus& source) {
  const auto& props = ClassInfoStatic().Properties();
  TWireValues values;
  values.reserve(props.size());
  for (const TPropInfo* p : props) {
    // One value is stored for each property, read-only ones included, because the position in the
    // vector is the sole link to the property.
    values.push_back(GetPropValue(source, *p));
    const TTypeInfo& type = *p->PropType;
    if (type.IsDateTime())
      values.back() = soap::TextToScalar(soap::ScalarToText(values.back(), type), type);
  }
  return values;
}

void TUpdateStatus::ApplyWireValues(const TWireValues& values, TUpdateStatus& target) {
  const auto& props = ClassInfoStatic().Properties();
  // The values are matched by position and must come from WireValues. SetPropValue runs the
  // setters, so a schedule text sets its time as well. If one raises, the properties before it
  // stay written.
  for (size_t i = 0; i < props.size() && i < values.size(); ++i)
    if (props[i]->IsWritable()) SetPropValue(target, *props[i], values[i]);
}

void TUpdateStatus::CopyObject(const TUpdateStatus& source, TUpdateStatus& target) {
  // The source is read completely before the first write, so a failed read leaves target as it
  // was.
  ApplyWireValues(WireValues(source), target);
}

// ---------------------------------------------------------------- TZentaClient

void TZentaClient::DescribeProperties(TPropertyBuilder<TZentaClient>& p) {
  p.Prop("UserId", &TZentaClient::UserId, &TZentaClient::UserId);
  // Published as text through two accessors, so that the zone a client sent survives. DateText has
  // no wire member of its own.
  p.Prop("Date", &TZentaClient::WireDate, &TZentaClient::SetWireDate)
      .Type(soap::TypeInfoXsdDateTimeText());
  p.Prop("Data", &TZentaClient::Data, &TZentaClient::Data);
}

std::string TZentaClient::WireDate() const {
  TDateTime sent;
  // The stored text is parsed again and compared with Date. A text ending in "+03:00" goes back
  // with that zone; once Date has been set to another moment the comparison fails and a new text
  // is made.
  if (!DateText.empty() && soap::TryXsdToDateTime(DateText, sent) && sent == Date) return DateText;
  return soap::DateTimeToXsd(Date);
}

void TZentaClient::SetWireDate(std::string text) {
  // Converted into a local first, so a bad text leaves Date and DateText unchanged. The error
  // quotes at most 64 bytes of it, which keeps the message short.
  TDateTime value;
  if (!soap::TryXsdToDateTime(text, value))
    throw EConvertError("'" + text.substr(0, 64) + "' is not a valid xsd:dateTime value");
  Date = value;
  DateText = std::move(text);
}

// ---------------------------------------------------------------- TXMLData

namespace {

// Answers carry this content as it is: what pugixml accepts but XML 1.0 does
// not (a control character given as &#1;, bytes that are not UTF-8) is
// dropped or replaced here, as the codec does for every other text.
void KeepXmlCharacters(pugi::xml_node root) {
  // The item is a pugixml handle, so a copy of it still writes into the document. Values that need
  // no change are not set again.
  auto clean = [](auto item) {
    std::string_view v = item.value();
    std::string safe = soap::XmlCharacters(v);
    if (safe != v) item.set_value(safe.c_str());
  };
  // Walks depth first without recursion, so deep nesting does not use up the stack. For a root
  // holding a, with children b and c, the order is root, a, b, c, then up to root and out.
  for (pugi::xml_node n = root; n;) {
    if (n.type() == pugi::node_element) {
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        clean(a);
        std::string name = soap::XmlCharacters(a.name());
        if (name != a.name()) a.set_name(name.c_str());
      }
      std::string name = soap::XmlCharacters(n.name());
      if (name != n.name()) n.set_name(name.c_str());
    } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata ||
               n.type() == pugi::node_comment || n.type() == pugi::node_pi) {
      clean(n);
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    // Being back at root means that nothing is left below it; siblings of root are outside the
    // walk.
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

}  // namespace

// The document is made when there is content: an empty value (every
// operation's default) costs no creation.
TXMLData::TXMLData() = default;
TXMLData::~TXMLData() = default;

void TXMLData::LoadFromXML(const std::string& text) {
  std::shared_ptr<pugi::xml_document> doc = MakeXMLDocument();
  // With parse_default pugixml drops comments, processing instructions and text of white space
  // alone, so XML() does not give them back.
  pugi::xml_parse_result r =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  // Raised before FDocument is touched, so a failed load keeps the earlier content.
  if (!r)
    throw EZentaException(
        Format("%s at offset %d", std::string(r.description()), static_cast<int>(r.offset)));
  KeepXmlCharacters(*doc);
  FDocument = std::move(doc);
}

void TXMLData::SetRoot(const pugi::xml_node& element) {
  if (!element) {
    Clear();
    return;
  }
  std::shared_ptr<pugi::xml_document> doc = MakeXMLDocument();
  // The copy is made before FDocument is replaced, so the element may come from this object's own
  // document.
  doc->append_copy(element);
  KeepXmlCharacters(*doc);
  FDocument = std::move(doc);
}

void TXMLData::Clear() { FDocument.reset(); }
// A document without a root element counts as empty too.
bool TXMLData::IsEmpty() const { return !FDocument || !FDocument->document_element(); }
pugi::xml_node TXMLData::Root() const {
  return FDocument ? FDocument->document_element() : pugi::xml_node();
}

std::string TXMLData::XML() const {
  if (IsEmpty()) return "";
  std::ostringstream out;
  // Printing starts at the root element, so no XML declaration appears, and format_raw adds no
  // indentation or line breaks.
  Root().print(out, "", pugi::format_raw);
  return out.str();
}

// ---------------------------------------------------------------- registration

namespace {
// TInvokableClass and IClientWebService are separate bases of the implementation, so a cross cast
// is needed; an object without the interface raises std::bad_cast.
IClientWebService& Impl(TInvokableClass& impl) { return dynamic_cast<IClientWebService&>(impl); }

TUpdateStatus& StatusArg(TSoapValue& v) {
  if (!v.Owned) v.Owned = std::make_unique<TUpdateStatus>();  // a nil var parameter
  // The cast is unchecked and relies on the argument having been made with the type the operation
  // table declares for it.
  return static_cast<TUpdateStatus&>(*v.Owned);
}

std::shared_ptr<const TInvokableInterface> MakeClientWebService() {
  auto i = std::make_shared<TInvokableInterface>();
  i->Name = "IClientWebService";
  i->TypeNamespace = std::string("urn:") + ClientWebServiceUnit;
  i->Namespace = i->TypeNamespace + "-" + i->Name;
  const TTypeInfo& client = TypeInfoOf<TZentaClient*>();
  const TTypeInfo& status = TypeInfoOf<TUpdateStatus*>();
  const TTypeInfo& xml = TypeInfoOf<TXMLData*>();
  // An entry holds the name, the parameters, the result type and the call. The flag after a
  // parameter's type is true for a var parameter, and args[0] relies on the parameter list
  // standing above it.
  i->Operations.push_back(
      {"Client",
       {{"Value", &client, false}},
       &client,
       [](TInvokableClass& impl, std::vector<TSoapValue>& args, TSoapValue& result) {
         result.Owned = Impl(impl).Client(static_cast<const TZentaClient*>(args[0].Object()));
       }});
  i->Operations.push_back(
      {"UpdateCheck",
       {{"Current", &status, true}},
       &TypeInfoOf<bool>(),
       [](TInvokableClass& impl, std::vector<TSoapValue>& args, TSoapValue& result) {
         result.Value = Impl(impl).UpdateCheck(StatusArg(args[0]));
       }});
  i->Operations.push_back(
      {"SetUpdateParams",
       {{"NewValues", &status, true}},
       &TypeInfoOf<bool>(),
       [](TInvokableClass& impl, std::vector<TSoapValue>& args, TSoapValue& result) {
         result.Value = Impl(impl).SetUpdateParams(StatusArg(args[0]));
       }});
  i->Operations.push_back(
      {"VersionInfo",
       {{"Version", &TypeInfoOf<std::string>(), false}},
       &xml,
       [](TInvokableClass& impl, std::vector<TSoapValue>& args, TSoapValue& result) {
         // Stored in Shared rather than Owned, because the engine may keep and reuse the same
         // document.
         result.Shared = Impl(impl).VersionInfo(args[0].Value.AsString());
       }});
  i->Operations.push_back({"ZentaURLList",
                           {},
                           &xml,
                           [](TInvokableClass& impl, std::vector<TSoapValue>&, TSoapValue& result) {
                             result.Shared = Impl(impl).ZentaURLList();
                           }});
  // Registered after the table is filled, so a lookup cannot find the interface with operations
  // still to be added.
  InvRegistry().RegisterInterface(i);
  return i;
}
}  // namespace

const TInvokableInterface& ClientWebServiceInterface() {
  // Initialised once even when several threads arrive together; the static pointer keeps the
  // returned reference valid after the call.
  static const std::shared_ptr<const TInvokableInterface> intf = MakeClientWebService();
  return *intf;
}

}  // namespace zenta
