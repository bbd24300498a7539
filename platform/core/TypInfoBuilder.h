// The declaration machinery behind TypInfo.h: Variant <-> value conversions,
// TPropertyBuilder and the ZENTA_CLASS macro. Include TypInfo.h, not this.
#pragma once

#include <cmath>

#include "platform/core/SysUtils.h"

namespace zenta {

// Only pointers to these two types are formed here, so forward declarations are enough and this
// header need not pull in theirs.
class TComponent;
class TCollection;

namespace detail {

// These two traits recognise any instance of TSet or TEvent, which a plain is_same test cannot do
// for a template. ValueTraits uses them to pick its branch.
template <typename T>
struct IsTSet : std::false_type {};
template <typename E>
struct IsTSet<TSet<E>> : std::true_type {};
template <typename T>
struct IsTEvent : std::false_type {};
template <typename... A>
struct IsTEvent<TEvent<A...>> : std::true_type {};

// Converts one property value in both directions, with the branch chosen at compile time from T.
// The order of tests matters: bool, char and char16_t also satisfy is_integral_v, so they must be
// caught before the integer branch.
template <typename T>
struct ValueTraits {
  static Variant ToVariant(const T& v, const TTypeInfo& type) {
    if constexpr (std::is_same_v<T, bool>) {
      return Variant(v);
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char16_t>) {
      return Variant(static_cast<int32_t>(v));
    } else if constexpr (std::is_enum_v<T>) {
      return ToVariantEnum(static_cast<int32_t>(v), type);
    } else if constexpr (std::is_integral_v<T>) {
      // uint32_t has its own case because the int32_t cast below it would turn 4294967295 into -1.
      // The narrower types all fit in int32_t.
      if constexpr (sizeof(T) == 8)
        return Variant(static_cast<int64_t>(v));
      else if constexpr (std::is_same_v<T, uint32_t>)
        return Variant(v);
      else
        return Variant(static_cast<int32_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      // The C++ type is the same for a number and a date, so the type description decides. A
      // double declared with .Type(TypeInfoDateTime()) comes out as a date.
      return type.IsDateTime() ? Variant::FromDate(v) : Variant(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return Variant(v);
    } else if constexpr (std::is_same_v<T, Variant>) {
      return v;
    } else if constexpr (IsTSet<T>::value) {
      return Variant(v.Bits());
    } else if constexpr (IsTEvent<T>::value) {
      // An assigned event is represented by its handler's name, an unassigned one by an empty
      // Variant. The handler itself does not travel in the Variant.
      return v ? Variant(v.HandlerName()) : Variant();
    } else if constexpr (std::is_pointer_v<T>) {
      return Variant(static_cast<TObject*>(v));
    } else {
      // The condition depends on T, so it fires only when this branch is instantiated for an
      // unsupported type, not whenever the header is included.
      static_assert(sizeof(T) == 0, "type cannot be a published property");
    }
  }

  static T FromVariant(const Variant& v, const TTypeInfo& type) {
    if constexpr (std::is_same_v<T, bool>) {
      return EnumFromVariant(v, type) != 0;
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char16_t>) {
      // Text supplies a character, any other value a character code: the text "7" gives code 55,
      // while the integer 7 gives code 7. Empty text gives code 0.
      if (v.Type() == TVarType::String) {
        std::string s = v.AsString();
        if constexpr (std::is_same_v<T, char16_t>) {
          // The text is UTF-8: a wide char is its first UTF-16 unit.
          std::u16string w = Utf8ToUtf16(s);
          return w.empty() ? T(0) : w[0];
        }
        return s.empty() ? T(0) : static_cast<T>(static_cast<unsigned char>(s[0]));
      }
      return static_cast<T>(v.AsInteger());
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(EnumFromVariant(v, type));
    } else if constexpr (std::is_integral_v<T>) {
      // AsInteger lets values up to 4294967295 through with their bits kept, so for uint32_t that
      // maximum arrives as -1 and the cast turns it back into 4294967295.
      if constexpr (sizeof(T) == 8)
        return static_cast<T>(v.AsInt64());
      else
        return static_cast<T>(v.AsInteger());
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(v.AsDouble());
    } else if constexpr (std::is_same_v<T, std::string>) {
      return v.AsString();
    } else if constexpr (std::is_same_v<T, Variant>) {
      return v;
    } else if constexpr (IsTSet<T>::value) {
      return T::FromBits(SetFromVariant(v, type));
    } else if constexpr (IsTEvent<T>::value) {
      // A Variant holds no callable, so whenever this call returns, the result is an unassigned
      // event.
      EventFromVariant(v);
      return T();
    } else if constexpr (std::is_pointer_v<T>) {
      // An object that is not a T becomes a null pointer instead of a wrongly typed one.
      return dynamic_cast<T>(ObjectFromVariant(v, type));
    }
  }
};

// Works out the value type of a getter and reads through it. The primary template stays undefined,
// so a getter that is not a member pointer, such as a lambda, fails to compile.
template <typename G>
struct GetterTraits;
template <typename C, typename T>
struct GetterTraits<T C::*> {
  using Class = C;
  using Value = T;
  static Value Read(const C& o, T C::*m) { return o.*m; }
};
// decay_t strips reference and const, so a getter returning const std::string& publishes a
// std::string and Read returns a copy.
template <typename C, typename R>
struct GetterTraits<R (C::*)() const> {
  using Class = C;
  using Value = std::decay_t<R>;
  static Value Read(const C& o, R (C::*m)() const) { return (o.*m)(); }
};

// Builds the type-erased setter. A null setter yields an empty function, which is what IsWritable
// tests. The casts to Self are unchecked, so the object passed in must be a Self or a descendant.
// PropType is read through prop at each call, so a later .Type() also governs conversion.
template <typename Self, typename T, typename S>
std::function<void(TObject&, const Variant&)> MakeSetter(S setter, const TPropInfo* prop) {
  if constexpr (std::is_null_pointer_v<S>) {
    return {};
  } else if constexpr (std::is_member_object_pointer_v<S>) {
    return [setter, prop](TObject& o, const Variant& v) {
      static_cast<Self&>(o).*setter = ValueTraits<T>::FromVariant(v, *prop->PropType);
    };
  } else {
    return [setter, prop](TObject& o, const Variant& v) {
      (static_cast<Self&>(o).*setter)(ValueTraits<T>::FromVariant(v, *prop->PropType));
    };
  }
}

}  // namespace detail

// Chained settings of one property declaration.
template <typename Self>
class TPropertyDecl {
 public:
  explicit TPropertyDecl(TPropInfo& p) : FProp(p) {}
  TPropertyDecl& Default(int32_t v) {
    FProp.Default = v;
    return *this;
  }
  TPropertyDecl& Default(bool v) {
    FProp.Default = v ? 1 : 0;
    return *this;
  }
  // Stores the ordinal. The enum constraint keeps this overload from competing with the int32_t
  // and bool ones.
  template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
  TPropertyDecl& Default(E v) {
    FProp.Default = static_cast<int32_t>(v);
    return *this;
  }
  // A set default is its bit mask: members with ordinals 0 and 2 give 1 + 4 = 5.
  template <typename E>
  TPropertyDecl& Default(TSet<E> v) {
    FProp.Default = static_cast<int32_t>(v.Bits());
    return *this;
  }
  TPropertyDecl& NoDefault() {
    // The qualifier is needed because inside this class the plain name means the method.
    FProp.Default = zenta::NoDefault;
    return *this;
  }
  // Clears StoredFn as well, since IsStored prefers the function and would otherwise ignore the
  // constant.
  TPropertyDecl& Stored(bool v) {
    FProp.StoredConst = v;
    FProp.StoredFn = nullptr;
    return *this;
  }
  // The field is read from the object at each IsStored call, so the answer can differ between
  // objects and change over time.
  template <typename C>
  TPropertyDecl& Stored(bool C::*field) {
    FProp.StoredFn = [field](const TObject& o) { return static_cast<const Self&>(o).*field; };
    return *this;
  }
  template <typename C>
  TPropertyDecl& Stored(bool (C::*fn)() const) {
    FProp.StoredFn = [fn](const TObject& o) { return (static_cast<const Self&>(o).*fn)(); };
    return *this;
  }
  // Replaces the deduced type. If the new kind is not ordinal, a still undeclared default becomes
  // 0, keeping the rule Prop applied to the deduced type; a default already declared is kept.
  TPropertyDecl& Type(const TTypeInfo& t) {
    FProp.PropType = &t;
    if (!IsOrdinalKind(t.Kind) && FProp.Default == zenta::NoDefault) FProp.Default = 0;
    return *this;
  }
  TPropInfo& Info() { return FProp; }

 private:
  // Refers to the description already handed to the class, so chained calls edit the registered
  // property directly.
  TPropInfo& FProp;
};

template <typename Self>
class TPropertyBuilder {
 public:
  explicit TPropertyBuilder(TClassInfo& cls) : FClass(cls) {}

  // Fills in one description, hands it to the class and returns a TPropertyDecl for further
  // settings. Leaving out the setter makes S nullptr_t and the property read-only.
  template <typename G, typename S = std::nullptr_t>
  TPropertyDecl<Self> Prop(std::string name, G getter, S setter = nullptr) {
    using Value = typename detail::GetterTraits<G>::Value;
    auto p = std::make_unique<TPropInfo>();
    p->Name = std::move(name);
    p->PropType = &TypeInfoOf<Value>();
    p->Default = IsOrdinalKind(p->PropType->Kind) ? zenta::NoDefault : 0;
    p->DeclaringClass = &FClass;
    // Taken before p is moved away. The description lives on the heap, so moving the unique_ptr
    // does not change its address and the pointer held by Get and Set stays good.
    const TPropInfo* self = p.get();
    p->Get = [getter, self](const TObject& o) {
      return detail::ValueTraits<Value>::ToVariant(
          detail::GetterTraits<G>::Read(static_cast<const Self&>(o), getter), *self->PropType);
    };
    p->Set = detail::MakeSetter<Self, Value>(setter, self);
    return TPropertyDecl<Self>(FClass.AddProperty(std::move(p)));
  }
  // A class-level value, e.g. Attribute("FilterGroup", 2).
  void Attribute(std::string name, int64_t value) { FClass.SetAttribute(std::move(name), value); }

 private:
  TClassInfo& FClass;
};

namespace detail {

// True only if DescribeProperties takes a builder for Self itself. A version inherited from the
// parent takes TPropertyBuilder<Parent>, so the cast fails and the parent's properties are not
// declared a second time for the descendant.
template <typename Self>
concept HasOwnDescribe = requires {
  static_cast<void (*)(TPropertyBuilder<Self>&)>(&Self::DescribeProperties);
};

// Owns the description of one class and completes it in its constructor. ZENTA_CLASS keeps it in a
// function-local static and evaluates the parent's ClassInfoStatic() as an argument, so the
// parent's description is finished before this one starts.
template <typename Self>
struct ClassInfoHolder {
  TClassInfo Info;
  ClassInfoHolder(const char* name, const TClassInfo* parent) : Info(name, parent) {
    if constexpr (HasOwnDescribe<Self>) {
      TPropertyBuilder<Self> builder(Info);
      Self::DescribeProperties(builder);
    }
    if constexpr (!std::is_abstract_v<Self>) {
      // The first constructor that fits wins: owner component, then collection, then no argument.
      // With none of them, or for an abstract class, no factory is set and CanCreate stays false.
      // The owner arrives as void*, so it must have been passed as exactly the pointer type cast
      // to here.
      if constexpr (std::is_constructible_v<Self, TComponent*>) {
        Info.SetFactory(
            [](void* owner) -> TObject* { return new Self(static_cast<TComponent*>(owner)); });
      } else if constexpr (std::is_constructible_v<Self, TCollection*>) {
        Info.SetFactory(
            [](void* owner) -> TObject* { return new Self(static_cast<TCollection*>(owner)); });
      } else if constexpr (std::is_default_constructible_v<Self>) {
        Info.SetFactory([](void*) -> TObject* { return new Self(); });
      }
    }
  }
};

}  // namespace detail
}  // namespace zenta

// Put at the top of every class derived from TObject.
#define ZENTA_CLASS(Self, Parent)                                                            \
 public:                                                                                     \
  using inherited = Parent;                                                                  \
  static const ::zenta::TClassInfo& ClassInfoStatic() {                                      \
    static ::zenta::detail::ClassInfoHolder<Self> holder(#Self, &Parent::ClassInfoStatic()); \
    return holder.Info;                                                                      \
  }                                                                                          \
  const ::zenta::TClassInfo& ClassType() const override { return ClassInfoStatic(); }        \
                                                                                             \
 private:
