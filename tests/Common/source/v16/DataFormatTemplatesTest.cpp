/*
 * These tests check that format templates feed the format settings the program uses when it writes
 * numbers and dates. A value set on the default or the database template must show up at once in
 * the matching global record, while a free-standing template answers from its own values or from
 * the template its Defaults property points to. The fixture saves both global records, starts the
 * templates and restores everything afterwards. The last test needs none of this and checks how
 * the data types are sorted into kinds.
 */
#include "Common/source/v16/DataFormatTemplates.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Common/source/IniVariant.h"
#include "Common/source/MemIniFile.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"

using namespace zenta;

namespace {

class DataFormatTemplatesTest : public ::testing::Test {
 protected:
  // The records are saved before the templates start, because from then on a setter on a template
  // can change them.
  void SetUp() override {
    FOld = GetFormatSettings();
    FOldDatabase = GetDatabaseFormatSettings();
    InitializeDataFormatTemplates();
  }
  // The data format templates are taken down before the general template support they are
  // registered with. The saved records go back last, after the templates that could write to them
  // are gone.
  void TearDown() override {
    FinalizeDataFormatTemplates();
    FinalizeTemplates();
    SetFormatSettings(FOld);
    SetDatabaseFormatSettings(FOldDatabase);
  }
  TFormatSettings FOld, FOldDatabase;
};

// Sends a value through an INI file in memory and returns the text that was stored. The marker
// "<missing>" tells an absent key from an empty value.
std::string Written(const Variant& v) {
  TMemIniFile ini;
  IniWriteVariant(ini, "S", "K", v);
  return ini.ReadString("S", "K", "<missing>");
}

TEST_F(DataFormatTemplatesTest, DefaultTemplateSeparatorsChangeWhatIniWriteVariantWrites) {
  TFormatSettingsTemplate* def = DefaultFormatTemplate();
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(TemplateManager()
                ->FindTemplateTypes(TFormatSettingsTemplate::ClassInfoStatic())
                ->FindByName("Default")
                ->Template(),
            def);
  def->SetDecimalSeparator('.');
  def->SetDateSeparator('/');
  const TDateTime date = EncodeDate(2024, 3, 5);
  EXPECT_EQ(Written(Variant(1234.5)), "1234.5");
  // The order of the date parts is not fixed here, as it comes from the current settings. Only the
  // separator is checked.
  std::string slashed = Written(Variant::FromDate(date));
  ASSERT_NE(slashed.find('/'), std::string::npos) << slashed;

  def->SetDecimalSeparator(',');
  def->SetDateSeparator('.');
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(Written(Variant(1234.5)), "1234,5");
  // The expected text is the first one with its slashes turned into dots, so the test holds for
  // whatever date order is in use.
  std::string dotted = slashed;
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  EXPECT_EQ(Written(Variant::FromDate(date)), dotted);
  // The database record is another one.
  EXPECT_NE(GetDatabaseFormatSettings().DecimalSeparator, ',');
}

TEST_F(DataFormatTemplatesTest, DatabaseTemplateSetsTheDatabaseFormatSettings) {
  TFormatSettingsTemplate* db = DatabaseFormatTemplate();
  ASSERT_NE(db, nullptr);
  ASSERT_NE(db, DefaultFormatTemplate());
  db->SetThousandSeparator('\'');
  db->SetCurrencyDecimals(4);
  EXPECT_EQ(GetDatabaseFormatSettings().ThousandSeparator, '\'');
  EXPECT_EQ(GetDatabaseFormatSettings().CurrencyDecimals, 4);
  // The change must stay in the database record and not reach the general one.
  EXPECT_NE(GetFormatSettings().ThousandSeparator, '\'');
}

TEST_F(DataFormatTemplatesTest, NewTemplateReportsTheLocaleSeparators) {
  TFormatSettings locale = TFormatSettings::FromProcessLocale();
  // A template with nothing set and no Defaults has to report the locale of the process, so the
  // expected values are read from the same source.
  TFormatSettingsTemplate t;
  EXPECT_EQ(t.Defaults(), nullptr);  // linked to "(none)"
  EXPECT_TRUE(TemplateManager()->IsTemplateProp(&t, GetPropInfo(t, "Defaults")));
  EXPECT_EQ(t.DecimalSeparator(), locale.DecimalSeparator);
  EXPECT_EQ(t.ThousandSeparator(), locale.ThousandSeparator);
  EXPECT_EQ(t.DateSeparator(), locale.DateSeparator);
  EXPECT_EQ(t.TimeSeparator(), locale.TimeSeparator);
  EXPECT_EQ(t.ListSeparator(), locale.ListSeparator);
  EXPECT_EQ(t.CurrencyDecimals(), locale.CurrencyDecimals);
  EXPECT_EQ(t.FormatSettings().ShortDateFormat, locale.ShortDateFormat);
}

TEST_F(DataFormatTemplatesTest, UnchangedPropertiesComeFromDefaults) {
  TFormatSettingsTemplate other, t;
  other.SetDecimalSeparator(',');
  other.SetListSeparator(';');
  t.SetDecimalSeparator('.');  // the same as its local value before...
  // Clears the mark but not the value. The getter then asks Defaults, which is why a comma comes
  // back below although the local value is a point.
  t.SetPropChangedByName("DecimalSeparator", false);
  t.SetDefaults(&other);
  EXPECT_TRUE(t.GetPropChangedByName("Defaults"));
  EXPECT_EQ(t.DecimalSeparator(), ',');
  EXPECT_EQ(t.ListSeparator(), ';');
  EXPECT_EQ(t.FormatSettings().DecimalSeparator, ',');
  const TPropInfo* decimal = GetPropInfo(t, "DecimalSeparator");
  EXPECT_FALSE(decimal->IsStored(t));

  // A setter must mark the property even when the value equals the stored one. If it returned
  // early on equal values, the getter would go on giving the comma from Defaults.
  t.SetDecimalSeparator('.');  // ...yet setting it makes it local
  EXPECT_EQ(t.DecimalSeparator(), '.');
  EXPECT_TRUE(decimal->IsStored(t));
  EXPECT_EQ(t.ListSeparator(), ';');
  EXPECT_FALSE(GetPropInfo(t, "ListSeparator")->IsStored(t));
  EXPECT_FALSE(GetPropInfo(t, "Defaults")->IsStored(t));

  // Defaults is linked by name like any template property.
  TemplateManager()->AddLink(&t, "Defaults", "Database");
  EXPECT_EQ(t.Defaults(), DatabaseFormatTemplate());
  // A name that matches no template clears the link instead of keeping the previous one.
  TemplateManager()->AddLink(&t, "Defaults", "NoSuchTemplate");
  EXPECT_EQ(t.Defaults(), nullptr);
  // A template that took its defaults from itself would have no end to its lookup.
  EXPECT_THROW(other.SetDefaults(&other), EInvalidOperation);
}

// The initial formats apply while neither the template nor its Defaults sets a value. After the
// link, DateFormat comes from base and is not stored, whereas the empty text set on t itself hides
// the one from base and is stored.
TEST_F(DataFormatTemplatesTest, DataConverterInitialValuesAndDefaults) {
  TDataConverterTemplate base, t;
  EXPECT_EQ(t.EmptyValueText(), "");
  EXPECT_EQ(t.FloatFormat(), "#,##0.#");
  EXPECT_EQ(t.CurrencyFormat(), "#,##0.00");
  EXPECT_EQ(t.IntFormat(), "#0");
  EXPECT_EQ(t.TimeFormat(), "hh:nn:ss");
  EXPECT_EQ(t.DateTimeFormat(), "dd/mm/yyyy hh:nn:ss");
  EXPECT_EQ(t.DateFormat(), "dd/mm/yyyy");
  base.SetDateFormat("yyyy-mm-dd");
  base.SetEmptyValueText("-");
  t.SetDefaults(&base);
  EXPECT_EQ(t.DateFormat(), "yyyy-mm-dd");
  t.SetEmptyValueText("yok");
  EXPECT_EQ(t.EmptyValueText(), "yok");
  EXPECT_TRUE(GetPropInfo(t, "EmptyValueText")->IsStored(t));
  EXPECT_FALSE(GetPropInfo(t, "DateFormat")->IsStored(t));
  ASSERT_NE(TemplateManager()->FindTemplateTypes("TDataConverterTemplate"), nullptr);
}

TEST(DataTypes, Classification) {
  using T = TDataConverterTemplate;
  const auto& info = TypeInfoOf<TDataTypes>();
  ASSERT_EQ(info.EnumNames.size(), 29u);
  EXPECT_EQ(info.EnumNames[20], "dtCurrency");
  // Per type in order: o ordinal, f float, s string, d date-time, - none.
  const std::string kinds =
      "--------ooooooo"
      "ffffff"
      "ssdd--sd";
  ASSERT_EQ(kinds.size(), 29u);
  for (size_t i = 0; i < kinds.size(); ++i) {
    auto t = static_cast<TDataTypes>(i);
    SCOPED_TRACE(info.EnumNames[i]);
    EXPECT_EQ(T::IsTypeOrdinal(t), kinds[i] == 'o');
    EXPECT_EQ(T::IsTypeFloat(t), kinds[i] == 'f');
    // Numeric is the union of ordinal and float, and none of the other kinds belongs to it.
    EXPECT_EQ(T::IsTypeNumeric(t), kinds[i] == 'o' || kinds[i] == 'f');
    EXPECT_EQ(T::IsTypeString(t), kinds[i] == 's');
    EXPECT_EQ(T::IsTypeDateTime(t), kinds[i] == 'd');
  }
  EXPECT_TRUE(T::IsTypeNumeric(TDataTypes::dtCurrency));
  // A duration is not a point in time and has the letter "-", so it belongs to none of the kinds.
  EXPECT_FALSE(T::IsTypeDateTime(TDataTypes::dtDuration));
}

}  // namespace
