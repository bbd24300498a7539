/*
 * Turns cursor values into text and back, and finds a property from a path. For writing, TextValue
 * gives the text of the current value and FullPath joins the names of the cursor chain. For
 * reading, LocateInfo parses the path and moves one level deeper per element, using LoadValue to
 * fetch or create the object in between; SetTextValue then puts the text on the cursor and
 * SaveValue converts and stores it, in that order. The root cursor must hold its object before
 * LocateInfo starts.
 */
#include "Common/source/ClassFilerText.h"

#include "Common/source/IniValueText.h"
#include "Common/source/IniVariant.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

std::string TClassFilerTextInfo::InstanceName() const {
  if (!Instance()) return "nil";
  if (auto* c = dynamic_cast<const TComponent*>(Instance())) return c->Name();
  return {};
}

std::string TClassFilerTextInfo::InstanceTypeName() const {
  return Instance() ? Instance()->ClassName() : "";
}

// Defined values are judged by ValueType because their kind is too coarse: abc as vaWString gives
// W"abc", as vaUTF8String plain abc, though both have kind tkWString. Published properties go by
// the kind of their type.
std::string TClassFilerTextInfo::TextValue() const {
  if (!PropInfo) return {};
  if (FStates.Contains(TClassFilerInfoState::csDefinedProperties) ||
      (FForVirtual && PropType->Kind == TTypeKind::tkUnknown)) {
    switch (ValueType) {
      case TValueType::vaNull:
        return "Null";
      case TValueType::vaFalse:
        return "False";
      case TValueType::vaTrue:
        return "True";
      case TValueType::vaWString:
        return "W\"" + FValue.AsString() + "\"";
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
      case TValueType::vaInt64:
      case TValueType::vaExtended:
      case TValueType::vaSingle:
      case TValueType::vaDouble:
      case TValueType::vaCurrency:
      case TValueType::vaDate:
      case TValueType::vaString:
      case TValueType::vaLString:
      case TValueType::vaUTF8String:
      case TValueType::vaIdent:
      case TValueType::vaBinary:
      case TValueType::vaSet:
        return FValue.AsString();
      default:
        return {};
    }
  }
  switch (PropType->Kind) {
    case TTypeKind::tkInteger: {
      std::string ident;
      if (PropType->IntToIdent && PropType->IntToIdent(FValue.AsInteger(), ident)) return ident;
      return FValue.AsString();
    }
    case TTypeKind::tkMethod:
      return Method.empty() ? "nil" : Method;
    case TTypeKind::tkClass:
      return ObjValue ? ObjValue->ClassName() : "Null";
    case TTypeKind::tkEnumeration: {
      int32_t ord =
          FValue.Type() == TVarType::Boolean ? (FValue.AsBoolean() ? 1 : 0) : FValue.AsInteger();
      return GetEnumName(*PropType, ord);
    }
    case TTypeKind::tkSet:
      return SetToString(*PropType, static_cast<uint32_t>(FValue.AsInteger()), false);
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar: {
      // A char may be held as text or as a code. Code 65 gives "A"; code 0 gives an empty text,
      // not a NUL character.
      if (FValue.Type() == TVarType::String) return FValue.AsString();
      std::u16string s(1, static_cast<char16_t>(FValue.AsInteger()));
      return FValue.AsInteger() ? Utf16ToUtf8(s) : "";
    }
    default:
      return FValue.AsString();
  }
}

// Changes the cursor alone; the instance follows in SaveValue. Integer text that names no known
// constant stays text until then. Event properties ignore the text.
void TClassFilerTextInfo::SetTextValue(const std::string& text) {
  if (!PropInfo) return;
  switch (PropType->Kind) {
    case TTypeKind::tkInteger: {
      int32_t v;
      if (PropType->IdentToInt && PropType->IdentToInt(text, v))
        FValue = Variant(v);
      else
        FValue = Variant(text);
      return;
    }
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString:
      FValue = Variant(UnquoteIniText(text));
      return;
    case TTypeKind::tkMethod:
      return;
    default:
      FValue = Variant(text);
  }
}

void TClassFilerTextInfo::SaveValue() {
  if (PropInfo && !FForVirtual && FValue.Type() == TVarType::String) {
    TTypeKind k = PropType->Kind;
    bool isChar = k == TTypeKind::tkChar || k == TTypeKind::tkWChar;
    // These kinds go to the base class as text. Strings were already unquoted by SetTextValue, and
    // unquoting again could take quotes that belong to the value. Other kinds, such as integers
    // and floats, are converted first.
    bool keepText = IsStringKind(k) || k == TTypeKind::tkVariant || k == TTypeKind::tkEnumeration ||
                    k == TTypeKind::tkSet || k == TTypeKind::tkClass || k == TTypeKind::tkMethod;
    if (isChar) {
      // An INI file keeps a char quoted ("Q"); the text is the character
      // itself, so it is unquoted but never read as a number ("5" is '5').
      // A lone quote is the character '"'.
      const std::string text = FValue.AsString();
      if (text.size() >= 2) FValue = Variant(UnquoteIniText(text));
    } else if (!keepText) {
      FValue = IniTextToVariant(FValue.AsString());
    }
  }
  TClassFilerInfo::SaveValue();
}

// For a made-up element, loading fetches the object and creates it if needed. This depends on
// ItemClass, which LocateInfo sets and the writing walks leave null. Index 2 in a collection of
// one item adds two more.
void TClassFilerTextInfo::LoadValue() {
  if (!FForVirtual) {
    TClassFilerInfo::LoadValue();
    return;
  }
  if (!PropInfo || !Instance()) return;
  if (SameText(PropInfo->Name, "Items") && ItemClass) {
    auto* collection = dynamic_cast<TCollection*>(Instance());
    int index = DimIndexes.empty() ? 0 : DimIndexes[0];
    if (!collection || index < 0) return;
    while (collection->Count() < index + 1) collection->Add();
    ObjValue = collection->Items(index);
    FValue = Variant(ObjValue);
  } else if (FStates.Contains(TClassFilerInfoState::csComponentList) && ItemClass) {
    auto* owner = dynamic_cast<TComponent*>(Instance());
    if (!owner) return;
    // The type name holds the component's own name here, not its class; LocateInfo puts it there
    // and keeps the class in ItemClass.
    const std::string& name = PropType->Name;
    TComponent* c = owner->FindComponent(name);
    if (!c) {
      TObject* made = ItemClass->CreateInstance(owner);
      c = dynamic_cast<TComponent*>(made);
      if (!c) {
        delete made;
        throw EInvalidCast("Invalid class typecast");
      }
      c->SetName(name);
    }
    ObjValue = c;
    FValue = Variant(static_cast<TObject*>(c));
  }
}

std::unique_ptr<TClassFilerInfo> TClassFilerText::CreateFilerInfo() {
  return std::make_unique<TClassFilerTextInfo>(this);
}

// An empty side adds no point, so "" and "B" give "B", while "A" and "B" give "A.B". Leading
// points are dropped.
std::string TClassFilerText::JoinPath(const std::string& a, const std::string& b) {
  std::string ta = Trim(a), tb = Trim(b);
  std::string r = ta.empty() ? tb : (tb.empty() ? ta : ta + "." + tb);
  size_t i = 0;
  while (i < r.size() && r[i] == '.') ++i;
  return r.substr(i);
}

// Builds from the root down by recursion: a root on "Items[2]" and a next level on "Name" give
// "Items[2].Name".
std::string TClassFilerText::FullPath(TClassFilerInfo* info) {
  if (!info) return {};
  if (!info->FPrev) return info->Path();
  return JoinPath(FullPath(info->FPrev), info->Path());
}

namespace {

struct Token {
  enum Kind { Ident, Number, Symbol, End, Bad } kind;
  std::string text;
};

// Keeps a reference to the text, which must outlive the lexer. Peek reads ahead and puts the
// position back, Peek(1) giving the second token from here.
class TPathLexer {
 public:
  explicit TPathLexer(const std::string& s) : FText(s) {}
  Token Peek(size_t ahead = 0) {
    size_t save = FPos;
    Token t;
    for (size_t i = 0; i <= ahead; ++i) t = Read();
    FPos = save;
    return t;
  }
  Token Next() { return Read(); }

 private:
  Token Read() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t')) ++FPos;
    if (FPos >= FText.size()) return {Token::End, ""};
    char c = FText[FPos];
    auto alpha = [](char ch) {
      return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
    };
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    size_t start = FPos;
    if (alpha(c)) {
      while (FPos < FText.size() && (alpha(FText[FPos]) || digit(FText[FPos]))) ++FPos;
      return {Token::Ident, FText.substr(start, FPos - start)};
    }
    // A sign belongs to a number just when a digit follows. Numbers stop at a point, so "1.2" is
    // three tokens, which the version parsing relies on.
    if (digit(c) || ((c == '-' || c == '+') && FPos + 1 < FText.size() && digit(FText[FPos + 1]))) {
      ++FPos;
      while (FPos < FText.size() && digit(FText[FPos])) ++FPos;
      return {Token::Number, FText.substr(start, FPos - start)};
    }
    if (c == '.' || c == ':' || c == '[' || c == ']' || c == ',') {
      ++FPos;
      return {Token::Symbol, std::string(1, c)};
    }
    ++FPos;
    return {Token::Bad, std::string(1, c)};
  }
  const std::string& FText;
  size_t FPos = 0;
};

struct Element {
  std::string Name, Type;
  std::vector<int32_t> Indexes;
};

}  // namespace

// Returns true with the level left on the last element, false when an element has no target, and
// throws on bad syntax. In "Form1:TForm.Button1:TButton.Caption" the root name is parsed but
// selects nothing; Button1, if not a published property, is found or created as a component, and
// Caption is selected at level 1.
bool TClassFilerText::LocateInfo(const std::string& path) {
  TPathLexer lex(path);
  auto invalidPath = [&] { throw EClassFiler("Invalid property path:" + path); };
  auto readType = [&](std::string& type) {
    lex.Next();  // ':'
    Token t = lex.Next();
    if (t.kind != Token::Ident) throw EClassFiler("Invalid property type: " + t.text);
    type = t.text;
  };
  auto isSym = [](const Token& t, char c) { return t.kind == Token::Symbol && t.text[0] == c; };

  SetLevel(0);
  Token root = lex.Next();
  if (root.kind != Token::Ident) invalidPath();
  std::string rootType;
  if (isSym(lex.Peek(), ':')) readType(rootType);
  if (!isSym(lex.Next(), '.')) throw EClassFiler(". expected");

  // An optional version: up to three integers separated by points, then a point.
  if (lex.Peek().kind == Token::Number) {
    int count = 0;
    size_t ahead = 0;
    while (count < 3 && lex.Peek(ahead).kind == Token::Number) {
      ++count;
      if (!isSym(lex.Peek(ahead + 1), '.')) break;
      ahead += 2;
    }
    // With points in between, the token after the last number is at 2 * count - 1: for "1.2." that
    // is 3, the second point.
    bool pointAfter = isSym(lex.Peek(2 * static_cast<size_t>(count) - 1), '.');
    if (!pointAfter && count < 3) invalidPath();
    for (int i = 0; i < count; ++i) {
      lex.Next();
      if (i + 1 < count) lex.Next();
    }
    if (!isSym(lex.Next(), '.')) throw EClassFiler(". expected");
  }

  for (;;) {
    Token name = lex.Next();
    if (name.kind != Token::Ident) invalidPath();
    Element el{name.text, "", {}};
    if (isSym(lex.Peek(), ':')) readType(el.Type);
    if (isSym(lex.Peek(), '[')) {
      lex.Next();
      for (;;) {
        Token n = lex.Next();
        if (n.kind != Token::Number) throw EClassFiler("Number expected");
        int32_t v;
        if (!TryStrToInt(n.text, v)) throw EClassFiler("Number expected");
        el.Indexes.push_back(v);
        Token sep = lex.Next();
        if (isSym(sep, ']')) break;
        if (!isSym(sep, ',')) throw EClassFiler("Number expected");
      }
    }

    // Select the element on the current cursor.
    auto* info = static_cast<TClassFilerTextInfo*>(CurrentInfo());
    TObject* obj = info->Instance();
    // Reached when the root has no object, or when the element before was null or not of class
    // kind.
    if (!obj) return false;
    // Has to run after DataForProp or DataForVirtual, which clear the dimensions. Index 2 then
    // gives bound 3.
    auto setIndexes = [&] {
      info->DimIndexes = el.Indexes;
      info->DimBounds.resize(el.Indexes.size());
      for (size_t i = 0; i < el.Indexes.size(); ++i)
        if (info->DimBounds[i] < el.Indexes[i] + 1) info->DimBounds[i] = el.Indexes[i] + 1;
    };
    // A cursor reused from an earlier location keeps none of its marks.
    info->FStates.Exclude(TClassFilerInfoState::csDefinedProperties);
    info->FStates.Exclude(TClassFilerInfoState::csComponentList);
    const TPropInfo* prop = obj->ClassType().FindProperty(el.Name);
    auto* collection = dynamic_cast<TCollection*>(obj);
    auto* component = dynamic_cast<TComponent*>(obj);
    const TClassInfo* typeClass = el.Type.empty() ? nullptr : GetClass(el.Type);
    // The order sets the precedence: a published property wins over a collection's Items, then
    // comes a component given with a known class, and last a defined property.
    if (prop) {
      info->DataForProp(prop);
      setIndexes();
    } else if (collection && SameText(el.Name, "Items")) {
      info->DataForVirtual("Items");
      info->VirtualType().Kind = TTypeKind::tkClass;
      info->ItemClass = typeClass ? typeClass : &collection->ItemClass();
      info->VirtualType().Name = info->ItemClass->ClassName();
      setIndexes();
    } else if (component && typeClass) {
      info->DataForVirtual("Components");
      info->VirtualType().Kind = TTypeKind::tkClass;
      info->VirtualType().Name = el.Name;
      info->ItemClass = typeClass;
      info->FStates.Include(TClassFilerInfoState::csComponentList);
      info->SetDim(1);
      if (!el.Indexes.empty()) info->DimIndexes[0] = el.Indexes[0];
    } else {
      // Names inside an outer defined value are accepted unchecked, since the object lists just
      // its top-level defined names.
      bool outerDefined =
          info->FPrev && info->FPrev->FStates.Contains(TClassFilerInfoState::csDefinedProperties);
      bool defines = false;
      if (auto* p = dynamic_cast<TPersistent*>(obj))
        for (const auto& d : CollectDefinedProperties(*p, false))
          if (SameText(d.Name, el.Name)) defines = true;
      if (!outerDefined && !defines) return false;
      info->DataForVirtual(el.Name);
      info->VirtualType().Name = el.Type;
      info->FStates.Include(TClassFilerInfoState::csDefinedProperties);
      setIndexes();
    }

    Token after = lex.Next();
    // The last element is selected but not loaded, so an item or component named last is not
    // created here.
    if (after.kind == Token::End) return true;
    if (!isSym(after, '.')) invalidPath();
    bool classKind = info->PropType && info->PropType->Kind == TTypeKind::tkClass;
    SetLevel(Level() + 1);
    auto* next = static_cast<TClassFilerTextInfo*>(CurrentInfo());
    // The reused cursor may still hold an earlier object. With null here, a path going on after a
    // plain value ends in false.
    next->SetInstance(nullptr);
    next->FStates = TClassFilerInfoStates();
    if (info->FStates.Contains(TClassFilerInfoState::csDefinedProperties))
      next->SetInstance(obj);  // nested defined values stay with the object
    if (classKind) {
      // Loading may create the item or component, and it stays even if a later element of the path
      // is not found.
      info->LoadValue();
      next->SetInstance(info->ObjValue);
    }
  }
}

}  // namespace zenta
