/*
 * Copies published properties between a bag and another object by matching their names through
 * run-time type information. Assign and GetData fill the bag and SetData empties it into a target;
 * each has ForEachPair find the common names and CopyPair move one value. GetData and SetData take
 * a filter, tested against the group of the class that introduced the bag's property. Properties
 * holding objects are not replaced: the copy goes on inside them, with the same filter for nested
 * bags.
 */
#include "Common/source/PropertyBag.h"

#include <algorithm>
#include <vector>

#include "Common/source/v16/NamedConsts.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"

namespace zenta {

const TTypeInfo& TypeInfoBasePropBagFilter() {
  // Built once, on the first call; later calls return the same object, so references to it stay
  // valid.
  static const TTypeInfo info = [] {
    TTypeInfo t;
    t.Kind = TTypeKind::tkInteger;
    t.Name = "TBasePropBagFilter";
    t.OrdType = TOrdType::otULong;
    return t;
  }();
  return info;
}

void InitializePropertyBag() {
  uint32_t v;
  // Registering twice would only refresh the description; skip when present.
  if (!TryStrToIntegerFlags(TypeInfoBasePropBagFilter(), "pbfEqual", v))
    RegisterNamedConst(TypeInfoBasePropBagFilter(), Variant(int32_t{1}), "pbfEqual");
}

namespace {

int64_t GroupOf(const TClassInfo& cls) {
  int64_t g = 0;
  // A class without the attribute has group 0, which no plain bit filter matches; the filter
  // pbfEqual alone selects exactly this group.
  return cls.FindAttribute("FilterGroup", g) ? g : 0;
}

// Published properties that take part in copying, sorted by name.
std::vector<const TPropInfo*> CopyableProps(const TObject& o) {
  std::vector<const TPropInfo*> list;
  // Methods and unknown kinds must go here, because CopyPair throws on them.
  for (const TPropInfo* p : o.ClassType().Properties())
    if (p->Kind() != TTypeKind::tkUnknown && p->Kind() != TTypeKind::tkMethod) list.push_back(p);
  // ForEachPair relies on this order, and its compare call must agree with it, or common names
  // would be missed.
  std::stable_sort(list.begin(), list.end(),
                   [](const TPropInfo* a, const TPropInfo* b) { return a->Name < b->Name; });
  return list;
}

// Tells CopyPair which side is the bag when a property holds an object: the destination for
// GetData, the source for SetData.
enum class TCopyMode { Assign, GetData, SetData };

void CopyPair(const TObject& src, const TPropInfo& sp, TObject& dst, const TPropInfo& dp,
              TCopyMode mode, TBasePropBagFilter filter) {
  // The destination's kind alone selects the branch; the source's kind is not compared with it.
  switch (dp.Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet:
    case TTypeKind::tkWChar:
    case TTypeKind::tkFloat:
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkInt64:
    case TTypeKind::tkUString:
      // A read-only destination is skipped without an error.
      if (dp.IsWritable()) SetPropValue(dst, dp, GetPropValue(src, sp));
      return;
    case TTypeKind::tkClass: {
      TObject* so = GetObjectProp(src, sp);
      TObject* dob = GetObjectProp(dst, dp);
      if (mode == TCopyMode::Assign) {
        auto* target = dynamic_cast<TPersistent*>(dob);
        auto* source = dynamic_cast<TPersistent*>(so);
        // With either object null or not a TPersistent nothing happens; in particular a null
        // source does not clear the target.
        if (target && source) target->Assign(source);
      } else if (mode == TCopyMode::GetData) {
        // dst is the bag: its object fetches from the source's object, or from the source itself.
        if (auto* bag = dynamic_cast<TBasePropertyBag*>(dob)) bag->GetData(so ? so : &src, filter);
      } else {
        // src is the bag: its object gives to the target's object, or to the target itself.
        if (auto* bag = dynamic_cast<TBasePropertyBag*>(so)) bag->SetData(dob ? dob : &dst, filter);
      }
      return;
    }
    default:
      // Other kinds end the whole copy with an exception, and pairs handled before it stay copied.
      throw EAssertionFailed("Unknown PropType.Kind");
  }
}

// Walks both sorted lists together; equal names form a pair.
template <typename F>
void ForEachPair(const TObject& a, const TObject& b, F f) {
  auto la = CopyableProps(a), lb = CopyableProps(b);
  size_t i = 0, j = 0;
  // For Color, Name against Name, Size: Color is smaller and skipped, Name pairs up, then the
  // first list ends and Size is left out.
  while (i < la.size() && j < lb.size()) {
    int c = la[i]->Name.compare(lb[j]->Name);
    if (c == 0)
      f(*la[i++], *lb[j++]);
    else if (c < 0)
      ++i;
    else
      ++j;
  }
}

}  // namespace

int64_t TBasePropertyBag::FilterGroup() const { return GroupOf(ClassType()); }

bool TBasePropertyBag::MatchesFilter(const std::string& propName, TBasePropBagFilter filter) const {
  if (filter == 0) return true;
  const TClassInfo* introducing = nullptr;
  // Climbs from the object's own class to the one that has the property while its parent does not.
  // The group of that class counts, so a descendant's group does not affect inherited properties.
  for (const TClassInfo* c = &ClassType(); c; c = c->ClassParent()) {
    bool here = false, inParent = false;
    for (const TPropInfo* p : c->Properties()) here |= p->Name == propName;
    if (c->ClassParent())
      for (const TPropInfo* p : c->ClassParent()->Properties()) inParent |= p->Name == propName;
    if (here && !inParent) {
      introducing = c;
      break;
    }
  }
  if (!introducing) return false;
  uint32_t group = static_cast<uint32_t>(GroupOf(*introducing));
  // With pbfEqual as 1 and a group of 6, the filter 4 matches by a shared bit, 5 asks for group 4
  // exactly and fails, and 7 asks for 6 and matches.
  if (filter & pbfEqual) return (filter & ~pbfEqual) == group;
  return (filter & group) != 0;
}

void TBasePropertyBag::Assign(const TPersistent* source) {
  if (!source) {
    // Null is left to the base class. For other sources the base is not called, so a source
    // without common names copies nothing and raises no error.
    TPersistent::Assign(source);
    return;
  }
  ForEachPair(*source, *this, [&](const TPropInfo& sp, const TPropInfo& dp) {
    CopyPair(*source, sp, *this, dp, TCopyMode::Assign, 0);
  });
}

void TBasePropertyBag::GetData(const TObject* source, TBasePropBagFilter filter) {
  if (!source) return;
  ForEachPair(*source, *this, [&](const TPropInfo& sp, const TPropInfo& dp) {
    // The bag's own property is tested, since the group belongs to the bag's classes and not to
    // the source's.
    if (MatchesFilter(dp.Name, filter))
      CopyPair(*source, sp, *this, dp, TCopyMode::GetData, filter);
  });
}

void TBasePropertyBag::SetData(TObject* target, TBasePropBagFilter filter) const {
  if (!target) return;
  ForEachPair(*this, *target, [&](const TPropInfo& sp, const TPropInfo& dp) {
    // Here the bag is the source, so the name is tested on that side.
    if (MatchesFilter(sp.Name, filter))
      CopyPair(*this, sp, *target, dp, TCopyMode::SetData, filter);
  });
}

TBasePropertyBag* TBasePropertyBag::FindObjectProp(const TClassInfo& cls) const {
  for (const TPropInfo* p : CopyableProps(*this)) {
    if (p->Kind() != TTypeKind::tkClass) continue;
    const TClassInfo* pc = p->PropType->ClassType();
    // The property's declared class is compared, not that of the object it holds.
    if (!pc || !pc->InheritsFrom(cls)) continue;
    TObject* o = GetObjectProp(*this, *p);
    // The search ends at the first fitting property in name order: if it is null, later ones are
    // not tried.
    if (!o) return nullptr;
    auto* bag = dynamic_cast<TBasePropertyBag*>(o);
    // The declared class may be wider than a bag, so the object itself is checked before it is
    // handed out.
    if (!bag) throw EInvalidCast("Invalid class typecast");
    return bag;
  }
  return nullptr;
}

}  // namespace zenta
