/*
 * Wraps pugixml documents in reference-counted objects that are made by class id.
 * RegisterBuiltinClasses supplies the factory, and the creating functions reach it through
 * CoCreateInstance instead of constructing the object themselves.
 */
#include "platform/com/XMLDocument.h"

#include <sstream>

#include "platform/com/ComBuiltins.h"
#include "platform/com/ComCreate.h"

namespace zenta {

const CLSID CLSID_XMLDocument = {
    0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};

const IID& IXMLDocument::Iid() {
  static const IID iid = {
      0x4380DBC9, 0xD683, 0x41C6, {0xB5, 0xDB, 0xB8, 0xA4, 0x95, 0x9D, 0xA4, 0x20}};
  return iid;
}

namespace {

class TXMLDocumentObject final : public TComObject<IXMLDocument> {
 public:
  pugi::xml_document& Document() override { return FDoc; }
  bool LoadXML(std::string_view text) override {
    // pugixml parses its own copy, so the caller's text may go afterwards. A failed parse can
    // leave the nodes read so far, hence the reset.
    if (FDoc.load_buffer(text.data(), text.size())) return true;
    FDoc.reset();
    return false;
  }
  std::string XML() override {
    // pugixml writes an XML declaration in front when the document has none of its own.
    std::ostringstream out;
    FDoc.save(out, "", pugi::format_raw);
    return out.str();
  }

 private:
  pugi::xml_document FDoc;
};

}  // namespace

void RegisterBuiltinClasses(std::map<CLSID, TClassFactory>& factories) {
  factories[CLSID_XMLDocument] = [] { return MakeComObject<TXMLDocumentObject>(); };
}

HRESULT CreateXMLDocument(ComPtr<IXMLDocument>& doc) {
  return CoCreateInstance(CLSID_XMLDocument, nullptr, CLSCTX_INPROC_SERVER, IXMLDocument::Iid(),
                          doc.Receive());
}

ComPtr<IXMLDocument> CreateXMLDocument() {
  ComPtr<IXMLDocument> doc;
  OleCheck(CreateXMLDocument(doc));
  return doc;
}

std::shared_ptr<pugi::xml_document> MakeXMLDocument() {
  auto holder = std::make_shared<ComPtr<IXMLDocument>>(CreateXMLDocument());
  // The shared pointer points at the DOM but shares ownership of the holder. When its last copy
  // goes, the holder releases its reference to the object.
  return std::shared_ptr<pugi::xml_document>(holder, &(*holder)->Document());
}

}  // namespace zenta
