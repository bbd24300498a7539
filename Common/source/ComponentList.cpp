/*
 * Keeps component references in collection items and raises one event when a component gains its
 * first reference and another when it loses its last. Adding, clearing and the destruction of an
 * item all go through the item's SetComponent, which counts references in the owning list to
 * decide whether to register for free notification and fire. When a component is being destroyed,
 * Notification empties its items by the same route.
 */
#include "Common/source/ComponentList.h"

namespace zenta {

TComponentCollectionItem::~TComponentCollectionItem() { SetComponent(nullptr); }

TComponentList* TComponentCollectionItem::List() const {
  return Collection() ? dynamic_cast<TComponentList*>(Collection()->GetOwner()) : nullptr;
}

void TComponentCollectionItem::SetComponent(TComponent* component) {
  if (component == FComponent) return;
  TComponentList* list = List();
  auto* items = list ? list->FItems : nullptr;
  TComponent* old = FComponent;
  // The item still holds old here, so a count of 1 means it is the last reference. With three
  // items on one component the counts run 3, 2, 1 as they are emptied, and the event fires once.
  if (old && list && items->CountOf(old) == 1) {
    list->TComponent::RemoveFreeNotification(old);
    // Cleared before the event, so a handler that asks CountOf for old gets 0.
    FComponent = nullptr;
    list->DoRemoveComponent(old);
  }
  FComponent = component;
  // The new reference is already counted, so a second item on the same component sees 2 and stays
  // silent.
  if (component && list && items->CountOf(component) == 1) {
    component->FreeNotification(list);
    list->DoAddComponent(component);
  }
}

void TComponentCollectionItem::Assign(const TPersistent* source) {
  if (auto* s = dynamic_cast<const TComponentCollectionItem*>(source))
    SetComponent(s->FComponent);
  else
    TCollectionItem::Assign(source);
}

TComponentCollection::TComponentCollection(TComponentList* owner)
    : TOwnedCollection(owner, TComponentCollectionItem::ClassInfoStatic()) {}

int TComponentCollection::CountOf(const TComponent* c) const {
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (static_cast<TComponentCollectionItem*>(Items(i))->Component() == c) ++n;
  return n;
}

TComponentList::TComponentList(TComponent* owner)
    : TComponent(owner), FItems(new TComponentCollection(this)) {}

TComponentList::~TComponentList() {
  Clear();
  delete FItems;
}

void TComponentList::AddComponent(TComponent* component) {
  if (!component) return;
  static_cast<TComponentCollectionItem*>(FItems->Add())->SetComponent(component);
}

void TComponentList::RemoveComponent(TComponent* component) {
  int i = IndexOf(component);
  if (i >= 0) FItems->Delete(i);
}

int TComponentList::IndexOf(const TComponent* component) const {
  for (int i = 0; i < FItems->Count(); ++i)
    if (static_cast<TComponentCollectionItem*>(FItems->Items(i))->Component() == component)
      return i;
  return -1;
}

int TComponentList::CountOf(const TComponent* component) const {
  return FItems->CountOf(component);
}

TComponent* TComponentList::Get(int index) const {
  return static_cast<TComponentCollectionItem*>(FItems->Items(index))->Component();
}

void TComponentList::Clear() {
  // References go while the items are still in the collection, because SetComponent relies on
  // CountOf finding them there.
  for (int i = 0; i < FItems->Count(); ++i)
    static_cast<TComponentCollectionItem*>(FItems->Items(i))->SetComponent(nullptr);
  FItems->Clear();
}

void TComponentList::SetItems(TComponentCollection* items) {
  if (items && items != FItems) FItems->Assign(items);
}

void TComponentList::DoAddComponent(TComponent* component) { OnAddComponent(this, component); }

void TComponentList::DoRemoveComponent(TComponent* component) {
  OnRemoveComponent(this, component);
}

void TComponentList::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The loop has no early exit since several items may hold the component; they stay in the list,
  // empty.
  if (operation == TOperation::opRemove && component)
    for (int i = 0; i < FItems->Count(); ++i) {
      auto* item = static_cast<TComponentCollectionItem*>(FItems->Items(i));
      if (item->Component() == component) item->SetComponent(nullptr);
    }
}

}  // namespace zenta
