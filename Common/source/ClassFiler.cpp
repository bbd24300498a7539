/*
 * Walks an object and hands its values one at a time to the abstract WriteProperty.
 * WriteProperties puts the object on the cursor of the current level, goes through published
 * properties, then defined ones, then owned components or collection items, and ends with the user
 * hook. Nested objects are walked by calling it again one level deeper, so the outer cursor keeps
 * showing where the walk came from. A cursor needs SetInstance, then DataForProp or
 * DataForVirtual, before its value is loaded or saved.
 */
#include "Common/source/ClassFiler.h"

#include <cmath>

#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

namespace zenta {

// The mapping loses detail: vaInt8 to vaInt32 share tkInteger, and vaUTF8String shares tkWString
// with vaWString. WriteDefinedValue therefore also keeps the exact type in ValueType.
TTypeKind KindOfValueType(TValueType t) {
  switch (t) {
    case TValueType::vaList:
      return TTypeKind::tkDynArray;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
      return TTypeKind::tkInteger;
    case TValueType::vaExtended:
    case TValueType::vaSingle:
    case TValueType::vaCurrency:
    case TValueType::vaDate:
    case TValueType::vaDouble:
      return TTypeKind::tkFloat;
    case TValueType::vaString:
      return TTypeKind::tkString;
    case TValueType::vaFalse:
    case TValueType::vaTrue:
      return TTypeKind::tkEnumeration;
    case TValueType::vaSet:
      return TTypeKind::tkSet;
    case TValueType::vaLString:
      return TTypeKind::tkLString;
    case TValueType::vaWString:
    case TValueType::vaUTF8String:
      return TTypeKind::tkWString;
    case TValueType::vaInt64:
      return TTypeKind::tkInt64;
    default:
      return TTypeKind::tkUnknown;  // Null, identifier, binary, nil, collection
  }
}

// ---------------------------------------------------------------- cursor

TClassFilerInfo::TClassFilerInfo(TClassFiler* owner) : FOwner(owner) {}

// Deletes the rest of the chain too, one FNext after another. FPrev is a plain back pointer, so a
// cursor inside the chain must not be deleted by itself.
TClassFilerInfo::~TClassFilerInfo() { delete FNext; }

// The interfaces are found by casting across from the object; one without them leaves FBase and
// FBaseProp null, so callers must test both. A null instance clears everything set here.
void TClassFilerInfo::SetInstance(TObject* instance) {
  FInstance = instance;
  FClassType = instance ? &instance->ClassType() : nullptr;
  FBase = dynamic_cast<IBaseObject*>(instance);
  FBaseProp = dynamic_cast<IBaseProperties*>(instance);
}

// Resets value, object, method, item class and dimensions so nothing of the previous property
// shows through. FStates, ValueType and the instance are kept, which is why the walks set and
// clear the state marks themselves.
void TClassFilerInfo::MakeCurrent(const TPropInfo* prop, bool forVirtual) {
  FForVirtual = forVirtual;
  PropInfo = prop;
  PropType = prop ? prop->PropType : nullptr;
  PropData = PropType;
  PropSize = 0;
  FValue = Variant();
  ObjValue = nullptr;
  Method.clear();
  ItemClass = nullptr;
  DimBounds.clear();
  DimIndexes.clear();
}

void TClassFilerInfo::DataForProp(const TPropInfo* prop) { MakeCurrent(prop, false); }

// Both descriptions are replaced on a new call, so pointers or references taken earlier from
// VirtualProp or VirtualType must not be used after it.
void TClassFilerInfo::DataForVirtual(const std::string& name) {
  FVirtualType = std::make_unique<TTypeInfo>();
  FVirtualProp = std::make_unique<TPropInfo>();
  FVirtualProp->Name = name;
  FVirtualProp->PropType = FVirtualType.get();
  FVirtualProp->Default = 0;
  MakeCurrent(FVirtualProp.get(), true);
}

TPropInfo& TClassFilerInfo::VirtualProp() {
  if (!FVirtualProp) DataForVirtual("");
  return *FVirtualProp;
}

TTypeInfo& TClassFilerInfo::VirtualType() {
  if (!FVirtualType) DataForVirtual("");
  return *FVirtualType;
}

// Call it after DataForVirtual, which drops the dimensions. A negative count would become a huge
// size in the cast.
void TClassFilerInfo::SetDim(int dims) {
  DimBounds.assign(static_cast<size_t>(dims), 0);
  DimIndexes.assign(static_cast<size_t>(dims), 0);
}

void TClassFilerInfo::LoadValue() {
  if (FForVirtual || !PropInfo || !FInstance) return;
  FValue = PropInfo->Get(*FInstance);
  ObjValue = FValue.AsObject();
  if (PropInfo->Kind() == TTypeKind::tkMethod) Method = FValue.AsString();
}

void TClassFilerInfo::SaveValue() {
  if (!PropInfo || !FInstance) return;
  try {
    // This test has to come before the FForVirtual one: defined properties are made up as well and
    // would otherwise return without this step.
    if (FStates.Contains(TClassFilerInfoState::csDefinedProperties)) {
      // Defined values are written but not applied on reading: the object
      // reads back what it holds.
      if (auto* p = dynamic_cast<TPersistent*>(FInstance))
        ApplyDefinedProperties(*p, CollectDefinedProperties(*p, false));
      return;
    }
    if (FForVirtual) return;
    TTypeKind k = PropInfo->Kind();
    if (k == TTypeKind::tkClass || k == TTypeKind::tkMethod) return;
    SetPropValue(*FInstance, *PropInfo, FValue);
  } catch (const Exception& e) {
    // A component Edit1 of class TEdit failing on Text gives "Edit1(TEdit).Text", a line break and
    // the original message.
    std::string where;
    if (auto* c = dynamic_cast<TComponent*>(FInstance))
      where = Format("%s(%s).%s\r\n", c->Name(), c->ClassName(), PropInfo->Name);
    else
      where = Format("(%s).%s\r\n", FInstance->ClassName(), PropInfo->Name);
    throw EClassFiler(where + e.Message());
  }
}

std::string TClassFilerInfo::DimStr() const {
  if (DimIndexes.empty()) return {};
  std::string s = "[";
  for (size_t i = 0; i < DimIndexes.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(DimIndexes[i]);
  }
  return s + "]";
}

// Property Items with index 2 gives "Items[2]"; without dimensions the name stands alone.
std::string TClassFilerInfo::Path() const {
  return (PropInfo ? PropInfo->Name : std::string()) + DimStr();
}

// ---------------------------------------------------------------- filer

TClassFiler::TClassFiler() = default;

TClassFiler::~TClassFiler() = default;

std::unique_ptr<TClassFilerInfo> TClassFiler::CreateFilerInfo() {
  return std::make_unique<TClassFilerInfo>(this);
}

// Made on first use and not in the constructor, where the virtual CreateFilerInfo would not yet
// reach a derived class's override.
TClassFilerInfo* TClassFiler::RootInfo() {
  if (!FRootInfo) {
    FRootInfo = CreateFilerInfo();
    FRootInfo->FLevelControl = true;
  }
  return FRootInfo.get();
}

// Adds the cursors still missing on the way, so level 2 on a new filer makes the root and two
// more. Cursors stay when the level drops and are used again, with whatever state was not reset.
TClassFilerInfo* TClassFiler::InfoAt(int32_t level) {
  TClassFilerInfo* info = RootInfo();
  for (int32_t l = 0; l < level; ++l) {
    if (!info->FNext) {
      info->FNext = CreateFilerInfo().release();
      info->FNext->FPrev = info;
      info->FNext->FLevel = l + 1;
    }
    info = info->FNext;
  }
  return info;
}

TClassFilerInfo* TClassFiler::CurrentInfo() { return InfoAt(FLevel); }

int32_t TClassFiler::ClassVersionOf(TClassFilerInfo* info) {
  if (!info || !info->Instance()) return 0;
  const TPropInfo* p = info->Instance()->ClassType().FindProperty("ClassVersion");
  if (!p || (p->Kind() != TTypeKind::tkInteger && p->Kind() != TTypeKind::tkInt64)) return 0;
  return p->Get(*info->Instance()).AsInteger();
}

std::string TClassFiler::InstanceSectionName(TClassFilerInfo*, bool) { return {}; }
std::string TClassFiler::SectionPath(TClassFilerInfo*, bool) { return {}; }
std::string TClassFiler::ObjectSectionPath(TClassFilerInfo*) { return {}; }
bool TClassFiler::SelectPropertyByText(const std::string&) { return false; }
void TClassFiler::SaveCurrentValue() { CurrentInfo()->SaveValue(); }
void TClassFiler::ReadProperty() {}
void TClassFiler::ReadProperties(TObject*) {}

bool TClassFiler::DefaultIsWritable() { return true; }

bool TClassFiler::AskComponentIsWritable(TComponent* component) {
  bool writable = true;
  if (OnComponentIsWritable) OnComponentIsWritable(this, component, writable);
  return writable;
}

// Both hooks receive the answer so far and may turn it either way, so the event has the last word.
bool TClassFiler::AskIsWritable() {
  bool writable = DefaultIsWritable();
  if (FPropIsWritableRef) FPropIsWritableRef->PropIsWritable(this, writable);
  if (OnPropIsWritable) OnPropIsWritable(this, writable);
  return writable;
}

// Runs for subobjects, components and items as well as for the root object, while the cursor still
// holds the object just written.
void TClassFiler::DoWriteUserDefinedProps() {
  if (OnWriteUserDefinedProps) OnWriteUserDefinedProps(this);
}

void TClassFiler::DoReadUserDefinedProps() {
  if (OnReadUserDefinedProps) OnReadUserDefinedProps(this);
}

// "[1,4]" gives indexes 1 and 4 and bounds of at least 2 and 5; larger bounds already present are
// kept. The cursor is changed after the whole text has parsed, so a bad text leaves it as it was.
void TClassFiler::ReadDimensions(const std::string& text) {
  TClassFilerInfo* info = CurrentInfo();
  std::string t = Trim(text);
  auto invalid = [] {
    throw EClassFiler("Dimension string is not valid. example : [<number>,<number>,...]");
  };
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') invalid();
  std::vector<int32_t> idx;
  for (const auto& part : SplitString(t.substr(1, t.size() - 2), ',')) {
    int32_t v;
    if (!TryStrToInt(Trim(part), v)) invalid();
    idx.push_back(v);
  }
  info->DimIndexes = idx;
  info->DimBounds.resize(idx.size());
  for (size_t i = 0; i < idx.size(); ++i)
    if (info->DimBounds[i] < idx[i] + 1) info->DimBounds[i] = idx[i] + 1;
}

// Must follow LoadValue, since it judges what is on the cursor. Integers, enumerations, sets and
// chars are compared with Default itself, the other kinds handled here with zero, empty or null.
// NoDefault ends the test first, so an empty string declared that way does not count as default.
bool TClassFiler::IsDefaultValue(const TClassFilerInfo& info) const {
  const TPropInfo* p = info.PropInfo;
  if (!p || p->Default == NoDefault) return false;
  const Variant& v = info.FValue;
  switch (p->Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet: {
      int32_t ord = v.Type() == TVarType::Boolean ? (v.AsBoolean() ? 1 : 0) : v.AsInteger();
      return ord == p->Default;
    }
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
      return v.AsInteger() == p->Default;
    case TTypeKind::tkFloat: {
      double d = v.AsDouble();
      if (p->PropType->IsDateTime()) return d == 0 || d == -657434.0;
      return d == 0;
    }
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString:
      return v.AsString().empty();
    case TTypeKind::tkClass:
      return info.ObjValue == nullptr;
    case TTypeKind::tkVariant:
    case TTypeKind::tkRecord:
    case TTypeKind::tkInterface:
      return v.IsEmpty();
    case TTypeKind::tkInt64:
      return v.AsInt64() == 0;
    case TTypeKind::tkClassRef:
    case TTypeKind::tkPointer:
    case TTypeKind::tkProcedure:
      return v.IsEmpty();
    case TTypeKind::tkMethod:
      return info.Method.empty() && v.IsEmpty();
    default:
      return false;
  }
}

// Takes over the cursor of the current level, so a caller inside a walk must raise the level first
// or the outer cursor would lose its object. Nested walks restore the level through their guards,
// so info stays the current cursor throughout.
void TClassFiler::WriteProperties(TObject* instance, IPropIsWritable* isWritable) {
  FPropIsWritableRef = isWritable;
  TClassFilerInfo* info = CurrentInfo();
  info->SetInstance(instance);
  if (!info->ClassType())
    throw EClassFiler("ClassType not ready. Instance or Unknown must be valued.");
  // The cursor's instance is cleared again however the write ends.
  struct Clear {
    TClassFilerInfo* I;
    ~Clear() { I->SetInstance(nullptr); }
  } clear{info};

  // An object without IBaseObject counts as writable. A refusal covers the published properties;
  // the steps after this block still run.
  if (!info->Base() || info->Base()->PropertiesWritable()) {
    for (const TPropInfo* p : info->ClassType()->Properties()) {
      info->DataForProp(p);
      if (!FOptions.Contains(TClassFilerOption::cfIgnoreStoredKey) && !p->IsStored(*instance))
        continue;
      if (info->Base() && info->Base()->PropertyMasked(p->Index)) continue;
      WritePropertyIfWanted();
    }
  }
  if (FOptions.Contains(TClassFilerOption::cfDefinedProps)) WriteDefinedProperties();
  // Components are listed for the cursor without FPrev, the root. Those listed are walked at level
  // 1, so the components they own in turn are not listed.
  if (dynamic_cast<TComponent*>(instance) &&
      FOptions.Contains(TClassFilerOption::cfComponentList) && !info->FPrev)
    WriteComponentList();
  else if (dynamic_cast<TCollection*>(instance) &&
           FOptions.Contains(TClassFilerOption::cfCollections))
    WriteCollectionItems();
  DoWriteUserDefinedProps();
}

// The value is loaded before the default test and before the hooks are asked, as both work on the
// cursor. Under cfExceptDefaultValues an integer with Default 5 is dropped at value 5 and goes on
// to AskIsWritable at 6.
void TClassFiler::WritePropertyIfWanted() {
  TClassFilerInfo* info = CurrentInfo();
  const TPropInfo* p = info->PropInfo;
  switch (p->Kind()) {
    case TTypeKind::tkClass: {
      if (!FOptions.Contains(TClassFilerOption::cfChildObjects)) return;
      // Asked before LoadValue, so the getter is not called for a subobject that was not created.
      // Under this option an object without IBaseProperties has its object properties skipped.
      if (FOptions.Contains(TClassFilerOption::cfOnlyCreatedSubClasses) &&
          !(info->BaseProp() && info->BaseProp()->PropertyCreated(*p)))
        return;
      info->LoadValue();
      TObject* obj = info->ObjValue;
      auto* persistent = dynamic_cast<TPersistent*>(obj);
      // A subobject owned by this object, or by none, is written by walking into it. A component,
      // an object owned elsewhere and a null reference go to WriteProperty as a single value.
      if (persistent && !dynamic_cast<TComponent*>(obj) &&
          (persistent->GetOwner() == info->Instance() || persistent->GetOwner() == nullptr)) {
        TFilerLevelGuard level(*this);
        WriteProperties(obj, FPropIsWritableRef);
        return;
      }
      if (AskIsWritable()) WriteProperty();
      return;
    }
    case TTypeKind::tkRecord:
    case TTypeKind::tkDynArray:
      return;
    case TTypeKind::tkMethod:
      info->LoadValue();
      if (!FOptions.Contains(TClassFilerOption::cfMethods)) return;
      if (FOptions.Contains(TClassFilerOption::cfExceptDefaultValues) && info->Method.empty())
        return;
      if (AskIsWritable()) WriteProperty();
      return;
    case TTypeKind::tkInterface:
      if (FOptions.Contains(TClassFilerOption::cfChildInterfaces)) info->LoadValue();
      return;
    default:
      info->LoadValue();
      if (FOptions.Contains(TClassFilerOption::cfExceptDefaultValues) && IsDefaultValue(*info))
        return;
      if (AskIsWritable()) WriteProperty();
  }
}

// While a component is walked, this cursor holds its index, object and class, so the next level
// can see through FPrev which one it belongs to. The component itself is not passed to
// WriteProperty here, its properties are.
void TClassFiler::WriteComponentList() {
  TClassFilerInfo* top = CurrentInfo();
  auto* owner = dynamic_cast<TComponent*>(top->Instance());
  top->DataForVirtual("Components");
  top->VirtualType().Kind = TTypeKind::tkArray;
  top->SetDim(1);
  top->DimBounds[0] = owner->ComponentCount();
  top->FStates.Include(TClassFilerInfoState::csComponentList);
  TClassFilerInfo* element = nullptr;
  try {
    TFilerLevelGuard level(*this);
    element = CurrentInfo();
    element->FStates.Include(TClassFilerInfoState::csComponentListElement);
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      TComponent* c = owner->Components(i);
      if (!AskComponentIsWritable(c)) continue;
      if (c->Owner() != owner) continue;  // components here report no parent
      top->DimIndexes[0] = i;
      top->ObjValue = c;
      top->FValue = Variant(static_cast<TObject*>(c));
      top->VirtualType().Kind = TTypeKind::tkClass;
      top->VirtualType().Name = c->ClassName();
      WriteProperties(c, nullptr);
    }
  } catch (...) {
    // Cursors are reused and MakeCurrent leaves FStates alone, so the marks must go on failure as
    // on success, or a later walk would still see them.
    top->FStates.Exclude(TClassFilerInfoState::csComponentList);
    if (element) element->FStates.Exclude(TClassFilerInfoState::csComponentListElement);
    top->ObjValue = nullptr;
    top->FValue = Variant();
    throw;
  }
  top->FStates.Exclude(TClassFilerInfoState::csComponentList);
  element->FStates.Exclude(TClassFilerInfoState::csComponentListElement);
  top->ObjValue = nullptr;
  top->FValue = Variant();
}

// Keeps this cursor on "Items[i]" while the item's properties are written one level deeper. The
// type name comes once from the collection's item class, not from the single items.
void TClassFiler::WriteCollectionItems() {
  TClassFilerInfo* info = CurrentInfo();
  auto* collection = dynamic_cast<TCollection*>(info->Instance());
  info->DataForVirtual("Items");
  info->VirtualType().Kind = TTypeKind::tkClass;
  info->VirtualType().Name = collection->ItemClass().ClassName();
  info->SetDim(1);
  info->DimBounds[0] = collection->Count();
  TClassFilerInfo* item = nullptr;
  // Captures item by reference, so it sees the deeper cursor once that is assigned and skips the
  // mark when the failure came earlier.
  auto cleanup = [&] {
    if (item) item->FStates.Exclude(TClassFilerInfoState::csCollectionItem);
    info->ObjValue = nullptr;
    info->FValue = Variant();
  };
  try {
    TFilerLevelGuard level(*this);
    item = CurrentInfo();
    item->FStates.Include(TClassFilerInfoState::csCollectionItem);
    for (int i = 0; i < collection->Count(); ++i) {
      info->DimIndexes[0] = i;
      info->ObjValue = collection->Items(i);
      info->FValue = Variant(static_cast<TObject*>(collection->Items(i)));
      WriteProperties(collection->Items(i), nullptr);
    }
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

namespace {
// Booleans carry their value in the type itself. A set's text gets its brackets here, "a,b"
// becoming "[a,b]". vaNil turns into an empty string, while vaNull stays Null.
Variant ValueOfStreamValue(const TStreamValue& v) {
  switch (v.Type) {
    case TValueType::vaFalse:
      return Variant(false);
    case TValueType::vaTrue:
      return Variant(true);
    case TValueType::vaSet:
      return Variant("[" + v.Value.AsString() + "]");
    case TValueType::vaNull:
      return Variant::Null();
    case TValueType::vaNil:
      return Variant(std::string());
    default:
      return v.Value;
  }
}
}  // namespace

// Takes nested values apart by recursion until a single value can go to WriteProperty. A property
// X holding the list 7, (8, 9) is written as X[0], X[1,0] and X[1,1]. An empty list or collection
// makes no call.
void TClassFiler::WriteDefinedValue(TClassFilerInfo* info, const TStreamValue& value) {
  if (value.Type == TValueType::vaList) {
    size_t dim = info->DimIndexes.size();
    info->DimIndexes.push_back(0);
    info->DimBounds.push_back(static_cast<int32_t>(value.List.size()));
    for (size_t i = 0; i < value.List.size(); ++i) {
      info->DimIndexes[dim] = static_cast<int32_t>(i);
      WriteDefinedValue(info, value.List[i]);
    }
    // Cuts the dimensions back to their former number, so the next sibling does not inherit an
    // index from this list.
    info->DimIndexes.resize(dim);
    info->DimBounds.resize(dim);
    return;
  }
  if (value.Type == TValueType::vaCollection) {
    size_t dim = info->DimIndexes.size();
    info->DimIndexes.push_back(0);
    info->DimBounds.push_back(static_cast<int32_t>(value.Items.size()));
    for (size_t i = 0; i < value.Items.size(); ++i) {
      info->DimIndexes[dim] = static_cast<int32_t>(i);
      // The item's named values go on the next level; the guard lowers it again before the
      // following item is started.
      TFilerLevelGuard level(*this);
      TClassFilerInfo* itemInfo = CurrentInfo();
      itemInfo->FStates.Include(TClassFilerInfoState::csCollectionItem);
      try {
        for (const auto& [name, propValue] : value.Items[i]) {
          itemInfo->DataForVirtual(name);
          itemInfo->FStates.Include(TClassFilerInfoState::csDefinedProperties);
          WriteDefinedValue(itemInfo, propValue);
          itemInfo->FStates.Exclude(TClassFilerInfoState::csDefinedProperties);
        }
      } catch (...) {
        itemInfo->FStates.Exclude(TClassFilerInfoState::csCollectionItem);
        itemInfo->FStates.Exclude(TClassFilerInfoState::csDefinedProperties);
        throw;
      }
      itemInfo->FStates.Exclude(TClassFilerInfoState::csCollectionItem);
    }
    info->DimIndexes.resize(dim);
    info->DimBounds.resize(dim);
    return;
  }
  info->ValueType = value.Type;
  info->VirtualType().Kind = KindOfValueType(value.Type);
  info->VirtualType().Name = ValueTypeName(value.Type);
  // A Boolean is written as an enumeration, so its made-up type needs names in ordinal order: 0 is
  // False, 1 is True.
  if (value.Type == TValueType::vaFalse || value.Type == TValueType::vaTrue)
    info->VirtualType().EnumNames = {"False", "True"};
  info->FValue = ValueOfStreamValue(value);
  WriteProperty();
}

// Values are collected before the first is written, and defaults are left out during collecting,
// not by IsDefaultValue. The state mark is on just while a value is written, because SaveValue
// acts differently when it is set.
void TClassFiler::WriteDefinedProperties() {
  TClassFilerInfo* info = CurrentInfo();
  auto* persistent = dynamic_cast<TPersistent*>(info->Instance());
  if (!persistent) return;
  auto values = CollectDefinedProperties(
      *persistent, FOptions.Contains(TClassFilerOption::cfExceptDefaultValues));
  for (const auto& d : values) {
    info->DataForVirtual(d.Name);
    info->FStates.Include(TClassFilerInfoState::csDefinedProperties);
    try {
      WriteDefinedValue(info, d.Value);
    } catch (...) {
      info->FStates.Exclude(TClassFilerInfoState::csDefinedProperties);
      throw;
    }
    info->FStates.Exclude(TClassFilerInfoState::csDefinedProperties);
  }
}

}  // namespace zenta
