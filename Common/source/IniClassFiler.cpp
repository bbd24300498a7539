/*
 * Saves an object's properties as section/key entries in an INI file or registry key and loads
 * them back. For a write, the cursor chain is split in two: CurrentSection names the section from
 * the outer levels and FullPath makes the key from the levels below. A read reverses this by
 * joining section and key into one path, letting LocateInfo place the cursors on it and saving the
 * converted text there. Named calls hold FInstanceName for their duration, which changes the
 * root's section name. The remaining methods pass single values straight to the store.
 */
#include "Common/source/IniClassFiler.h"

#include <charconv>

#include "Common/source/IniValueText.h"
#include "Common/source/IniVariant.h"
#include "Common/source/ZentaIniFile.h"
#include "Common/source/ZentaRegIniFile.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {
constexpr const char* VerStr = "<VERSTR>";

// Restores the named call's state however the call ends.
struct TNameScope {
  std::string& Field;
  TNameScope(std::string& f, const std::string& v) : Field(f) { Field = v; }
  // The field ends empty, which InstanceSectionName takes to mean that no name is in force.
  ~TNameScope() { Field.clear(); }
};
}  // namespace

TClassINIFiler::TClassINIFiler(const std::string& fileName, const std::string& section, bool)
    : FSectionName(section), FIniFile(std::make_unique<TZentaIniFile>(fileName)) {}

TClassINIFiler::TClassINIFiler(HKEY rootKey, const std::string& key, bool readOnlyMode)
    : FRegFile(std::make_unique<TZentaRegIniFile>(rootKey, key, KEY_ALL_ACCESS, readOnlyMode)) {}

TClassINIFiler::~TClassINIFiler() = default;

TCustomIniFile* TClassINIFiler::Store() const {
  // The constructors here each create one of the two stores; with neither, the result is null,
  // which callers must check.
  if (FIniFile) return FIniFile.get();
  return FRegFile.get();
}

std::string TClassINIFiler::VersionText(int32_t v) {
  // The number packs three decimal fields, with three digits each for minor and release. 12003004
  // splits into 12, 3 and 4 and gives "12.3d".
  int32_t major = v / 1000000, minor = v / 1000 % 1000, release = v % 1000;
  std::string s = std::to_string(major) + "." + std::to_string(minor);
  // Releases 1 to 25 become the letters a to y. Others, 0 included, are written as three digits:
  // 1002030 gives "1.2.030".
  if (release >= 1 && release <= 25) return s + static_cast<char>('a' + release - 1);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", release);
  return s + "." + buf;
}

std::string TClassINIFiler::ReplaceVersion(const std::string& name, TClassFilerInfo* info) {
  int32_t version = ClassVersionOf(info);
  // Version 0 removes the placeholder without leaving a point. For 1002003, "Main:TForm<VERSTR>"
  // becomes "Main:TForm.1.2c".
  return StringReplace(name, VerStr, version ? "." + VersionText(version) : "");
}

std::string TClassINIFiler::InstanceSectionName(TClassFilerInfo* info, bool onlyPath) {
  if (!info) return {};
  // The order of the cases matters: at the root, the name of a named call wins over the section
  // given to the constructor, and both win over the name derived from the object.
  if (!info->FPrev && !FInstanceName.empty()) {
    TObject* o = info->Instance();
    return ReplaceVersion(onlyPath
                              ? FInstanceName + VerStr
                              : FInstanceName + ":" + (o ? o->ClassName() : std::string()) + VerStr,
                          info);
  }
  if (!info->FPrev && FIniFile && !FSectionName.empty()) return FSectionName;
  TObject* o = info->Instance();
  if (!o) return {};
  if (auto* c = dynamic_cast<TComponent*>(o))
    return ReplaceVersion(onlyPath ? c->Name() : c->Name() + ":" + c->ClassName() + VerStr, info);
  // An object that is not a component has no name of its own, so the path-only form is empty.
  return onlyPath ? std::string() : ReplaceVersion(o->ClassName() + VerStr, info);
}

std::string TClassINIFiler::SectionPath(TClassFilerInfo* info, bool onlyPath) {
  if (!info) return {};
  // The recursion climbs towards the root. This test comes first because the comparisons below
  // need an instance; a level without one adds whatever name it has to the path of the level
  // above.
  if (!info->Instance() || info->FStates.Contains(TClassFilerInfoState::csComponentList))
    return JoinPath(SectionPath(info->FPrev, onlyPath), InstanceSectionName(info, onlyPath));
  // A level that holds the root object itself ends the climb, so nothing is put before the root's
  // section name.
  if (info->Instance() == RootInfo()->Instance()) return InstanceSectionName(info, onlyPath);
  if (info->FStates.Contains(TClassFilerInfoState::csComponentListElement))
    return JoinPath(SectionPath(info->FPrev, true), InstanceSectionName(info, onlyPath));
  // The object is named by the property that leads to it. With root section "Main" and a level
  // above whose path is "Font", the result is "Main.Font". Outer levels are asked for the
  // path-only form, so class names do not pile up along the path.
  return JoinPath(SectionPath(info->FPrev, true),
                  info->FPrev ? info->FPrev->Path() : std::string());
}

std::string TClassINIFiler::CurrentSection() {
  bool onlyPath = FOptions.Contains(TClassFilerOption::cfOnlyPath);
  TClassFilerInfo* chosen = nullptr;
  // Looks from the current level outwards for the nearest listed component or collection item that
  // the options put in a section of its own. FullPath must end its key at the same level, or
  // section and key together would repeat or lose part of the path.
  for (TClassFilerInfo* i = CurrentInfo(); i; i = i->FPrev) {
    if (!i->FPrev) break;
    if (!i->Instance()) continue;
    if ((i->FStates.Contains(TClassFilerInfoState::csComponentListElement) &&
         WriteOptions.Contains(TClassWriterOption::cwoEachComponentInNewSection)) ||
        (i->FStates.Contains(TClassFilerInfoState::csCollectionItem) &&
         WriteOptions.Contains(TClassWriterOption::cwoEachCollItemInNewSection))) {
      chosen = i;
      break;
    }
  }
  // With no such level, everything goes into the root's section.
  return SectionPath(chosen ? chosen : RootInfo(), onlyPath);
}

std::string TClassINIFiler::FullPath(TClassFilerInfo* info) {
  if (!info) return {};
  auto* t = static_cast<TClassFilerTextInfo*>(info);
  if (info->FStates.Contains(TClassFilerInfoState::csComponentListElement)) {
    if (WriteOptions.Contains(TClassWriterOption::cwoEachComponentInNewSection))
      return info->Path();
    // A component without its own section starts the key with its name and class and does not
    // climb further.
    return JoinPath(t->InstanceName() + ":" + t->InstanceTypeName(), info->Path());
  }
  if (info->Instance() && info->FStates.Contains(TClassFilerInfoState::csCollectionItem) &&
      WriteOptions.Contains(TClassWriterOption::cwoEachCollItemInNewSection))
    return info->Path();
  // The component list level adds nothing to the key, and it also ends the climb.
  if (info->FStates.Contains(TClassFilerInfoState::csComponentList)) return {};
  if (!info->FPrev) return info->Path();
  return JoinPath(FullPath(info->FPrev), info->Path());
}

void TClassINIFiler::WriteProperty() {
  TCustomIniFile* store = Store();
  if (!store) throw EClassNotFound("INI or Registry object not defined");
  auto* info = CurrentTextInfo();
  std::string section = CurrentSection();
  std::string key = FullPath(info);
  const Variant& v = info->FValue;
  switch (info->PropType->Kind) {
    case TTypeKind::tkInteger:
      // Keeps the low 32 bits, so an unsigned value above the signed range is stored as a negative
      // number: 3000000000 is written as -1294967296.
      store->WriteInteger(section, key, static_cast<int32_t>(static_cast<uint32_t>(v.AsInt64())));
      break;
    case TTypeKind::tkInt64:
      // Decimal text: an integer entry keeps only 32 bits.
      store->WriteString(section, key, std::to_string(v.AsInt64()));
      break;
    case TTypeKind::tkVariant:
      // Typed: a string goes in quotes, a number or date as its text, so
      // that reading tells them apart and strips the quotes once.
      IniWriteVariant(*store, section, key, v);
      break;
    case TTypeKind::tkEnumeration:
      store->WriteString(section, key, info->TextValue());
      break;
    case TTypeKind::tkFloat:
      // A date may be known from the property type or only from the value, so both are checked.
      if (info->PropType->IsDateTime() || v.Type() == TVarType::Date)
        store->WriteDateTime(section, key, v.AsDouble());
      else
        store->WriteFloat(section, key, v.AsDouble());
      break;
    case TTypeKind::tkSet: {
      // Without an element type there are no names to write, so the value's own text is used.
      std::string text = info->PropType->CompType ? info->TextValue() : v.AsString();
      // The outer brackets are not stored: "[a,b]" becomes "a,b" and "[]" becomes an empty text.
      if (!text.empty() && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
      store->WriteString(section, key, text);
      break;
    }
    case TTypeKind::tkClass:
    case TTypeKind::tkMethod:
    case TTypeKind::tkInterface:
      store->WriteString(section, key, info->TextValue());
      break;
    default:
      IniWriteVariant(*store, section, key, Variant(info->TextValue()));
  }
}

void TClassINIFiler::WriteProperties(TObject* instance, IPropIsWritable* isWritable) {
  TClassFilerText::WriteProperties(instance, isWritable);
  // The store is updated once, after all properties are written. An exception from the write above
  // skips this step.
  if (TCustomIniFile* store = Store()) store->UpdateFile();
}

void TClassINIFiler::WriteProperties(const std::string& name, TObject* instance,
                                     IPropIsWritable* isWritable) {
  // The scope must outlive the call below, because the name is consulted each time a section name
  // is built.
  TNameScope scope(FInstanceName, name);
  WriteProperties(instance, isWritable);
}

void TClassINIFiler::ReadProperties(const std::string& name, TObject* instance) {
  TNameScope scope(FInstanceName, name);
  ReadProperties(instance);
}

void TClassINIFiler::ReadProperties(TObject* instance) {
  SetLevel(0);
  // The instance must be set before the section name is built, as that name contains the object's
  // class.
  RootInfo()->SetInstance(instance);
  TCustomIniFile* store = Store();
  if (!store) throw EClassNotFound("INI or Registry object not defined");
  std::vector<std::string> sections;
  store->ReadSections(sections);
  std::string chosen;
  if (!FInstanceName.empty()) {
    // The match is on the full form with class and version, ignoring case. If no section matches,
    // every section is read, and entries whose path leads nowhere on this object are passed over.
    std::string own = InstanceSectionName(RootInfo(), false);
    for (const auto& s : sections)
      if (SameText(s, own)) chosen = s;
  }
  if (!chosen.empty()) {
    ReadSectionEntries(chosen);
  } else {
    for (const auto& s : sections) ReadSectionEntries(s);
  }
  // Reading entries leaves the cursors on the last located property, so they go back to the root
  // before the user-defined properties are read.
  SetLevel(0);
  RootInfo()->SetInstance(instance);
  DoReadUserDefinedProps();
}

void TClassINIFiler::ReadSectionEntries(const std::string& section) {
  TCustomIniFile* store = Store();
  std::vector<std::string> entries;
  store->ReadSectionValues(section, entries);
  for (const auto& entry : entries) {
    // The split is at the first '=', so the value may contain more of them. A line without one is
    // skipped.
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq), text = entry.substr(eq + 1);
    if (name.empty()) throw EClassFiler(UnnamedEntryMessage(section));
    // Each path starts at the root, while the entry before has moved the cursors.
    SetLevel(0);
    // Section and name together form the complete path. One that cannot be selected is skipped,
    // but a syntax error raises and ends the whole read.
    if (!LocateInfo(JoinPath(section, name))) continue;
    auto* info = CurrentTextInfo();
    switch (info->PropType->Kind) {
      case TTypeKind::tkInteger:
        info->FValue = Variant(store->ReadInteger(section, name, 0));
        break;
      case TTypeKind::tkInt64: {
        std::string digits = UnquoteIniText(text);
        int64_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // The whole text must be consumed. Of "0x1F" the parser would take just the 0, so the end
        // check rejects it and ReadInteger supplies the value, within 32 bits. 5000000000 parses
        // here directly.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
          v = store->ReadInteger(section, name, 0);  // other integer forms ("$1F")
        info->FValue = Variant(v);
        break;
      }
      case TTypeKind::tkVariant: {
        std::string t = Trim(text);
        // Quotes decide the type: "12" in quotes stays text, while a bare 12 is left to
        // IniTextToVariant. The length test stops a lone quote from counting as both ends.
        bool quoted = t.size() >= 2 && t.front() == '"' && t.back() == '"';
        info->FValue = quoted ? Variant(UnquoteIniText(t)) : IniTextToVariant(t);
        break;
      }
      case TTypeKind::tkEnumeration:
      case TTypeKind::tkSet:
        info->SetTextValue(UnquoteIniText(text));
        break;
      case TTypeKind::tkFloat: {
        // Loads the present value first: it serves as the default when the text is unreadable, and
        // its type can show that the property holds a date.
        info->LoadValue();
        double current = info->FValue.AsDouble();
        if (info->PropType->IsDateTime() || info->FValue.Type() == TVarType::Date)
          info->FValue = Variant::FromDate(store->ReadDateTime(section, name, current));
        else
          info->FValue = Variant(store->ReadFloat(section, name, current));
        break;
      }
      default:
        info->SetTextValue(text);
    }
    // The branches above only prepare the value in the cursor; this call carries it to the object.
    info->SaveValue();
  }
}

// A path needs a name after the section; an entry without one (a key's
// default value) would only say ". expected", so say where it is.
std::string TClassINIFiler::UnnamedEntryMessage(const std::string& section) const {
  if (FRegFile)
    return "The default (unnamed) value of the registry key \"" +
           std::string(RootKeyName(FRegFile->RootKey())) + "\\" + FRegFile->FileName() + "\\" +
           section + "\" names no property; delete it or give it a name";
  return "An entry without a name in section [" + section + "] of \"" +
         (FIniFile ? FIniFile->FileName() : std::string()) + "\" names no property";
}

bool TClassINIFiler::ValueExists(const std::string& s, const std::string& i) {
  return Store() && Store()->ValueExists(s, i);
}
// Without a store the result is an empty text, not the caller's default; the numeric and date
// reads below give 0 in that case.
std::string TClassINIFiler::ReadString(const std::string& s, const std::string& i,
                                       const std::string& d) {
  return Store() ? Store()->ReadString(s, i, d) : std::string();
}
// Without a store a write does nothing. These single writes do not call UpdateFile, which
// WriteProperties does after its own.
void TClassINIFiler::WriteString(const std::string& s, const std::string& i, const std::string& v) {
  if (Store()) Store()->WriteString(s, i, v);
}
int32_t TClassINIFiler::ReadInteger(const std::string& s, const std::string& i, int32_t d) {
  return Store() ? Store()->ReadInteger(s, i, d) : 0;
}
void TClassINIFiler::WriteInteger(const std::string& s, const std::string& i, int32_t v) {
  if (Store()) Store()->WriteInteger(s, i, v);
}
double TClassINIFiler::ReadFloat(const std::string& s, const std::string& i, double d) {
  return Store() ? Store()->ReadFloat(s, i, d) : 0;
}
void TClassINIFiler::WriteFloat(const std::string& s, const std::string& i, double v) {
  if (Store()) Store()->WriteFloat(s, i, v);
}
TDateTime TClassINIFiler::ReadDate(const std::string& s, const std::string& i, TDateTime d) {
  return Store() ? Store()->ReadDate(s, i, d) : 0;
}
void TClassINIFiler::WriteDate(const std::string& s, const std::string& i, TDateTime v) {
  if (Store()) Store()->WriteDate(s, i, v);
}
TDateTime TClassINIFiler::ReadDateTime(const std::string& s, const std::string& i, TDateTime d) {
  return Store() ? Store()->ReadDateTime(s, i, d) : 0;
}
void TClassINIFiler::WriteDateTime(const std::string& s, const std::string& i, TDateTime v) {
  if (Store()) Store()->WriteDateTime(s, i, v);
}
size_t TClassINIFiler::ReadBinaryStream(const std::string& s, const std::string& i,
                                        std::vector<uint8_t>& v) {
  if (Store()) return Store()->ReadBinaryStream(s, i, v);
  // Emptied so that the caller does not take earlier bytes for a result.
  v.clear();
  return 0;
}
void TClassINIFiler::WriteBinaryStream(const std::string& s, const std::string& i,
                                       const std::vector<uint8_t>& v) {
  if (Store()) Store()->WriteBinaryStream(s, i, v);
}
TDateTime TClassINIFiler::ReadTime(const std::string& s, const std::string& i, TDateTime d) {
  return Store() ? Store()->ReadTime(s, i, d) : 0;
}
void TClassINIFiler::WriteTime(const std::string& s, const std::string& i, TDateTime v) {
  if (Store()) Store()->WriteTime(s, i, v);
}
Variant TClassINIFiler::ReadVariant(const std::string& s, const std::string& i, const Variant& d) {
  // The store interface has no variant access, so a helper works on the store from outside. With
  // no store the result is an empty Variant.
  return Store() ? IniReadVariant(*Store(), s, i, d) : Variant();
}
void TClassINIFiler::WriteVariant(const std::string& s, const std::string& i, const Variant& v) {
  if (Store()) IniWriteVariant(*Store(), s, i, v);
}
void TClassINIFiler::DeleteKey(const std::string& s, const std::string& i) {
  if (Store()) Store()->DeleteKey(s, i);
}

}  // namespace zenta
