// TBasePropertyBag: a small persistent object that carries published
// properties apart from the object they belong to, and copies values between
// itself and any other object by matching published property names,
// optionally limited to groups of properties.
//
// A bag class declares its group with the class attribute "FilterGroup"
// (p.Attribute("FilterGroup", 2) in its DescribeProperties; 0 for the base).
// The group of a property is the group of the bag class that introduces it.
//
// Hosted ActiveX controls do not exist on this platform, so there is no
// automation exchange with a control in GetData and SetData.
//
// Single-threaded, like the objects it copies.
#pragma once

#include <cstdint>

#include "platform/core/Classes.h"

namespace zenta {

// A group mask; 0 means all properties; bit 0 (pbfEqual) asks for an exact
// group instead of a shared bit.
using TBasePropBagFilter = uint32_t;
constexpr TBasePropBagFilter pbfEqual = 1;
const TTypeInfo& TypeInfoBasePropBagFilter();

class TBasePropertyBag : public TPersistent {
  ZENTA_CLASS(TBasePropertyBag, TPersistent)
 public:
  explicit TBasePropertyBag(TPersistent* owner = nullptr) : FOwner(owner) {}

  TPersistent* GetOwner() const override { return FOwner; }
  TBasePropBagFilter LoadCompleted() const { return FLoadCompleted; }
  void SetLoadCompleted(TBasePropBagFilter v) { FLoadCompleted = v; }

  // Copies every published property of source that the bag has too.
  void Assign(const TPersistent* source) override;
  // From source into the bag / from the bag into target, for the bag's
  // properties that match the filter.
  virtual void GetData(const TObject* source, TBasePropBagFilter filter);
  virtual void SetData(TObject* target, TBasePropBagFilter filter) const;
  // The first published property (name order) whose type is a class that
  // derives from cls, as a bag; nullptr when none. A value that is not a bag
  // raises EInvalidCast.
  TBasePropertyBag* FindObjectProp(const TClassInfo& cls) const;

  // The group of this bag's class.
  int64_t FilterGroup() const;
  // Whether the bag's property of that name passes the filter.
  bool MatchesFilter(const std::string& propName, TBasePropBagFilter filter) const;

 private:
  TPersistent* FOwner;
  TBasePropBagFilter FLoadCompleted = 0;
};

// Registers the pbfEqual constant for TBasePropBagFilter with the named
// constants; part of the settings library's initialisation.
void InitializePropertyBag();

}  // namespace zenta
