// Defined properties: values an object writes and reads through its own
// DefineProperties hook, beyond its published properties. Each is a name and
// one typed value of the platform's stream format (TValueType numbering);
// lists nest, collections carry their items' published properties.
//
// CollectDefinedProperties runs an object's write routines into a list of
// named values; ApplyDefinedProperties hands such values back to its read
// routines. Single-threaded, like the objects they walk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Variant.h"

namespace zenta {

class TPersistent;
class TCollection;

enum class TValueType : uint8_t {
  vaNull,
  vaList,
  vaInt8,
  vaInt16,
  vaInt32,
  vaExtended,
  vaString,
  vaIdent,
  vaFalse,
  vaTrue,
  vaBinary,
  vaSet,
  vaLString,
  vaNil,
  vaCollection,
  vaSingle,
  vaCurrency,
  vaDate,
  vaWString,
  vaInt64,
  vaUTF8String,
  vaDouble
};
const char* ValueTypeName(TValueType t);  // "vaInt32", ...

struct TStreamValue {
  TValueType Type = TValueType::vaNull;
  // Scalars. vaSet: the member names joined by ","; vaBinary: the bytes;
  // vaIdent: the identifier; vaFalse/vaTrue/vaNull/vaNil: empty.
  Variant Value;
  std::vector<TStreamValue> List;  // vaList
  // vaCollection: per item, its properties as (name, value) in order.
  std::vector<std::vector<std::pair<std::string, TStreamValue>>> Items;
};

struct TDefinedProperty {
  std::string Name;
  TStreamValue Value;
};

// Receives the value of one defined property.
class TWriter {
 public:
  void WriteInteger(int64_t v);  // smallest of vaInt8, vaInt16, vaInt32, vaInt64
  void WriteBoolean(bool v);
  void WriteString(const std::string& v);      // vaString up to 255 bytes, else vaLString
  void WriteWideString(const std::string& v);  // vaWString
  void WriteUTF8String(const std::string& v);
  void WriteFloat(double v);  // vaExtended
  void WriteDouble(double v);
  void WriteSingle(float v);
  void WriteCurrency(int64_t tenThousandths);
  void WriteDate(double v);
  void WriteIdent(const std::string& v);  // "False"/"True"/"nil"/"Null" map to their own types
  void WriteSet(const std::string& memberNames);
  void WriteBinary(const std::string& bytes);
  void WriteNil();
  void WriteNull();
  void WriteListBegin();
  void WriteListEnd();
  // The items' stored published properties that are not at their default.
  void WriteCollection(const TCollection* collection);

  // The finished value (valid after exactly one top-level value).
  TStreamValue Take();

 private:
  void Put(TStreamValue v);
  std::vector<TStreamValue> FStack;  // open lists
  std::vector<TStreamValue> FDone;
};

// Delivers the value of one defined property to a read routine.
class TReader {
 public:
  explicit TReader(const TStreamValue& value);
  TValueType NextValue() const;
  bool EndOfList() const;
  int64_t ReadInteger();
  bool ReadBoolean();
  std::string ReadString();  // any string type, or an identifier
  double ReadFloat();        // any float or integer type
  double ReadDate();
  std::string ReadIdent();
  std::string ReadSet();
  void ReadListBegin();
  void ReadListEnd();
  // Fills the collection with the items of a vaCollection value.
  void ReadCollection(TCollection* collection);
  const TStreamValue& Current() const;

 private:
  const TStreamValue& Next();  // raises EReadError-like EFilerError "Invalid property value"
  struct Frame {
    const std::vector<TStreamValue>* list;
    size_t pos;
  };
  std::vector<TStreamValue> FRoot;
  std::vector<Frame> FFrames;
};

class TFiler {
 public:
  virtual ~TFiler() = default;
  // hasData: whether the object holds a value worth writing now.
  virtual void DefineProperty(const std::string& name, std::function<void(TReader&)> readData,
                              std::function<void(TWriter&)> writeData, bool hasData) = 0;
};

// onlyWithData: the platform's ordinary writer (only properties whose hasData
// is true); otherwise every defined property that has a write routine.
std::vector<TDefinedProperty> CollectDefinedProperties(TPersistent& obj, bool onlyWithData);
// Values of names the object does not define are ignored.
void ApplyDefinedProperties(TPersistent& obj, const std::vector<TDefinedProperty>& values);

}  // namespace zenta
