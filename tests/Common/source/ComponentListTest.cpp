/*
 * Checks how a component list follows the life of its entries and how property bags copy values by
 * group. The list tests attach a recorder to both notifications, then add, remove and destroy
 * components, comparing the log with the slots that remain. The bag tests move same-named
 * properties between a plain object and a bag with GetData and SetData, where a filter number
 * picks the class levels that take part. The bag classes form a chain, so one object carries
 * properties of two groups at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/source/ComponentList.h"
#include "Common/source/PropertyBag.h"
#include "Common/source/v16/NamedConsts.h"
#include "platform/core/Exceptions.h"

using namespace zenta;

namespace {
// Both callbacks capture this, so an Events object must stay at its address and outlive every
// notification the list can still send.
struct Events {
  std::vector<std::string> log;
  void Attach(TComponentList& list) {
    list.OnAddComponent =
        TComponentNotify([this](TObject*, TComponent* c) { log.push_back("add " + c->Name()); });
    list.OnRemoveComponent =
        TComponentNotify([this](TObject*, TComponent* c) { log.push_back("remove " + c->Name()); });
  }
};
// The name is set before the component reaches a list, because the log entries are built from
// Name() at the moment of the notification.
TComponent* Named(TComponent* owner, const char* name) {
  auto* c = new TComponent(owner);
  c->SetName(name);
  return c;
}
}  // namespace

TEST(ComponentList, SameComponentTwiceNotifiesOnce) {
  TComponent owner(nullptr);
  auto* list = new TComponentList(&owner);
  Events ev;
  ev.Attach(*list);
  TComponent* a = Named(&owner, "A");
  list->AddComponent(a);
  list->AddComponent(a);
  // A null entry is ignored: Count() below stays at 2, the two slots taken by a.
  list->AddComponent(nullptr);
  EXPECT_EQ(list->CountOf(a), 2);
  EXPECT_EQ(list->Count(), 2);
  // Clear empties two slots but reports one removal: notifications go by distinct component, not
  // by slot.
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(ev.log, (std::vector<std::string>{"add A", "remove A"}));
}

TEST(ComponentList, DestroyedComponentIsForgotten) {
  // The list and its entries belong to different owners, so the list can't learn of a deletion
  // through its own owner.
  TComponent treeA(nullptr), treeB(nullptr);
  auto* list = new TComponentList(&treeA);
  Events ev;
  ev.Attach(*list);
  TComponent* x = Named(&treeB, "X");
  TComponent* y = Named(&treeB, "Y");
  list->AddComponent(x);
  list->AddComponent(y);
  list->AddComponent(x);
  // x sits in slots 0 and 2. Deleting it must blank both, log one "remove X" while the name is
  // still readable, and leave y at index 1.
  delete x;
  EXPECT_EQ(list->IndexOf(x), -1);
  EXPECT_EQ(list->Count(), 3);  // the items stay, without reference
  EXPECT_EQ(list->Get(0), nullptr);
  EXPECT_EQ(list->Get(1), y);
  EXPECT_EQ(ev.log, (std::vector<std::string>{"add X", "add Y", "remove X"}));
  list->RemoveComponent(y);
  EXPECT_EQ(list->IndexOf(y), -1);
  EXPECT_EQ(ev.log.back(), "remove Y");
  // Destroying the list first leaves no notification behind in y.
  list->AddComponent(y);
  delete list;
  delete y;  // must not touch the freed list (ASan)
}

namespace {
class TNetBag : public TBasePropertyBag {
  ZENTA_CLASS(TNetBag, TBasePropertyBag)
 public:
  using TBasePropertyBag::TBasePropertyBag;
  int32_t Port = 0;
  std::string HostName = "keep";
  static void DescribeProperties(TPropertyBuilder<TNetBag>& p) {
    p.Attribute("FilterGroup", 2);
    p.Prop("Port", &TNetBag::Port, &TNetBag::Port);
    p.Prop("HostName", &TNetBag::HostName, &TNetBag::HostName);
  }
};
// Inherits Port and HostName with group 2 and adds Level with group 4; each property keeps the
// group of the class that introduced it.
class TLogBag : public TNetBag {
  ZENTA_CLASS(TLogBag, TNetBag)
 public:
  using TNetBag::TNetBag;
  int32_t Level = 0;
  static void DescribeProperties(TPropertyBuilder<TLogBag>& p) {
    p.Attribute("FilterGroup", 4);
    p.Prop("Level", &TLogBag::Level, &TLogBag::Level);
  }
};
// Declares no FilterGroup attribute, the case in which FilterGroup() gives 0.
class TBaseProps : public TBasePropertyBag {
  ZENTA_CLASS(TBaseProps, TBasePropertyBag)
 public:
  using TBasePropertyBag::TBasePropertyBag;
  int32_t Tag2 = 0;
};
class TServer : public TPersistent {
  ZENTA_CLASS(TServer, TPersistent)
 public:
  int32_t Port = 8090;
  int32_t Level = 3;
  static void DescribeProperties(TPropertyBuilder<TServer>& p) {
    p.Prop("Port", &TServer::Port, &TServer::Port);
    p.Prop("Level", &TServer::Level, &TServer::Level);
  }
};
}  // namespace

// Zero lets everything through. Without pbfEqual the filter works as a bit mask: 6 shares a bit
// with groups 2 and 4, so both values arrive, while 8 matches neither. With pbfEqual the rest must
// equal the group: pbfEqual + 6 copies nothing, as no class has group 6.
TEST(PropertyBag, GroupsDecideWhatIsCopied) {
  TServer server;
  struct Case {
    TBasePropBagFilter filter;
    int32_t port, level;
  };
  // Port is introduced by the group-2 class, Level by the group-4 class.
  for (Case c : {Case{0, 8090, 3}, Case{pbfEqual + 2, 8090, 0}, Case{pbfEqual + 4, 0, 3},
                 Case{6, 8090, 3}, Case{2, 8090, 0}, Case{8, 0, 0}, Case{pbfEqual + 6, 0, 0}}) {
    // A new bag for each case, so that 0 in Port or Level means the value was not copied.
    TLogBag bag;
    bag.GetData(&server, c.filter);
    EXPECT_EQ(bag.Port, c.port) << c.filter;
    EXPECT_EQ(bag.Level, c.level) << c.filter;
    EXPECT_EQ(bag.HostName, "keep") << "the server has no HostName";
  }
  TLogBag bag;
  bag.Port = 9000;
  bag.Level = 7;
  // SetData goes the other way, from bag to server, under the same filter: Level 7 arrives, while
  // the bag's Port 9000 is held back.
  bag.SetData(&server, pbfEqual + 4);
  EXPECT_EQ(server.Port, 8090);
  EXPECT_EQ(server.Level, 7);
  EXPECT_EQ(bag.FilterGroup(), 4);
  EXPECT_EQ(TNetBag().FilterGroup(), 2);
  EXPECT_EQ(TBaseProps().FilterGroup(), 0);

  TLogBag copy;
  // Assign takes no filter, so properties of both groups are copied.
  copy.Assign(&bag);
  EXPECT_EQ(copy.Port, 9000);
  EXPECT_EQ(copy.Level, 7);
}

TEST(PropertyBag, PbfEqualIsANamedConstant) {
  // Called twice on purpose: a repeated initialization must leave the name lookup working.
  InitializePropertyBag();
  InitializePropertyBag();
  EXPECT_EQ(StrToIntegerFlags(TypeInfoBasePropBagFilter(), "pbfEqual"), 1u);
  // 3 is pbfEqual (1) plus group bit 2; the group bit has no name and adds nothing to the text.
  EXPECT_EQ(IntegerFlagsToStr(TypeInfoBasePropBagFilter(), 3), "pbfEqual");
}
