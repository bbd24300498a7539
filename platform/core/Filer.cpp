/*
 * Turns object properties into typed stream values and back. TWriter builds a tree of values,
 * keeping open lists on a stack, and Take hands over the single finished value; TReader walks such
 * a tree with one cursor per open list. CollectDefinedProperties and ApplyDefinedProperties run
 * the same DefineProperties method with opposite filers, one calling the write callbacks and the
 * other the read callbacks. Collections instead go through the published properties of their
 * items.
 */
#include "platform/core/Filer.h"

#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"

namespace zenta {

// The table is indexed by the enum's ordinal, so its order must match TValueType and a new
// enumerator needs its entry at the same position.
const char* ValueTypeName(TValueType t) {
  static const char* names[] = {
      "vaNull",    "vaList",  "vaInt8",       "vaInt16",  "vaInt32",    "vaExtended",
      "vaString",  "vaIdent", "vaFalse",      "vaTrue",   "vaBinary",   "vaSet",
      "vaLString", "vaNil",   "vaCollection", "vaSingle", "vaCurrency", "vaDate",
      "vaWString", "vaInt64", "vaUTF8String", "vaDouble"};
  return names[static_cast<int>(t)];
}

namespace {
TStreamValue Scalar(TValueType t, Variant v) {
  TStreamValue s;
  s.Type = t;
  s.Value = std::move(v);
  return s;
}

// The stream value of one published property, or false when it is not
// streamed (classes, events, records).
bool PropertyValue(const TObject& obj, const TPropInfo& p, TStreamValue& out) {
  Variant v = p.Get(obj);
  switch (p.Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar: {
      if (p.Default != NoDefault && v.AsInt64() == p.Default) return false;
      // Going through a writer picks the smallest integer type, so 300 is stored as vaInt16.
      TWriter w;
      w.WriteInteger(v.AsInt64());
      out = w.Take();
      return true;
    }
    case TTypeKind::tkInt64:
      if (v.AsInt64() == 0 && p.Default != NoDefault) return false;
      out = Scalar(TValueType::vaInt64, Variant(v.AsInt64()));
      return true;
    case TTypeKind::tkEnumeration: {
      // Booleans are mapped to 0 or 1 first, so that they compare with Default like other
      // ordinals.
      int32_t ord = v.Type() == TVarType::Boolean ? (v.AsBoolean() ? 1 : 0) : v.AsInteger();
      if (p.Default != NoDefault && ord == p.Default) return false;
      // For a boolean the type alone carries the value; the variant stays empty.
      if (p.PropType->IsBoolean())
        out = Scalar(ord ? TValueType::vaTrue : TValueType::vaFalse, Variant());
      else
        out = Scalar(TValueType::vaIdent, Variant(GetEnumName(*p.PropType, ord)));
      return true;
    }
    case TTypeKind::tkSet: {
      uint32_t bits = static_cast<uint32_t>(v.AsInteger());
      if (p.Default != NoDefault && static_cast<int32_t>(bits) == p.Default) return false;
      out = Scalar(TValueType::vaSet, Variant(SetToString(*p.PropType, bits, false)));
      return true;
    }
    case TTypeKind::tkFloat:
      if (v.AsDouble() == 0 && p.Default != NoDefault) return false;
      out = Scalar(p.PropType->IsDateTime() ? TValueType::vaDate : TValueType::vaExtended,
                   Variant(v.AsDouble()));
      return true;
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkUString:
    case TTypeKind::tkWString:
      // An empty string is left out even when the property has NoDefault.
      if (v.AsString().empty()) return false;
      out = Scalar(TValueType::vaUTF8String, Variant(v.AsString()));
      return true;
    default:
      return false;
  }
}

// Gives each property a writer of its own, so Take can insist that the write callback produced
// exactly one value.
class TCollectingFiler : public TFiler {
 public:
  explicit TCollectingFiler(bool onlyWithData) : FOnlyWithData(onlyWithData) {}
  void DefineProperty(const std::string& name, std::function<void(TReader&)>,
                      std::function<void(TWriter&)> write, bool hasData) override {
    if (!write || (FOnlyWithData && !hasData)) return;
    TWriter w;
    write(w);
    Result.push_back({name, w.Take()});
  }
  std::vector<TDefinedProperty> Result;

 private:
  bool FOnlyWithData;
};

// Keeps a reference to the values, so the list must outlive the filer. Values whose name no
// property declares are ignored, and properties without a value are left alone.
class TApplyingFiler : public TFiler {
 public:
  explicit TApplyingFiler(const std::vector<TDefinedProperty>& values) : FValues(values) {}
  void DefineProperty(const std::string& name, std::function<void(TReader&)> read,
                      std::function<void(TWriter&)>, bool) override {
    if (!read) return;
    // The search does not stop at a match: with duplicate names the read callback runs once for
    // each, in list order.
    for (const auto& v : FValues)
      if (v.Name == name) {
        TReader r(v.Value);
        read(r);
      }
  }

 private:
  const std::vector<TDefinedProperty>& FValues;
};
}  // namespace

// A finished value goes into the innermost open list, or to the top level when no list is open.
void TWriter::Put(TStreamValue v) {
  if (!FStack.empty())
    FStack.back().List.push_back(std::move(v));
  else
    FDone.push_back(std::move(v));
}

// Chooses the narrowest type that holds the value: 127 becomes vaInt8, 128 vaInt16, 40000 vaInt32.
// The variant holds a 32-bit integer except for vaInt64.
void TWriter::WriteInteger(int64_t v) {
  TValueType t = v >= -128 && v <= 127              ? TValueType::vaInt8
                 : v >= -32768 && v <= 32767        ? TValueType::vaInt16
                 : v >= INT32_MIN && v <= INT32_MAX ? TValueType::vaInt32
                                                    : TValueType::vaInt64;
  Put(Scalar(t, t == TValueType::vaInt64 ? Variant(v) : Variant(static_cast<int32_t>(v))));
}
void TWriter::WriteBoolean(bool v) {
  Put(Scalar(v ? TValueType::vaTrue : TValueType::vaFalse, Variant()));
}
void TWriter::WriteString(const std::string& v) {
  // The limit counts bytes, not characters; 256 bytes already make a vaLString.
  Put(Scalar(v.size() <= 255 ? TValueType::vaString : TValueType::vaLString, Variant(v)));
}
void TWriter::WriteWideString(const std::string& v) {
  Put(Scalar(TValueType::vaWString, Variant(v)));
}
void TWriter::WriteUTF8String(const std::string& v) {
  Put(Scalar(TValueType::vaUTF8String, Variant(v)));
}
void TWriter::WriteFloat(double v) { Put(Scalar(TValueType::vaExtended, Variant(v))); }
void TWriter::WriteDouble(double v) { Put(Scalar(TValueType::vaDouble, Variant(v))); }
void TWriter::WriteSingle(float v) {
  Put(Scalar(TValueType::vaSingle, Variant(static_cast<double>(v))));
}
void TWriter::WriteCurrency(int64_t v) {
  Put(Scalar(TValueType::vaCurrency, Variant::FromCurrency(v)));
}
void TWriter::WriteDate(double v) { Put(Scalar(TValueType::vaDate, Variant::FromDate(v))); }
// These four spellings, matched with letter case, have value types of their own; ReadIdent turns
// them back into the same words.
void TWriter::WriteIdent(const std::string& v) {
  if (v == "False")
    Put(Scalar(TValueType::vaFalse, Variant()));
  else if (v == "True")
    Put(Scalar(TValueType::vaTrue, Variant()));
  else if (v == "nil")
    Put(Scalar(TValueType::vaNil, Variant()));
  else if (v == "Null")
    Put(Scalar(TValueType::vaNull, Variant()));
  else
    Put(Scalar(TValueType::vaIdent, Variant(v)));
}
void TWriter::WriteSet(const std::string& names) { Put(Scalar(TValueType::vaSet, Variant(names))); }
void TWriter::WriteBinary(const std::string& bytes) {
  Put(Scalar(TValueType::vaBinary, Variant(bytes)));
}
void TWriter::WriteNil() { Put(Scalar(TValueType::vaNil, Variant())); }
void TWriter::WriteNull() { Put(Scalar(TValueType::vaNull, Variant())); }
// The list stays on the stack and joins its parent only in WriteListEnd, once its elements are
// complete.
void TWriter::WriteListBegin() {
  TStreamValue l;
  l.Type = TValueType::vaList;
  FStack.push_back(std::move(l));
}
void TWriter::WriteListEnd() {
  if (FStack.empty()) throw EFilerError("List end without list begin");
  TStreamValue l = std::move(FStack.back());
  // Must come before Put, which would otherwise add the list to its own stack entry instead of to
  // its parent. Begin, 1, begin, 2, end, end gives (1 (2)).
  FStack.pop_back();
  Put(std::move(l));
}
// A null collection is written like an empty one.
void TWriter::WriteCollection(const TCollection* collection) {
  TStreamValue c;
  c.Type = TValueType::vaCollection;
  if (collection) {
    for (int i = 0; i < collection->Count(); ++i) {
      const TCollectionItem* item = collection->Items(i);
      std::vector<std::pair<std::string, TStreamValue>> props;
      for (const TPropInfo* p : item->ClassType().Properties()) {
        TStreamValue v;
        if (p->IsStored(*item) && PropertyValue(*item, *p, v))
          props.emplace_back(p->Name, std::move(v));
      }
      // An item is added even when none of its properties were written, so the item count survives
      // a round trip.
      c.Items.push_back(std::move(props));
    }
  }
  Put(std::move(c));
}
// Refuses an open list and anything but one top-level value. Clearing FDone leaves the writer
// ready for another value.
TStreamValue TWriter::Take() {
  if (!FStack.empty()) throw EFilerError("Unclosed list in a defined property");
  if (FDone.size() != 1) throw EFilerError("A defined property must write exactly one value");
  TStreamValue v = std::move(FDone.front());
  FDone.clear();
  return v;
}

// The value is wrapped in a one-element list, so the top level is read with the same cursor logic
// as nested lists.
TReader::TReader(const TStreamValue& value) : FRoot{value} { FFrames.push_back({&FRoot, 0}); }

// Raises at the end of a list, and so does NextValue; loops over a list must test EndOfList first.
const TStreamValue& TReader::Current() const {
  const Frame& f = FFrames.back();
  if (f.pos >= f.list->size()) throw EFilerError("Invalid property value");
  return (*f.list)[f.pos];
}
TValueType TReader::NextValue() const { return Current().Type; }
bool TReader::EndOfList() const { return FFrames.back().pos >= FFrames.back().list->size(); }
// Moves the cursor before the caller checks the type, so a read that fails on a wrong type has
// still consumed the value. The reference points into the value tree, not into the frame, and
// survives the move.
const TStreamValue& TReader::Next() {
  const TStreamValue& v = Current();
  ++FFrames.back().pos;
  return v;
}
int64_t TReader::ReadInteger() {
  const TStreamValue& v = Next();
  switch (v.Type) {
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      return v.Value.AsInt64();
    default:
      throw EFilerError("Invalid property value");
  }
}
bool TReader::ReadBoolean() {
  const TStreamValue& v = Next();
  if (v.Type == TValueType::vaTrue) return true;
  if (v.Type == TValueType::vaFalse) return false;
  throw EFilerError("Invalid property value");
}
// Identifiers are accepted too, but not the words True, False, nil and Null, which WriteIdent
// stores under other types.
std::string TReader::ReadString() {
  const TStreamValue& v = Next();
  switch (v.Type) {
    case TValueType::vaString:
    case TValueType::vaLString:
    case TValueType::vaWString:
    case TValueType::vaUTF8String:
    case TValueType::vaIdent:
      return v.Value.AsString();
    default:
      throw EFilerError("Invalid property value");
  }
}
// Integer types are accepted as well, so a value written with WriteInteger can be read as a float.
double TReader::ReadFloat() {
  const TStreamValue& v = Next();
  switch (v.Type) {
    case TValueType::vaExtended:
    case TValueType::vaDouble:
    case TValueType::vaSingle:
    case TValueType::vaCurrency:
    case TValueType::vaDate:
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      return v.Value.AsDouble();
    default:
      throw EFilerError("Invalid property value");
  }
}
double TReader::ReadDate() { return ReadFloat(); }
std::string TReader::ReadIdent() {
  const TStreamValue& v = Next();
  switch (v.Type) {
    case TValueType::vaIdent:
      return v.Value.AsString();
    case TValueType::vaFalse:
      return "False";
    case TValueType::vaTrue:
      return "True";
    case TValueType::vaNil:
      return "nil";
    case TValueType::vaNull:
      return "Null";
    default:
      throw EFilerError("Invalid property value");
  }
}
std::string TReader::ReadSet() {
  const TStreamValue& v = Next();
  if (v.Type != TValueType::vaSet) throw EFilerError("Invalid property value");
  return v.Value.AsString();
}
void TReader::ReadListBegin() {
  const TStreamValue& v = Next();
  if (v.Type != TValueType::vaList) throw EFilerError("Invalid property value");
  // Next has already moved the parent frame past this list, so popping the new frame later resumes
  // at the following value.
  FFrames.push_back({&v.List, 0});
}
void TReader::ReadListEnd() {
  // The bottom frame is the root and is never popped. Unread elements raise an error rather than
  // being skipped.
  if (FFrames.size() < 2 || !EndOfList()) throw EFilerError("Invalid property value");
  FFrames.pop_back();
}
void TReader::ReadCollection(TCollection* collection) {
  const TStreamValue& v = Next();
  if (v.Type != TValueType::vaCollection) throw EFilerError("Invalid property value");
  // The type is checked and the value consumed even without a target, so reading can go on behind
  // it.
  if (!collection) return;
  collection->BeginUpdate();
  try {
    // Existing items are replaced, not merged. If a later property fails, the old items are gone
    // and those added so far remain.
    collection->Clear();
    for (const auto& props : v.Items) {
      TCollectionItem* item = collection->Add();
      for (const auto& [name, value] : props) {
        const TPropInfo* p = item->ClassType().FindProperty(name);
        // Unknown and read-only properties are skipped without an error.
        if (!p || !p->IsWritable()) continue;
        // Enumeration values are stored by name, so they need the setter that looks the name up.
        if (value.Type == TValueType::vaIdent && p->Kind() == TTypeKind::tkEnumeration)
          SetEnumProp(*item, *p, value.Value.AsString());
        else if (value.Type == TValueType::vaTrue || value.Type == TValueType::vaFalse)
          SetPropValue(*item, *p, Variant(value.Type == TValueType::vaTrue));
        else
          SetPropValue(*item, *p, value.Value);
      }
    }
  } catch (...) {
    // Balances BeginUpdate on the failure path; without it the update count would stay raised.
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

// With onlyWithData, properties that report no data are left out; those without a write callback
// are left out in either case.
std::vector<TDefinedProperty> CollectDefinedProperties(TPersistent& obj, bool onlyWithData) {
  TCollectingFiler filer(onlyWithData);
  obj.DefineProperties(filer);
  // Result is a member, so returning it without std::move would copy the vector.
  return std::move(filer.Result);
}

// Values are applied in the order in which DefineProperties declares the names, not in list order.
void ApplyDefinedProperties(TPersistent& obj, const std::vector<TDefinedProperty>& values) {
  TApplyingFiler filer(values);
  obj.DefineProperties(filer);
}

}  // namespace zenta
