/*
 * Implements templates whose properties fall back, one by one, to another template until they are
 * changed locally. A read asks whether the property is marked as changed and otherwise goes along
 * the Defaults chain; a write stores the local value and marks it. When the changed template is
 * one of the two held in the process-wide pointers, PropChanged publishes its complete record, for
 * the database one into a copy guarded by a mutex. Initialize must run before those pointers lead
 * to templates, and Finalize clears them again.
 */
#include "Common/source/v16/DataFormatTemplates.h"

#include <mutex>

#include "platform/core/Exceptions.h"

namespace zenta {

namespace {

std::mutex gDatabaseMutex;
// Tells a record that was set from one not yet filled, so the locale is read at most once and
// never over settings that were published earlier.
bool gDatabaseSet = false;          // guarded by gDatabaseMutex
TFormatSettings gDatabaseSettings;  // guarded by gDatabaseMutex

// Main-thread state of the registration.
TFormatSettingsTemplate* gDefaultFormat = nullptr;
TFormatSettingsTemplate* gDatabaseFormat = nullptr;
bool gInitialized = false;

// Gives -1 for a name that DescribeProperties does not publish, so the strings passed here must
// match the published names exactly.
int IndexOf(const TClassInfo& cls, const char* propName) {
  const TPropInfo* prop = cls.FindProperty(propName);
  return prop ? prop->Index : -1;
}

// Defaults chains that come back to their start would never end a read.
template <typename T>
void CheckNoCycle(const T* self, const T* value) {
  // With A already reading from B, B.SetDefaults(A) walks A, then B, and raises. Null passes at
  // once, which is how a template is detached. The walk ends because every earlier assignment went
  // through the same check.
  for (const T* t = value; t; t = t->Defaults())
    if (t == self) throw EInvalidOperation("A template cannot take its defaults from itself");
}

}  // namespace

// ---------------------------------------------------------------- TFormatSettingsTemplate

TFormatSettingsTemplate::TFormatSettingsTemplate(TPersistent* owner)
    : TTemplatedPersistent(owner), FValues(TFormatSettings::FromProcessLocale()) {
  // Without a manager no link is made, and Defaults stays null until SetDefaults is called.
  if (TTemplateManager* manager = TemplateManager())
    manager->AddLink(this, "Defaults", std::string(NoTemplateName));
}

void TFormatSettingsTemplate::DescribeProperties(TPropertyBuilder<TFormatSettingsTemplate>& p) {
  using T = TFormatSettingsTemplate;
  // Defaults is a pointer to another template and is not stored with the properties; the values
  // below are stored by their change marks.
  p.Prop("Defaults", &T::Defaults, &T::SetDefaults).Stored(false);
  StoredWhenChanged(p.Prop("ThousandSeparator", &T::ThousandSeparator, &T::SetThousandSeparator));
  StoredWhenChanged(p.Prop("DecimalSeparator", &T::DecimalSeparator, &T::SetDecimalSeparator));
  StoredWhenChanged(p.Prop("CurrencyDecimals", &T::CurrencyDecimals, &T::SetCurrencyDecimals));
  StoredWhenChanged(p.Prop("DateSeparator", &T::DateSeparator, &T::SetDateSeparator));
  StoredWhenChanged(p.Prop("TimeSeparator", &T::TimeSeparator, &T::SetTimeSeparator));
  StoredWhenChanged(p.Prop("ListSeparator", &T::ListSeparator, &T::SetListSeparator));
}

void TFormatSettingsTemplate::SetDefaults(TFormatSettingsTemplate* value) {
  // The check comes before the assignment, so a rejected value leaves the old Defaults in place.
  CheckNoCycle(this, value);
  FDefaults = value;
  SetPropChanged(IndexOf(ClassInfoStatic(), "Defaults"));
}

// All three conditions must hold. While the owner is writing, the getters give the local values,
// so inherited ones are not written out as if they belonged to this template.
bool TFormatSettingsTemplate::FromDefaults(const char* propName) const {
  return FDefaults && !GetPropChanged(IndexOf(ClassInfoStatic(), propName)) && !OwnerWriting();
}

template <typename T>
void TFormatSettingsTemplate::Store(T& field, T value, const char* propName) {
  // A value equal to the local one still has to stop the reading from the
  // defaults, or setting it would show no effect.
  if (value == field && !FromDefaults(propName)) return;
  // Example: the local separator is '.', Defaults gives ',' and the caller sets '.'. The field
  // does not change, but the mark does, and the property now reads '.' instead of ','. Without
  // Defaults, setting an equal value leaves no mark.
  field = value;
  SetPropChanged(IndexOf(ClassInfoStatic(), propName));
}

char TFormatSettingsTemplate::ThousandSeparator() const {
  return FromDefaults("ThousandSeparator") ? FDefaults->ThousandSeparator()
                                           : FValues.ThousandSeparator;
}
void TFormatSettingsTemplate::SetThousandSeparator(char v) {
  Store(FValues.ThousandSeparator, v, "ThousandSeparator");
}
char TFormatSettingsTemplate::DecimalSeparator() const {
  return FromDefaults("DecimalSeparator") ? FDefaults->DecimalSeparator()
                                          : FValues.DecimalSeparator;
}
void TFormatSettingsTemplate::SetDecimalSeparator(char v) {
  Store(FValues.DecimalSeparator, v, "DecimalSeparator");
}
uint8_t TFormatSettingsTemplate::CurrencyDecimals() const {
  return FromDefaults("CurrencyDecimals") ? FDefaults->CurrencyDecimals()
                                          : static_cast<uint8_t>(FValues.CurrencyDecimals);
}
void TFormatSettingsTemplate::SetCurrencyDecimals(uint8_t v) {
  // The cast makes both arguments int, as Store deduces one type from the field and the value.
  Store(FValues.CurrencyDecimals, static_cast<int>(v), "CurrencyDecimals");
}
char TFormatSettingsTemplate::DateSeparator() const {
  return FromDefaults("DateSeparator") ? FDefaults->DateSeparator() : FValues.DateSeparator;
}
void TFormatSettingsTemplate::SetDateSeparator(char v) {
  Store(FValues.DateSeparator, v, "DateSeparator");
}
char TFormatSettingsTemplate::TimeSeparator() const {
  return FromDefaults("TimeSeparator") ? FDefaults->TimeSeparator() : FValues.TimeSeparator;
}
void TFormatSettingsTemplate::SetTimeSeparator(char v) {
  Store(FValues.TimeSeparator, v, "TimeSeparator");
}
char TFormatSettingsTemplate::ListSeparator() const {
  return FromDefaults("ListSeparator") ? FDefaults->ListSeparator() : FValues.ListSeparator;
}
void TFormatSettingsTemplate::SetListSeparator(char v) {
  Store(FValues.ListSeparator, v, "ListSeparator");
}

TFormatSettings TFormatSettingsTemplate::FormatSettings() const {
  // Starting from the local record keeps its unpublished fields, which are never taken from
  // Defaults; the six published ones are then overwritten with what the getters resolve.
  TFormatSettings fs = FValues;
  fs.ThousandSeparator = ThousandSeparator();
  fs.DecimalSeparator = DecimalSeparator();
  fs.CurrencyDecimals = CurrencyDecimals();
  fs.DateSeparator = DateSeparator();
  fs.TimeSeparator = TimeSeparator();
  fs.ListSeparator = ListSeparator();
  return fs;
}

void TFormatSettingsTemplate::PropChanged(int propIndex) {
  // The base class handles the change first. After that any property, Defaults included,
  // republishes the whole record, since a new Defaults can alter several fields at once.
  TTemplatedPersistent::PropChanged(propIndex);
  if (this == gDefaultFormat) SetFormatSettings(FormatSettings());
  if (this == gDatabaseFormat) SetDatabaseFormatSettings(FormatSettings());
}

// ---------------------------------------------------------------- TDataConverterTemplate

TDataConverterTemplate::TDataConverterTemplate(TPersistent* owner) : TTemplatedPersistent(owner) {
  if (TTemplateManager* manager = TemplateManager())
    manager->AddLink(this, "Defaults", std::string(NoTemplateName));
}

void TDataConverterTemplate::DescribeProperties(TPropertyBuilder<TDataConverterTemplate>& p) {
  using T = TDataConverterTemplate;
  p.Prop("Defaults", &T::Defaults, &T::SetDefaults).Stored(false);
  // The names must equal those the inline accessors in the header pass to Get and Set, because the
  // change marks are found through them.
  StoredWhenChanged(p.Prop("EmptyValueText", &T::EmptyValueText, &T::SetEmptyValueText));
  StoredWhenChanged(p.Prop("FloatFormat", &T::FloatFormat, &T::SetFloatFormat));
  StoredWhenChanged(p.Prop("CurrencyFormat", &T::CurrencyFormat, &T::SetCurrencyFormat));
  StoredWhenChanged(p.Prop("IntFormat", &T::IntFormat, &T::SetIntFormat));
  StoredWhenChanged(p.Prop("TimeFormat", &T::TimeFormat, &T::SetTimeFormat));
  StoredWhenChanged(p.Prop("DateTimeFormat", &T::DateTimeFormat, &T::SetDateTimeFormat));
  StoredWhenChanged(p.Prop("DateFormat", &T::DateFormat, &T::SetDateFormat));
}

void TDataConverterTemplate::SetDefaults(TDataConverterTemplate* value) {
  CheckNoCycle(this, value);
  FDefaults = value;
  SetPropChanged(IndexOf(ClassInfoStatic(), "Defaults"));
}

std::string TDataConverterTemplate::Get(std::string TDataConverterTemplate::*field,
                                        const char* propName) const {
  // The member pointer lets one function serve all the text properties: the same field is asked of
  // each template along the chain until one has it marked as changed or has no Defaults.
  if (FDefaults && !GetPropChanged(IndexOf(ClassInfoStatic(), propName)) && !OwnerWriting())
    return FDefaults->Get(field, propName);
  return this->*field;
}

void TDataConverterTemplate::Set(std::string& field, const std::string& value,
                                 const char* propName) {
  int index = IndexOf(ClassInfoStatic(), propName);
  // An equal value is skipped only if it is already what a read returns: there is no Defaults, or
  // the property is marked. Setting "#0" over an inherited "0" therefore still marks IntFormat.
  if (value == field && (!FDefaults || GetPropChanged(index))) return;
  field = value;
  SetPropChanged(index);
}

bool TDataConverterTemplate::IsTypeOrdinal(TDataTypes t) {
  // The range test depends on the declaration order of TDataTypes; a type inserted between these
  // two becomes ordinal. The boolean kinds stand before dtShortint and are excluded.
  return t >= TDataTypes::dtShortint && t <= TDataTypes::dtCardinal;
}
bool TDataConverterTemplate::IsTypeFloat(TDataTypes t) {
  // Also a range by declaration order, so dtComp and dtCurrency count as float.
  return t >= TDataTypes::dtReal && t <= TDataTypes::dtCurrency;
}
bool TDataConverterTemplate::IsTypeNumeric(TDataTypes t) {
  return IsTypeOrdinal(t) || IsTypeFloat(t);
}
bool TDataConverterTemplate::IsTypeString(TDataTypes t) {
  // Listed singly because dtString is declared apart from the other two, with date and other kinds
  // between them.
  return t == TDataTypes::dtChar || t == TDataTypes::dtShortString || t == TDataTypes::dtString;
}
bool TDataConverterTemplate::IsTypeDateTime(TDataTypes t) {
  // dtDuration is left out, and it belongs to none of these groups.
  return t == TDataTypes::dtDate || t == TDataTypes::dtTime || t == TDataTypes::dtDateTime;
}

// ---------------------------------------------------------------- process-wide records

TFormatSettings GetDatabaseFormatSettings() {
  // The lock covers both the first fill and the copy made for the return value, so a reader never
  // gets a half-written record.
  std::lock_guard<std::mutex> lock(gDatabaseMutex);
  if (!gDatabaseSet) {
    gDatabaseSettings = TFormatSettings::FromProcessLocale();
    gDatabaseSet = true;
  }
  return gDatabaseSettings;
}

void SetDatabaseFormatSettings(const TFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(gDatabaseMutex);
  gDatabaseSettings = settings;
  // Setting the flag here keeps a later first read from replacing these settings with the
  // locale's.
  gDatabaseSet = true;
}

TFormatSettingsTemplate* DefaultFormatTemplate() { return gDefaultFormat; }
TFormatSettingsTemplate* DatabaseFormatTemplate() { return gDatabaseFormat; }

void InitializeDataFormatTemplates() {
  if (gInitialized) return;
  // Must come first, as the manager used below is dereferenced without a null test.
  InitializeTemplates();
  TTemplateManager* manager = TemplateManager();
  const TClassInfo& formats = TFormatSettingsTemplate::ClassInfoStatic();
  manager->RegisterTemplate(formats, "Default");
  manager->RegisterTemplate(formats, "Database");
  // Only the type is registered for converters: no named template and no process-wide variable.
  manager->RegisterTemplateType(TDataConverterTemplate::ClassInfoStatic());
  // The variables are linked after their templates have been registered under the same names.
  manager->RegisterTemplateVar(formats, "Default", gDefaultFormat);
  manager->RegisterTemplateVar(formats, "Database", gDatabaseFormat);
  // Set last, so that if a step above raises, the next call runs the sequence again.
  gInitialized = true;
}

void FinalizeDataFormatTemplates() {
  if (!gInitialized) return;
  gInitialized = false;
  if (TTemplateManager* manager = TemplateManager()) {
    // The variables are identified by address and removed before their type is unregistered. They
    // are nulled in between, so a property change during the unregistering no longer matches in
    // PropChanged and publishes nothing.
    manager->RemoveTemplateVar(&gDefaultFormat);
    manager->RemoveTemplateVar(&gDatabaseFormat);
    gDefaultFormat = gDatabaseFormat = nullptr;
    manager->UnRegisterTemplateType(TFormatSettingsTemplate::ClassInfoStatic());
    manager->UnRegisterTemplateType(TDataConverterTemplate::ClassInfoStatic());
  }
  // Covers the case where the manager is already gone. The database format record is not reset and
  // keeps its last settings.
  gDefaultFormat = gDatabaseFormat = nullptr;
}

}  // namespace zenta
