/*
 * Checks ownership, free notifications, names, class lookup, collections and defined properties of
 * the component base classes. An owner frees its components, newest first, and a component may ask
 * to be told when one in another tree ends; TProbe records both in the shared gLog. Collections
 * create typed items and report changes through Notify, and defined properties travel as values
 * from CollectDefinedProperties to ApplyDefinedProperties. gLog outlives a single test, so the
 * tests that read it clear it first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Filer.h"

using namespace zenta;

namespace {

std::vector<std::string> gLog;

// Records construction order, destruction order and notifications.
class TProbe : public TComponent {
  ZENTA_CLASS(TProbe, TComponent)
 public:
  explicit TProbe(TComponent* owner) : TComponent(owner) {}
  // Runs before the base destructor, which frees the owned components. That is why an owner's line
  // comes ahead of those of its children.
  ~TProbe() override { gLog.push_back("free " + Name()); }
  // Not owned, and it may point into another tree. Notification has to clear it before the target
  // is gone.
  TComponent* Watched = nullptr;

 protected:
  // The base class comes first so that it can do its own bookkeeping. The notice arrives while c
  // can still be asked for its name, which is the last moment to drop the pointer.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove && c == Watched) {
      gLog.push_back(Name() + " forgets " + c->Name());
      Watched = nullptr;
    }
  }
};

// With an owner, the result is freed by that owner; with a null owner, the caller has to delete
// it.
TProbe* Make(TComponent* owner, const std::string& name) {
  auto* p = new TProbe(owner);
  p->SetName(name);
  return p;
}

}  // namespace

TEST(Component, OwnerFreesOwnedComponentsNewestFirst) {
  gLog.clear();
  auto* owner = Make(nullptr, "Owner");
  Make(owner, "A");
  Make(owner, "B");
  Make(owner, "C");
  ASSERT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(0)->Name(), "A");
  EXPECT_EQ(owner->Components(2)->ComponentIndex(), 2);
  delete owner;
  EXPECT_EQ(gLog, (std::vector<std::string>{"free Owner", "free C", "free B", "free A"}));
}

TEST(Component, DestructorThatFreesASiblingKeepsTheListConsistent) {
  gLog.clear();
  // Frees a sibling from its own destructor, which changes the owner's list while the owner is
  // still working through it.
  struct TKiller : TProbe {
    using TProbe::TProbe;
    TComponent* Victim = nullptr;
    ~TKiller() override { delete Victim; }
  };
  auto* owner = Make(nullptr, "Owner");
  auto* victim = Make(owner, "Victim");
  // Made last, so the owner frees it first, at a time when Victim is still in the list.
  auto* killer = new TKiller(owner);
  killer->SetName("Killer");
  killer->Victim = victim;
  delete owner;  // would double-free without slot clearing
  // The killer's own destructor body runs before its base logs it.
  EXPECT_EQ(gLog, (std::vector<std::string>{"free Owner", "free Victim", "free Killer"}));
}

TEST(Component, FreeNotificationTellsTheComponentsThatAsked) {
  gLog.clear();
  auto* treeA = Make(nullptr, "TreeA");
  auto* treeB = Make(nullptr, "TreeB");
  auto* target = Make(treeA, "Target");
  auto* watcher = Make(treeB, "Watcher");
  watcher->Watched = target;
  // The two components have no common owner, so the watcher hears of the target's end through this
  // request.
  target->FreeNotification(watcher);
  delete target;
  EXPECT_EQ(watcher->Watched, nullptr);
  EXPECT_EQ(treeA->ComponentCount(), 0);
  // Searched for rather than compared as a whole, because the log also holds the "free Target"
  // line.
  EXPECT_NE(std::find(gLog.begin(), gLog.end(), "Watcher forgets Target"), gLog.end());

  // Once the watcher withdrew its request, it hears nothing more.
  auto* other = Make(treeA, "Other");
  watcher->Watched = other;
  other->FreeNotification(watcher);
  other->RemoveFreeNotification(watcher);
  gLog.clear();
  delete other;
  EXPECT_EQ(watcher->Watched, other);  // no notification arrived
  // The pointer still holds the address of a freed object. It could be compared but not followed,
  // so it is cleared before the next step.
  watcher->Watched = nullptr;
  // The watcher going first must not leave a dangling entry in the target.
  auto* third = Make(treeA, "Third");
  third->FreeNotification(watcher);
  // The watcher ends while third still has its request on file, so its end must withdraw that
  // request. Otherwise freeing treeA would notify a component that no longer exists.
  delete treeB;
  delete treeA;  // would touch freed memory under ASan otherwise
}

TEST(Component, NamesAreIdentifiersUniqueAmongSiblings) {
  auto* owner = Make(nullptr, "Owner");
  auto* a = Make(owner, "Timer1");
  auto* b = new TProbe(owner);
  struct Case {
    std::string name;
    std::string error;
  };
  // The three refusals are a leading digit, a character that is not allowed, and a clash with the
  // sibling Timer1 that differs only in case. The doubled quotes belong to the message text.
  for (const Case& c : {Case{"2x_Svc", "''2x_Svc'' is not a valid component name"},
                        Case{"a-b", "''a-b'' is not a valid component name"},
                        Case{"TIMER1", "A component named TIMER1 already exists"}}) {
    try {
      b->SetName(c.name);
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const EComponentError& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
  // A refused name leaves the old one in place, here the empty name of a component that was not
  // yet named.
  EXPECT_EQ(b->Name(), "");
  b->SetName("_Svc2");
  a->SetName("TIMER1");  // a new spelling of its own name is allowed
  EXPECT_EQ(owner->FindComponent("timer1"), a);
  EXPECT_EQ(owner->FindComponent("_svc2"), b);
  delete owner;
}

TEST(ClassRegistry, FindAndCreateByName) {
  RegisterClass(TProbe::ClassInfoStatic());
  auto* owner = Make(nullptr, "Owner");
  // The lookup ignores case. An unknown name makes FindClass throw, whereas GetClass returns null.
  const TClassInfo& cls = FindClass("tprobe");
  // The owner reaches the constructor, so the new object is counted among the owner's components
  // and is freed with it.
  TObject* made = cls.CreateInstance(owner);
  ASSERT_NE(dynamic_cast<TProbe*>(made), nullptr);
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_TRUE(made->InheritsFrom(TComponent::ClassInfoStatic()));
  EXPECT_EQ(made->ClassName(), "TProbe");
  EXPECT_EQ(GetClass("TNoSuchClass"), nullptr);
  try {
    FindClass("TNoSuchClass");
    ADD_FAILURE();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TNoSuchClass not found");
  }
  // The registry is shared by the whole process, so the class is taken out again before other
  // tests run.
  UnRegisterClass(TProbe::ClassInfoStatic());
  EXPECT_EQ(GetClass("TProbe"), nullptr);
  delete owner;
}

namespace {

class TColumn : public TCollectionItem {
  ZENTA_CLASS(TColumn, TCollectionItem)
 public:
  explicit TColumn(TCollection* c) : TCollectionItem(c) {}
  int32_t Width = 64;
  std::string Title;
  // The cast gives null both for a null source and for another class, so either case is left to
  // the base class.
  void Assign(const TPersistent* source) override {
    if (auto* s = dynamic_cast<const TColumn*>(source)) {
      Width = s->Width;
      Title = s->Title;
    } else {
      TCollectionItem::Assign(source);
    }
  }
  static void DescribeProperties(TPropertyBuilder<TColumn>& p) {
    // The default has to match the initial 64 of the field, because an item at its default is
    // written without Width.
    p.Prop("Width", &TColumn::Width, &TColumn::Width).Default(64);
    p.Prop("Title", &TColumn::Title, &TColumn::Title);
  }
};

class TNotifyingColumns : public TCollection {
  ZENTA_CLASS(TNotifyingColumns, TCollection)
 public:
  TNotifyingColumns() : TCollection(TColumn::ClassInfoStatic()) {}
  std::vector<std::string> Events;

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    // Indexed by the numeric value of the action, so the order of these words must follow the
    // order of TCollectionNotification.
    static const char* names[] = {"added", "extracting", "deleting"};
    Events.push_back(std::string(names[static_cast<int>(action)]) + " " +
                     std::to_string(item->ID()));
  }
};

}  // namespace

TEST(Collection, ItemsAddDeleteAssignAndNotify) {
  TNotifyingColumns cols;
  auto* c0 = static_cast<TColumn*>(cols.Add());
  auto* c1 = static_cast<TColumn*>(cols.Add());
  c1->Width = 10;
  c1->Title = "Ad";
  EXPECT_EQ(cols.Count(), 2);
  EXPECT_EQ(c1->Index(), 1);
  // Moves c1 to the front and pushes c0 to index 1, so the Delete(1) below removes c0. The pointer
  // c0 may not be followed after that.
  c1->SetIndex(0);
  EXPECT_EQ(cols.Items(0), c1);
  cols.Delete(1);  // c0
  (void)c0;
  // The events carry the ID, which stays with an item, and not its index: c0 is reported as 0
  // although it stood at index 1. The move itself raises no event.
  EXPECT_EQ(cols.Events,
            (std::vector<std::string>{"added 0", "added 1", "deleting 0", "extracting 0"}));
  EXPECT_THROW(cols.Items(5), EListError);

  TNotifyingColumns copy;
  // One item is already there, so a count of 1 after Assign proves that the old contents were
  // replaced and not added to.
  copy.Add();
  copy.Assign(&cols);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(static_cast<TColumn*>(copy.Items(0))->Title, "Ad");
  EXPECT_EQ(static_cast<TColumn*>(copy.Items(0))->Width, 10);

  TComponent comp(nullptr);
  try {
    copy.Assign(&comp);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TComponent to a TNotifyingColumns");
  }
}

// Defined properties: a data module's design size, a list and a collection.
namespace {
class TSheet : public TDataModule {
  ZENTA_CLASS(TSheet, TDataModule)
 public:
  explicit TSheet(TComponent* owner) : TDataModule(owner), Columns(TColumn::ClassInfoStatic()) {}
  std::vector<int32_t> Cells;
  TCollection Columns;
  // The base class defines its properties first, which fixes the order in the stream. The last
  // argument of DefineProperty tells whether there is anything to write.
  void DefineProperties(TFiler& filer) override {
    TDataModule::DefineProperties(filer);
    filer.DefineProperty(
        "Cells",
        [this](TReader& r) {
          // Emptied first, so that reading replaces the old cells instead of adding to them.
          Cells.clear();
          r.ReadListBegin();
          while (!r.EndOfList()) Cells.push_back(static_cast<int32_t>(r.ReadInteger()));
          r.ReadListEnd();
        },
        [this](TWriter& w) {
          w.WriteListBegin();
          for (int32_t c : Cells) w.WriteInteger(c);
          w.WriteListEnd();
        },
        !Cells.empty());
    filer.DefineProperty(
        "Cols", [this](TReader& r) { r.ReadCollection(&Columns); },
        [this](TWriter& w) { w.WriteCollection(&Columns); }, Columns.Count() > 0);
  }
};
}  // namespace

TEST(DefinedProperties, WrittenAndReadBack) {
  TSheet sheet(nullptr);
  std::vector<std::string> names;
  for (const auto& d : CollectDefinedProperties(sheet, true)) names.push_back(d.Name);
  // A new sheet writes its Height and Width, while the zero positions and the empty list and
  // collection are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Height", "Width"}));
  names.clear();
  // With false, the properties that have nothing to write are listed as well.
  for (const auto& d : CollectDefinedProperties(sheet, false)) names.push_back(d.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Left", "Top", "Height", "HorizontalOffset",
                                             "VerticalOffset", "Width", "Cells", "Cols"}));

  sheet.DesignHeight = 300;
  sheet.DesignLeft = 12;
  // 70000 is above 32767, the largest 16-bit value, so this one element needs the wider vaInt32.
  sheet.Cells = {1, 70000, -2};
  auto* col = static_cast<TColumn*>(sheet.Columns.Add());
  col->Title = "Tutar";
  col->Width = 120;
  sheet.Columns.Add();  // at its defaults: Width is skipped, Title empty
  auto values = CollectDefinedProperties(sheet, true);
  // Left, Height, Width, Cells and Cols, in that order. Top and the two offsets are unset and take
  // no place, which puts Cells at index 3 and Cols at 4.
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0].Name, "Left");
  EXPECT_EQ(values[1].Value.Type, TValueType::vaInt16);  // Height 300
  EXPECT_STREQ(ValueTypeName(values[1].Value.Type), "vaInt16");
  const TStreamValue& cells = values[3].Value;
  ASSERT_EQ(cells.Type, TValueType::vaList);
  EXPECT_EQ(cells.List[1].Type, TValueType::vaInt32);
  const TStreamValue& cols = values[4].Value;
  ASSERT_EQ(cols.Type, TValueType::vaCollection);
  ASSERT_EQ(cols.Items.size(), 2u);
  // The first column differs from the defaults in both Title and Width, so both are written.
  EXPECT_EQ(cols.Items[0].size(), 2u);
  EXPECT_TRUE(cols.Items[1].empty());

  TSheet copy(nullptr);
  ApplyDefinedProperties(copy, values);
  EXPECT_EQ(copy.DesignHeight, 300);
  EXPECT_EQ(copy.DesignLeft, 12);
  EXPECT_EQ(copy.Cells, sheet.Cells);
  ASSERT_EQ(copy.Columns.Count(), 2);
  EXPECT_EQ(static_cast<TColumn*>(copy.Columns.Items(0))->Title, "Tutar");
  EXPECT_EQ(static_cast<TColumn*>(copy.Columns.Items(0))->Width, 120);
  // Width was not in the stream for this item, so 64 comes from the constructor of the new column.
  EXPECT_EQ(static_cast<TColumn*>(copy.Columns.Items(1))->Width, 64);
}
