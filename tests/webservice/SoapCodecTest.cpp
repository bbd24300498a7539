// The codec writes text itself: its escapes must be those of pugixml's
// printer, and what it writes must read back as the values written.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>

#include "webservice/ClientWebServiceIntf.h"
#include "webservice/SoapCodec.h"

using namespace zenta;

TEST(SoapCodec, EscapesAreThoseOfTheDocumentPrinter) {
  for (int c = 1; c < 256; ++c) {
    const std::string text = std::string("a") + static_cast<char>(c) + "b";
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("e");
    e.append_attribute("v") = text.c_str();
    e.text().set(text.c_str());
    std::ostringstream printed;
    doc.save(printed, "", pugi::format_raw | pugi::format_no_declaration);
    std::string written = "<e v=\"";
    soap::AppendEscaped(written, text, true);
    written += "\">";
    soap::AppendEscaped(written, text, false);
    written += "</e>";
    EXPECT_EQ(written, printed.str()) << "byte " << c;
  }
  std::string cut;
  soap::AppendEscaped(cut, std::string("ab\0cd", 5), false);
  EXPECT_EQ(cut, "ab");  // as a C string would have been
}

TEST(SoapCodec, AnAnswerReadsBackAsWritten) {
  const TInvokableInterface& intf = ClientWebServiceInterface();
  TUpdateStatus status;
  status.SetVersion("17.05a");
  status.SetState(TUpdateState::Downloading);
  status.SetClaimCode(-7);
  status.SetClaimedBy("Ayşe <&> \"quoted\" 'single' ]]> \t\x01 end");
  status.SetCurrentFileDownload(4000000000u);
  status.SetDownloadSchedule("2030-01-31T22:00:00");
  status.SetInstallAfterDownload(true);
  status.SetMAGDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16));
  status.SetErrorText("line1\nline2  ");
  TSoapValue current;
  current.Shared = std::shared_ptr<const TObject>(&status, [](const TObject*) {});
  TSoapValue result;
  result.Value = Variant(true);

  std::string out;
  soap::AppendMessageStart(out, "UpdateCheckResponse", intf);
  soap::TSoapWriter writer(out, true);
  const TSoapOperation& op = *intf.FindOperation("UpdateCheck");
  writer.WriteValue("return", *op.Result, result);
  writer.WriteValue("Current", *op.Params[0].Type, current);
  writer.Flush();
  soap::AppendMessageEnd(out, "UpdateCheckResponse");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(out.data(), out.size())) << out;
  pugi::xml_node body = doc.document_element().first_child();
  pugi::xml_node response = body.first_child();
  EXPECT_STREQ(response.child("Current").attribute("href").value(), "#1");
  // The multi-reference value sits inside the response element.
  EXPECT_STREQ(response.child("NS2:TUpdateStatus").attribute("id").value(), "1");

  soap::TSoapReader reader(body);
  TSoapValue back, ok;
  reader.ReadValue(response.child("return"), *op.Result, ok);
  EXPECT_TRUE(ok.Value.AsBoolean());
  reader.ReadValue(response.child("Current"), *op.Params[0].Type, back);
  ASSERT_TRUE(back.Owned);
  for (const TPropInfo* p : TUpdateStatus::ClassInfoStatic().Properties())
    EXPECT_EQ(GetPropValue(status, *p).AsString(), GetPropValue(*back.Owned, *p).AsString())
        << p->Name;
}

TEST(SoapCodec, EmptyAndNilObjectsCloseThemselves) {
  const TInvokableInterface& intf = ClientWebServiceInterface();
  const TSoapOperation& op = *intf.FindOperation("ZentaURLList");
  std::string out;
  soap::TSoapWriter writer(out, true);
  writer.WriteValue("return", *op.Result, TSoapValue());
  EXPECT_EQ(out, "<return xsi:type=\"NS2:TXMLData\" xsi:nil=\"true\"/>");

  auto data = std::make_shared<TXMLData>();
  data->LoadFromXML("<List><URL>http://a/?x=1&amp;y=2</URL></List>");
  TSoapValue value;
  value.Shared = data;
  out.clear();
  writer.WriteValue("return", *op.Result, value);
  EXPECT_EQ(out,
            "<return xsi:type=\"NS2:TXMLData\"><List><URL>http://a/?x=1&amp;y=2</URL></List>"
            "</return>");
}
