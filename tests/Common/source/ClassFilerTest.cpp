/*
 * Checks how the class filer walks an object's described properties and how it resolves text paths
 * back to them. The fixture types supply plain values, a nested object, a collection, owned
 * components and a defined list, with and without declared defaults. TRecordingFiler keeps each
 * written property as text in memory, so the walk tests compare whole lists, order included. The
 * LocateInfo tests go the other way: a path selects a property, a text value is set on it, and
 * SaveValue puts it into the object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/source/ClassFilerText.h"
#include "platform/core/Exceptions.h"

using namespace zenta;

namespace {

// The declared defaults equal the initial values, so an untouched ticker adds nothing to a walk
// that leaves out defaults. Keep each pair in step, or the expected lists change.
class TTicker : public TComponent {
  ZENTA_CLASS(TTicker, TComponent)
 public:
  explicit TTicker(TComponent* owner) : TComponent(owner) {}
  int32_t Interval = 1000;
  bool Enabled = true;
  static void DescribeProperties(TPropertyBuilder<TTicker>& p) {
    p.Prop("Interval", &TTicker::Interval, &TTicker::Interval).Default(1000);
    p.Prop("Enabled", &TTicker::Enabled, &TTicker::Enabled).Default(true);
  }
};

class TCol : public TCollectionItem {
  ZENTA_CLASS(TCol, TCollectionItem)
 public:
  explicit TCol(TCollection* c) : TCollectionItem(c) {}
  int32_t Width = 0;
  static void DescribeProperties(TPropertyBuilder<TCol>& p) {
    // No default is declared, so a width of 0 is still written when defaults are left out.
    p.Prop("Width", &TCol::Width, &TCol::Width);
  }
};

class TFont : public TPersistent {
  ZENTA_CLASS(TFont, TPersistent)
 public:
  int32_t Size = 8;
  static void DescribeProperties(TPropertyBuilder<TFont>& p) {
    p.Prop("Size", &TFont::Size, &TFont::Size).Default(8);
  }
};

class TThing : public TDataModule {
  ZENTA_CLASS(TThing, TDataModule)
 public:
  // The collection is given TCol's class info, so Add makes TCol items; the static_casts in the
  // tests rely on this.
  explicit TThing(TComponent* owner) : TDataModule(owner), Columns(this, TCol::ClassInfoStatic()) {}
  int32_t Port = 0;
  int32_t Count = 5;
  std::string HostName;
  bool Flag = false;
  TFont Font;
  TOwnedCollection Columns;
  std::vector<int32_t> Cells;
  // The getter is const but hands out a mutable pointer, so that the filer can enter the nested
  // object and change it.
  TFont* GetFont() const { return const_cast<TFont*>(&Font); }
  TOwnedCollection* GetColumns() const { return const_cast<TOwnedCollection*>(&Columns); }
  static void DescribeProperties(TPropertyBuilder<TThing>& p) {
    p.Prop("Port", &TThing::Port, &TThing::Port);
    p.Prop("Count", &TThing::Count, &TThing::Count).Default(5);
    p.Prop("HostName", &TThing::HostName, &TThing::HostName);
    p.Prop("Flag", &TThing::Flag, &TThing::Flag).Default(false);
    p.Prop("Font", &TThing::GetFont);
    p.Prop("Columns", &TThing::GetColumns);
  }
  void DefineProperties(TFiler& filer) override {
    // The base defines its own entries first, which is why Height and Width come before Cells in
    // the expected list.
    TDataModule::DefineProperties(filer);
    filer.DefineProperty(
        "Cells", [](TReader&) {},
        [this](TWriter& w) {
          // The filer turns the elements between the list marks into indexed entries: {7, 9} is
          // recorded as Cells[0]=7 and Cells[1]=9. The last argument of DefineProperty leaves an
          // empty vector out.
          w.WriteListBegin();
          for (int32_t c : Cells) w.WriteInteger(c);
          w.WriteListEnd();
        },
        !Cells.empty());
  }
};

// Records every property the walk hands to WriteProperty as "path=text".
class TRecordingFiler : public TClassFilerText {
 public:
  std::vector<std::string> Written;
  using TClassFiler::CurrentInfo;

 protected:
  // Records instead of storing, so a test needs no file or registry and sees the properties in the
  // order of the walk.
  void WriteProperty() override {
    auto* info = CurrentTextInfo();
    Written.push_back(FullPath(info) + "=" + info->TextValue());
  }
};

// Uses a fresh filer for each walk, so no option or position carries over. The null second
// argument means that no IPropIsWritable is consulted.
std::vector<std::string> Walk(TObject* obj, TClassFilerOptions options) {
  TRecordingFiler f;
  f.SetOptions(options);
  f.WriteProperties(obj, nullptr);
  return f.Written;
}

using O = TClassFilerOption;

}  // namespace

TEST(ClassFiler, DefaultRuleDecidesWhatIsWritten) {
  TThing thing(nullptr);
  thing.SetName("Thing");
  // Except default values: Port has no default and is written; Count (5),
  // an empty HostName and Flag (false) are at their defaults.
  // OldCreateOrder declares no default, so it is always written.
  EXPECT_EQ(Walk(&thing, {O::cfExceptDefaultValues}),
            (std::vector<std::string>{"OldCreateOrder=False", "Port=0"}));
  // 6 differs from the declared default 5, so Count now appears, and HostName appears because it
  // is no longer empty.
  thing.Count = 6;
  thing.HostName = "srv";
  EXPECT_EQ(
      Walk(&thing, {O::cfExceptDefaultValues}),
      (std::vector<std::string>{"OldCreateOrder=False", "Port=0", "Count=6", "HostName=srv"}));
  // Without the option every stored property is written (Name is not stored).
  EXPECT_EQ(Walk(&thing, {}), (std::vector<std::string>{"Tag=0", "OldCreateOrder=False", "Port=0",
                                                        "Count=6", "HostName=srv", "Flag=False"}));
  // The stored key is ignored on request.
  auto all = Walk(&thing, {O::cfIgnoreStoredKey, O::cfExceptDefaultValues});
  // Name leads the list once its stored key is ignored; the walks above left it out although the
  // thing has a name.
  EXPECT_EQ(all.front(), "Name=Thing");
}

TEST(ClassFiler, ChildObjectsCollectionsAndDefinedProperties) {
  TThing thing(nullptr);
  thing.Font.Size = 12;
  static_cast<TCol*>(thing.Columns.Add())->Width = 10;
  // The middle item stays untouched to show that it is still written, as Items[1].Width=0, and
  // that the indexes keep their places.
  thing.Columns.Add();
  static_cast<TCol*>(thing.Columns.Add())->Width = 30;
  thing.Cells = {7, 9};
  // Published properties come first, in the order they are described, and defined ones last.
  // Count, HostName and Flag are missing because they are at their defaults.
  auto written = Walk(
      &thing, {O::cfChildObjects, O::cfCollections, O::cfDefinedProps, O::cfExceptDefaultValues});
  EXPECT_EQ(written,
            (std::vector<std::string>{"OldCreateOrder=False", "Port=0", "Font.Size=12",
                                      "Columns.Items[0].Width=10", "Columns.Items[1].Width=0",
                                      "Columns.Items[2].Width=30", "Height=150", "Width=215",
                                      "Cells[0]=7", "Cells[1]=9"}));
  // Without cfChildObjects, class properties are neither entered nor written.
  written = Walk(&thing, {O::cfCollections, O::cfExceptDefaultValues});
  // Font.Size is still 12 and Columns still has three items, yet neither shows: cfCollections has
  // no effect here without cfChildObjects.
  EXPECT_EQ(written, (std::vector<std::string>{"OldCreateOrder=False", "Port=0"}));
}

TEST(ClassFiler, ComponentListAsksAndSkipsNestedComponents) {
  TThing owner(nullptr);
  auto* t1 = new TTicker(&owner);
  t1->SetName("Timer1");
  t1->Interval = 500;
  auto* t2 = new TTicker(&owner);
  t2->SetName("Timer2");
  t2->Enabled = false;
  auto* nested = new TTicker(t1);  // owned by a component: never visited
  nested->SetName("Inner");
  nested->Interval = 1;

  TRecordingFiler f;
  f.SetOptions({O::cfComponentList, O::cfExceptDefaultValues});
  std::vector<std::string> asked;
  // The filer asks with w already true, so a handler only has to act to refuse. Refusing t2 drops
  // its Enabled=False, a changed value that would otherwise be written.
  f.OnComponentIsWritable = [&](TClassFiler*, TComponent* c, bool& w) {
    asked.push_back(c->Name());
    EXPECT_TRUE(w);
    if (c == t2) w = false;
  };
  f.WriteProperties(&owner, nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"Timer1", "Timer2"}));
  EXPECT_EQ(f.Written, (std::vector<std::string>{"OldCreateOrder=False", "Port=0",
                                                 "Components[0].Interval=500"}));
  // The walk has to unwind completely: back at level 0 with no state flags left, although it
  // entered a component on the way.
  EXPECT_EQ(f.Level(), 0);
  EXPECT_TRUE(f.CurrentInfo()->FStates.Empty());
}

// The reference object is asked before the event, and its answer becomes the event's starting
// value. It refuses Count, so the event sees false, leaves it so, and Count is not written.
// Properties at their defaults, such as HostName and Flag, raise no question at all.
TEST(ClassFiler, IsWritableQuestionsInOrder) {
  TThing thing(nullptr);
  struct Ref : IPropIsWritable {
    std::vector<std::string>* log;
    void PropIsWritable(TClassFiler* f, bool& w) override {
      log->push_back("ref " + f->CurrentInfo()->PropInfo->Name + (w ? " true" : " false"));
      w = f->CurrentInfo()->PropInfo->Name != "Count";
    }
  };
  std::vector<std::string> log;
  Ref ref;
  ref.log = &log;
  TRecordingFiler f;
  f.SetOptions({O::cfExceptDefaultValues});
  f.OnPropIsWritable = [&](TClassFiler* s, bool& w) {
    log.push_back("event " + s->CurrentInfo()->PropInfo->Name + (w ? " true" : " false"));
  };
  // Moves Count off its default of 5; otherwise it would be filtered out before either question.
  thing.Count = 1;
  f.WriteProperties(&thing, &ref);
  EXPECT_EQ(log, (std::vector<std::string>{"ref OldCreateOrder true", "event OldCreateOrder true",
                                           "ref Port true", "event Port true", "ref Count true",
                                           "event Count false"}));
  EXPECT_EQ(f.Written, (std::vector<std::string>{"OldCreateOrder=False", "Port=0"}));
}

TEST(ClassFiler, ErrorTexts) {
  TRecordingFiler f;
  try {
    f.WriteProperties(nullptr, nullptr);
    ADD_FAILURE();
  } catch (const EClassFiler& e) {
    EXPECT_EQ(e.Message(), "ClassType not ready. Instance or Unknown must be valued.");
  }
  // One case each for a non-number, missing brackets, an unclosed bracket and a wrong separator;
  // all give the same message.
  for (const char* bad : {"[1,x]", "1,2", "[", "[1;2]"}) {
    try {
      f.ReadDimensions(bad);
      ADD_FAILURE() << bad;
    } catch (const EClassFiler& e) {
      EXPECT_EQ(e.Message(), "Dimension string is not valid. example : [<number>,<number>,...]");
    }
  }
  // Blanks are accepted on input and gone from the output: "[1, 4]" comes back as "[1,4]".
  f.ReadDimensions("[1, 4]");
  EXPECT_EQ(f.CurrentInfo()->DimStr(), "[1,4]");
}

TEST(ClassFilerText, LocateInfoGrammarAndSelection) {
  // Registration lets a path create a component from its class name alone, as the Timer9 case
  // needs; the end of the test undoes it.
  RegisterClass(TTicker::ClassInfoStatic());
  TThing thing(nullptr);
  thing.SetName("Thing1");
  auto* t1 = new TTicker(&thing);
  t1->SetName("Timer1");
  TRecordingFiler f;
  f.RootInfo()->SetInstance(&thing);

  // The first segment stands for the root instance and its name is free: "Parameters", "P" and
  // "Root" are all used here.
  ASSERT_TRUE(f.LocateInfo("Parameters.Port"));
  EXPECT_EQ(f.CurrentInfo()->PropInfo->Name, "Port");
  f.CurrentTextInfo()->SetTextValue("9000");
  // SetTextValue only fills the filer's value; the object changes when SaveValue runs.
  f.CurrentInfo()->SaveValue();
  EXPECT_EQ(thing.Port, 9000);

  // The root may carry a class name and numeric segments. Cells is not a published property, so it
  // is located as a defined one and keeps its dimensions.
  ASSERT_TRUE(f.LocateInfo("Parameters:TThing.1.2.Cells[1,4]"));
  EXPECT_EQ(f.CurrentInfo()->PropInfo->Name, "Cells");
  EXPECT_EQ(f.CurrentInfo()->DimStr(), "[1,4]");
  EXPECT_TRUE(f.CurrentInfo()->FStates.Contains(TClassFilerInfoState::csDefinedProperties));

  ASSERT_TRUE(f.LocateInfo("Parameters.Timer1:TTicker.Interval"));
  // Stepping into a component goes one level down from the root, and Instance is then the
  // component itself.
  EXPECT_EQ(f.Level(), 1);
  EXPECT_EQ(f.CurrentInfo()->Instance(), t1);
  f.CurrentTextInfo()->SetTextValue("250");
  f.CurrentInfo()->SaveValue();
  EXPECT_EQ(t1->Interval, 250);

  // A component that is missing is made, of the named class.
  ASSERT_TRUE(f.LocateInfo("Parameters.Timer9:TTicker.Enabled"));
  ASSERT_NE(thing.FindComponent("Timer9"), nullptr);
  f.CurrentTextInfo()->SetTextValue("False");
  f.CurrentInfo()->SaveValue();
  EXPECT_FALSE(static_cast<TTicker*>(thing.FindComponent("Timer9"))->Enabled);

  // Collection items grow on demand.
  ASSERT_TRUE(f.LocateInfo("P.Columns.Items[2].Width"));
  f.CurrentTextInfo()->SetTextValue("77");
  f.CurrentInfo()->SaveValue();
  // Asking for Items[2] in an empty collection creates items 0 to 2, hence three.
  ASSERT_EQ(thing.Columns.Count(), 3);
  EXPECT_EQ(static_cast<TCol*>(thing.Columns.Items(2))->Width, 77);

  // A well-formed path that leads nowhere returns false; the malformed ones below raise
  // EClassFiler instead.
  EXPECT_FALSE(f.LocateInfo("Parameters.Timer1.Interval"));  // a component needs its class
  EXPECT_FALSE(f.LocateInfo("Parameters.NoSuchProperty"));

  struct Bad {
    const char* path;
    const char* error;
  };
  for (Bad b : {Bad{"Enum.0", "Invalid property path:Enum.0"},
                Bad{"1x.Port", "Invalid property path:1x.Port"},
                Bad{"Root:1.Port", "Invalid property type: 1"}, Bad{"Root Port", ". expected"},
                Bad{"Root.1.2.3 Port", ". expected"}, Bad{"Root.Cells[1,a]", "Number expected"},
                Bad{"Root.Cells[1", "Number expected"},
                Bad{"Root.Port.", "Invalid property path:Root.Port."},
                Bad{"Root.Port$", "Invalid property path:Root.Port$"}}) {
    try {
      // The same filer serves every bad path, so an error must not disturb the parsing of the next
      // one.
      f.LocateInfo(b.path);
      ADD_FAILURE() << b.path;
    } catch (const EClassFiler& e) {
      EXPECT_EQ(e.Message(), b.error) << b.path;
    }
  }
  UnRegisterClass(TTicker::ClassInfoStatic());
}

TEST(ClassFilerText, StoringAFailedValueNamesTheProperty) {
  TThing thing(nullptr);
  thing.SetName("Thing1");
  TRecordingFiler f;
  f.RootInfo()->SetInstance(&thing);
  ASSERT_TRUE(f.LocateInfo("P.Flag"));
  // Setting the text is outside the try: bad text has to be accepted here and fail only in
  // SaveValue, where the property can be named.
  f.CurrentTextInfo()->SetTextValue("maybe");
  try {
    f.CurrentInfo()->SaveValue();
    ADD_FAILURE();
  } catch (const EClassFiler& e) {
    // rfind with position 0 tests for a prefix, so only the property's path is fixed and the text
    // after the line break may vary.
    EXPECT_EQ(e.Message().rfind("Thing1(TThing).Flag\r\n", 0), 0u) << e.Message();
  }
  // TFont is not a component and has no name, so the message starts directly with the class in
  // brackets.
  TFont font;
  f.RootInfo()->SetInstance(&font);
  ASSERT_TRUE(f.LocateInfo("P.Size"));
  f.CurrentTextInfo()->SetTextValue("big");
  try {
    f.CurrentInfo()->SaveValue();
    ADD_FAILURE();
  } catch (const EClassFiler& e) {
    EXPECT_EQ(e.Message().rfind("(TFont).Size\r\n", 0), 0u) << e.Message();
  }
}
