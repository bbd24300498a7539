/*
 * Keeps object properties and plain variables filled with shared template objects that are chosen
 * by name. A manager owns one TTemplateType per class, each type holds named TTemplateItem
 * entries, and a TTemplateLink joins one property or variable to a name. Setting a name goes from
 * link to manager, type and item: the item makes its object on demand and the link writes it to
 * the target. In the other direction SetPropChanged calls TemplateCheck, which renames the link
 * after the object the property now holds. Before a template is deleted, RemoveTemplate clears it
 * from the links that hold it.
 */
#include "Common/source/v16/Templates.h"

#include <algorithm>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

TTemplateManager* gManager = nullptr;

const char* const kCreateTemplateError =
    "ZentaTemplates.CreateTemplate procedure'ünde tanımlanmamış bir class template olarak "
    "belirlenmiş.";

// Counts nested writes of a link; the destructor lowers the count even when a property's setter
// raises, so the link is not left locked.
struct TLock {
  explicit TLock(int& count) : FCount(count) { ++FCount; }
  ~TLock() { --FCount; }
  int& FCount;
};

}  // namespace

// ---------------------------------------------------------------- TTemplateLink

TTemplateLink::TTemplateLink(TObject* instance, const TPropInfo* prop)
    : Instance(instance),
      PropInfo(prop),
      PropClass(prop ? prop->PropType->ClassType() : nullptr),
      DataPntr(nullptr) {}

// A variable link does not read the variable: dataPntr serves AddVarLink and RemoveTemplateVar as
// its key, and writing goes through setVar.
TTemplateLink::TTemplateLink(const TClassInfo& propClass, void* dataPntr,
                             std::function<void(TObject*)> setVar)
    : Instance(nullptr),
      PropInfo(nullptr),
      PropClass(&propClass),
      DataPntr(dataPntr),
      FSetVar(std::move(setVar)) {}

TTemplateLink::~TTemplateLink() {
  if (FManager) FManager->Forget(this);
}

TObject* TTemplateLink::Current() const {
  if (Instance && PropInfo) return GetObjectProp(*Instance, *PropInfo);
  return FTemplate;  // a variable holds what the link put there
}

// The setter may report the change through SetPropChanged and TemplateCheck back to this link. The
// raised lock count turns that call into a mere name update and makes SetTemplate, UpdateLink and
// RemoveLink return at once. A property link whose Instance was reset writes nothing.
void TTemplateLink::Put(TObject* value) {
  TLock lock(FLockCount);
  if (Instance && PropInfo)
    PropInfo->Set(*Instance, Variant(value));
  else if (FSetVar)
    FSetVar(value);
}

void TTemplateLink::SetTemplateName(const std::string& name) {
  if (FLockCount > 0) {  // the link's own write came back through a template check
    FTemplateName = name;
    return;
  }
  // Comes before the name is stored, because its write of nullptr can come back through
  // TemplateCheck and set FTemplateName to NoTemplateName.
  RemoveLink();
  FTemplateName = name;
  UpdateLink();
}

// The object is translated into the name of the item that holds it, and UpdateLink then works by
// name. Null, or an object that no item holds, gives NoTemplateName.
void TTemplateLink::SetTemplate(TObject* tmpl) {
  if (FLockCount > 0) return;
  RemoveLink();
  TTemplateManager* manager = FManager ? FManager : TemplateManager();
  FTemplateName = manager && PropClass && tmpl ? manager->TemplateNameOf(*PropClass, tmpl)
                                               : std::string(NoTemplateName);
  UpdateLink();
}

// When no item has the name, nothing is written and the name is kept, so a link may be made before
// its template: TTemplateItem::SetTemplateName calls this again once an item takes that name.
void TTemplateLink::UpdateLink() {
  if (FLockCount > 0 || !PropClass) return;
  TTemplateManager* manager = FManager ? FManager : TemplateManager();
  if (!manager) return;
  TTemplateType* type = manager->FindTemplateTypes(*PropClass);
  TTemplateItem* item = type ? type->FindByName(FTemplateName) : nullptr;
  if (!item) return;
  // Set before Put, so that a TemplateCheck during the write finds the link already in step and
  // leaves it alone.
  FTemplate = item->Template();
  Put(FTemplate);
}

// FTemplate must be compared before it is cleared, as Current() returns FTemplate itself for a
// variable. The link's name survives unless the write comes back through TemplateCheck.
void TTemplateLink::RemoveLink() {
  if (FLockCount > 0) return;
  TObject* was = FTemplate;
  // Only what the link put there is taken away; an object the owner set
  // itself stays.
  bool holds = was && Current() == was;
  FTemplate = nullptr;
  if (holds) Put(nullptr);
}

// ---------------------------------------------------------------- TTemplatedPersistent

TTemplatedPersistent::TTemplatedPersistent(TPersistent* owner) : FOwner(owner) {}

TTemplatedPersistent::~TTemplatedPersistent() {
  // The derived part is gone: the links must not write into it any more.
  for (auto& link : FLinks) link->Instance = nullptr;
  FLinks.clear();
}

bool TTemplatedPersistent::GetPropChanged(int propIndex) const {
  return propIndex >= 0 && static_cast<size_t>(propIndex) < FChangeList.size() &&
         FChangeList[static_cast<size_t>(propIndex)];
}

// Grows the list on demand: with two entries, index 5 extends it to six, the new ones false.
// TemplateCheck runs first, so that PropChanged handlers see links already checked against the
// property's new object.
void TTemplatedPersistent::SetPropChanged(int propIndex, bool changed) {
  if (propIndex < 0) return;
  if (static_cast<size_t>(propIndex) >= FChangeList.size())
    FChangeList.resize(static_cast<size_t>(propIndex) + 1);
  FChangeList[static_cast<size_t>(propIndex)] = changed;
  if (TTemplateManager* manager = TemplateManager()) manager->TemplateCheck(this, propIndex);
  PropChanged(propIndex);
}

bool TTemplatedPersistent::GetPropChangedByName(std::string_view propName) const {
  const TPropInfo* prop = ClassType().FindProperty(propName);
  return prop && GetPropChanged(prop->Index);
}

void TTemplatedPersistent::SetPropChangedByName(std::string_view propName, bool changed) {
  if (const TPropInfo* prop = ClassType().FindProperty(propName))
    SetPropChanged(prop->Index, changed);
}

void TTemplatedPersistent::PropChanged(int propIndex) { OnPropChanged(this, propIndex); }

bool TTemplatedPersistent::OwnerWriting() const {
  auto* component = dynamic_cast<TComponent*>(FOwner);
  return component && component->ComponentState().Contains(TComponentStateFlag::csWriting);
}

TTemplateLink* TTemplatedPersistent::FindLink(const TPropInfo* prop) const {
  for (const auto& link : FLinks)
    if (link->PropInfo == prop) return link.get();
  return nullptr;
}

void TTemplatedPersistent::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TTemplatedPersistent*>(source);
  if (!src || !src->InheritsFrom(ClassType())) {
    TPersistent::Assign(source);
    return;
  }
  TTemplateManager* manager = TemplateManager();
  // Links are copied as names, so that both objects end up with the same template object. Without
  // a manager only links this object already has take over the name, and nothing is put into the
  // property.
  for (const auto& link : src->FLinks) {
    const TPropInfo* prop = ClassType().FindProperty(link->PropInfo->Name);
    if (!prop) continue;
    if (manager)
      manager->UpdateTemplateProp(this, prop, link->TemplateName());
    else if (TTemplateLink* own = FindLink(prop))
      own->FTemplateName = link->TemplateName();
  }
  for (const TPropInfo* prop : ClassType().Properties())
    if (prop->IsWritable() && prop->IsStored(*src)) prop->Set(*this, prop->Get(*src));
  // Comes last, because the setters above may mark properties as changed and the flags must end up
  // as the source has them.
  FChangeList = src->FChangeList;
}

// Streams each link as a string under the property's name with an underscore in front, "_Font" for
// Font. Reading it puts the template in at once if an item of that name exists.
void TTemplatedPersistent::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  for (FFilerIndex = 0; FFilerIndex < static_cast<int>(FLinks.size()); ++FFilerIndex) {
    TTemplateLink* link = FLinks[static_cast<size_t>(FFilerIndex)].get();
    filer.DefineProperty(
        "_" + link->PropInfo->Name,
        [link](TReader& reader) { link->SetTemplateName(reader.ReadString()); },
        [this, link](TWriter& writer) {
          // The name is worked out from the object the property holds now, not from the stored
          // name; an object that is no template is written as NoTemplateName.
          TObject* current = GetObjectProp(*this, *link->PropInfo);
          TTemplateManager* manager = TemplateManager();
          std::string name = current && manager && link->PropClass
                                 ? manager->TemplateNameOf(*link->PropClass, current)
                                 : std::string(NoTemplateName);
          link->FTemplate = current;
          link->FTemplateName = name;
          writer.WriteString(name);
        },
        true);
  }
}

// ---------------------------------------------------------------- TTemplateItem

TTemplateItem::TTemplateItem(TCollection* collection) : TCollectionItem(collection) {}

// FTemplate is emptied first so that searches no longer find the object, and the links let go of
// it before it is deleted. While the type is in its own destructor, its FreeTemplate is bypassed.
TTemplateItem::~TTemplateItem() {
  if (!FTemplate) return;
  TObject* tmpl = std::exchange(FTemplate, nullptr);
  TTemplateType* type = Type();
  if (TTemplateManager* manager = type ? type->Manager() : nullptr) manager->RemoveTemplate(tmpl);
  if (type && !type->Destroying())
    type->FreeTemplate(tmpl);
  else
    delete tmpl;
}

TTemplateType* TTemplateItem::Type() const {
  return Collection() ? dynamic_cast<TTemplateType*>(Collection()->GetOwner()) : nullptr;
}

// Links are tied to names, not to the item: those with the old name lose the template, those
// waiting for the new one receive it. Only links whose class resolves to this item's type take
// part. The first comparison is exact, so a change of case goes through, while links match
// regardless of case.
void TTemplateItem::SetTemplateName(const std::string& name) {
  if (name == FTemplateName) return;
  TTemplateType* type = Type();
  TTemplateManager* manager = type ? type->Manager() : nullptr;
  auto sameClass = [&](TTemplateLink* link) {
    return type && manager && link->PropClass &&
           manager->FindTemplateTypes(*link->PropClass) == type;
  };
  std::vector<TTemplateLink*> links;
  if (manager) links = manager->TemplateLinks();
  for (TTemplateLink* link : links)
    if (sameClass(link) && SameText(link->TemplateName(), FTemplateName)) link->RemoveLink();
  FTemplateName = name;
  for (TTemplateLink* link : links)
    if (sameClass(link) && SameText(link->TemplateName(), FTemplateName)) link->UpdateLink();
  if (type) type->TemplateRenamed(this);
}

TObject* TTemplateItem::Template() {
  if (!FTemplate) {
    TTemplateType* type = Type();
    if (!type) throw EClassNotFound(kCreateTemplateError);
    FTemplate = type->CreateTemplate();
  }
  return FTemplate;
}

// Copies the content of source into the item's own object, so links keep pointing to the same
// template. If either object is not a TPersistent nothing is copied, yet TemplateAssigned is still
// called.
void TTemplateItem::SetTemplate(TObject* source) {
  auto* target = dynamic_cast<TPersistent*>(Template());
  auto* from = dynamic_cast<TPersistent*>(source);
  if (target && from) target->Assign(from);
  if (TTemplateType* type = Type()) type->TemplateAssigned(this);
}

// ---------------------------------------------------------------- TTemplateType

TTemplateType::TTemplateType(TComponent* owner)
    : TComponent(owner),
      FTypes(std::make_unique<TOwnedCollection>(this, TTemplateItem::ClassInfoStatic())) {}

TTemplateType::~TTemplateType() {
  FDestroying = true;
  FTypes->Clear();  // while the items can still reach this type
}

TTemplateManager* TTemplateType::Manager() const {
  return dynamic_cast<TTemplateManager*>(Owner());
}

void TTemplateType::SetTemplateClass(const TClassInfo* cls) {
  FTemplateClass = cls;
  FTemplateClassName = cls ? cls->ClassName() : std::string();
}

void TTemplateType::SetTemplateClassName(const std::string& name) {
  SetTemplateClass(name.empty() ? nullptr : &FindClass(name));
}

TTemplateItem* TTemplateType::Items(int index) const {
  return static_cast<TTemplateItem*>(FTypes->Items(index));
}

// The name is set after the item is in the collection, since UpdateLink looks for it there when it
// serves links waiting for this name.
TTemplateItem* TTemplateType::Add(const std::string& name) {
  auto* item = static_cast<TTemplateItem*>(FTypes->Add());
  item->SetTemplateName(name);
  return item;
}

TTemplateItem* TTemplateType::FindByName(std::string_view name) const {
  for (int i = 0; i < FTypes->Count(); ++i)
    if (SameText(Items(i)->TemplateName(), name)) return Items(i);
  return nullptr;
}

// Compares TemplateIfMade, as Template() would create an object for every item searched.
TTemplateItem* TTemplateType::FindByObject(const TObject* tmpl) const {
  if (!tmpl) return nullptr;
  for (int i = 0; i < FTypes->Count(); ++i)
    if (Items(i)->TemplateIfMade() == tmpl) return Items(i);
  return nullptr;
}

// Accepts only a creatable class that descends from TTemplatedPersistent or TComponent. The
// instance has no owner, so it lives until the item that asked for it lets it go.
TObject* TTemplateType::CreateTemplate() {
  const TClassInfo* cls = FTemplateClass;
  if (cls && cls->CanCreate() &&
      (cls->InheritsFrom(TTemplatedPersistent::ClassInfoStatic()) ||
       cls->InheritsFrom(TComponent::ClassInfoStatic())))
    return cls->CreateInstance(nullptr);
  throw EClassNotFound(kCreateTemplateError);
}

void TTemplateType::FreeTemplate(TObject* tmpl) { delete tmpl; }

// Merges by name: existing items are overwritten, missing ones added, and items that only this
// type has stay. A source item whose template was not made yet brings only its name.
void TTemplateType::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TTemplateType*>(source);
  if (!src) {
    TComponent::Assign(source);
    return;
  }
  SetTemplateClass(src->FTemplateClass);
  for (int i = 0; i < src->FTypes->Count(); ++i) {
    TTemplateItem* from = src->Items(i);
    TTemplateItem* to = FindByName(from->TemplateName());
    if (!to) to = Add(from->TemplateName());
    if (TObject* tmpl = from->TemplateIfMade()) to->SetTemplate(tmpl);
  }
}

// ---------------------------------------------------------------- TTemplateManager

TTemplateManager::TTemplateManager(TComponent* owner)
    : TComponent(owner),
      FTypes(std::make_unique<TCollection>(TTemplateTypeItem::ClassInfoStatic())) {
  if (!owner) SetName("TemplateManager");
  // A later manager starts as a copy of the process-wide one; while that one is itself being
  // built, gManager is still null.
  if (gManager) Assign(gManager);
}

TTemplateManager::~TTemplateManager() {
  // The order matters: the types go first, as their items call RemoveTemplate, which needs the
  // link list; own links go next, as their destructors call Forget. Links held by templated
  // objects outlive the manager and only lose their pointer to it.
  FNoCheck = true;
  FTypes->Clear();
  DestroyComponents();  // the types, while this manager can still answer them
  FOwnLinks.clear();
  for (TTemplateLink* link : FTemplateLinks) link->FManager = nullptr;
  FTemplateLinks.clear();
}

TTemplateType* TTemplateManager::RegisterTemplateType(const TClassInfo& templateClass) {
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* type = dynamic_cast<TTemplateType*>(Components(i));
    if (type && type->TemplateClass() == &templateClass) return type;
  }
  RegisterClass(templateClass);
  auto* type = new TTemplateType(this);
  try {
    type->SetName(templateClass.ClassName().substr(1));
  } catch (...) {
    delete type;
    throw;
  }
  type->SetTemplateClass(&templateClass);
  static_cast<TTemplateTypeItem*>(FTypes->Add())->TemplateType = type;
  return type;
}

void TTemplateManager::UnRegisterTemplateType(const TClassInfo& templateClass) {
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* type = dynamic_cast<TTemplateType*>(Components(i));
    if (type && type->TemplateClass() == &templateClass) {
      delete type;  // Notification drops its entry in Templates
      return;
    }
  }
}

// Both loops run backwards, so that a removal does not shift elements still to be visited. The
// second one depends on the FreeNotification that AddLink requests.
void TTemplateManager::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  for (int i = FTypes->Count() - 1; i >= 0; --i)
    if (static_cast<TTemplateTypeItem*>(FTypes->Items(i))->TemplateType == component)
      FTypes->Delete(i);
  // A linked component that goes away takes its links with it.
  for (size_t i = FOwnLinks.size(); i-- > 0;)
    if (FOwnLinks[i]->Instance == component) {
      FOwnLinks[i]->Instance = nullptr;
      FOwnLinks.erase(FOwnLinks.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

TTemplateItem* TTemplateManager::RegisterTemplate(const TClassInfo& templateClass,
                                                  const std::string& name) {
  TTemplateType* type = RegisterTemplateType(templateClass);
  if (TTemplateItem* item = type->FindByName(name)) return item;
  return type->Add(name);
}

// The address identifies the link: a second call with the same one only sets the name and ignores
// cls and set. It must not be null, because property links in FOwnLinks carry a null DataPntr and
// would match.
TTemplateLink* TTemplateManager::AddVarLink(const TClassInfo& cls, void* at,
                                            std::function<void(TObject*)> set,
                                            const std::string& name) {
  TTemplateLink* link = nullptr;
  for (auto& own : FOwnLinks)
    if (own->DataPntr == at) link = own.get();
  if (!link) {
    FOwnLinks.push_back(std::make_unique<TTemplateLink>(cls, at, std::move(set)));
    link = FOwnLinks.back().get();
    link->FManager = this;
    FTemplateLinks.push_back(link);
  }
  link->SetTemplateName(name);
  return link;
}

// The variable keeps its current object, and from then on RemoveTemplate no longer resets it.
void TTemplateManager::RemoveTemplateVar(void* dataPntr) {
  for (size_t i = 0; i < FOwnLinks.size(); ++i)
    if (FOwnLinks[i]->DataPntr == dataPntr) {
      FOwnLinks.erase(FOwnLinks.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TTemplateManager::Forget(TTemplateLink* link) {
  FTemplateLinks.erase(std::remove(FTemplateLinks.begin(), FTemplateLinks.end(), link),
                       FTemplateLinks.end());
}

TTemplateLink* TTemplateManager::FindLink(const TObject* instance, const TPropInfo* prop) const {
  for (TTemplateLink* link : FTemplateLinks)
    if (link->Instance == instance && link->PropInfo == prop) return link;
  return nullptr;
}

// Ownership of a new link follows the lifetime of instance: a templated object holds its own links
// and destroys them, while links of a component lie with the manager, which FreeNotification tells
// when the component goes away.
TTemplateLink* TTemplateManager::AddLink(TObject* instance, const TPropInfo* prop,
                                         const std::string& name) {
  if (!instance || !prop || prop->Kind() != TTypeKind::tkClass)
    throw EInvalidOperation("Only an object property can be linked to a template");
  TTemplateLink* link = FindLink(instance, prop);
  if (!link) {
    auto owned = std::make_unique<TTemplateLink>(instance, prop);
    link = owned.get();
    if (auto* templated = dynamic_cast<TTemplatedPersistent*>(instance)) {
      templated->FLinks.push_back(std::move(owned));
    } else if (auto* component = dynamic_cast<TComponent*>(instance)) {
      component->FreeNotification(this);
      FOwnLinks.push_back(std::move(owned));
    } else {
      // Nothing would tell the manager that such an object is freed, and its
      // link would then write into freed memory.
      throw EInvalidOperation("Cannot link " + instance->ClassName() + "." + prop->Name +
                              " to a template: only a templated object or a component can "
                              "hold template links");
    }
    link->FManager = this;
    FTemplateLinks.push_back(link);
  }
  link->SetTemplateName(name);
  return link;
}

TTemplateLink* TTemplateManager::AddLink(TObject* instance, std::string_view propName,
                                         const std::string& name) {
  const TPropInfo* prop = instance ? GetPropInfo(*instance, propName) : nullptr;
  if (!prop) throw EInvalidOperation("Unknown property: " + std::string(propName));
  return AddLink(instance, prop, name);
}

TTemplateLink* TTemplateManager::AddLink(TObject* instance, std::string_view propName,
                                         TObject* tmpl) {
  TTemplateLink* link = AddLink(instance, propName, std::string(NoTemplateName));
  link->SetTemplate(tmpl);
  return link;
}

// With FNoCheck set the links keep their names although they lose the object, so a new template of
// the same name can fill them again. The list is copied because setters that run during the loop
// may change it; the old flag is put back so that calls can nest.
void TTemplateManager::RemoveTemplate(TObject* tmpl) {
  if (!tmpl) return;
  bool was = std::exchange(FNoCheck, true);
  std::vector<TTemplateLink*> links = FTemplateLinks;
  for (TTemplateLink* link : links)
    if (link->Template() == tmpl) link->RemoveLink();
  FNoCheck = was;
}

// Tries all types for a class before moving to its parent, so the nearest registered class wins
// whatever the order of registration: with types for TBase and its descendant TChild, a subclass
// of TChild gets the type of TChild.
TTemplateType* TTemplateManager::FindTemplateTypes(const TClassInfo& tempClassType) const {
  for (const TClassInfo* cls = &tempClassType; cls; cls = cls->ClassParent())
    for (int i = 0; i < ComponentCount(); ++i) {
      auto* type = dynamic_cast<TTemplateType*>(Components(i));
      if (type && type->TemplateClass() == cls) return type;
    }
  return nullptr;
}

TTemplateType* TTemplateManager::FindTemplateTypes(std::string_view tempClassName) const {
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* type = dynamic_cast<TTemplateType*>(Components(i));
    if (type && SameText(type->TemplateClassName(), tempClassName)) return type;
  }
  return nullptr;
}

bool TTemplateManager::IsTemplateProp(const TObject* instance, const TPropInfo* prop) const {
  return FindLink(instance, prop) != nullptr;
}

std::string TTemplateManager::GetTemplateName(const TObject* instance,
                                              const TPropInfo* prop) const {
  TTemplateLink* link = FindLink(instance, prop);
  return link ? link->TemplateName() : std::string();
}

void TTemplateManager::UpdateTemplateProp(TObject* instance, const TPropInfo* prop,
                                          const std::string& name) {
  AddLink(instance, prop, name);
}

std::string TTemplateManager::TemplateNameOf(const TClassInfo& propClass,
                                             const TObject* tmpl) const {
  TTemplateType* type = FindTemplateTypes(propClass);
  TTemplateItem* item = type ? type->FindByObject(tmpl) : nullptr;
  return item ? item->TemplateName() : std::string(NoTemplateName);
}

// If the property now holds another item's template, the link takes that item's name; for a
// foreign object or null the name becomes NoTemplateName. The new object stays, because RemoveLink
// sees that Current() is no longer the old template.
void TTemplateManager::TemplateCheck(TObject* instance, int propIndex) {
  if (FNoCheck) return;
  std::vector<TTemplateLink*> links = FTemplateLinks;
  for (TTemplateLink* link : links) {
    if (link->Instance != instance || !link->PropInfo || link->PropInfo->Index != propIndex)
      continue;
    TObject* current = GetObjectProp(*instance, *link->PropInfo);
    std::string name =
        current && link->PropClass ? TemplateNameOf(*link->PropClass, current) : NoTemplateName;
    if (link->Template() == current && SameText(link->TemplateName(), name)) continue;
    link->SetTemplateName(name);
  }
}

void TTemplateManager::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TTemplateManager*>(source);
  if (!src) {
    TComponent::Assign(source);
    return;
  }
  for (int i = 0; i < src->ComponentCount(); ++i) {
    auto* from = dynamic_cast<TTemplateType*>(src->Components(i));
    if (!from || !from->TemplateClass()) continue;
    RegisterTemplateType(*from->TemplateClass())->Assign(from);
  }
}

// ---------------------------------------------------------------- process manager

TTemplateManager* TemplateManager() { return gManager; }

void InitializeTemplates() {
  if (!gManager) gManager = new TTemplateManager(nullptr);
}

void FinalizeTemplates() {
  // gManager is emptied first, so setters that run while links are being cleared get no manager
  // from TemplateManager().
  TTemplateManager* manager = std::exchange(gManager, nullptr);
  delete manager;
}

}  // namespace zenta
