/*
 * Checks the run-time descriptions of properties: classes register accessors under names, and
 * callers then find, read and write them without knowing the C++ type. The demo classes describe
 * their properties in DescribeProperties, with TDerived adding to what it inherits from TBase. The
 * tests look descriptors up through TClassInfo, first for order and lookup, then for kinds,
 * defaults and stored flags. The last one moves values through Variant and text into a live object
 * and looks at the fields themselves to see that the writes arrived.
 */
#include <gtest/gtest.h>

#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"

using namespace zenta;

namespace demo {
enum class TMode : uint8_t { mdOff, mdAuto, mdManual };
// These names are the texts that enum and set properties are read and written by; the ordinals
// start at 0, so mdAuto is 1.
ZENTA_ENUM(TMode, mdOff, mdAuto, mdManual)
enum class TFlag : uint8_t { flRead, flWrite, flShare };
ZENTA_ENUM(TFlag, flRead, flWrite, flShare)
using TFlags = TSet<TFlag>;
ZENTA_SET(TFlags, TFlag)

class TBase : public TComponent {
  ZENTA_CLASS(TBase, TComponent)
 public:
  explicit TBase(TComponent* owner) : TComponent(owner) {}
  int32_t Port = 0;
  bool OnLive = true;
  static void DescribeProperties(TPropertyBuilder<TBase>& p) {
    // The first accessor reads and the second writes; a field given for both is accessed directly.
    p.Prop("Port", &TBase::Port, &TBase::Port);
    // Read straight from the field but written through the setter, so that a test can tell whether
    // a write went through SetOnLive.
    p.Prop("OnLive", &TBase::OnLive, &TBase::SetOnLive).Default(true);
  }
  void SetOnLive(bool v) {
    OnLive = v;
    ++Writes;
  }
  // Raised only in SetOnLive; a direct assignment to OnLive leaves it alone.
  int Writes = 0;
};

// Has no properties of its own; it serves as the class of the object property Child, which must
// refuse objects of other classes.
class TChild : public TPersistent {
  ZENTA_CLASS(TChild, TPersistent)
};

class TDerived : public TBase {
  ZENTA_CLASS(TDerived, TBase)
 public:
  explicit TDerived(TComponent* owner) : TBase(owner) {}
  std::string HostName;
  // The initial values of Mode and Flags equal the defaults declared for them below; keep the two
  // in step.
  TMode Mode = TMode::mdAuto;
  TFlags Flags{TFlag::flRead};
  double Ratio = 0;
  TDateTime When = 0;
  int64_t Big = 0;
  uint32_t Size = 0;
  TChild* Child = nullptr;
  TEvent<TObject*> OnChange;
  std::string Secret;
  bool KeepSecret = false;
  int32_t Computed() const { return Port * 2; }
  static void DescribeProperties(TPropertyBuilder<TDerived>& p) {
    p.Prop("HostName", &TDerived::HostName, &TDerived::HostName);
    p.Prop("Mode", &TDerived::Mode, &TDerived::Mode).Default(TMode::mdAuto);
    p.Prop("Flags", &TDerived::Flags, &TDerived::Flags).Default(TFlags{TFlag::flRead});
    p.Prop("Ratio", &TDerived::Ratio, &TDerived::Ratio);
    // The explicit type sets this apart from Ratio: both are of kind tkFloat, but this one answers
    // IsDateTime and reads as a Date variant.
    p.Prop("When", &TDerived::When, &TDerived::When).Type(TypeInfoDateTime());
    p.Prop("Big", &TDerived::Big, &TDerived::Big);
    p.Prop("Size", &TDerived::Size, &TDerived::Size);
    p.Prop("Child", &TDerived::Child, &TDerived::Child);
    p.Prop("OnChange", &TDerived::OnChange, &TDerived::OnChange);
    // Given a member, Stored is decided for each object when asked, so it follows KeepSecret as
    // that changes.
    p.Prop("Secret", &TDerived::Secret, &TDerived::Secret).Stored(&TDerived::KeepSecret);
    // Without a second accessor the property is read-only, and writing it throws
    // EInvalidOperation.
    p.Prop("Computed", &TDerived::Computed);
    // A second name for the inherited Port field; unlike "Port" it is never stored.
    p.Prop("Transient", &TDerived::Port, &TDerived::Port).Stored(false);
  }
};
}  // namespace demo

using namespace demo;

TEST(PropertyDescriptions, DeclarationOrderAncestorsFirst) {
  std::vector<std::string> names;
  for (const TPropInfo* p : TDerived::ClassInfoStatic().Properties()) names.push_back(p->Name);
  // Name and Tag come from above TBase. Each class's own properties follow those of its ancestor,
  // in the order they were described.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Tag", "Port", "OnLive", "HostName", "Mode",
                                             "Flags", "Ratio", "When", "Big", "Size", "Child",
                                             "OnChange", "Secret", "Computed", "Transient"}));
  // The base class's list is unchanged by the descendant, indexes follow the list.
  EXPECT_EQ(TBase::ClassInfoStatic().Properties().size(), 4u);
  // Indexes start at 0 and run through the inherited part too: Name 0, Tag 1, Port 2, OnLive 3,
  // HostName 4, Mode 5. Lookup ignores case.
  EXPECT_EQ(TDerived::ClassInfoStatic().FindProperty("mode")->Index, 5);
  EXPECT_EQ(TDerived::ClassInfoStatic().FindProperty("HOSTNAME")->Name, "HostName");
  EXPECT_EQ(TDerived::ClassInfoStatic().FindProperty("Nope"), nullptr);
  // An inherited property keeps pointing to the class that described it.
  EXPECT_EQ(TDerived::ClassInfoStatic().FindProperty("Port")->DeclaringClass,
            &TBase::ClassInfoStatic());
}

TEST(PropertyDescriptions, KindsDefaultsAndStoredFlags) {
  TDerived obj(nullptr);
  const TClassInfo& c = TDerived::ClassInfoStatic();
  struct Case {
    const char* name;
    TTypeKind kind;
    int32_t def;
    bool stored;
  };
  obj.KeepSecret = false;
  // The default column holds ordinals: true is 1, mdAuto is 1, and the set holding only flRead is
  // 1 because its element 0 is bit 0. The 32-bit integers declared without a default show
  // NoDefault, the strings and floats 0. A bool counts as an enumeration.
  for (Case k : {Case{"Name", TTypeKind::tkUString, 0, false},
                 {"Tag", TTypeKind::tkInt64, 0, true},
                 {"Port", TTypeKind::tkInteger, NoDefault, true},
                 {"OnLive", TTypeKind::tkEnumeration, 1, true},
                 {"HostName", TTypeKind::tkUString, 0, true},
                 {"Mode", TTypeKind::tkEnumeration, 1, true},
                 {"Flags", TTypeKind::tkSet, 1, true},
                 {"Ratio", TTypeKind::tkFloat, 0, true},
                 {"When", TTypeKind::tkFloat, 0, true},
                 {"Big", TTypeKind::tkInt64, 0, true},
                 {"Size", TTypeKind::tkInteger, NoDefault, true},
                 {"Child", TTypeKind::tkClass, 0, true},
                 {"OnChange", TTypeKind::tkMethod, 0, true},
                 {"Secret", TTypeKind::tkUString, 0, false},
                 {"Transient", TTypeKind::tkInteger, NoDefault, false}}) {
    const TPropInfo* p = c.FindProperty(k.name);
    // Must end the test here, since an unknown name gives nullptr and the next lines use the
    // pointer.
    ASSERT_NE(p, nullptr) << k.name;
    EXPECT_EQ(p->Kind(), k.kind) << k.name;
    EXPECT_EQ(p->Default, k.def) << k.name;
    EXPECT_EQ(p->IsStored(obj), k.stored) << k.name;
  }
  obj.KeepSecret = true;
  EXPECT_TRUE(c.FindProperty("Secret")->IsStored(obj));
  EXPECT_FALSE(c.FindProperty("Computed")->IsWritable());
  EXPECT_TRUE(c.FindProperty("When")->PropType->IsDateTime());
  EXPECT_EQ(c.FindProperty("Child")->PropType->ClassType(), &TChild::ClassInfoStatic());
  EXPECT_EQ(c.FindProperty("Child")->PropType->TypeName(), "TChild");
  // Port and Size share the kind tkInteger; the ordinal type is what marks Size as unsigned.
  EXPECT_EQ(c.FindProperty("Size")->PropType->OrdType, TOrdType::otULong);
  EXPECT_EQ(c.FindProperty("Flags")->PropType->CompType->Name, "TFlag");
  EXPECT_EQ(c.FindProperty("Flags")->PropType->Name, "TFlags");
}

TEST(PropertyDescriptions, TypedReadAndWriteThroughVariants) {
  TDerived obj(nullptr);
  const TClassInfo& c = obj.ClassType();
  // The text is converted to the property's type. Computed then reads 8090 * 2 = 16180, which
  // shows that the field itself changed.
  SetPropValue(obj, *c.FindProperty("Port"), Variant("8090"));
  EXPECT_EQ(obj.Port, 8090);
  EXPECT_EQ(GetPropValue(obj, *c.FindProperty("Computed")).AsInteger(), 16180);
  SetPropValue(obj, *c.FindProperty("OnLive"), Variant("False"));
  EXPECT_FALSE(obj.OnLive);
  EXPECT_EQ(obj.Writes, 1);  // through the setter
  // Reads as a Boolean variant although its kind is tkEnumeration.
  EXPECT_EQ(GetPropValue(obj, *c.FindProperty("OnLive")).Type(), TVarType::Boolean);

  const TPropInfo& mode = *c.FindProperty("Mode");
  EXPECT_EQ(GetEnumProp(obj, mode), "mdAuto");
  // Names match in any case, but one outside the enumeration throws.
  SetEnumProp(obj, mode, "MDMANUAL");
  EXPECT_EQ(obj.Mode, TMode::mdManual);
  EXPECT_THROW(SetEnumProp(obj, mode, "mdNone"), EConvertError);

  const TPropInfo& flags = *c.FindProperty("Flags");
  // Brackets and blanks are accepted on input and the whole set is replaced, so flRead is gone. On
  // output there are no blanks, and brackets come only on request.
  SetSetProp(obj, flags, "[flWrite, flShare]");
  EXPECT_EQ(obj.Flags, (TFlags{TFlag::flWrite, TFlag::flShare}));
  EXPECT_EQ(GetSetProp(obj, flags), "flWrite,flShare");
  EXPECT_EQ(GetSetProp(obj, flags, true), "[flWrite,flShare]");
  // Caught by hand to check the text: the message must name the bad element, not the valid one
  // before it.
  try {
    SetSetProp(obj, flags, "flRead,flBogus");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid property element: flBogus");
  }

  SetPropValue(obj, *c.FindProperty("When"), Variant(45000.25));
  EXPECT_EQ(GetPropValue(obj, *c.FindProperty("When")).Type(), TVarType::Date);
  // Needs more than 32 bits, so a narrowing on the way would show.
  SetPropValue(obj, *c.FindProperty("Big"), Variant(int64_t{1} << 40));
  EXPECT_EQ(obj.Big, int64_t{1} << 40);
  // Above the int32_t maximum: handled as signed 32-bit, it would read back as -294967296.
  SetPropValue(obj, *c.FindProperty("Size"), Variant(uint32_t{4000000000u}));
  EXPECT_EQ(GetPropValue(obj, *c.FindProperty("Size")).AsInt64(), 4000000000);

  TChild child;
  SetPropValue(obj, *c.FindProperty("Child"), Variant(static_cast<TObject*>(&child)));
  EXPECT_EQ(obj.Child, &child);
  // The variant carries a plain TObject pointer, so the class can only be checked at the write; a
  // TComponent is not a TChild.
  TComponent wrongClass(nullptr);
  EXPECT_THROW(
      SetPropValue(obj, *c.FindProperty("Child"), Variant(static_cast<TObject*>(&wrongClass))),
      EInvalidCast);

  const TPropInfo& ev = *c.FindProperty("OnChange");
  // An event reads as the name it was built with, or as an empty variant while unassigned; writing
  // an empty variant clears it.
  EXPECT_TRUE(GetPropValue(obj, ev).IsEmpty());
  obj.OnChange = TEvent<TObject*>([](TObject*) {}, "DoChange");
  EXPECT_EQ(GetPropValue(obj, ev).AsString(), "DoChange");
  SetPropValue(obj, ev, Variant());
  EXPECT_FALSE(obj.OnChange);

  // Two different errors: no setter is an invalid operation, while text that is no number is a
  // conversion error.
  EXPECT_THROW(SetPropValue(obj, *c.FindProperty("Computed"), Variant(1)), EInvalidOperation);
  EXPECT_THROW(SetPropValue(obj, *c.FindProperty("Port"), Variant("eighty")), EConvertError);
}
