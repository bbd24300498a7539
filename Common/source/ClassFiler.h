// TClassFiler: the walk that stores the published properties of an object,
// of the components it owns and of the items of its collections, one
// property at a time through the abstract WriteProperty; TClassFilerInfo is
// the cursor of one nesting level (which object, which property).
//
// A filer is made, given options and hooks, used for one walk (or single
// values) and freed; it owns its cursor chain. It and the objects it walks
// belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Filer.h"
#include "platform/core/TypInfo.h"
#include "platform/core/Variant.h"

namespace zenta {

enum class TClassFilerOption : uint8_t {
  cfOneBasedArray,
  cfChildObjects,
  cfChildInterfaces,
  cfMethods,
  cfComponentList,
  cfCollections,
  cfDefinedProps,
  cfExceptDefaultValues,
  cfOnlyModifiedValues,
  cfOnlyCreatedSubClasses,
  cfIgnoreStoredKey,
  cfOnlyPath
};
ZENTA_ENUM(TClassFilerOption, cfOneBasedArray, cfChildObjects, cfChildInterfaces, cfMethods,
           cfComponentList, cfCollections, cfDefinedProps, cfExceptDefaultValues,
           cfOnlyModifiedValues, cfOnlyCreatedSubClasses, cfIgnoreStoredKey, cfOnlyPath)
using TClassFilerOptions = TSet<TClassFilerOption>;
ZENTA_SET(TClassFilerOptions, TClassFilerOption)

enum class TClassFilerInfoState : uint8_t {
  csComponentList,
  csComponentListElement,
  csCollectionItem,
  csDefinedProperties
};
ZENTA_ENUM(TClassFilerInfoState, csComponentList, csComponentListElement, csCollectionItem,
           csDefinedProperties)
using TClassFilerInfoStates = TSet<TClassFilerInfoState>;
ZENTA_SET(TClassFilerInfoStates, TClassFilerInfoState)

// cfMethods, cfComponentList, cfCollections, cfDefinedProps.
constexpr uint32_t DefaultClassFilerOptions = 120;

// Optional interfaces of walked objects: a property mask and a created mask.
// No object stored by this system implements them.
class IBaseObject {
 public:
  virtual ~IBaseObject() = default;
  virtual bool PropertiesWritable() const = 0;
  virtual bool PropertyMasked(int propertyIndex) const = 0;  // true: skip it
};
class IBaseProperties {
 public:
  virtual ~IBaseProperties() = default;
  virtual bool PropertyCreated(const TPropInfo& prop) const = 0;
};

class TClassFiler;

// The IsWritable question passed to WriteProperties.
class IPropIsWritable {
 public:
  virtual ~IPropIsWritable() = default;
  virtual void PropIsWritable(TClassFiler* sender, bool& isWritable) = 0;
};

using TPropIsWritable = std::function<void(TClassFiler* sender, bool& isWritable)>;
using TComponentIsWritable =
    std::function<void(TClassFiler* sender, TComponent* component, bool& isWritable)>;
using TClassFilerUserDefinedProps = std::function<void(TClassFiler* sender)>;

class TClassFilerInfo {
 public:
  explicit TClassFilerInfo(TClassFiler* owner);
  virtual ~TClassFilerInfo();
  TClassFilerInfo(const TClassFilerInfo&) = delete;
  TClassFilerInfo& operator=(const TClassFilerInfo&) = delete;

  // Setting the instance looks up its class description and interfaces.
  void SetInstance(TObject* instance);
  TObject* Instance() const { return FInstance; }
  const TClassInfo* ClassType() const { return FClassType; }
  IBaseObject* Base() const { return FBase; }
  IBaseProperties* BaseProp() const { return FBaseProp; }

  // Makes a published property current (clears the dimensions).
  virtual void DataForProp(const TPropInfo* prop);
  // Makes up a property with a private, zero-filled description of that name
  // (kind untyped until set).
  virtual void DataForVirtual(const std::string& name);
  // Reads the current property's value from the instance.
  virtual void LoadValue();
  // Stores the cursor's value into the current property; a failure is raised
  // again as EClassFiler naming the property.
  virtual void SaveValue();
  virtual std::string Path() const;
  virtual std::string DimStr() const;

  // The made-up description, writable while FForVirtual.
  TPropInfo& VirtualProp();
  TTypeInfo& VirtualType();
  void SetDim(int dims);
  int Dim() const { return static_cast<int>(DimIndexes.size()); }

  bool FForVirtual = false;
  int32_t FLevel = 0;
  TClassFilerInfo* FNext = nullptr;  // owned
  TClassFilerInfo* FPrev = nullptr;
  TClassFiler* FOwner;
  TClassFilerInfoStates FStates;
  Variant FValue;
  bool FLevelControl = false;
  TObject* ObjValue = nullptr;
  void* UnkValue = nullptr;
  std::string Method;  // handler name of an event value, "" when none
  const TPropInfo* PropInfo = nullptr;
  const TTypeInfo* PropType = nullptr;
  const TTypeInfo* PropData = nullptr;
  int32_t PropSize = 0;
  TValueType ValueType = TValueType::vaNull;
  std::vector<int32_t> DimBounds;
  std::vector<int32_t> DimIndexes;
  // Item class of a made-up Items or Components element (reading).
  const TClassInfo* ItemClass = nullptr;

 private:
  void MakeCurrent(const TPropInfo* prop, bool forVirtual);

  TObject* FInstance = nullptr;
  const TClassInfo* FClassType = nullptr;
  IBaseObject* FBase = nullptr;
  IBaseProperties* FBaseProp = nullptr;
  std::unique_ptr<TPropInfo> FVirtualProp;
  std::unique_ptr<TTypeInfo> FVirtualType;
};

class TClassFiler {
 public:
  TClassFiler();
  virtual ~TClassFiler();
  TClassFiler(const TClassFiler&) = delete;
  TClassFiler& operator=(const TClassFiler&) = delete;

  TClassFilerOptions Options() const { return FOptions; }
  void SetOptions(TClassFilerOptions o) { FOptions = o; }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t level) { FLevel = level; }
  TClassFilerInfo* RootInfo();
  // The cursor of Level, made on demand along Next.
  TClassFilerInfo* CurrentInfo();
  TClassFilerInfo* InfoAt(int32_t level);

  TPropIsWritable OnPropIsWritable;
  TComponentIsWritable OnComponentIsWritable;
  TClassFilerUserDefinedProps OnWriteUserDefinedProps;
  TClassFilerUserDefinedProps OnReadUserDefinedProps;

  // The walks. WriteProperties raises EClassFiler "ClassType not ready.
  // Instance or Unknown must be valued." for an object without description.
  virtual void WriteProperties(TObject* instance, IPropIsWritable* isWritable);
  virtual void ReadProperties(TObject* instance);
  // Reads "[1,4]" into the current cursor's dimensions; raises EClassFiler
  // "Dimension string is not valid. example : [<number>,<number>,...]".
  virtual void ReadDimensions(const std::string& text);

  // The version number of an object (its published integer ClassVersion), 0 without.
  virtual int32_t ClassVersionOf(TClassFilerInfo* info);
  virtual std::string InstanceSectionName(TClassFilerInfo* info, bool onlyPath);
  virtual std::string SectionPath(TClassFilerInfo* info, bool onlyPath);
  virtual std::string ObjectSectionPath(TClassFilerInfo* info);
  virtual bool SelectPropertyByText(const std::string& text);

 protected:
  // Makes a cursor of the filer's kind; called by CurrentInfo.
  virtual std::unique_ptr<TClassFilerInfo> CreateFilerInfo();
  virtual void SaveCurrentValue();
  virtual void ReadProperty();
  virtual bool DefaultIsWritable();
  virtual bool AskComponentIsWritable(TComponent* component);
  virtual void WritePropertyIfWanted();
  virtual void DoWriteUserDefinedProps();
  virtual void DoReadUserDefinedProps();
  virtual void WriteProperty() = 0;
  virtual void WriteDefinedProperties();
  virtual void WriteComponentList();
  virtual void WriteCollectionItems();

  // The IsWritable questions: true, then the interface, then the event.
  bool AskIsWritable();
  // Whether the current property's value is its declared default.
  bool IsDefaultValue(const TClassFilerInfo& info) const;
  // Writes one defined property (possibly a list or a collection) on the
  // current cursor.
  void WriteDefinedValue(TClassFilerInfo* info, const TStreamValue& value);

  TClassFilerOptions FOptions = TClassFilerOptions::FromBits(DefaultClassFilerOptions);
  int32_t FLevel = 0;
  IPropIsWritable* FPropIsWritableRef = nullptr;

 private:
  std::unique_ptr<TClassFilerInfo> FRootInfo;
};

// Raises the filer's level for the scope and lowers it again, also on failure.
class TFilerLevelGuard {
 public:
  explicit TFilerLevelGuard(TClassFiler& f) : FFiler(f), FSaved(f.Level()) {
    f.SetLevel(FSaved + 1);
  }
  ~TFilerLevelGuard() { FFiler.SetLevel(FSaved); }

 private:
  TClassFiler& FFiler;
  int32_t FSaved;
};

// The property kind used to write a defined property of a value type.
TTypeKind KindOfValueType(TValueType t);

}  // namespace zenta
