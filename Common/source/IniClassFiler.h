// TClassINIFiler: the text filer on an INI file (TZentaIniFile) or a registry
// key (TZentaRegIniFile). Writing stores every property that the walk hands
// over as a section/key/value entry and brings the store up to date after
// each object written (so after each component and collection item as well
// as at the end); reading locates every entry of the store's sections and
// stores its value into the property it names.
//
// A filer is made on one store, used for one walk or single values, and
// freed; it owns its store. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/source/ClassFilerText.h"
#include "Common/source/CustomIniFile.h"
#include "platform/core/Variant.h"
#include "platform/store/RegistryDefs.h"

namespace zenta {

class TZentaIniFile;
class TZentaRegIniFile;

enum class TClassWriterOption : uint8_t {
  cwoEachComponentInNewSection,
  cwoEachCollItemInNewSection
};
ZENTA_ENUM(TClassWriterOption, cwoEachComponentInNewSection, cwoEachCollItemInNewSection)
using TClassWriterOptions = TSet<TClassWriterOption>;
ZENTA_SET(TClassWriterOptions, TClassWriterOption)

class TClassINIFiler : public TClassFilerText {
 public:
  // An INI file; section names the top object's section. readOnlyMode is
  // accepted and not used for files.
  TClassINIFiler(const std::string& fileName, const std::string& section, bool readOnlyMode);
  // A registry key under a predefined root, with KEY_ALL_ACCESS; read-only
  // when readOnlyMode, otherwise created when missing.
  TClassINIFiler(HKEY rootKey, const std::string& key, bool readOnlyMode);
  ~TClassINIFiler() override;

  TClassWriterOptions WriteOptions;
  TZentaIniFile* IniFile() const { return FIniFile.get(); }
  TZentaRegIniFile* RegFile() const { return FRegFile.get(); }
  TCustomIniFile* Store() const;

  // Writes, then brings the store up to date.
  void WriteProperties(TObject* instance, IPropIsWritable* isWritable) override;
  void WriteProperties(const std::string& name, TObject* instance, IPropIsWritable* isWritable);
  // Reads every section, or with a name the top object's own section when
  // the store has it. Raises EClassNotFound "INI or Registry object not
  // defined" without a store.
  void ReadProperties(TObject* instance) override;
  void ReadProperties(const std::string& name, TObject* instance);

  std::string InstanceSectionName(TClassFilerInfo* info, bool onlyPath) override;
  std::string SectionPath(TClassFilerInfo* info, bool onlyPath) override;
  std::string FullPath(TClassFilerInfo* info) override;
  // The section of the current property.
  std::string CurrentSection();

  // Pass-through value operations on whichever store is set (a read with no
  // store gives 0 or "").
  bool ValueExists(const std::string& section, const std::string& ident);
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& def);
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  double ReadFloat(const std::string& section, const std::string& ident, double def);
  void WriteFloat(const std::string& section, const std::string& ident, double value);
  TDateTime ReadDate(const std::string& section, const std::string& ident, TDateTime def);
  void WriteDate(const std::string& section, const std::string& ident, TDateTime value);
  TDateTime ReadDateTime(const std::string& section, const std::string& ident, TDateTime def);
  void WriteDateTime(const std::string& section, const std::string& ident, TDateTime value);
  TDateTime ReadTime(const std::string& section, const std::string& ident, TDateTime def);
  void WriteTime(const std::string& section, const std::string& ident, TDateTime value);
  size_t ReadBinaryStream(const std::string& section, const std::string& ident,
                          std::vector<uint8_t>& value);
  void WriteBinaryStream(const std::string& section, const std::string& ident,
                         const std::vector<uint8_t>& value);
  Variant ReadVariant(const std::string& section, const std::string& ident, const Variant& def);
  void WriteVariant(const std::string& section, const std::string& ident, const Variant& value);
  void DeleteKey(const std::string& section, const std::string& ident);

  // The version text of a version number: 1002003 -> "1.2c", 1002000 -> "1.2.000".
  static std::string VersionText(int32_t version);

 protected:
  void WriteProperty() override;

 private:
  void ReadSectionEntries(const std::string& section);
  std::string ReplaceVersion(const std::string& name, TClassFilerInfo* info);
  std::string UnnamedEntryMessage(const std::string& section) const;

  std::string FSectionName;
  std::string FInstanceName;
  std::unique_ptr<TZentaIniFile> FIniFile;
  std::unique_ptr<TZentaRegIniFile> FRegFile;
};

}  // namespace zenta
