/*
 * Checks how named template objects are made, looked up and linked to properties of other objects.
 * The manager holds one type for a registered class, the type holds named items, and an item
 * supplies the template object. A link ties a property to a template name, so the property is
 * filled, changed or cleared as items of that name come, get renamed or go. The fixture sets up
 * the global manager before a test and finalizes it afterwards, so registrations do not carry
 * over.
 */
#include "Common/source/v16/Templates.h"

#include <gtest/gtest.h>

#include "platform/core/Exceptions.h"

using namespace zenta;

namespace {

class TTestFont : public TTemplatedPersistent {
  ZENTA_CLASS(TTestFont, TTemplatedPersistent)
 public:
  explicit TTestFont(TPersistent* owner = nullptr) : TTemplatedPersistent(owner) {}
  int Size = 10;
  static void DescribeProperties(TPropertyBuilder<TTestFont>& p) {
    // The declared default has to equal the initial value of the field. A value at its default is
    // left out when writing, so the reader ends up with whatever the constructor set.
    p.Prop("Size", &TTestFont::Size, &TTestFont::Size).Default(10);
  }
};

class TTestSettings : public TTemplatedPersistent {
  ZENTA_CLASS(TTestSettings, TTemplatedPersistent)
 public:
  explicit TTestSettings(TPersistent* owner = nullptr) : TTemplatedPersistent(owner) {}
  TTestFont* Font() const { return FFont; }
  void SetFont(TTestFont* f) {
    FFont = f;
    SetPropChangedByName("Font");
  }
  int Number() const { return FNumber; }
  // The change is reported even when n equals the old value.
  void SetNumber(int n) {
    FNumber = n;
    SetPropChangedByName("Number");
  }
  static void DescribeProperties(TPropertyBuilder<TTestSettings>& p) {
    // The pointer itself is not stored. What gets streamed is the template name, under the defined
    // property "_Font".
    p.Prop("Font", &TTestSettings::Font, &TTestSettings::SetFont).Stored(false);
    StoredWhenChanged(p.Prop("Number", &TTestSettings::Number, &TTestSettings::SetNumber));
  }

 private:
  // Not owned: nothing in this class frees it, so a link has to clear it when the template goes
  // away.
  TTestFont* FFont = nullptr;
  int FNumber = 0;
};

// Derives from TComponent, so it covers templates whose constructor takes an owner.
class TTestComponentTemplate : public TComponent {
  ZENTA_CLASS(TTestComponentTemplate, TComponent)
 public:
  explicit TTestComponentTemplate(TComponent* owner) : TComponent(owner) {}
};

// Neither a TTemplatedPersistent nor a TComponent, which makes it a class that can be registered
// but whose template cannot be created.
class TPlainThing : public TPersistent {
  ZENTA_CLASS(TPlainThing, TPersistent)
};

const TClassInfo& FontClass() { return TTestFont::ClassInfoStatic(); }

// The true argument leaves out properties that have nothing to write, so "<absent>" can mean
// either an unknown name or nothing to store.
std::string DefinedValue(TPersistent& obj, const std::string& name) {
  for (const auto& p : CollectDefinedProperties(obj, true))
    if (p.Name == name) return p.Value.Value.AsString();
  return "<absent>";
}

class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before TemplateManager(), whose result M is merely borrowed until
    // FinalizeTemplates.
    InitializeTemplates();
    M = TemplateManager();
  }
  void TearDown() override { FinalizeTemplates(); }
  TTemplateManager* M = nullptr;
};

TEST_F(TemplatesTest, RegisteringTheSameClassTwiceGivesTheSameType) {
  EXPECT_EQ(M->Name(), "TemplateManager");
  TTemplateType* type = M->RegisterTemplateType(FontClass());
  EXPECT_EQ(M->RegisterTemplateType(FontClass()), type);
  // The type name is the class name without its leading T: TTestFont gives TestFont.
  EXPECT_EQ(type->Name(), "TestFont");
  EXPECT_EQ(type->Owner(), M);
  EXPECT_EQ(M->Templates()->Count(), 1);
  // Registering a template type also enters its class in the class registry.
  EXPECT_EQ(GetClass("TTestFont"), &FontClass());
  EXPECT_EQ(M->FindTemplateTypes("ttestfont"), type);
  TTemplateItem* big = M->RegisterTemplate(FontClass(), "Big");
  // Names are compared without regard to case, so "BIG" finds the existing item instead of adding
  // a second one.
  EXPECT_EQ(M->RegisterTemplate(FontClass(), "BIG"), big);
  EXPECT_EQ(type->FindByName("big"), big);
  EXPECT_EQ(type->Types()->Count(), 1);
}

TEST_F(TemplatesTest, LinkResolvesByNameAndStaysUnresolvedForUnknownNames) {
  TTemplateItem* big = M->RegisterTemplate(FontClass(), "Big");
  TTestSettings s;
  TTestFont own;
  s.SetFont(&own);
  M->AddLink(&s, "Font", "Nothing");  // no such template: the property keeps its value
  EXPECT_EQ(s.Font(), &own);
  // The link exists although its name found no template, so it can still resolve later.
  EXPECT_TRUE(M->IsTemplateProp(&s, GetPropInfo(s, "Font")));
  M->UpdateTemplateProp(&s, GetPropInfo(s, "Font"), "big");
  EXPECT_EQ(s.Font(), big->Template());
  // The name comes back as the link was given it, "big", not in the item's own spelling "Big".
  EXPECT_EQ(M->GetTemplateName(&s, GetPropInfo(s, "Font")), "big");
  EXPECT_EQ(big->Type()->FindByObject(s.Font()), big);
}

TEST_F(TemplatesTest, RenamingAnItemMovesItsLinks) {
  TTemplateItem* item = M->RegisterTemplate(FontClass(), "Old");
  TTestSettings onOld, onNew;
  TTestFont* variable = nullptr;
  M->AddLink(&onOld, "Font", "Old");
  // No item is called "New" yet. The link waits under that name until the rename below supplies
  // one.
  M->AddLink(&onNew, "Font", "New");
  M->RegisterTemplateVar(FontClass(), "Old", variable);
  ASSERT_EQ(onOld.Font(), item->Template());
  ASSERT_EQ(variable, item->Template());
  ASSERT_EQ(onNew.Font(), nullptr);

  // The links stay with their names rather than with the item: those for "Old" now find nothing
  // and turn null, and the waiting one for "New" gets the same object.
  item->SetTemplateName("New");
  EXPECT_EQ(onOld.Font(), nullptr);
  EXPECT_EQ(variable, nullptr);
  EXPECT_EQ(onNew.Font(), item->Template());
  // The manager writes to this local when templates change, so the registration must be withdrawn
  // before the variable goes out of scope.
  M->RemoveTemplateVar(&variable);
}

TEST_F(TemplatesTest, StreamsTheTemplateNameOfEachLink) {
  TTemplateItem* big = M->RegisterTemplate(FontClass(), "Big");
  M->RegisterTemplate(FontClass(), "Small");
  TTestSettings s;
  M->AddLink(&s, "Font", std::string(NoTemplateName));
  EXPECT_EQ(DefinedValue(s, "_Font"), "(none)");  // empty property

  s.SetFont(static_cast<TTestFont*>(big->Template()));  // set directly: the link follows
  EXPECT_EQ(M->GetTemplateName(&s, GetPropInfo(s, "Font")), "Big");
  EXPECT_EQ(DefinedValue(s, "_Font"), "Big");

  TStreamValue small;
  small.Type = TValueType::vaString;
  small.Value = Variant(std::string("Small"));
  // Reading "_Font" works on the link, so the property moves from the object of Big to that of
  // Small.
  ApplyDefinedProperties(s, {{"_Font", small}});
  EXPECT_EQ(s.Font(), M->FindTemplateTypes(FontClass())->FindByName("Small")->Template());

  TTestFont own;  // not a template: named "(none)", and the object stays
  s.SetFont(&own);
  EXPECT_EQ(M->GetTemplateName(&s, GetPropInfo(s, "Font")), "(none)");
  EXPECT_EQ(s.Font(), &own);
  EXPECT_EQ(DefinedValue(s, "_Font"), "(none)");
}

TEST_F(TemplatesTest, TemplatesOfOtherClassesAreRefused) {
  M->RegisterTemplateType(TTestComponentTemplate::ClassInfoStatic());
  TObject* component =
      M->RegisterTemplate(TTestComponentTemplate::ClassInfoStatic(), "C")->Template();
  ASSERT_NE(dynamic_cast<TTestComponentTemplate*>(component), nullptr);
  EXPECT_EQ(static_cast<TComponent*>(component)->Owner(), nullptr);

  TTemplateItem* plain = M->RegisterTemplate(TPlainThing::ClassInfoStatic(), "P");
  // Registration accepts the class. The refusal comes when the object is first asked for, and the
  // item is left without one.
  try {
    plain->Template();
    ADD_FAILURE() << "no exception";
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(),
              "ZentaTemplates.CreateTemplate procedure'ünde tanımlanmamış bir class template "
              "olarak belirlenmiş.");
  }
  EXPECT_EQ(plain->TemplateIfMade(), nullptr);
  TTemplateType orphan(nullptr);
  EXPECT_THROW(orphan.SetTemplateClassName("TNoSuchClassAnywhere"), EClassNotFound);
}

TEST_F(TemplatesTest, FreeingTemplatesClearsTheirLinks) {
  TTemplateItem* big = M->RegisterTemplate(FontClass(), "Big");
  TTestSettings s;
  TTestFont* variable = nullptr;
  M->AddLink(&s, "Font", "Big");
  M->RegisterTemplateVar(FontClass(), "Big", variable);
  ASSERT_NE(s.Font(), nullptr);
  // The property and the variable both point at the object that ends here. They must be null as
  // soon as delete returns, or they would dangle.
  delete big;
  EXPECT_EQ(s.Font(), nullptr);
  EXPECT_EQ(variable, nullptr);

  // A new template of the name is picked up by the links that kept it.
  TObject* again = M->RegisterTemplate(FontClass(), "Big")->Template();
  EXPECT_EQ(s.Font(), again);
  EXPECT_EQ(variable, again);
  M->UnRegisterTemplateType(FontClass());
  EXPECT_EQ(s.Font(), nullptr);
  EXPECT_EQ(M->Templates()->Count(), 0);
  M->RemoveTemplateVar(&variable);
}

TEST_F(TemplatesTest, ChangeMarksAndAssign) {
  TTemplateItem* big = M->RegisterTemplate(FontClass(), "Big");
  TTestSettings a, b;
  M->AddLink(&a, "Font", "Big");
  std::vector<int> notified;
  // Set after AddLink, so the change of Font made by the link is not recorded and the list holds
  // the one entry from SetNumber.
  a.OnPropChanged = [&](TObject*, int index) { notified.push_back(index); };
  a.SetNumber(7);
  const TPropInfo* number = GetPropInfo(a, "Number");
  EXPECT_TRUE(a.GetPropChanged(number->Index));
  EXPECT_TRUE(a.GetPropChangedByName("number"));
  // An index outside the property range answers false instead of raising an error.
  EXPECT_FALSE(a.GetPropChanged(99));
  EXPECT_EQ(notified, std::vector<int>{number->Index});

  // Assign carries over the value and its change mark, not just the number, so b also counts
  // Number as changed.
  b.Assign(&a);
  EXPECT_EQ(b.Number(), 7);
  EXPECT_TRUE(b.GetPropChangedByName("Number"));
  EXPECT_EQ(b.Font(), big->Template());  // the link came along
  EXPECT_EQ(M->GetTemplateName(&b, GetPropInfo(b, "Font")), "Big");

  TTestFont font;
  EXPECT_THROW(b.Assign(&font), EConvertError);
}

TEST_F(TemplatesTest, ALaterManagerStartsAsACopy) {
  TTemplateItem* big = M->RegisterTemplate(FontClass(), "Big");
  // Changed from the default 10 before the copy is made, so a 24 in the copy proves that the
  // contents were taken over and not just the names.
  static_cast<TTestFont*>(big->Template())->Size = 24;
  // A manager created while the global one exists takes over its types and items but makes objects
  // of its own, so a later change in one does not reach the other.
  TTemplateManager copy(nullptr);
  TTemplateType* type = copy.FindTemplateTypes(FontClass());
  ASSERT_NE(type, nullptr);
  ASSERT_NE(type, M->FindTemplateTypes(FontClass()));
  TTemplateItem* copied = type->FindByName("Big");
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->Template(), big->Template());
  EXPECT_EQ(static_cast<TTestFont*>(copied->Template())->Size, 24);
}

}  // namespace

namespace {
// A plain persistent and a component, each with a template property.
class TPlainHolder : public TPersistent {
  ZENTA_CLASS(TPlainHolder, TPersistent)
 public:
  TTestFont* Font = nullptr;
  static void DescribeProperties(TPropertyBuilder<TPlainHolder>& p) {
    p.Prop("Font", &TPlainHolder::Font, &TPlainHolder::Font);
  }
};
class TComponentHolder : public TComponent {
  ZENTA_CLASS(TComponentHolder, TComponent)
 public:
  explicit TComponentHolder(TComponent* owner) : TComponent(owner) {}
  TTestFont* Font = nullptr;
  static void DescribeProperties(TPropertyBuilder<TComponentHolder>& p) {
    // The field serves as both reader and writer, so a link sets it directly without passing
    // through a setter.
    p.Prop("Font", &TComponentHolder::Font, &TComponentHolder::Font);
  }
};
}  // namespace

TEST_F(TemplatesTest, ALinkNeverOutlivesItsObject) {
  TTemplateItem* big = M->RegisterTemplate(FontClass(), "Big");
  const size_t before = M->TemplateLinks().size();
  {
    // Nothing would report a plain object's end: its link is refused.
    auto plain = std::make_unique<TPlainHolder>();
    // The refusal must come before anything is changed: Font stays null and the number of links
    // stays the same.
    EXPECT_THROW(M->AddLink(plain.get(), "Font", "Big"), EInvalidOperation);
    EXPECT_EQ(plain->Font, nullptr);
    EXPECT_EQ(M->TemplateLinks().size(), before);
  }
  {
    // Held by a raw pointer so that the test decides when it ends and can count the links right
    // after.
    auto* holder = new TComponentHolder(nullptr);
    M->AddLink(holder, "Font", "Big");
    EXPECT_EQ(holder->Font, big->Template());
    EXPECT_EQ(M->TemplateLinks().size(), before + 1);
    delete holder;  // the component's end takes its link with it
    EXPECT_EQ(M->TemplateLinks().size(), before);
  }
  // Renaming walks the links: none may point at a freed object (ASan).
  big->SetTemplateName("Bigger");
  EXPECT_EQ(big->TemplateName(), "Bigger");
}
