/*
 * Exercises a registry that ties named constants, each with a value and an optional description,
 * to a type, and the conversions between bit masks and comma-separated name lists built on it. The
 * registry is reached through free functions and shared by the whole process, so the fixture fills
 * it before a test and empties it afterwards. Tests add constants to the fixture's type or to one
 * of their own, then convert, enumerate or provoke errors. Expected texts depend on registration
 * order, so the order of the registering calls matters.
 */
#include "Common/source/v16/NamedConsts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Exceptions.h"

using namespace zenta;

namespace {

TTypeInfo MakeType(const char* name) {
  TTypeInfo t;
  t.Kind = TTypeKind::tkInteger;
  t.Name = name;
  return t;
}

class NamedConstsTest : public ::testing::Test {
 protected:
  // The three values are separate single bits, so masks 0 to 7 each map to one distinct list of
  // names.
  void SetUp() override {
    RegisterNamedConst(FEvents, int32_t{1}, "evcError");
    RegisterNamedConst(FEvents, int32_t{2}, "evcWarning");
    RegisterNamedConst(FEvents, int32_t{4}, "evcInformation");
  }
  // Without this, a constant added by one test, such as evcNotice, could outlive its fixture and
  // alter the lists another test expects.
  void TearDown() override { FinalizeNamedConsts(); }

  const TTypeInfo FEvents = MakeType("TEventLogTypes");
  const TTypeInfo FEmpty = MakeType("TBasePropBagFilter");
};

TEST_F(NamedConstsTest, FlagsToText) {
  struct Case {
    uint32_t mask;
    const char* prefix;
    const char* text;
  };
  // A name is listed when its value shares a bit with the mask: 5 is 4 + 1, hence Error and
  // Information. Bits without a constant are silently dropped, so 8 and 0xFFFFFFF8 give an empty
  // text. The prefix is cut without regard to case, and a name that doesn't start with it is kept
  // whole.
  const Case cases[] = {
      {5, "evc", "Error,Information"},
      {7, "evc", "Error,Warning,Information"},  // registration order, not name order
      {2, "EVC", "Warning"},
      {0, "evc", ""},
      {8, "evc", ""},
      {0xFFFFFFF8u, "evc", ""},
      {5, "", "evcError,evcInformation"},
      {5, "xyz", "evcError,evcInformation"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IntegerFlagsToStr(FEvents, c.mask, c.prefix), c.text) << c.mask << c.prefix;
}

TEST_F(NamedConstsTest, TextToFlags) {
  struct Case {
    const char* text;
    const char* prefix;
    uint32_t mask;
  };
  // Names match in any case and order, blanks separate items just as commas do, and the values are
  // ORed: Information Warning gives 4 | 2 = 6.
  const Case cases[] = {
      {"warning,ERROR", "evc", 3},
      {"", "evc", 0},
      {"  ", "evc", 0},
      {" Error , Warning ", "evc", 3},
      {"Information Warning", "evc", 6},
      {"\"Error\",Information", "evc", 5},
      {"evcError,evcWarning", "", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToIntegerFlags(FEvents, c.text, c.prefix), c.mask) << c.text;
    // No case yields 99, so a call that returned true without writing the result would show up,
    // even where the expected mask is 0.
    uint32_t value = 99;
    EXPECT_TRUE(TryStrToIntegerFlags(FEvents, c.text, value, c.prefix)) << c.text;
    EXPECT_EQ(value, c.mask) << c.text;
  }
}

TEST_F(NamedConstsTest, UnknownNamesRaiseWithTheFirstLeftOver) {
  struct Case {
    const TTypeInfo* type;
    const char* text;
    const char* prefix;
    const char* message;
  };
  // The prefix is put before each item for the lookup, so evcError with prefix evc is not found,
  // yet the message shows the item as it was typed. A trailing comma counts as one more, empty
  // item, while a wholly empty text has none.
  const Case cases[] = {
      {&FEvents, "Error,Foo", "evc", "This constant not defined. (Typ:TEventLogTypes Name:Foo)"},
      {&FEvents, "Bar,Error,Foo", "evc",
       "This constant not defined. (Typ:TEventLogTypes Name:Bar)"},
      {&FEvents, "Error", "", "This constant not defined. (Typ:TEventLogTypes Name:Error)"},
      {&FEvents, "evcError", "evc",
       "This constant not defined. (Typ:TEventLogTypes Name:evcError)"},
      {&FEvents, "Error,", "evc", "This constant not defined. (Typ:TEventLogTypes Name:)"},
      {&FEmpty, "pbfEqual", "",
       "This constant not defined. (Typ:TBasePropBagFilter Name:pbfEqual)"},
  };
  for (const Case& c : cases) {
    try {
      StrToIntegerFlags(*c.type, c.text, c.prefix);
      ADD_FAILURE() << c.text << " did not raise";
    } catch (const EUndefinedConst& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_STREQ(e.ClassName(), "EUndefinedConst");
    }
    // On failure the output must keep its old value, even when some items, like Error in the first
    // case, were resolved.
    uint32_t value = 99;
    EXPECT_FALSE(TryStrToIntegerFlags(*c.type, c.text, value, c.prefix)) << c.text;
    EXPECT_EQ(value, 99u) << c.text;
  }
}

TEST_F(NamedConstsTest, TypeWithoutConstants) {
  EXPECT_EQ(IntegerFlagsToStr(FEmpty, 0xFFFFFFFFu, ""), "");
  EXPECT_EQ(StrToIntegerFlags(FEmpty, "", ""), 0u);
  EXPECT_FALSE(EnumNamedConsts(FEmpty, ncsName, [](const TNamedConst&, const std::string&) {}));
  uint32_t value = 0;
  EXPECT_FALSE(TryStrToIntegerFlags(FEmpty, "Anything", value));
}

TEST_F(NamedConstsTest, ConstantOverSeveralBitsListedWhenAnyIsSet) {
  // 6 covers both Warning (2) and Information (4), so either bit alone lists Notice too. The trip
  // back is therefore not exact: 4 becomes Information,Notice, which reads as 4 | 6 = 6.
  RegisterNamedConst(FEvents, int64_t{6}, "evcNotice");
  EXPECT_EQ(IntegerFlagsToStr(FEvents, 4, "evc"), "Information,Notice");
  EXPECT_EQ(IntegerFlagsToStr(FEvents, 2, "evc"), "Warning,Notice");
  EXPECT_EQ(IntegerFlagsToStr(FEvents, 1, "evc"), "Error");
  EXPECT_EQ(StrToIntegerFlags(FEvents, "Notice,Error", "evc"), 7u);
}

TEST_F(NamedConstsTest, NamesThatNeedQuotesReadBack) {
  RegisterNamedConst(FEvents, int32_t{8}, "evcTwo Words");
  RegisterNamedConst(FEvents, int32_t{16}, "evcA,B");
  RegisterNamedConst(FEvents, int32_t{32}, "evcSay\"Hi\"");
  const std::string text = IntegerFlagsToStr(FEvents, 8 | 16 | 32 | 1, "evc");
  // A blank, a comma or a quote inside a name forces quotes around it, and inner quotes are
  // doubled; otherwise reading back would split Two Words into two items.
  EXPECT_EQ(text, R"(Error,"Two Words","A,B","Say""Hi""")");
  EXPECT_EQ(StrToIntegerFlags(FEvents, text, "evc"), 8u | 16 | 32 | 1);
}

TEST_F(NamedConstsTest, ValueKinds) {
  const TTypeInfo kinds = MakeType("TKinds");
  // Currency holds its amount scaled by 10000, so the raw 20000 must act as mask 2 and not as
  // 20000.
  RegisterNamedConst(kinds, Variant::FromCurrency(20000), "kCurrency");  // 2.0000
  RegisterNamedConst(kinds, uint32_t{0x80000000u}, "kHigh");
  RegisterNamedConst(kinds, int64_t{1} << 40 | 1, "kWide");
  EXPECT_EQ(IntegerFlagsToStr(kinds, 2, "k"), "Currency");
  EXPECT_EQ(IntegerFlagsToStr(kinds, 0x80000001u, "k"), "High,Wide");
  EXPECT_EQ(StrToIntegerFlags(kinds, "Currency,High", "k"), 0x80000002u);
  EXPECT_EQ(StrToIntegerFlags(kinds, "Wide", "k"), 1u);  // bits beyond 32 are dropped

  // Writing a mask has to convert the value of each constant of the type, so one text value makes
  // the call fail even though kWide matches bit 1. The error quotes the constant's full name, not
  // its value.
  RegisterNamedConst(kinds, "not a mask", "kText");
  try {
    IntegerFlagsToStr(kinds, 1, "k");
    ADD_FAILURE() << "a text value was taken as a mask";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'kText' is not a valid integer value");
  }
  EXPECT_EQ(StrToIntegerFlags(kinds, "Wide", "k"), 1u);  // unnamed constants are not converted
  uint32_t value = 0;
  // The Try form reports a failed conversion as false, just like an unknown name, while the plain
  // form lets EConvertError through.
  EXPECT_FALSE(TryStrToIntegerFlags(kinds, "Text", value, "k"));
  EXPECT_THROW(StrToIntegerFlags(kinds, "Text", "k"), EConvertError);
}

const char* const kErrorText = "Hata kayıtları";
const char* const kOtherText = "Başka açıklama";

TEST_F(NamedConstsTest, RegisteringAnExistingName) {
  const TTypeInfo t = MakeType("TFilter");
  RegisterNamedConst(t, int32_t{1}, "pbfEqual");
  RegisterNamedConst(t, int32_t{2}, "PBFEQUAL");  // no descriptions: accepted, first value kept
  RegisterNamedConst(t, int32_t{3}, "pbfEqual", kErrorText);  // takes the description
  std::vector<std::string> seen;
  EnumNamedConsts(t, ncsName, [&](const TNamedConst& c, const std::string& valueText) {
    seen.push_back(c.Name + "=" + valueText + ":" + c.DescriptionText() + "#" +
                   std::to_string(c.Index));
  });
  EXPECT_EQ(seen, std::vector<std::string>{"pbfEqual=1:Hata kayıtları#1"});

  // The copy has a different address, so the clash is only found if descriptions are compared by
  // content. Same name in any case plus same description raises, and the message uses the spelling
  // first registered.
  std::string sameText = kErrorText;  // the same text from another place
  try {
    RegisterNamedConst(t, int32_t{4}, "pbfequal", sameText.c_str());
    ADD_FAILURE() << "redeclaration accepted";
  } catch (const ERedeclaredConst& e) {
    EXPECT_EQ(e.Message(), "This constant already declared. (Typ:TFilter Value:pbfEqual)");
  }
  // A different description replaces the old one, but the value stays 1: none of the later values
  // 2 to 5 is taken.
  EXPECT_NO_THROW(RegisterNamedConst(t, int32_t{5}, "pbfEqual", kOtherText));
  seen.clear();
  EnumNamedConsts(t, ncsName, [&](const TNamedConst& c, const std::string& valueText) {
    seen.push_back(valueText + ":" + c.DescriptionText());
  });
  EXPECT_EQ(seen, std::vector<std::string>{"1:Başka açıklama"});
}

TEST_F(NamedConstsTest, EnumSortModes) {
  const TTypeInfo t = MakeType("TSorted");
  RegisterNamedConst(t, int32_t{30}, "Charlie", "b second");
  RegisterNamedConst(t, int32_t{4}, "alpha", "C third");
  RegisterNamedConst(t, int32_t{200}, "Bravo", "A first");
  RegisterNamedConst(t, int32_t{4}, "delta");
  struct Case {
    int mode;
    std::vector<std::string> names;
  };
  // Sorting ignores case, or Bravo would come before alpha. Values are compared as text, and delta
  // leads by description because its own is empty. Modes 0 and 7 fall back to name order.
  const Case cases[] = {
      {ncsIndex, {"Charlie", "alpha", "Bravo", "delta"}},
      {ncsName, {"alpha", "Bravo", "Charlie", "delta"}},
      {ncsValue, {"Bravo", "Charlie", "alpha", "delta"}},  // "200" < "30" < "4" = "4"
      {ncsDescription, {"delta", "Bravo", "Charlie", "alpha"}},
      {0, {"alpha", "Bravo", "Charlie", "delta"}},
      {7, {"alpha", "Bravo", "Charlie", "delta"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::vector<int> indexes;
    EXPECT_TRUE(EnumNamedConsts(t, c.mode, [&](const TNamedConst& k, const std::string& text) {
      names.push_back(k.Name);
      indexes.push_back(k.Index);
      EXPECT_EQ(text, k.Value.AsString());
    }));
    EXPECT_EQ(names, c.names) << c.mode;
    if (c.mode == ncsIndex) {
      // Indexes start at 1 and follow registration.
      EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3, 4}));
    }
  }
}

TEST_F(NamedConstsTest, ReadersAlongsideRegistration) {
  const TTypeInfo t = MakeType("TBusy");
  RegisterNamedConst(t, int32_t{1}, "bOne");
  std::atomic<bool> stop{false};
  // The reader only counts mismatches; the total is checked after the join, when no thread can
  // change it any more.
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      if (StrToIntegerFlags(t, "One", "b") != 1) ++bad;
      const std::string text = IntegerFlagsToStr(t, 1, "b");
      if (text != "One") ++bad;
    }
  });
  // The shift runs from 1 to 30, so bit 0 belongs to bOne alone and the reader's expected text
  // holds throughout. For i = 199 the shift is 1 + 19 = 20, the bit checked at the end.
  for (int i = 0; i < 200; ++i)
    RegisterNamedConst(t, int32_t{1} << (1 + i % 30), "bExtra" + std::to_string(i));
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(StrToIntegerFlags(t, "Extra0,Extra199", "b"), (1u << 1) | (1u << 20));
}

}  // namespace
