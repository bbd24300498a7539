/*
 * Describes types, classes and properties at run time, and converts property values between
 * variants, identifiers and set masks. Type descriptions are heap objects that this code does not
 * free, so references and addresses kept elsewhere stay valid. A class description starts from its
 * parent's property list and adds its own, and name lookups search that merged list. Property
 * access goes through the Get and Set functions stored in the property description, with the
 * enumeration and set helpers translating text on the way. The name-to-class registry is shared
 * and guarded by a mutex; the class descriptions themselves take no lock.
 */
#include "platform/core/TypInfo.h"

#include <map>
#include <mutex>

#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

// The kind indexes the table without a range check, so the names must follow the order of the
// enumerators, with an entry for each.
const char* TypeKindName(TTypeKind kind) {
  static const char* names[] = {
      "tkUnknown", "tkInteger",  "tkChar",    "tkEnumeration", "tkFloat",   "tkString",
      "tkSet",     "tkClass",    "tkMethod",  "tkWChar",       "tkLString", "tkWString",
      "tkVariant", "tkArray",    "tkRecord",  "tkInterface",   "tkInt64",   "tkDynArray",
      "tkUString", "tkClassRef", "tkPointer", "tkProcedure"};
  return names[static_cast<int>(kind)];
}

bool IsStringKind(TTypeKind k) {
  return k == TTypeKind::tkString || k == TTypeKind::tkLString || k == TTypeKind::tkWString ||
         k == TTypeKind::tkUString;
}

// Sets count as ordinals here, but tkInt64 does not.
bool IsOrdinalKind(TTypeKind k) {
  return k == TTypeKind::tkInteger || k == TTypeKind::tkChar || k == TTypeKind::tkEnumeration ||
         k == TTypeKind::tkSet || k == TTypeKind::tkWChar;
}

std::string TTypeInfo::TypeName() const {
  // A class type takes its name from the class description, which is fetched on demand; other
  // types use the stored name.
  if (Kind == TTypeKind::tkClass && ClassInfoFn) return ClassInfoFn().ClassName();
  return Name;
}

std::string GetEnumName(const TTypeInfo& type, int32_t ordinal) {
  if (ordinal >= 0 && ordinal < static_cast<int32_t>(type.EnumNames.size()))
    return type.EnumNames[static_cast<size_t>(ordinal)];
  // An ordinal without a name comes back as its decimal digits, not as an error.
  return std::to_string(ordinal);
}

// The position in the list is the ordinal. Letter case is ignored, and -1 means that no name
// matches.
int32_t GetEnumValue(const TTypeInfo& type, std::string_view name) {
  for (size_t i = 0; i < type.EnumNames.size(); ++i)
    if (SameText(type.EnumNames[i], name)) return static_cast<int32_t>(i);
  return -1;
}

std::string SetToString(const TTypeInfo& setType, uint32_t value, bool brackets) {
  std::vector<std::string> names;
  const TTypeInfo* elem = setType.CompType;
  // Bit n stands for the element with ordinal n. For elements A, B and C the value 5 has bits 0
  // and 2 set and gives "[A,C]". Without an element type the bit numbers are written instead.
  for (uint32_t bit = 0; bit < 32; ++bit)
    if (value & (1u << bit))
      names.push_back(elem ? GetEnumName(*elem, static_cast<int32_t>(bit)) : std::to_string(bit));
  std::string s = JoinStrings(names, ",");
  return brackets ? "[" + s + "]" : s;
}

// Reverses SetToString: brackets are optional, blanks around names are ignored and a repeated name
// changes nothing. With elements A, B and C, "[a, c]" sets bits 0 and 2 and gives 5. An unknown
// name raises EConvertError.
uint32_t StringToSet(const TTypeInfo& setType, std::string_view text) {
  std::string t = Trim(text);
  if (!t.empty() && t.front() == '[') t.erase(0, 1);
  if (!t.empty() && t.back() == ']') t.pop_back();
  uint32_t result = 0;
  if (Trim(t).empty()) return 0;
  for (const auto& part : SplitString(t, ',')) {
    std::string name = Trim(part);
    int32_t v = setType.CompType ? GetEnumValue(*setType.CompType, name) : -1;
    // The mask has 32 bits, so an element with an ordinal above 31 cannot be stored.
    if (v < 0 || v > 31) throw EConvertError("Invalid property element: " + name);
    result |= 1u << v;
  }
  return result;
}

namespace {
const TTypeInfo& Simple(TTypeKind kind, const char* name, TOrdType ord = TOrdType::otSLong,
                        TFloatType ft = TFloatType::ftDouble) {
  // One description per (kind, name); callers hold a function-local static.
  auto* t = new TTypeInfo;
  t->Kind = kind;
  t->Name = name;
  t->OrdType = ord;
  t->FloatType = ft;
  return *t;
}
}  // namespace

// The pointer parameter only selects the overload for T; its value is not used. The local static
// makes creation happen once, even when several threads ask at the same time.
#define ZENTA_SIMPLE_TYPE(T, ...)                       \
  const TTypeInfo& ZentaTypeInfo(T*) {                  \
    static const TTypeInfo& info = Simple(__VA_ARGS__); \
    return info;                                        \
  }
ZENTA_SIMPLE_TYPE(int8_t, TTypeKind::tkInteger, "ShortInt", TOrdType::otSByte)
ZENTA_SIMPLE_TYPE(uint8_t, TTypeKind::tkInteger, "Byte", TOrdType::otUByte)
ZENTA_SIMPLE_TYPE(int16_t, TTypeKind::tkInteger, "SmallInt", TOrdType::otSWord)
ZENTA_SIMPLE_TYPE(uint16_t, TTypeKind::tkInteger, "Word", TOrdType::otUWord)
ZENTA_SIMPLE_TYPE(int32_t, TTypeKind::tkInteger, "Integer", TOrdType::otSLong)
ZENTA_SIMPLE_TYPE(uint32_t, TTypeKind::tkInteger, "Cardinal", TOrdType::otULong)
ZENTA_SIMPLE_TYPE(int64_t, TTypeKind::tkInt64, "Int64")
ZENTA_SIMPLE_TYPE(uint64_t, TTypeKind::tkInt64, "UInt64")
ZENTA_SIMPLE_TYPE(char, TTypeKind::tkChar, "AnsiChar", TOrdType::otUByte)
ZENTA_SIMPLE_TYPE(char16_t, TTypeKind::tkWChar, "Char", TOrdType::otUWord)
ZENTA_SIMPLE_TYPE(float, TTypeKind::tkFloat, "Single", TOrdType::otSLong, TFloatType::ftSingle)
ZENTA_SIMPLE_TYPE(double, TTypeKind::tkFloat, "Double")
ZENTA_SIMPLE_TYPE(std::string, TTypeKind::tkUString, "string")
ZENTA_SIMPLE_TYPE(Variant, TTypeKind::tkVariant, "Variant")
#undef ZENTA_SIMPLE_TYPE

const TTypeInfo& ZentaTypeInfo(bool*) {
  // Boolean is described as an enumeration with False at 0 and True at 1, so the enumeration
  // helpers work on it as well.
  static const TTypeInfo& info = []() -> const TTypeInfo& {
    auto* t = new TTypeInfo;
    t->Kind = TTypeKind::tkEnumeration;
    t->Name = "Boolean";
    t->OrdType = TOrdType::otUByte;
    t->EnumNames = {"False", "True"};
    return *t;
  }();
  return info;
}

// The date and time types share the kind and float type of Double, so the name is what tells their
// descriptions apart.
const TTypeInfo& TypeInfoDateTime() {
  static const TTypeInfo& info = Simple(TTypeKind::tkFloat, "TDateTime");
  return info;
}
const TTypeInfo& TypeInfoDate() {
  static const TTypeInfo& info = Simple(TTypeKind::tkFloat, "TDate");
  return info;
}
const TTypeInfo& TypeInfoTime() {
  static const TTypeInfo& info = Simple(TTypeKind::tkFloat, "TTime");
  return info;
}

namespace detail {

// Splits the comma-separated identifiers and numbers them by position from 0, so the result fits
// an enumeration that counts from 0 without gaps. Empty entries, such as one after a trailing
// comma, are dropped. Each call allocates a new description, so the caller should keep the
// reference.
const TTypeInfo& MakeEnumTypeInfo(const char* name, const char* identifiers) {
  auto* t = new TTypeInfo;
  t->Kind = TTypeKind::tkEnumeration;
  t->Name = name;
  for (const auto& part : SplitString(identifiers, ',')) {
    std::string id = Trim(part);
    if (!id.empty()) t->EnumNames.push_back(id);
  }
  // 256 names have ordinals 0 to 255, which still fit a byte.
  t->OrdType = t->EnumNames.size() <= 256 ? TOrdType::otUByte : TOrdType::otUWord;
  return *t;
}

const TTypeInfo& MakeSetTypeInfo(const char* name, const TTypeInfo& elem) {
  auto* t = new TTypeInfo;
  t->Kind = TTypeKind::tkSet;
  t->Name = name;
  // Only the address is kept, so elem must live as long as the set's description.
  t->CompType = &elem;
  t->OrdType = TOrdType::otULong;
  return *t;
}

const TTypeInfo& MethodTypeInfo() {
  static const TTypeInfo& info = Simple(TTypeKind::tkMethod, "TMethod");
  return info;
}

Variant ToVariantEnum(int32_t ordinal, const TTypeInfo&) { return Variant(ordinal); }

// Text is tried first as an identifier, then for Boolean as one of the configured words or a
// number, and last as an ordinal within the list. Values that are neither text nor Boolean go
// through AsInteger.
int32_t EnumFromVariant(const Variant& v, const TTypeInfo& type) {
  if (v.Type() == TVarType::String) {
    std::string s = Trim(v.AsString());
    int32_t ord = GetEnumValue(type, s);
    if (ord >= 0) return ord;
    if (type.IsBoolean()) {
      bool b;
      if (TryStrToBool(s, b)) return b ? 1 : 0;
    }
    int32_t n;
    if (TryStrToInt(s, n) && n >= 0 && n < static_cast<int32_t>(type.EnumNames.size())) return n;
    throw EConvertError("Invalid property value: " + s);
  }
  if (v.Type() == TVarType::Boolean) return v.AsBoolean() ? 1 : 0;
  int32_t n = v.AsInteger();
  // For Boolean any nonzero number means True, so -1 becomes 1 and does not fail the range test
  // below.
  if (type.IsBoolean()) return n != 0 ? 1 : 0;
  if (n < 0 || n >= static_cast<int32_t>(type.EnumNames.size()))
    throw EConvertError("Invalid property value: " + std::to_string(n));
  return n;
}

uint32_t SetFromVariant(const Variant& v, const TTypeInfo& type) {
  if (v.Type() == TVarType::String) return StringToSet(type, v.AsString());
  // A value that is not text is taken as the bit mask itself, without checking the bits against
  // the element type.
  return static_cast<uint32_t>(v.AsInteger());
}

TObject* ObjectFromVariant(const Variant& v, const TTypeInfo& type) {
  // Empty and null variants both stand for no object, which lets them clear a reference.
  if (v.IsEmpty() || v.IsNull()) return nullptr;
  if (v.Type() != TVarType::Object) throw EConvertError("Invalid property value: " + v.AsString());
  TObject* o = v.AsObject();
  const TClassInfo* cls = type.ClassType();
  // The class is checked only when there is an object and the type names a class, so a null
  // reference passes.
  if (o && cls && !o->InheritsFrom(*cls)) throw EInvalidCast("Invalid class typecast");
  return o;
}

// Returns true for an empty, null or empty-text value and raises for others; it does not return
// false.
bool EventFromVariant(const Variant& v) {
  if (v.IsEmpty() || v.IsNull() || (v.Type() == TVarType::String && v.AsString().empty()))
    return true;
  throw EConvertError("An event handler cannot be assigned from a value");
}

}  // namespace detail

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent)
    : FName(std::move(name)), FParent(parent) {
  // The parent's list is copied once, here. Properties added to the parent afterwards do not reach
  // this class, so the parent must be complete before a descendant is constructed.
  if (parent) FAll = parent->FAll;
}

bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const {
  // Classes are compared by address, so each class needs a single description. A class counts as
  // inheriting from itself.
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &ancestor) return true;
  return false;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : FAll)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

bool TClassInfo::FindAttribute(std::string_view name, int64_t& value) const {
  // The search starts at this class and climbs, so an attribute declared nearer hides one of the
  // same name in an ancestor.
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const auto& [n, v] : c->FAttributes)
      if (SameText(n, name)) {
        value = v;
        return true;
      }
  return false;
}

TPropInfo& TClassInfo::AddProperty(std::unique_ptr<TPropInfo> prop) {
  // The index is the position in the merged list: with three inherited properties the first own
  // one gets 3. FOwn owns the object while FAll holds a plain pointer, which stays valid when
  // either list grows because the object itself does not move.
  prop->Index = static_cast<int>(FAll.size());
  FAll.push_back(prop.get());
  FOwn.push_back(std::move(prop));
  return *FOwn.back();
}

TObject* TClassInfo::CreateInstance(void* owner) const {
  // A class without a factory counts as abstract.
  if (!FFactory) throw EClassNotFound("Cannot create an instance of abstract class " + FName);
  return FFactory(owner);
}

namespace {
std::mutex gRegistryMutex;
// The local static is built on first use, so classes can register during static initialization of
// other source files.
std::map<std::string, const TClassInfo*>& ClassRegistry() {
  static std::map<std::string, const TClassInfo*> registry;
  return registry;
}
}  // namespace

void RegisterClass(const TClassInfo& cls) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  // Upper-case keys make lookups ignore letter case. A second class of the same name replaces the
  // first. Only the address is stored, so cls must stay alive while it is registered.
  ClassRegistry()[UpperCase(cls.ClassName())] = &cls;
}

void UnRegisterClass(const TClassInfo& cls) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  auto it = ClassRegistry().find(UpperCase(cls.ClassName()));
  // The entry is removed only if it still points to this class, so a class that was replaced
  // cannot remove its successor.
  if (it != ClassRegistry().end() && it->second == &cls) ClassRegistry().erase(it);
}

const TClassInfo* GetClass(std::string_view name) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  auto it = ClassRegistry().find(UpperCase(name));
  return it == ClassRegistry().end() ? nullptr : it->second;
}

const TClassInfo& FindClass(std::string_view name) {
  const TClassInfo* c = GetClass(name);
  if (!c) throw EClassNotFound("Class " + std::string(name) + " not found");
  return *c;
}

const TPropInfo* GetPropInfo(const TObject& obj, std::string_view name) {
  return obj.ClassType().FindProperty(name);
}

Variant GetPropValue(const TObject& obj, const TPropInfo& prop) { return prop.Get(obj); }

void SetPropValue(TObject& obj, const TPropInfo& prop, const Variant& value) {
  // A property without a Set function is read-only.
  if (!prop.Set) throw EInvalidOperation("Property " + prop.Name + " is read-only");
  prop.Set(obj, value);
}

std::string GetEnumProp(const TObject& obj, const TPropInfo& prop) {
  Variant v = prop.Get(obj);
  // Boolean is mapped to 1 and 0 explicitly, to match the positions of True and False in the name
  // list.
  int32_t ord = v.Type() == TVarType::Boolean ? (v.AsBoolean() ? 1 : 0) : v.AsInteger();
  return GetEnumName(*prop.PropType, ord);
}

void SetEnumProp(TObject& obj, const TPropInfo& prop, std::string_view ident) {
  // Only identifiers are accepted here: digits such as "2" raise, whereas EnumFromVariant takes
  // them as an ordinal.
  int32_t ord = GetEnumValue(*prop.PropType, Trim(ident));
  if (ord < 0) throw EConvertError("Invalid enumeration name: " + std::string(ident));
  SetPropValue(obj, prop, Variant(ord));
}

std::string GetSetProp(const TObject& obj, const TPropInfo& prop, bool brackets) {
  return SetToString(*prop.PropType, static_cast<uint32_t>(prop.Get(obj).AsInteger()), brackets);
}

void SetSetProp(TObject& obj, const TPropInfo& prop, std::string_view text) {
  // The text is parsed completely before the property is set, so an unknown element name leaves
  // the old value in place.
  SetPropValue(obj, prop, Variant(StringToSet(*prop.PropType, text)));
}

TObject* GetObjectProp(const TObject& obj, const TPropInfo& prop) {
  return prop.Get(obj).AsObject();
}

}  // namespace zenta
