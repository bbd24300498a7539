// The contract types: published properties in wire order, schedule texts in
// step with their times, CopyObject through the wire serialisation, TXMLData.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "webservice/ClientWebServiceIntf.h"

using namespace zenta;

// Compares the full ordered list, so a renamed, moved or added property fails here. The schedule
// times are not in the list: only their texts travel.
TEST(Contract, UpdateStatusPublishesItsPropertiesInWireOrder) {
  std::vector<std::string> names;
  for (const TPropInfo* p : TUpdateStatus::ClassInfoStatic().Properties()) names.push_back(p->Name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Version", "State", "ClaimCode", "ClaimedBy", "CurrentFileDownload",
                "CurrentFileSize", "CurrentFile", "TotalDownloaded", "TotalSize",
                "DownloadSchedule", "InstallSchedule", "InstallAfterDownload", "DownloadPath",
                "FamilyCode", "MAGDate", "InstallLoginInfo", "ErrorCode", "ErrorText"}));
  std::vector<std::string> client;
  for (const TPropInfo* p : TZentaClient::ClassInfoStatic().Properties()) client.push_back(p->Name);
  EXPECT_EQ(client, (std::vector<std::string>{"UserId", "Date", "Data"}));
}

// Text and time are set through one another: a readable text sets the time, an empty one resets it
// to NullDate, and an unreadable one leaves both alone.
TEST(Contract, ScheduleTextsAndTimesStayInStep) {
  TUpdateStatus s;
  EXPECT_EQ(s.DownloadTime(), NullDate);
  s.SetDownloadSchedule("2030-01-31T22:00:00");
  EXPECT_DOUBLE_EQ(s.DownloadTime(), EncodeDate(2030, 1, 31) + EncodeTime(22, 0, 0, 0));
  EXPECT_EQ(s.DownloadSchedule(), "2030-01-31T22:00:00");
  s.SetDownloadSchedule("tomorrow");  // unreadable: nothing changes
  EXPECT_EQ(s.DownloadSchedule(), "2030-01-31T22:00:00");
  s.SetDownloadSchedule("");
  EXPECT_EQ(s.DownloadTime(), NullDate);
  EXPECT_EQ(s.DownloadSchedule(), "");

  TUpdateStatus fresh;
  fresh.SetInstallSchedule("tomorrow");
  EXPECT_EQ(fresh.InstallSchedule(), "");
  EXPECT_EQ(fresh.InstallTime(), NullDate);

  GetFormatSettings();
  // A text made from a time stops at the minutes, whereas a text that was set keeps its own form,
  // seconds included.
  s.SetInstallTime(EncodeDate(2024, 10, 1) + EncodeTime(14, 30, 0, 0));
  EXPECT_EQ(s.InstallSchedule(), "2024-10-01T14:30");
  s.SetInstallTime(NullDate);
  EXPECT_EQ(s.InstallSchedule(), "");
  // A time counts as set only when it is more than one day past NullDate: 1.0 is still unset,
  // 1.001, about 86 seconds later, is set.
  EXPECT_FALSE(TUpdateStatus::IsScheduleSet(NullDate + 1.0));
  EXPECT_TRUE(TUpdateStatus::IsScheduleSet(NullDate + 1.001));
}

// The values are ones a trip through text could damage: markup characters, non-ASCII letters, a
// line break, trailing blanks, and numbers above the signed 32-bit maximum of 2147483647.
TEST(Contract, CopyObjectCopiesWhatTheWireCarries) {
  TUpdateStatus a;
  a.SetVersion("17.05a");
  a.SetState(TUpdateState::InstallComplete);
  a.SetClaimCode(-7);
  a.SetClaimedBy("Ayşe <&>");
  a.SetCurrentFileDownload(4000000000u);
  a.SetTotalSize(UINT32_MAX);
  a.SetDownloadSchedule("2030-01-31T22:00:00");
  a.SetInstallAfterDownload(true);
  a.SetMAGDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16));
  a.SetErrorCode(37);
  a.SetErrorText("line1\r\nline2  ");
  TUpdateStatus b;
  b.SetInstallSchedule("2031-05-05T05:05");  // not in a: cleared by the copy
  TUpdateStatus::CopyObject(a, b);
  // Goes through the type information, so a property published later is covered without a change
  // here.
  for (const TPropInfo* p : TUpdateStatus::ClassInfoStatic().Properties())
    EXPECT_EQ(GetPropValue(a, *p).AsString(), GetPropValue(b, *p).AsString()) << p->Name;
  EXPECT_DOUBLE_EQ(b.DownloadTime(), a.DownloadTime());
  EXPECT_EQ(b.InstallTime(), NullDate);
  EXPECT_DOUBLE_EQ(b.MAGDate(), a.MAGDate());
}

TEST(Contract, XMLDataHoldsACopyOfTheRootElement) {
  TXMLData d;
  EXPECT_TRUE(d.IsEmpty());
  d.LoadFromXML("<?xml version=\"1.0\"?><Versions><Version No=\"17.05a\"/></Versions>");
  EXPECT_EQ(std::string(d.Root().name()), "Versions");
  // The XML declaration is not part of the copy.
  EXPECT_EQ(d.XML(), "<Versions><Version No=\"17.05a\"/></Versions>");
  EXPECT_THROW(d.LoadFromXML("<Versions>"), EZentaException);
  EXPECT_FALSE(d.IsEmpty());  // a failed load keeps the content
  d.Clear();
  EXPECT_TRUE(d.IsEmpty());
}

TEST(Contract, InterfaceDescribesTheFiveOperationsInOrder) {
  const TInvokableInterface& i = ClientWebServiceInterface();
  EXPECT_EQ(i.Namespace, "urn:ClientWebServiceIntf-IClientWebService");
  EXPECT_EQ(i.TypeNamespace, "urn:ClientWebServiceIntf");
  std::vector<std::string> ops;
  for (const auto& op : i.Operations) ops.push_back(op.Name);
  EXPECT_EQ(ops, (std::vector<std::string>{"Client", "UpdateCheck", "SetUpdateParams",
                                           "VersionInfo", "ZentaURLList"}));
  // The action is the interface namespace, a # and the operation name.
  EXPECT_EQ(i.SoapAction(*i.FindOperation("VersionInfo")),
            "urn:ClientWebServiceIntf-IClientWebService#VersionInfo");
  // An in-out parameter is also sent back, which is why an UpdateCheck answer carries Current next
  // to its return value.
  EXPECT_TRUE(i.FindOperation("UpdateCheck")->Params[0].InOut);
  EXPECT_FALSE(i.FindOperation("Client")->Params[0].InOut);
}
