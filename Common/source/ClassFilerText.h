// TClassFilerText: a class filer that names every property by a text path
// (`Root.Prop`, `Owner.Items[2].Caption`), converts values to and from text,
// and locates a property from such a path (LocateInfo). Its cursors are
// TClassFilerTextInfo. Same threading rule as TClassFiler.
#pragma once

#include <string>

#include "Common/source/ClassFiler.h"

namespace zenta {

class TClassFilerTextInfo : public TClassFilerInfo {
 public:
  using TClassFilerInfo::TClassFilerInfo;

  // The current property's value as text, and back.
  std::string TextValue() const;
  void SetTextValue(const std::string& text);
  // The component name of the instance; "" for other objects; "nil" when
  // there is no instance.
  std::string InstanceName() const;
  // The class name of the instance, "" when none.
  std::string InstanceTypeName() const;

  // Reading the value of a located class property: the object itself, a
  // collection item (growing the collection) or an owned component (made
  // when missing).
  void LoadValue() override;
  void SaveValue() override;
};

class TClassFilerText : public TClassFiler {
 public:
  TClassFilerTextInfo* CurrentTextInfo() {
    return static_cast<TClassFilerTextInfo*>(CurrentInfo());
  }
  virtual std::string FullPath(TClassFilerInfo* info);
  // Positions the cursors on the property a path names; false when an
  // element cannot be selected. Syntax errors raise EClassFiler: "Invalid
  // property path:<path>", "Invalid property type: %s", ". expected",
  // "Number expected".
  bool LocateInfo(const std::string& path);

 protected:
  std::unique_ptr<TClassFilerInfo> CreateFilerInfo() override;
  // Joins path parts with "."; parts are trimmed, leading points removed.
  static std::string JoinPath(const std::string& a, const std::string& b);
};

}  // namespace zenta
