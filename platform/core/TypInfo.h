// Run-time type information: type descriptions (TTypeInfo), published
// property descriptions (TPropInfo) and class descriptions (TClassInfo).
//
// A class declares each published property once, in one line of its static
// DescribeProperties(TPropertyBuilder<Self>&), next to the class:
//
//   class TWebService : public TServiceFlex {
//     ZENTA_CLASS(TWebService, TServiceFlex)
//    public:
//     static void DescribeProperties(TPropertyBuilder<TWebService>& p) {
//       p.Prop("Port", &TWebService::FPort, &TWebService::SetPort);
//       p.Prop("OnLive", &TWebService::FOnLive, &TWebService::SetOnLive).Default(true);
//     }
//   };
//
// Getters are a field or a const member function; setters a field, a member
// function taking the value, or nullptr (read-only). The property's type is
// deduced from the getter (override with .Type(), e.g. TypeInfoDateTime()).
// Ordinal kinds have no default unless one is declared (the marker
// NoDefault, 0x80000000); every other kind carries 0, so that an empty string,
// 0.0, no object and no handler count as their default.
//
// Descriptions are built once per class on first use and then only read; they
// are safe to use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/core/Variant.h"

namespace zenta {

class TObject;
class TClassInfo;

enum class TTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure
};
const char* TypeKindName(TTypeKind kind);  // "tkInteger", ...
bool IsStringKind(TTypeKind kind);         // tkString, tkLString, tkWString, tkUString
bool IsOrdinalKind(TTypeKind kind);        // tkInteger, tkChar, tkEnumeration, tkSet, tkWChar

enum class TOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum class TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

struct TTypeInfo {
  TTypeKind Kind = TTypeKind::tkUnknown;
  std::string Name;
  TOrdType OrdType = TOrdType::otSLong;
  TFloatType FloatType = TFloatType::ftDouble;
  std::vector<std::string> EnumNames;   // enumeration: identifiers by ordinal
  const TTypeInfo* CompType = nullptr;  // set: the element type
  // Class: the class, resolved lazily so that a class may publish a
  // property of its own type.
  const TClassInfo& (*ClassInfoFn)() = nullptr;
  // Optional integer <-> identifier mapping of an integer type.
  bool (*IntToIdent)(int32_t value, std::string& ident) = nullptr;
  bool (*IdentToInt)(std::string_view ident, int32_t& value) = nullptr;

  const TClassInfo* ClassType() const { return ClassInfoFn ? &ClassInfoFn() : nullptr; }
  // Name, or for a class its class name.
  std::string TypeName() const;
  bool IsBoolean() const { return Kind == TTypeKind::tkEnumeration && Name == "Boolean"; }
  bool IsDateTime() const {
    return Kind == TTypeKind::tkFloat &&
           (Name == "TDateTime" || Name == "TDate" || Name == "TTime");
  }
};

// Enumeration identifiers; names are found without regard to letter case.
std::string GetEnumName(const TTypeInfo& type, int32_t ordinal);
int32_t GetEnumValue(const TTypeInfo& type, std::string_view name);  // -1 when unknown
// Set texts: member identifiers joined by ",", optionally in brackets. Reading
// accepts both forms; an unknown member raises EConvertError
// "Invalid property element: %s".
std::string SetToString(const TTypeInfo& setType, uint32_t value, bool brackets);
uint32_t StringToSet(const TTypeInfo& setType, std::string_view text);

const TTypeInfo& TypeInfoDateTime();
const TTypeInfo& TypeInfoDate();
const TTypeInfo& TypeInfoTime();

// ---------------------------------------------------------------- sets
// A set of up to 32 members of an enumeration E (ordinals 0..31).
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E m : members) FBits |= Bit(m);
  }
  static constexpr TSet FromBits(uint32_t bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr TSet& Include(E m) {
    FBits |= Bit(m);
    return *this;
  }
  constexpr TSet& Exclude(E m) {
    FBits &= ~Bit(m);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.FBits | b.FBits); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.FBits & ~b.FBits); }
  friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.FBits & b.FBits); }
  friend constexpr bool operator==(TSet a, TSet b) { return a.FBits == b.FBits; }

 private:
  static constexpr uint32_t Bit(E m) { return 1u << static_cast<uint32_t>(m); }
  uint32_t FBits = 0;
};

// ---------------------------------------------------------------- events
// An event property: a handler plus the handler's name (what a text filer
// writes for it). Unassigned events are "nil".
template <typename... Args>
class TEvent {
 public:
  using Handler = std::function<void(Args...)>;
  TEvent() = default;
  TEvent(std::nullptr_t) {}
  template <typename F, typename = std::enable_if_t<std::is_invocable_v<F, Args...>>>
  TEvent(F f, std::string name = "") : FHandler(std::move(f)), FName(std::move(name)) {}
  explicit operator bool() const { return static_cast<bool>(FHandler); }
  void operator()(Args... args) const {
    if (FHandler) FHandler(args...);
  }
  const std::string& HandlerName() const { return FName; }

 private:
  Handler FHandler;
  std::string FName;
};

// ---------------------------------------------------------------- type lookup
// TypeInfoOf<T>() finds the description of T through an overload of
// ZentaTypeInfo(T*), found by argument-dependent lookup for the program's own
// enumerations (ZENTA_ENUM) and sets (ZENTA_SET).
namespace detail {
const TTypeInfo& MakeEnumTypeInfo(const char* name, const char* identifiers);
const TTypeInfo& MakeSetTypeInfo(const char* name, const TTypeInfo& elem);
template <typename C>
const TTypeInfo& ClassTypeInfo() {
  static const TTypeInfo info = [] {
    TTypeInfo t;
    t.Kind = TTypeKind::tkClass;
    t.ClassInfoFn = &C::ClassInfoStatic;
    return t;
  }();
  return info;
}
const TTypeInfo& MethodTypeInfo();
}  // namespace detail

const TTypeInfo& ZentaTypeInfo(int8_t*);
const TTypeInfo& ZentaTypeInfo(uint8_t*);
const TTypeInfo& ZentaTypeInfo(int16_t*);
const TTypeInfo& ZentaTypeInfo(uint16_t*);
const TTypeInfo& ZentaTypeInfo(int32_t*);
const TTypeInfo& ZentaTypeInfo(uint32_t*);
const TTypeInfo& ZentaTypeInfo(int64_t*);
const TTypeInfo& ZentaTypeInfo(uint64_t*);
const TTypeInfo& ZentaTypeInfo(bool*);
const TTypeInfo& ZentaTypeInfo(char*);
const TTypeInfo& ZentaTypeInfo(char16_t*);
const TTypeInfo& ZentaTypeInfo(float*);
const TTypeInfo& ZentaTypeInfo(double*);
const TTypeInfo& ZentaTypeInfo(std::string*);
const TTypeInfo& ZentaTypeInfo(Variant*);
template <typename... A>
const TTypeInfo& ZentaTypeInfo(TEvent<A...>*) {
  return detail::MethodTypeInfo();
}
template <typename C, typename = std::enable_if_t<std::is_base_of_v<TObject, C>>>
const TTypeInfo& ZentaTypeInfo(C**) {
  return detail::ClassTypeInfo<C>();
}

template <typename T>
const TTypeInfo& TypeInfoOf() {
  return ZentaTypeInfo(static_cast<T*>(nullptr));
}

// Declares the type description of an enumeration with consecutive ordinals
// from 0; list the members in order: ZENTA_ENUM(TUpdateState, Unknown, ...).
// Use it in the namespace of the enumeration.
#define ZENTA_ENUM(E, ...)                                                                       \
  inline const ::zenta::TTypeInfo& ZentaTypeInfo(E*) {                                           \
    static const ::zenta::TTypeInfo& info = ::zenta::detail::MakeEnumTypeInfo(#E, #__VA_ARGS__); \
    return info;                                                                                 \
  }
// Declares a set type over an enumeration that has ZENTA_ENUM:
// using TClassFilerOptions = TSet<TClassFilerOption>; ZENTA_SET(TClassFilerOptions,
// TClassFilerOption)
#define ZENTA_SET(S, E)                                                 \
  inline const ::zenta::TTypeInfo& ZentaTypeInfo(::zenta::TSet<E>*) {   \
    static const ::zenta::TTypeInfo& info =                             \
        ::zenta::detail::MakeSetTypeInfo(#S, ::zenta::TypeInfoOf<E>()); \
    return info;                                                        \
  }

// ---------------------------------------------------------------- properties
constexpr int32_t NoDefault = INT32_MIN;  // 0x80000000

struct TPropInfo {
  std::string Name;
  const TTypeInfo* PropType = nullptr;
  int32_t Default = NoDefault;
  int Index = 0;  // position in the class's property list, ancestors first
  const TClassInfo* DeclaringClass = nullptr;
  std::function<Variant(const TObject&)> Get;
  std::function<void(TObject&, const Variant&)> Set;  // empty: read-only
  bool StoredConst = true;
  std::function<bool(const TObject&)> StoredFn;  // when set, decides per object

  TTypeKind Kind() const { return PropType->Kind; }
  bool IsWritable() const { return static_cast<bool>(Set); }
  bool IsStored(const TObject& o) const { return StoredFn ? StoredFn(o) : StoredConst; }
};

// ---------------------------------------------------------------- classes
using TObjectFactory = std::function<TObject*(void* owner)>;

class TClassInfo {
 public:
  TClassInfo(std::string name, const TClassInfo* parent);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& ClassName() const { return FName; }
  const TClassInfo* ClassParent() const { return FParent; }
  bool InheritsFrom(const TClassInfo& ancestor) const;
  // Every published property, ancestors' first, in declaration order.
  const std::vector<const TPropInfo*>& Properties() const { return FAll; }
  // Only the properties this class introduces.
  const std::vector<std::unique_ptr<TPropInfo>>& OwnProperties() const { return FOwn; }
  const TPropInfo* FindProperty(std::string_view name) const;  // letter case ignored
  // Creation: components take their owner, collection items their
  // collection, other classes nothing. Null when the class is abstract.
  bool CanCreate() const { return static_cast<bool>(FFactory); }
  TObject* CreateInstance(void* ownerOrCollection) const;  // raises EClassNotFound when abstract

  // Class-level values a class declares for itself and its descendants
  // (a "class virtual" constant): the nearest declaration up the chain.
  bool FindAttribute(std::string_view name, int64_t& value) const;
  void SetAttribute(std::string name, int64_t value) {
    FAttributes.emplace_back(std::move(name), value);
  }

  // Used by the declaration machinery only.
  TPropInfo& AddProperty(std::unique_ptr<TPropInfo> prop);
  void SetFactory(TObjectFactory f) { FFactory = std::move(f); }

 private:
  std::string FName;
  const TClassInfo* FParent;
  std::vector<std::unique_ptr<TPropInfo>> FOwn;
  std::vector<const TPropInfo*> FAll;
  TObjectFactory FFactory;
  std::vector<std::pair<std::string, int64_t>> FAttributes;
};

// The class registry by name (register, find, create by name). Thread-safe.
void RegisterClass(const TClassInfo& cls);
void UnRegisterClass(const TClassInfo& cls);
const TClassInfo* GetClass(std::string_view name);   // nullptr when not registered
const TClassInfo& FindClass(std::string_view name);  // raises EClassNotFound "Class %s not found"

// ---------------------------------------------------------------- generic access
const TPropInfo* GetPropInfo(const TObject& obj, std::string_view name);
Variant GetPropValue(const TObject& obj, const TPropInfo& prop);
// Converts the value to the property's type: identifiers for enumerations,
// set texts, Boolean words, numbers from texts. Raises EConvertError for a
// value that does not fit and EPropReadOnly-like EInvalidOperation for a
// read-only property.
void SetPropValue(TObject& obj, const TPropInfo& prop, const Variant& value);
std::string GetEnumProp(const TObject& obj, const TPropInfo& prop);
void SetEnumProp(TObject& obj, const TPropInfo& prop, std::string_view ident);
std::string GetSetProp(const TObject& obj, const TPropInfo& prop, bool brackets = false);
void SetSetProp(TObject& obj, const TPropInfo& prop, std::string_view text);
TObject* GetObjectProp(const TObject& obj, const TPropInfo& prop);

namespace detail {
template <typename T>
struct ValueTraits;  // Variant <-> T, below
Variant ToVariantEnum(int32_t ordinal, const TTypeInfo& type);
int32_t EnumFromVariant(const Variant& v, const TTypeInfo& type);
uint32_t SetFromVariant(const Variant& v, const TTypeInfo& type);
TObject* ObjectFromVariant(const Variant& v, const TTypeInfo& type);
bool EventFromVariant(const Variant& v);  // true when the value clears the event
}  // namespace detail

}  // namespace zenta

#include "platform/core/TypInfoBuilder.h"
