// The XML documents of the web service and the update manager are made by
// class id, so that the class's registration under HKEY_CLASSES_ROOT reaches
// them while the activation wrappers are installed: seen here on the running
// code paths (the published WSDL over HTTP, a raw-XML result, a version list).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Common/source/Registry.h"
#include "Common/source/v16/ComActivation.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/com/XMLDocument.h"
#include "platform/http/HttpServer.h"
#include "tests/support/StateDirFixture.h"
#include "tests/webservice/HttpClient.h"
#include "update/AsyncXMLDocument.h"
#include "update/ZentaClientWebData.h"
#include "webservice/ClientWebServiceIntf.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;
using namespace zenta::test;

namespace {

class XMLDocumentActivation : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    SetActivationObserver([this](const TActivationRequest& r) {
      if (r.ClassId != CLSID_XMLDocument) return;
      std::lock_guard<std::mutex> lock(FMutex);
      FContexts.push_back(r.Context);
    });
    SetProgramKind(pkExecutable | pkWindowed);
    InitializeStartupHooks();
    InitializeComActivation();
    CallInitProc();
    ASSERT_TRUE(ComActivationInstalled());
    // The registration the wrappers apply: run it as a local server too.
    TRegistry reg;
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("CLSID\\" + GUIDToString(CLSID_XMLDocument), true));
    reg.WriteInteger("IsLocalServer", 1);
  }
  void TearDown() override {
    FinalizeComActivation();
    FinalizeStartupHooks();
    SetInitProc(nullptr);
    SetActivationObserver(nullptr);
    StateDirTest::TearDown();
  }
  // The contexts of the XML documents made since the last call.
  std::vector<uint32_t> Made() {
    std::lock_guard<std::mutex> lock(FMutex);
    return std::exchange(FContexts, {});
  }
  void ExpectMadeThroughTheRegistration(const char* what) {
    std::vector<uint32_t> made = Made();
    EXPECT_FALSE(made.empty()) << what << ": no document made by class id";
    for (uint32_t c : made)
      EXPECT_EQ(c, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER) << what;
  }

 private:
  std::mutex FMutex;
  std::vector<uint32_t> FContexts;
};

TEST_F(XMLDocumentActivation, PublishedDocumentsOverHttp) {
  auto engine = std::make_unique<TZentaClientWebData>(nullptr);
  UseZentaClientWebModule();
  THttpServer server;
  server.SetActive(true);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.BoundPort());
  Made();
  for (const char* path : {"/wsdl/IClientWebService", "/inspection.wsil"}) {
    THttpResult r = Http("GET", base + path);
    EXPECT_EQ(r.Status, 200) << path;
    ExpectMadeThroughTheRegistration(path);
  }
  server.SetActive(false);
}

TEST_F(XMLDocumentActivation, RawXmlResultsAndVersionLists) {
  Made();
  TXMLData data;
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_TRUE(Made().empty());  // an empty value makes no document
  data.LoadFromXML("<List><URL>http://a/</URL></List>");
  EXPECT_EQ(data.XML(), "<List><URL>http://a/</URL></List>");
  ExpectMadeThroughTheRegistration("TXMLData::LoadFromXML");
  TXMLData copy;
  copy.SetRoot(data.Root());
  EXPECT_EQ(copy.XML(), data.XML());
  ExpectMadeThroughTheRegistration("TXMLData::SetRoot");

  TAsyncXMLDocument list;
  list.LoadXML("<Versions><Version versionID=\"17.05a\"/></Versions>");
  std::string id;
  list.Read([&](const pugi::xml_document& doc) {
    id = doc.document_element().child("Version").attribute("versionID").value();
  });
  EXPECT_EQ(id, "17.05a");
  ExpectMadeThroughTheRegistration("TAsyncXMLDocument::LoadXML");
}

}  // namespace
