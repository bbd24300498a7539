/*
 * Implements ownership and change notification for components and collections. Owners hold plain
 * pointers and delete what they own, so components and items given to an owner must be made with
 * new. An object deleted on its own takes itself out of its owner's list, which lets either side
 * go first. Lists may change while notifications run, so the loops read the list afresh on each
 * round.
 */
#include "platform/core/Classes.h"

#include <algorithm>

#include "platform/core/Exceptions.h"
#include "platform/core/Filer.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

namespace zenta {

const TClassInfo& TObject::ClassInfoStatic() {
  static detail::ClassInfoHolder<TObject> holder("TObject", nullptr);
  return holder.Info;
}

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(const TPersistent* source) {
  if (source) {
    // The copy is turned round: a target that does not know the source lets the source write
    // itself into the target. The base AssignTo throws, so a pair that neither side supports ends
    // in an exception.
    source->AssignTo(this);
    return;
  }
  throw EConvertError(Format("Cannot assign a %s to a %s", "nil", ClassName()));
}

void TPersistent::AssignTo(TPersistent* dest) const {
  throw EConvertError(
      Format("Cannot assign a %s to a %s", ClassName(), dest ? dest->ClassName() : "nil"));
}

std::string TPersistent::GetNamePath() const { return ClassName(); }

void TPersistent::DefineProperties(TFiler&) {}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner) {
  // Derived constructors have not run yet when the owner announces the insertion, so receivers may
  // use the new component only as a plain TComponent. Its name is still empty, so no clash is
  // checked here.
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  FComponentState.Include(TComponentStateFlag::csDestroying);
  // Partners are told first, while the owned components still exist; then those are deleted, and
  // the owner is told last. If the owner itself is doing the deleting, it has already cleared
  // FOwner and the last step is skipped.
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError(Format("List index out of bounds (%d)", index));
  return FComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components are common, so an empty name must not match the first of them.
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::SetName(const std::string& newName) {
  if (FName == newName) return;
  if (!newName.empty() && !IsValidIdent(newName))
    throw EComponentError(Format("''%s'' is not a valid component name", newName));
  // The name is stored only after the checks, so an exception leaves the old one in place. Without
  // an owner there are no siblings to clash with, and null makes ValidateRename skip the search.
  if (FOwner)
    FOwner->ValidateRename(this, FName, newName);
  else
    ValidateRename(nullptr, FName, newName);
  FName = newName;
}

void TComponent::ValidateRename(TComponent* component, const std::string& curName,
                                const std::string& newName) {
  // A change of letter case alone, such as "Edit1" to "edit1", is no clash. An empty new name
  // passes as well, because FindComponent finds nothing for it.
  if (component && !SameText(curName, newName)) {
    TComponent* other = FindComponent(newName);
    if (other && other != component)
      throw EComponentError(Format("A component named %s already exists", newName));
  }
}

void TComponent::Insert(TComponent* c) {
  FComponents.push_back(c);
  c->FOwner = this;
}

void TComponent::Remove(TComponent* c) {
  auto it = std::find(FComponents.begin(), FComponents.end(), c);
  if (it != FComponents.end()) FComponents.erase(it);
  c->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  // Checked before the component leaves its old owner, so a name clash throws with ownership
  // unchanged. The empty current name makes ValidateRename do the search.
  if (!component->FName.empty()) ValidateRename(component, "", component->FName);
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  Insert(component);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Sent before the removal, so the component is still in the list and hears of it as well.
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::DestroyComponents() {
  // Newest first; each slot is cleared before the delete, because a
  // component's destructor may free a sibling.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // Clears FOwner, so the destructor does not call back into RemoveComponent. Siblings get no
    // removal notice from this step; they hear of it only if linked by FreeNotification.
    Remove(c);
    delete c;
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
    // The link is kept on both sides. Adding the entry before the call is what ends the recursion:
    // the partner calls back once and finds itself listed.
    FFreeNotifies.push_back(component);
    component->FreeNotification(this);
  }
  FComponentState.Include(TComponentStateFlag::csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component);
  if (it == FFreeNotifies.end()) return;
  // Erased before the call for the same reason: the partner's call back finds nothing and returns.
  FFreeNotifies.erase(it);
  component->RemoveFreeNotification(this);
}

void TComponent::RemoveFreeNotifications() {
  while (!FFreeNotifies.empty()) {
    TComponent* c = FFreeNotifies.back();
    // Taken off the list before the partner is notified, because its handler may change this list.
    FFreeNotifies.pop_back();
    // The other side forgets us too, before it hears that we are going.
    auto it = std::find(c->FFreeNotifies.begin(), c->FFreeNotifies.end(), this);
    if (it != c->FFreeNotifies.end()) c->FFreeNotifies.erase(it);
    c->Notification(this, TOperation::opRemove);
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Whoever hears of a removal drops its own link to that component, so no pointer to it stays
  // behind in FFreeNotifies.
  if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
  // Walk from the end; a notified component may remove itself or siblings.
  for (size_t i = FComponents.size(); i > 0;) {
    --i;
    // The list may have shrunk during the last call. If i is 4 and only 2 components are left, the
    // walk goes on at 1.
    if (i >= FComponents.size()) {
      if (FComponents.empty()) break;
      i = FComponents.size() - 1;
    }
    FComponents[i]->Notification(component, operation);
  }
}

void TComponent::Loaded() {
  FComponentState.Exclude(TComponentStateFlag::csLoading);
  FLoaded = true;
}

void TComponent::DefineProperties(TFiler& filer) {
  filer.DefineProperty(
      "Left", [this](TReader& r) { DesignLeft = static_cast<int32_t>(r.ReadInteger()); },
      [this](TWriter& w) { w.WriteInteger(DesignLeft); }, DesignLeft != 0);
  filer.DefineProperty(
      "Top", [this](TReader& r) { DesignTop = static_cast<int32_t>(r.ReadInteger()); },
      [this](TWriter& w) { w.WriteInteger(DesignTop); }, DesignTop != 0);
}

// ---------------------------------------------------------------- collections

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() {
  // The item leaves the list by itself, so a plain delete is enough to remove it from its
  // collection.
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
  if (FCollection == collection) return;
  // Leaves the old collection before joining the new one, which gives the item a new ID.
  if (FCollection) FCollection->RemoveItem(this);
  if (collection) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int index) {
  int cur = Index();
  // An index out of range is ignored without an exception, as is an item without a collection.
  if (cur < 0 || index == cur || index < 0 || index >= FCollection->Count()) return;
  auto& items = FCollection->FItems;
  items.erase(items.begin() + cur);
  // The index is the final position, counted after the removal: in A B C D, moving A to 2 gives B
  // C A D.
  items.insert(items.begin() + index, this);
  Changed(true);
}

std::string TCollectionItem::DisplayName() const { return ClassName(); }

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

std::string TCollectionItem::GetNamePath() const {
  if (!FCollection) return ClassName();
  return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TCollectionItem::Changed(bool allItems) {
  // Null tells Update that the whole collection may have changed, an item that only this one did.
  // Nothing is sent inside an update block; its end reports the whole.
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

TCollection::TCollection(const TClassInfo& itemClass) : FItemClass(&itemClass) {}

TCollection::~TCollection() {
  // The count starts at 1 so that the EndUpdate in Clear does not bring it to 0 and call Update.
  FUpdateCount = 1;  // no per-item updates while going
  Clear();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() {
  // The item enters the list through its own constructor, by way of SetCollection and InsertItem,
  // so it is not added here.
  TObject* o = FItemClass->CreateInstance(this);
  auto* item = dynamic_cast<TCollectionItem*>(o);
  if (!item) {
    delete o;
    throw EInvalidCast("Invalid class typecast");
  }
  return item;
}

TCollectionItem* TCollection::Insert(int index) {
  TCollectionItem* item = Add();
  // The item was appended by Add and is now moved. An index out of range leaves it at the end.
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  // Items throws for a bad index before anything is notified or deleted.
  TCollectionItem* item = Items(index);
  // Sent while the item is still complete. The cnExtracting that follows comes from its base
  // destructor, when the derived part is already gone.
  Notify(item, TCollectionNotification::cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    Notify(item, TCollectionNotification::cnDeleting);
    // The destructor erases the item from FItems, which is what ends this loop. Working from the
    // back avoids moving the rest.
    delete item;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* i : FItems)
    if (i->FID == id) return i;
  return nullptr;
}

void TCollection::EndUpdate() {
  // Blocks may nest: going from 2 to 1 reports nothing, from 1 to 0 reports once. A surplus call
  // is ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(const TPersistent* source) {
  auto* other = dynamic_cast<const TCollection*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Without this, Clear would delete the very items that are to be copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : other->FItems) Add()->Assign(item);
  } catch (...) {
    // Closes the update block on failure too, otherwise later changes would stay unreported. The
    // old items are gone by then, and those copied so far remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TCollection::GetNamePath() const {
  TPersistent* owner = GetOwner();
  return owner ? owner->GetNamePath() : ClassName();
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}
void TCollection::Update(TCollectionItem*) {}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FCollection = this;
  // IDs come from a counter that deletion does not turn back, so an ID stays with its item while
  // the index shifts.
  item->FID = FNextID++;
  // During construction of an item the derived part does not exist yet, so handlers should not
  // rely on it.
  Notify(item, TCollectionNotification::cnAdded);
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Sent while the item is still in the list and its index can be asked for.
  Notify(item, TCollectionNotification::cnExtracting);
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) FItems.erase(it);
  item->FCollection = nullptr;
  if (FUpdateCount == 0) Update(nullptr);
}

// ---------------------------------------------------------------- TDataModule

void TDataModule::DefineProperties(TFiler& filer) {
  TComponent::DefineProperties(filer);
  // Height and Width pass true as the last argument whatever their value, while the offsets pass
  // it only when they are not 0.
  filer.DefineProperty(
      "Height", [this](TReader& r) { DesignHeight = static_cast<int32_t>(r.ReadInteger()); },
      [this](TWriter& w) { w.WriteInteger(DesignHeight); }, true);
  filer.DefineProperty(
      "HorizontalOffset",
      [this](TReader& r) { DesignOffsetX = static_cast<int32_t>(r.ReadInteger()); },
      [this](TWriter& w) { w.WriteInteger(DesignOffsetX); }, DesignOffsetX != 0);
  filer.DefineProperty(
      "VerticalOffset",
      [this](TReader& r) { DesignOffsetY = static_cast<int32_t>(r.ReadInteger()); },
      [this](TWriter& w) { w.WriteInteger(DesignOffsetY); }, DesignOffsetY != 0);
  filer.DefineProperty(
      "Width", [this](TReader& r) { DesignWidth = static_cast<int32_t>(r.ReadInteger()); },
      [this](TWriter& w) { w.WriteInteger(DesignWidth); }, true);
}

void RegisterCoreClasses() {
  RegisterClass(TComponent::ClassInfoStatic());
  RegisterClass(TDataModule::ClassInfoStatic());
  RegisterClass(TCollectionItem::ClassInfoStatic());
}

}  // namespace zenta
