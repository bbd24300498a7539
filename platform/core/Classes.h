// The component model: TObject with its class description, TPersistent,
// TComponent (ownership tree, names, free notification), collections and
// data modules.
//
// Ownership: an owner frees the components it owns, newest first, clearing
// each slot before deleting so that a destructor that frees a sibling finds
// the list consistent. Objects without owner belong to whoever created them.
// A component tells the components that asked (FreeNotification) and its
// owner's tree (Notification with opRemove) when it is destroyed.
//
// Threads: a component tree belongs to one thread at a time; nothing here
// takes a lock. Class descriptions (TypInfo.h) may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/TypInfo.h"

namespace zenta {

class TFiler;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static const TClassInfo& ClassInfoStatic();
  virtual const TClassInfo& ClassType() const { return ClassInfoStatic(); }
  const std::string& ClassName() const { return ClassType().ClassName(); }
  bool InheritsFrom(const TClassInfo& ancestor) const { return ClassType().InheritsFrom(ancestor); }
};

class TPersistent : public TObject {
  ZENTA_CLASS(TPersistent, TObject)
 public:
  // Copies the source's state; the default asks the source (AssignTo) and
  // raises EConvertError "Cannot assign a %s to a %s" when neither knows how.
  virtual void Assign(const TPersistent* source);
  virtual TPersistent* GetOwner() const { return nullptr; }
  virtual std::string GetNamePath() const;
  // Declares the object's defined properties (values beyond the published
  // ones) to a filer; see Filer.h.
  virtual void DefineProperties(TFiler& filer);

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

enum class TOperation { opInsert, opRemove };
enum class TComponentStateFlag {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
ZENTA_ENUM(TComponentStateFlag, csLoading, csReading, csWriting, csDestroying, csDesigning,
           csAncestor, csUpdating, csFixups, csFreeNotification, csInline, csDesignInstance)
using TComponentState = TSet<TComponentStateFlag>;

class TComponent : public TPersistent {
  ZENTA_CLASS(TComponent, TPersistent)
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError "''%s'' is not a valid component name" for a name
  // that is not an identifier, and "A component named %s already exists"
  // when a sibling has it (letter case ignored).
  virtual void SetName(const std::string& newName);
  int64_t Tag() const { return FTag; }
  void SetTag(int64_t tag) { FTag = tag; }
  TComponentState ComponentState() const { return FComponentState; }
  std::string GetNamePath() const override { return FName; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;  // in ownership order
  int ComponentIndex() const;
  TComponent* FindComponent(std::string_view name) const;  // letter case ignored
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  void DestroyComponents();

  // Asks `component` to call Notification(this-dying, opRemove) on us, and us
  // on it, whichever is destroyed first.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Called once the component's settings are in place (after construction
  // by a module's creation, or after reading). Clears csLoading.
  virtual void Loaded();
  void SetLoading() { FComponentState.Include(TComponentStateFlag::csLoading); }
  bool IsLoaded() const { return FLoaded; }

  void DefineProperties(TFiler& filer) override;
  // Design position, written as the defined properties Left and Top when not 0.
  int32_t DesignLeft = 0, DesignTop = 0;

  static void DescribeProperties(TPropertyBuilder<TComponent>& p) {
    p.Prop("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
    p.Prop("Tag", &TComponent::FTag, &TComponent::SetTag).Default(0);
  }

 protected:
  // Sent to this component and, through the default, to every component it
  // owns: `component` was inserted or is being destroyed.
  virtual void Notification(TComponent* component, TOperation operation);
  virtual void ValidateRename(TComponent* component, const std::string& curName,
                              const std::string& newName);

 private:
  void Insert(TComponent* c);
  void Remove(TComponent* c);
  void RemoveFreeNotifications();

  TComponent* FOwner = nullptr;
  std::string FName;
  int64_t FTag = 0;
  TComponentState FComponentState;
  bool FLoaded = false;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

class TCollection;

class TCollectionItem : public TPersistent {
  ZENTA_CLASS(TCollectionItem, TPersistent)
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  void SetCollection(TCollection* collection);
  int Index() const;
  void SetIndex(int index);
  int ID() const { return FID; }
  virtual std::string DisplayName() const;
  TPersistent* GetOwner() const override;
  std::string GetNamePath() const override;

 protected:
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
  ZENTA_CLASS(TCollection, TPersistent)
 public:
  explicit TCollection(const TClassInfo& itemClass);
  ~TCollection() override;

  const TClassInfo& ItemClass() const { return *FItemClass; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int index) const;  // raises EListError when out of range
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  // Copies the source collection's items (each through the item's Assign).
  void Assign(const TPersistent* source) override;
  std::string GetNamePath() const override;

 protected:
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  virtual void Update(TCollectionItem* item);

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  const TClassInfo* FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
};

// A collection that reports an owner (for name paths and the class filer).
class TOwnedCollection : public TCollection {
  ZENTA_CLASS(TOwnedCollection, TCollection)
 public:
  TOwnedCollection(TPersistent* owner, const TClassInfo& itemClass)
      : TCollection(itemClass), FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }

 private:
  TPersistent* FOwner;
};

// A data module: a non-visual container of components with a design size,
// written as the defined properties Height and Width (and the design
// offsets when not 0).
class TDataModule : public TComponent {
  ZENTA_CLASS(TDataModule, TComponent)
 public:
  explicit TDataModule(TComponent* owner) : TComponent(owner) {}

  int32_t DesignHeight = 150, DesignWidth = 215;
  int32_t DesignOffsetX = 0, DesignOffsetY = 0;
  bool OldCreateOrder = false;
  TEvent<TObject*> OnCreate, OnDestroy;

  void DefineProperties(TFiler& filer) override;

  static void DescribeProperties(TPropertyBuilder<TDataModule>& p) {
    p.Prop("OldCreateOrder", &TDataModule::OldCreateOrder, &TDataModule::OldCreateOrder);
    p.Prop("OnCreate", &TDataModule::OnCreate, &TDataModule::OnCreate);
    p.Prop("OnDestroy", &TDataModule::OnDestroy, &TDataModule::OnDestroy);
  }
};

// Registers the classes of this unit for creation by name.
void RegisterCoreClasses();

}  // namespace zenta
