// The codec writes text itself: what it writes must be XML 1.0 that a strict
// reader (expat) accepts and reads back as the values written.
#include <expat.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "webservice/ClientWebServiceIntf.h"
#include "tests/support/StrictXml.h"
#include "webservice/SoapCodec.h"

using namespace zenta;

namespace {

// text written as character data and as an attribute value, read back by
// expat; "" and an error when expat refuses the document.
struct TReadBack {
  std::string Data, Attribute, Error;
};

// Puts one text through both modes of AppendEscaped, as an attribute value (true) and as character
// data (false), in a single document. A character that breaks either place makes the strict parse
// fail.
TReadBack WriteAndReadBack(std::string_view text) {
  std::string doc = "<e v=\"";
  soap::AppendEscaped(doc, text, true);
  doc += "\">";
  soap::AppendEscaped(doc, text, false);
  doc += "</e>";
  TReadBack r;
  zenta::testing::TStrictXml xml = zenta::testing::ParseStrictXml(doc);
  if (!xml.Ok) {
    r.Error = xml.Error + " in " + doc;
    return r;
  }
  r.Data = xml.Elements.at(0).Text;
  // The attribute's value: expat normalises only raw white space, so an
  // escaped TAB, LF or CR comes back as itself.
  XML_Parser p = XML_ParserCreate(nullptr);
  // expat passes this address back as the handler's first argument. The handler takes a plain
  // function pointer, so the lambda cannot capture r.
  XML_SetUserData(p, &r.Attribute);
  XML_SetStartElementHandler(p, [](void* out, const XML_Char*, const XML_Char** atts) {
    // atts alternates names and values and ends with a null pointer, so atts[1] is the value of v.
    if (atts[0]) *static_cast<std::string*>(out) = atts[1];
  });
  // The final 1 marks the last piece of the document. The same bytes have already passed the
  // strict parse above.
  XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
  XML_ParserFree(p);
  return r;
}

}  // namespace

TEST(SoapCodec, WrittenTextReadsBackThroughAStrictParser) {
  // U+FFFD in UTF-8. One is written for each invalid byte, not for each sequence: the cut E2 82
  // gives two, F4 90 80 80 gives four.
  const std::string fffd = "\xEF\xBF\xBD";
  // Some literals are split because a hex escape takes all the hex digits that follow: unsplit,
  // \x01b would be one character. The text with a NUL needs its length given, or it would end at
  // the NUL.
  struct Case {
    const char* name;
    std::string text, expected;
  } cases[] = {
      {"markup characters", "a<b&c>d\"e'f", "a<b&c>d\"e'f"},
      {"CR LF kept as sent", "line1\r\nline2\rend", "line1\r\nline2\rend"},
      {"TAB and LF", "a\tb\nc", "a\tb\nc"},
      {"C0 controls dropped", "a\x01" "b\x08\x0B\x0C\x1F" "c", "abc"},
      {"NUL dropped, the rest kept", std::string("ab\0cd", 5), "abcd"},
      {"Turkish and the euro sign", "Ayşe İğdır €", "Ayşe İğdır €"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"cp1254 bytes", "Ba\xFE\xFDk", "Ba" + fffd + fffd + "k"},
      {"overlong slash", "a\xC0\xAF" "b", "a" + fffd + fffd + "b"},
      {"overlong three-byte NUL", "\xE0\x80\x80", fffd + fffd + fffd},
      {"UTF-16 surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"cut sequence at the end", "x\xE2\x82", "x" + fffd + fffd},
      {"lone continuation byte", "\x80z", fffd + "z"},
      {"U+FFFE and U+FFFF dropped", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF", "ab"},
      {"U+FFFD itself", fffd, fffd},
  };
  for (const Case& c : cases) {
    TReadBack r = WriteAndReadBack(c.text);
    // Stops the test here, since a refused document leaves nothing to compare.
    ASSERT_EQ(r.Error, "") << c.name;
    EXPECT_EQ(r.Data, c.expected) << c.name;
    EXPECT_EQ(r.Attribute, c.expected) << c.name;
  }
  // No single byte makes a document a strict reader refuses.
  for (int b = 0; b < 256; ++b) {
    // The letters on both sides show whether a lead byte takes its neighbour with it, as E2 might
    // with the b that follows.
    TReadBack r = WriteAndReadBack(std::string("a") + static_cast<char>(b) + "b");
    EXPECT_EQ(r.Error, "") << "byte " << b;
    // What becomes of the byte is left open; character data and attribute just have to agree.
    EXPECT_EQ(r.Data, r.Attribute) << "byte " << b;
  }
}

// The check only judges a text, whereas the writer replaces the same bad sequences. The limits are
// tested from both sides: F4 8F BF BF is the last code point and passes, F4 90 80 80 is the next
// value and fails.
TEST(SoapCodec, Utf8CheckOfRequests) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain ASCII, longer than one word", true},
      {"ş ğ ı € \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBD", true},       // U+FFFD
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong '/', three bytes
      {"\xF0\x80\x80\xAF", false},  // overlong '/', four bytes
      {"\xC2", false},              // cut
      {"abcdefgh\xE2\x82", false},  // cut after a whole ASCII word
      {"\xED\xA0\x80", false},      // high surrogate
      {"\xED\xBF\xBF", false},      // low surrogate
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFE\xFF", false},
      {"a\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(soap::IsValidUtf8(c.text), c.valid) << c.text;
}

// A zone is subtracted to reach UTC: 14:05:09+03:00 is 11:05:09, and 22:00:00-03:00 is 01:00 on
// the next day. The +14:00 row goes back from 1 March to 29 February, as 2024 is a leap year.
TEST(SoapCodec, XsdDateTimeReader) {
  // Zones are converted to local time: the tests' local time is UTC.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Gives whole days plus a fraction of a day; parts left out count as zero.
  auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
  };
  // 24:00:00 is the midnight that ends the day, so on 31 December it leads into the next year.
  // Fractions are cut to whole milliseconds: .1234 gives 123, and .9996 gives 999 rather than the
  // next second. A date alone means its midnight.
  struct Case {
    const char* text;
    TDateTime expected;
  } valid[] = {
      {"2024-01-31T14:05:09", at(2024, 1, 31, 14, 5, 9)},
      {"2024-01-31T14:05:09Z", at(2024, 1, 31, 14, 5, 9)},
      {"2024-01-31T14:05:09+03:00", at(2024, 1, 31, 11, 5, 9)},
      {"2024-01-31T01:00:00-02:30", at(2024, 1, 31, 3, 30)},
      {"2024-01-31T22:00:00-03:00", at(2024, 2, 1, 1)},
      {"2024-03-01T01:00:00+14:00", at(2024, 2, 29, 11)},
      {"2024-01-31T24:00:00", at(2024, 2, 1)},
      {"2024-12-31T24:00:00Z", at(2025, 1, 1)},
      {"2024-01-31T14:05:09.5", at(2024, 1, 31, 14, 5, 9, 500)},
      {"2024-01-31T14:05:09.1234", at(2024, 1, 31, 14, 5, 9, 123)},
      {"2024-01-31T14:05:09.120Z", at(2024, 1, 31, 14, 5, 9, 120)},
      {"2024-01-31T14:05:09.9996", at(2024, 1, 31, 14, 5, 9, 999)},
      {"2024-02-29T00:00:00", at(2024, 2, 29)},
      {"2024-01-31", at(2024, 1, 31)},
      {" 2024-01-31T14:05:09 \n", at(2024, 1, 31, 14, 5, 9)},
  };
  for (const Case& c : valid) {
    // No row expects -1, so a reader that reports success without setting v is noticed.
    TDateTime v = -1;
    ASSERT_TRUE(soap::TryXsdToDateTime(c.text, v)) << c.text;
    // A day has 86400000 milliseconds, so the tolerance is half a millisecond written as a
    // fraction of a day.
    EXPECT_NEAR(v, c.expected, 0.5 / 86400000) << c.text;
  }
  // Refused are days the calendar lacks, hour 24 followed by anything but zeros, second 60, a time
  // without seconds, a zone beyond 14 hours or not in the form hh:mm, and a blank in place of the
  // T.
  const char* invalid[] = {"",
                           "2024-02-30T00:00:00",
                           "2023-02-29T00:00:00",
                           "2024-13-01T00:00:00",
                           "2024-00-10T00:00:00",
                           "2024-01-31T25:00:00",
                           "2024-01-31T24:00:01",
                           "2024-01-31T24:00:00.5",
                           "2024-01-31T14:60:00",
                           "2024-01-31T23:59:60",
                           "2024-01-31T14:05",
                           "2024-01-31T14:05:09.",
                           "2024-01-31T14:05:09+15:00",
                           "2024-01-31T14:05:09+03:60",
                           "2024-01-31T14:05:09+03",
                           "2024-01-31T14:05:09+0300",
                           "2024-01-31T14:05:09ZZ",
                           "2024-01-31 14:05:09",
                           "24-01-31T14:05:09",
                           "2024/01/31"};
  for (const char* text : invalid) {
    TDateTime v = 0;
    EXPECT_FALSE(soap::TryXsdToDateTime(text, v)) << text;
    // TextToScalar has to refuse the same texts, but reports them by an exception instead of a
    // false result.
    EXPECT_THROW(soap::TextToScalar(text, TypeInfoDateTime()), ESoapDecodeError) << text;
  }
}

// The limits are those of the target type: int8_t takes 127 and refuses 128 instead of wrapping to
// -128. A leading plus and surrounding white space are accepted; an empty text, a sign alone,
// decimals, hexadecimal and exponents are not.
TEST(SoapCodec, IntegerRangesPerType) {
  struct Case {
    const TTypeInfo& type;
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {TypeInfoOf<int8_t>(), "-128", true, -128},
      {TypeInfoOf<int8_t>(), "127", true, 127},
      {TypeInfoOf<int8_t>(), "128", false, 0},
      {TypeInfoOf<int8_t>(), "-129", false, 0},
      {TypeInfoOf<uint8_t>(), "255", true, 255},
      {TypeInfoOf<uint8_t>(), "256", false, 0},
      {TypeInfoOf<uint8_t>(), "-1", false, 0},
      {TypeInfoOf<int16_t>(), "-32768", true, -32768},
      {TypeInfoOf<int16_t>(), "32767", true, 32767},
      {TypeInfoOf<int16_t>(), "32768", false, 0},
      {TypeInfoOf<int16_t>(), "-32769", false, 0},
      {TypeInfoOf<uint16_t>(), "65535", true, 65535},
      {TypeInfoOf<uint16_t>(), "65536", false, 0},
      {TypeInfoOf<int32_t>(), "-2147483648", true, -2147483648LL},
      {TypeInfoOf<int32_t>(), "2147483647", true, 2147483647},
      {TypeInfoOf<int32_t>(), "2147483648", false, 0},
      {TypeInfoOf<int32_t>(), "-2147483649", false, 0},
      {TypeInfoOf<uint32_t>(), "4294967295", true, 4294967295LL},
      {TypeInfoOf<uint32_t>(), "4294967296", false, 0},
      {TypeInfoOf<uint32_t>(), "-1", false, 0},
      {TypeInfoOf<int64_t>(), "9223372036854775807", true, INT64_MAX},
      {TypeInfoOf<int64_t>(), "-9223372036854775808", true, INT64_MIN},
      {TypeInfoOf<int64_t>(), "9223372036854775808", false, 0},
      {TypeInfoOf<int32_t>(), "+5", true, 5},
      {TypeInfoOf<int32_t>(), " 7\n", true, 7},
      {TypeInfoOf<int32_t>(), "", false, 0},
      {TypeInfoOf<int32_t>(), "+", false, 0},
      {TypeInfoOf<int32_t>(), "1.0", false, 0},
      {TypeInfoOf<int32_t>(), "0x10", false, 0},
      {TypeInfoOf<int32_t>(), "1e3", false, 0},
      {TypeInfoOf<int32_t>(), "--1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.Name + " '" + c.text + "'");
    // In refused rows the value is only a filler and is not compared.
    if (!c.ok) {
      EXPECT_THROW(soap::TextToScalar(c.text, c.type), ESoapDecodeError);
      continue;
    }
    Variant v;
    ASSERT_NO_THROW(v = soap::TextToScalar(c.text, c.type));
    EXPECT_EQ(v.AsInt64(), c.value);
  }
}

// Builds an UpdateCheck answer step by step and reads it in two ways: expat shows that it is
// strict XML, and TSoapReader turns it back into an object whose properties are compared with
// those of the original.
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
  status.SetErrorText("line1\r\nline2\x02  ");
  status.SetInstallLoginInfo("Ba\xFE\xFDk");  // cp1254 bytes that reached the status as they were
  TSoapValue current;
  // status lives on the stack, so the shared pointer gets a deleter that does nothing. The pointer
  // must not be used once status is gone.
  current.Shared = std::shared_ptr<const TObject>(&status, [](const TObject*) {});
  TSoapValue result;
  result.Value = Variant(true);

  std::string out;
  soap::AppendMessageStart(out, "UpdateCheckResponse", intf);
  // With true, objects are written as multi-reference values: Current becomes an href, and the
  // object stands in an element of its own with the matching id.
  soap::TSoapWriter writer(out, true);
  const TSoapOperation& op = *intf.FindOperation("UpdateCheck");
  writer.WriteValue("return", *op.Result, result);
  writer.WriteValue("Current", *op.Params[0].Type, current);
  // Has to come before the end of the message, so that the referenced object lands inside the
  // response element, where it is looked for below.
  writer.Flush();
  soap::AppendMessageEnd(out, "UpdateCheckResponse");

  zenta::testing::TStrictXml strict = zenta::testing::ParseStrictXml(out);
  ASSERT_TRUE(strict.Ok) << strict.Error << "\n" << out;
  ASSERT_NE(strict.TextOf("ErrorText"), nullptr);
  // The control character 02 is gone, while the CR LF and both trailing blanks are kept.
  EXPECT_EQ(*strict.TextOf("ErrorText"), "line1\r\nline2  ");
  EXPECT_EQ(*strict.TextOf("ClaimedBy"), "Ayşe <&> \"quoted\" 'single' ]]> \t end");
  // FE and FD are not valid UTF-8, so each comes back as U+FFFD and the original letter is lost.
  EXPECT_EQ(*strict.TextOf("InstallLoginInfo"), "Ba\xEF\xBF\xBD\xEF\xBF\xBDk");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(out.data(), out.size())) << out;
  // Stepping to the first child needs the body to be the first element of the envelope, with no
  // header before it.
  pugi::xml_node body = doc.document_element().first_child();
  pugi::xml_node response = body.first_child();
  EXPECT_STREQ(response.child("Current").attribute("href").value(), "#1");
  // The multi-reference value sits inside the response element.
  EXPECT_STREQ(response.child("NS2:TUpdateStatus").attribute("id").value(), "1");

  // The reader starts at the body, which contains the object that #1 refers to.
  soap::TSoapReader reader(body);
  TSoapValue back, ok;
  reader.ReadValue(response.child("return"), *op.Result, ok);
  EXPECT_TRUE(ok.Value.AsBoolean());
  reader.ReadValue(response.child("Current"), *op.Params[0].Type, back);
  // An object that was read is held in Owned; objects to be written are handed over in Shared.
  ASSERT_TRUE(back.Owned);
  // What XML cannot carry was dropped or replaced; everything else reads back.
  status.SetClaimedBy("Ayşe <&> \"quoted\" 'single' ]]> \t end");
  // status is turned into the expected result, so one loop can compare all the properties.
  status.SetErrorText("line1\r\nline2  ");
  status.SetInstallLoginInfo("Ba\xEF\xBF\xBD\xEF\xBF\xBDk");
  for (const TPropInfo* p : TUpdateStatus::ClassInfoStatic().Properties())
    EXPECT_EQ(GetPropValue(status, *p).AsString(), GetPropValue(*back.Owned, *p).AsString())
        << p->Name;
}

// A value without an object gives a self-closing element marked xsi:nil. TXMLData is placed inside
// its element as real child nodes, not as escaped text, and the ampersand in the URL stays escaped
// exactly once.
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
  // The writer goes on writing to this same string, so clearing it is enough before the second
  // value.
  out.clear();
  writer.WriteValue("return", *op.Result, value);
  EXPECT_EQ(out,
            "<return xsi:type=\"NS2:TXMLData\"><List><URL>http://a/?x=1&amp;y=2</URL></List>"
            "</return>");
}

namespace {

// A chain of nested objects, written inline (no multi-reference).
class TNest : public TRemotable {
  ZENTA_CLASS(TNest, TRemotable)
 public:
  TNest() = default;
  // Each object deletes the next one, so freeing the top frees the whole chain.
  ~TNest() override { delete Inner; }
  TNest* Inner = nullptr;  // owned
  std::string Name;
  // Inner is published before Name, so a nested object is written in full before its holder's
  // Name. The nesting test relies on this to find the innermost name first.
  static void DescribeProperties(TPropertyBuilder<TNest>& p) {
    p.Prop("Inner", &TNest::Inner, &TNest::Inner);
    p.Prop("Name", &TNest::Name, &TNest::Name);
  }
};

// levels counts objects, the top included: Chain(1) has no Inner, Chain(3) adds two. Only the last
// object gets the name; the others keep an empty one.
std::unique_ptr<TNest> Chain(int levels, std::string lastName = "end") {
  auto top = std::make_unique<TNest>();
  TNest* n = top.get();
  for (int i = 1; i < levels; ++i) n = n->Inner = new TNest;
  n->Name = std::move(lastName);
  return top;
}

// The caller keeps ownership, as the pointer's deleter does nothing. A chain made inside the call
// expression lives until that expression ends, which is long enough.
void WriteChain(std::string& out, soap::TSoapWriter& writer, const TNest& top) {
  TSoapValue v;
  v.Shared = std::shared_ptr<const TObject>(&top, [](const TObject*) {});
  writer.WriteValue("top", TypeInfoOf<TNest*>(), v);
  (void)out;
}

}  // namespace

TEST(SoapCodec, NestingLimitCountsEachObjectOnceAndRecovers) {
  std::string out;
  // One writer serves all three writes, so a depth count left standing by the failed one would
  // make the last one fail.
  soap::TSoapWriter writer(out, false);
  // Each object is one level: the limit is MaxSoapDepth objects, not half.
  EXPECT_NO_THROW(WriteChain(out, writer, *Chain(soap::MaxSoapDepth)));
  out.clear();
  EXPECT_THROW(WriteChain(out, writer, *Chain(soap::MaxSoapDepth + 1)), EZentaException);
  // A failed write leaves the writer as it was: the same depth works again.
  out.clear();
  EXPECT_NO_THROW(WriteChain(out, writer, *Chain(soap::MaxSoapDepth)));
  // The writer emits only the element itself, so a wrapper has to declare the xsi and NS2 prefixes
  // it uses.
  zenta::testing::TStrictXml xml = zenta::testing::ParseStrictXml(
      "<r xmlns:xsi=\"" + std::string(soap::nsXsi) + "\" xmlns:NS2=\"urn:t\">" + out + "</r>");
  ASSERT_TRUE(xml.Ok) << xml.Error;
  ASSERT_NE(xml.TextOf("Name"), nullptr);
  EXPECT_EQ(*xml.TextOf("Name"), "end");  // the innermost object's, first in document order
  // The wrapper, the top, an Inner per object (the last one nil) and a Name per object.
  EXPECT_EQ(xml.Elements.size(), 2u + 2u * soap::MaxSoapDepth);
}

// AppendEscaped drops a NUL and keeps the rest, but a property value that holds one stops the
// write with an exception, so the value is not changed silently.
TEST(SoapCodec, NulInAValueIsRefusedNotCut) {
  std::string out;
  soap::TSoapWriter writer(out, false);
  // The length of 5 keeps the NUL and the two letters after it in the string.
  auto top = Chain(1, std::string("ab\0cd", 5));
  try {
    WriteChain(out, writer, *top);
    FAIL() << "written: " << out;
  } catch (const EZentaException& e) {
    // The message has to name the property, so that the bad value can be found.
    EXPECT_NE(std::string(e.what()).find("'Name' holds a NUL character"), std::string::npos)
        << e.what();
  }
}

TEST(SoapCodec, CheckInDateGoesBackAsSent) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A record holds the moment in Date, as local time, and the text as it was sent in DateText. The
  // text is written back as long as it stands for the moment in Date; otherwise Date itself is
  // written, without a zone.
  const TTypeInfo& type = TypeInfoOf<TZentaClient*>();
  auto read = [&](const std::string& date) {
    std::string doc = "<r xmlns:xsi=\"" + std::string(soap::nsXsi) + "\" xmlns:xsd=\"" +
                      soap::nsXsd + "\"><v><UserId xsi:type=\"xsd:int\">7</UserId>" +
                      "<Date xsi:type=\"xsd:dateTime\">" + date + "</Date><Data>d</Data></v></r>";
    pugi::xml_document in;
    EXPECT_TRUE(in.load_string(doc.c_str()));
    soap::TSoapReader reader(in.document_element());
    TSoapValue v;
    reader.ReadValue(in.document_element().child("v"), type, v);
    // release() hands the object from the TSoapValue to the returned pointer. The cast fits
    // because the value was read as a TZentaClient.
    return std::unique_ptr<TZentaClient>(static_cast<TZentaClient*>(v.Owned.release()));
  };
  auto written = [&](const TZentaClient& c) {
    std::string out = "<r xmlns:xsi=\"" + std::string(soap::nsXsi) + "\" xmlns:xsd=\"" +
                      soap::nsXsd + "\" xmlns:NS2=\"urn:t\">";
    soap::TSoapWriter writer(out, false);
    TSoapValue v;
    v.Shared = std::shared_ptr<const TObject>(&c, [](const TObject*) {});
    writer.WriteValue("return", type, v);
    out += "</r>";
    zenta::testing::TStrictXml xml = zenta::testing::ParseStrictXml(out);
    EXPECT_TRUE(xml.Ok) << xml.Error;
    // The marker tells a missing Date element from one that is present but empty.
    return xml.TextOf("Date") ? *xml.TextOf("Date") : std::string("<none>");
  };
  // The third row crosses midnight: 23:30:00.250 at -02:30 is 02:00:00.250 UTC on the next day.
  const struct {
    const char* sent;
    TDateTime moment;  // local time (UTC here)
  } cases[] = {
      {"2024-01-31T14:05:09+03:00", EncodeDate(2024, 1, 31) + EncodeTime(11, 5, 9, 0)},
      {"2024-01-31T14:05:09Z", EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 9, 0)},
      {"2024-01-31T23:30:00.250-02:30", EncodeDate(2024, 2, 1) + EncodeTime(2, 0, 0, 250)},
      {"2024-01-31T14:05:09", EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 9, 0)},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TZentaClient> client = read(c.sent);
    ASSERT_TRUE(client) << c.sent;
    EXPECT_NEAR(client->Date, c.moment, 0.5 / 86400000) << c.sent;
    // The answer is a new record with the caller's values, as the service makes it.
    TZentaClient answer;
    // Both fields are copied, since Date alone does not hold the zone the caller sent.
    answer.Date = client->Date;
    answer.DateText = client->DateText;
    EXPECT_EQ(written(answer), c.sent);
    // A record given another moment carries that one.
    answer.Date = EncodeDate(2020, 5, 6) + EncodeTime(7, 8, 9, 0);
    EXPECT_EQ(written(answer), "2020-05-06T07:08:09");
  }
  // An impossible date and a text that is no date at all throw while being read, instead of
  // leaving a default in Date.
  EXPECT_THROW(read("2024-02-30T00:00:00"), ESoapDecodeError);
  EXPECT_THROW(read("yesterday"), ESoapDecodeError);
}
