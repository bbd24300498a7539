// Templates: named, shared instances of a settings class.
//
// A template type (TTemplateType) holds the named templates (TTemplateItem)
// of one class; the template object of an item is made on first use. An
// object property whose type is such a class, or a variable, can be linked
// to a template by name (TTemplateLink): the link puts the template object
// into the property and follows the template when it is renamed, replaced
// or removed. A TTemplatedPersistent keeps the links of its own properties,
// remembers which of its properties were changed locally, and streams each
// link as the extra property "_" + property name holding the template name
// ("(none)" when the property is empty).
//
// One TTemplateManager per process (InitializeTemplates makes it, named
// "TemplateManager"; FinalizeTemplates frees it) keeps the types as its
// components and knows every link. A manager made while the process one
// exists starts with copies of its types and templates (links stay with the
// process manager).
//
// Ownership: the manager owns its types, a type its items, an item its
// template object; a templated object owns the links of its properties, the
// manager the links of variables and of other objects. A link never owns
// the template it puts in place.
//
// Thread-safety: like the component tree, the templates belong to the main
// thread; nothing here takes a lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Filer.h"

namespace zenta {

class TTemplateManager;
class TTemplateType;

// The name of "no template".
inline constexpr const char* NoTemplateName = "(none)";

class TTemplateLink {
 public:
  // A link of the published object property prop of instance.
  TTemplateLink(TObject* instance, const TPropInfo* prop);
  // A link of a variable of the given class, written through setVar.
  TTemplateLink(const TClassInfo& propClass, void* dataPntr, std::function<void(TObject*)> setVar);
  ~TTemplateLink();
  TTemplateLink(const TTemplateLink&) = delete;
  TTemplateLink& operator=(const TTemplateLink&) = delete;

  const std::string& TemplateName() const { return FTemplateName; }
  // Removes the link, stores the name and resolves it.
  void SetTemplateName(const std::string& name);
  TObject* Template() const { return FTemplate; }
  // Removes the link, stores the object (named after the item holding it)
  // and resolves it.
  void SetTemplate(TObject* tmpl);
  // Puts the named template's object in place; skipped while locked and
  // when no item has the name (the property keeps its value).
  void UpdateLink();
  // Sets the property or variable to none when it holds the linked template.
  void RemoveLink();

  TObject* Instance;            // null for a variable
  const TPropInfo* PropInfo;    // null for a variable
  const TClassInfo* PropClass;  // the class of the templates
  void* DataPntr;               // the variable's address, null for a property

 private:
  friend class TTemplateManager;
  friend class TTemplatedPersistent;
  TObject* Current() const;
  void Put(TObject* value);

  int FLockCount = 0;  // re-entrancy guard while the link writes
  TObject* FTemplate = nullptr;
  std::string FTemplateName = NoTemplateName;
  std::function<void(TObject*)> FSetVar;
  TTemplateManager* FManager = nullptr;  // the manager that lists the link
};

// A settings object whose values may come from templates.
class TTemplatedPersistent : public TPersistent {
  ZENTA_CLASS(TTemplatedPersistent, TPersistent)
 public:
  explicit TTemplatedPersistent(TPersistent* owner = nullptr);
  ~TTemplatedPersistent() override;

  TPersistent* GetOwner() const override { return FOwner; }
  // Whether the property at that position was changed locally.
  bool GetPropChanged(int propIndex) const;
  // Marks (or clears) the change, checks the links of the property and
  // sends the property-changed notification.
  void SetPropChanged(int propIndex, bool changed = true);
  bool GetPropChangedByName(std::string_view propName) const;
  void SetPropChangedByName(std::string_view propName, bool changed = true);
  // From the same class or a descendant: links, stored properties and
  // change marks; anything else as TPersistent.
  void Assign(const TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;

  // The links of this object's properties.
  const std::vector<std::unique_ptr<TTemplateLink>>& Links() const { return FLinks; }
  TTemplateLink* FindLink(const TPropInfo* prop) const;

  // (sender, property position)
  TEvent<TObject*, int> OnPropChanged;

  // For property declarations: stored only when changed locally.
  template <typename Self>
  static void StoredWhenChanged(TPropertyDecl<Self>&& decl) {
    const TPropInfo* prop = &decl.Info();
    decl.Info().StoredFn = [prop](const TObject& o) {
      return static_cast<const TTemplatedPersistent&>(o).GetPropChanged(prop->Index);
    };
  }

 protected:
  virtual void PropChanged(int propIndex);
  // Whether the owning component is being written to a stream.
  bool OwnerWriting() const;

 private:
  friend class TTemplateManager;
  std::vector<std::unique_ptr<TTemplateLink>> FLinks;
  int FFilerIndex = 0;
  std::vector<bool> FChangeList;
  TPersistent* FOwner;
};

class TTemplateItem : public TCollectionItem {
  ZENTA_CLASS(TTemplateItem, TCollectionItem)
 public:
  explicit TTemplateItem(TCollection* collection);
  ~TTemplateItem() override;

  const std::string& TemplateName() const { return FTemplateName; }
  // Links of the class that used the old name lose the template; links that
  // already used the new name get it.
  void SetTemplateName(const std::string& name);
  // The template object, made on first use.
  TObject* Template();
  TObject* TemplateIfMade() const { return FTemplate; }
  // Copies the given object into this item's template.
  void SetTemplate(TObject* source);
  TTemplateType* Type() const;
  std::string DisplayName() const override { return FTemplateName; }

  static void DescribeProperties(TPropertyBuilder<TTemplateItem>& p) {
    p.Prop("TemplateName", &TTemplateItem::FTemplateName, &TTemplateItem::SetTemplateName);
  }

 private:
  std::string FTemplateName;
  TObject* FTemplate = nullptr;
};

class TTemplateType : public TComponent {
  ZENTA_CLASS(TTemplateType, TComponent)
 public:
  explicit TTemplateType(TComponent* owner);
  ~TTemplateType() override;

  const TClassInfo* TemplateClass() const { return FTemplateClass; }
  void SetTemplateClass(const TClassInfo* cls);
  const std::string& TemplateClassName() const { return FTemplateClassName; }
  // Looks the class up among the registered classes (EClassNotFound when
  // it is not registered).
  void SetTemplateClassName(const std::string& name);
  TOwnedCollection* Types() const { return FTypes.get(); }
  TTemplateItem* Items(int index) const;
  TTemplateItem* Add(const std::string& name);

  TTemplateItem* FindByName(std::string_view name) const;  // letter case ignored
  TTemplateItem* FindByObject(const TObject* tmpl) const;
  bool Destroying() const { return FDestroying; }
  TTemplateManager* Manager() const;

  // An instance of the template class: templated objects and components
  // are made without owner; any other class raises EClassNotFound.
  virtual TObject* CreateTemplate();
  virtual void FreeTemplate(TObject* tmpl);
  virtual void TemplateRenamed(TTemplateItem*) {}
  virtual void TemplateAssigned(TTemplateItem*) {}

  void Assign(const TPersistent* source) override;

  static void DescribeProperties(TPropertyBuilder<TTemplateType>& p) {
    p.Prop("TemplateClassName", &TTemplateType::TemplateClassName,
           &TTemplateType::SetTemplateClassName);
    p.Prop("Types", &TTemplateType::Types);
  }

 private:
  const TClassInfo* FTemplateClass = nullptr;
  std::string FTemplateClassName;
  std::unique_ptr<TOwnedCollection> FTypes;
  bool FDestroying = false;
};

// One entry of the manager's Templates list.
class TTemplateTypeItem : public TCollectionItem {
  ZENTA_CLASS(TTemplateTypeItem, TCollectionItem)
 public:
  explicit TTemplateTypeItem(TCollection* collection) : TCollectionItem(collection) {}
  TTemplateType* TemplateType = nullptr;
};

class TTemplateManager : public TComponent {
  ZENTA_CLASS(TTemplateManager, TComponent)
 public:
  explicit TTemplateManager(TComponent* owner = nullptr);
  ~TTemplateManager() override;

  // The type of the class (made when missing, named after the class name
  // without its first letter); the class becomes known by name.
  TTemplateType* RegisterTemplateType(const TClassInfo& templateClass);
  void UnRegisterTemplateType(const TClassInfo& templateClass);
  // The item of that name in the class's type (added when missing).
  TTemplateItem* RegisterTemplate(const TClassInfo& templateClass, const std::string& name);
  // Links a variable to a named template; the variable gets the template
  // object now and whenever the link resolves again.
  template <typename T>
  TTemplateLink* RegisterTemplateVar(const TClassInfo& templateClass, const std::string& name,
                                     T*& var) {
    T** at = &var;
    return AddVarLink(
        templateClass, at, [at](TObject* o) { *at = dynamic_cast<T*>(o); }, name);
  }
  // Drops the link of a variable (the variable keeps its value).
  void RemoveTemplateVar(void* dataPntr);

  // instance must be a TTemplatedPersistent (it owns the link) or a
  // TComponent (the manager drops the link when it is freed); any other
  // object raises EInvalidOperation, as does a property that holds no object.
  TTemplateLink* AddLink(TObject* instance, const TPropInfo* prop, const std::string& name);
  TTemplateLink* AddLink(TObject* instance, std::string_view propName, const std::string& name);
  TTemplateLink* AddLink(TObject* instance, std::string_view propName, TObject* tmpl);
  // Every link to the object loses it (no template checks meanwhile).
  void RemoveTemplate(TObject* tmpl);

  TTemplateType* FindTemplateTypes(const TClassInfo& tempClassType) const;
  TTemplateType* FindTemplateTypes(std::string_view tempClassName) const;
  bool IsTemplateProp(const TObject* instance, const TPropInfo* prop) const;
  std::string GetTemplateName(const TObject* instance, const TPropInfo* prop) const;
  void UpdateTemplateProp(TObject* instance, const TPropInfo* prop, const std::string& name);
  // Renames the links of that property after the template its object is.
  void TemplateCheck(TObject* instance, int propIndex);
  // The name of the item holding tmpl in the type of propClass, else "(none)".
  std::string TemplateNameOf(const TClassInfo& propClass, const TObject* tmpl) const;

  // Types and templates of another manager (links are not copied).
  void Assign(const TPersistent* source) override;

  const std::vector<TTemplateLink*>& TemplateLinks() const { return FTemplateLinks; }
  TCollection* Templates() const { return FTypes.get(); }
  bool NoCheck() const { return FNoCheck; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TTemplateLink;
  friend class TTemplateType;
  TTemplateLink* AddVarLink(const TClassInfo& cls, void* at, std::function<void(TObject*)> set,
                            const std::string& name);
  TTemplateLink* FindLink(const TObject* instance, const TPropInfo* prop) const;
  void Forget(TTemplateLink* link);

  std::vector<TTemplateLink*> FTemplateLinks;             // every link
  std::vector<std::unique_ptr<TTemplateLink>> FOwnLinks;  // variables, other objects
  std::unique_ptr<TCollection> FTypes;
  bool FNoCheck = false;
};

// The process's manager; null before InitializeTemplates and after
// FinalizeTemplates.
TTemplateManager* TemplateManager();
void InitializeTemplates();
void FinalizeTemplates();

}  // namespace zenta
