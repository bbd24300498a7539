// The platform's XML document as an object made by class id. The class is
// registered in-process by the platform itself, so creating it goes through
// CoCreateInstance and with it through any redirection installed there.
//
// Thread-safety: one document belongs to one thread at a time; creation may
// happen on any thread.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "platform/com/ComBase.h"

namespace zenta {

// The class id the platform's XML document is registered under.
extern const CLSID CLSID_XMLDocument;

class IXMLDocument : public IUnknown {
 public:
  static const IID& Iid();
  // The DOM itself.
  virtual pugi::xml_document& Document() = 0;
  // Replaces the content; false (content emptied) for text that is not
  // well-formed XML.
  virtual bool LoadXML(std::string_view text) = 0;
  // The document as text, without indentation.
  virtual std::string XML() = 0;

 protected:
  ~IXMLDocument() override = default;
};

// A new empty document made by class id in-process. The HRESULT form leaves
// doc empty on failure; the other raises EOleSysError.
HRESULT CreateXMLDocument(ComPtr<IXMLDocument>& doc);
ComPtr<IXMLDocument> CreateXMLDocument();
// The DOM of a new document made as CreateXMLDocument makes it (so a class
// registration under HKEY_CLASSES_ROOT reaches it); the pointer holds a
// reference to the object. Raises EOleSysError when it cannot be made.
std::shared_ptr<pugi::xml_document> MakeXMLDocument();

}  // namespace zenta
