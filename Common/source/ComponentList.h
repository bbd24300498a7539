// TComponentList: references to components that it does not own. A
// referenced component that is destroyed is forgotten by itself (every item
// that referenced it is set to none). Add and remove notifications fire when
// the first item starts and the last item stops referencing a component.
// Single-threaded, like the components it lists.
#pragma once

#include "platform/core/Classes.h"

namespace zenta {

class TComponentList;

class TComponentCollectionItem : public TCollectionItem {
  ZENTA_CLASS(TComponentCollectionItem, TCollectionItem)
 public:
  explicit TComponentCollectionItem(TCollection* collection) : TCollectionItem(collection) {}
  ~TComponentCollectionItem() override;
  TComponent* Component() const { return FComponent; }
  void SetComponent(TComponent* component);
  void Assign(const TPersistent* source) override;

  static void DescribeProperties(TPropertyBuilder<TComponentCollectionItem>& p) {
    p.Prop("Component", &TComponentCollectionItem::Component,
           &TComponentCollectionItem::SetComponent);
  }

 private:
  TComponentList* List() const;
  TComponent* FComponent = nullptr;
};

class TComponentCollection : public TOwnedCollection {
  ZENTA_CLASS(TComponentCollection, TOwnedCollection)
 public:
  explicit TComponentCollection(TComponentList* owner);
  int CountOf(const TComponent* c) const;
};

using TComponentNotify = TEvent<TObject* /*Sender*/, TComponent* /*AComponent*/>;

class TComponentList : public TComponent {
  ZENTA_CLASS(TComponentList, TComponent)
 public:
  explicit TComponentList(TComponent* owner);
  ~TComponentList() override;

  void AddComponent(TComponent* component);     // none: nothing happens
  void RemoveComponent(TComponent* component);  // frees the first item referencing it
  int IndexOf(const TComponent* component) const;
  int CountOf(const TComponent* component) const;
  void Clear();
  int Count() const { return FItems->Count(); }
  TComponent* Get(int index) const;

  TComponentCollection* Items() const { return FItems; }
  void SetItems(TComponentCollection* items);  // copies the references
  TComponentNotify OnAddComponent, OnRemoveComponent;

  static void DescribeProperties(TPropertyBuilder<TComponentList>& p) {
    p.Prop("Items", &TComponentList::Items, &TComponentList::SetItems);
    p.Prop("OnAddComponent", &TComponentList::OnAddComponent, &TComponentList::OnAddComponent);
    p.Prop("OnRemoveComponent", &TComponentList::OnRemoveComponent,
           &TComponentList::OnRemoveComponent);
  }

 protected:
  virtual void DoAddComponent(TComponent* component);
  virtual void DoRemoveComponent(TComponent* component);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TComponentCollectionItem;
  TComponentCollection* FItems;
};

}  // namespace zenta
