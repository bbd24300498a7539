// TZentaIniFile: the INI file that several processes share. It is read whole
// when made and written back by UpdateFile, which by default carries only
// this object's changes into the file as it is on disk at that moment (a
// three-way merge against a snapshot of the content), so that processes
// editing different keys do not undo each other; a key changed both here and
// on disk is settled by OnConflict (the value held here wins when no handler
// changes the action). The snapshot is taken at construction and renewed
// after every successful UpdateFile, when memory equals the file.
//
// Lookups are layered: MasterIni (when set) is asked first and a key present
// there wins; then this file; then InheritedIni. Both are borrowed and must
// outlive this object. With WithRemoteSession set and the process in a
// remote (SSH) session, ReadString, WriteString, ReadSection and
// ReadSectionValues use the section "<client computer>\<section>" (reads
// fall back to the plain section); EraseSection, DeleteKey, ValueExists and
// SectionExists always use the section exactly as named. The merge of
// UpdateFile takes every section of memory as named (a client's section is a
// section of its own there), so that the plain section is neither emptied
// of keys the client has not written nor given the client's values.
//
// Files and locks (see IniFileIO.h): LoadFile reads under a shared lock and
// UpdateFile holds the writers' lock from reading the file on disk until the
// new file is in place. A busy lock is retried every 5 ms for OpenTimeOut
// seconds (a single attempt when OpenTimeOut <= 0); then EFOpenError names
// the file and the system's reason. UpdateFile never rewrites the file in
// place: the merged content goes to a new file that is flushed and renamed
// over the old one, so a crash leaves either the old or the new file. A
// missing file or folder is created by UpdateFile; a missing file loads as
// empty. A '\' in the file name counts as a path delimiter (settings copied
// from a Windows site). Text is read and written as IniText.h describes (UTF-8 without a
// byte-order mark unless an encoding is given).
//
// Thread-safety: an object must not be used by two threads at once; separate
// objects on one file may be used from separate threads and processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/source/MemIniFile.h"

namespace zenta {

enum class TZentaIniConflictAction { caRaiseError, caSelectUnderlying, caSelectCurrent };

// Section, Key, the value on disk, the value held here, and the action
// (arrives as caSelectCurrent).
using TConflictProc = std::function<void(
    const std::string& Section, const std::string& Key, const std::string& UnderlyingValue,
    const std::string& CurrentValue, TZentaIniConflictAction& Action)>;

class TZentaIniFile : public TMemIniFile {
 public:
  // Loads the file and takes the snapshot. Calls TZentaIniFile::LoadFile:
  // a class overriding LoadFile loads again from its own constructor.
  explicit TZentaIniFile(const std::string& FileName, TIniEncoding Encoding = TIniEncoding::None,
                         bool CaseSensitive = false);

  // Replaces the content with the file's; a missing file leaves it as it is.
  virtual void LoadFile(const std::string& FileName);

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings) override;
  void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) override;

  // Booleans: a number or a word of the Boolean word lists, quotes allowed.
  bool ReadBool(const std::string& Section, const std::string& Name, bool Default) override;
  // "1,234.5000" and "1.234,5000" alike; see TryIniTextToFloat.
  double ReadFloat(const std::string& Section, const std::string& Name, double Default) override;
  TDateTime ReadDate(const std::string& Section, const std::string& Name,
                     TDateTime Default) override;
  TDateTime ReadDateTime(const std::string& Section, const std::string& Name,
                         TDateTime Default) override;
  TDateTime ReadTime(const std::string& Section, const std::string& Name,
                     TDateTime Default) override;
  // Dates, times and date-times are written in double quotes ("20240131",
  // "140509123", "2024-01-31 14:05:09:123"); floats as "1,234.5000".
  void WriteDate(const std::string& Section, const std::string& Name, TDateTime Value) override;
  void WriteDateTime(const std::string& Section, const std::string& Name, TDateTime Value) override;
  void WriteFloat(const std::string& Section, const std::string& Name, double Value) override;
  void WriteTime(const std::string& Section, const std::string& Name, TDateTime Value) override;

  // Raises EFOpenError when the file stays locked or cannot be opened,
  // EIniFileException on a conflict that OnConflict answers with
  // caRaiseError (the file and this object then stay as they were), EOSError
  // when the new file cannot be written.
  void UpdateFile() override;

  int32_t OpenTimeOut() const { return FOpenTimeOut; }
  void SetOpenTimeOut(int32_t Seconds) { FOpenTimeOut = Seconds; }
  bool SaveOnlyModified() const { return FSaveOnlyModified; }
  void SetSaveOnlyModified(bool Value) { FSaveOnlyModified = Value; }
  TZentaIniFile* MasterIni() const { return FMasterIni; }
  void SetMasterIni(TZentaIniFile* Ini) { FMasterIni = Ini; }
  TZentaIniFile* InheritedIni() const { return FInheritedIni; }
  void SetInheritedIni(TZentaIniFile* Ini) { FInheritedIni = Ini; }
  bool WithRemoteSession() const { return FWithRemoteSession; }
  void SetWithRemoteSession(bool Value);
  const TConflictProc& OnConflict() const { return FConflictAction; }
  void SetOnConflict(TConflictProc Handler) { FConflictAction = std::move(Handler); }

  // The snapshot (the content at construction or at the last UpdateFile),
  // as text lines.
  std::vector<std::string> OriginalValues() const { return FOriginalValues.GetStrings(); }

 protected:
  // The section that ReadString and WriteString use for Section.
  const std::string& ResolveSection(const std::string& Section);

 private:
  void Merge(TIniContent& Disk);
  void MergeSection(TIniContent& Disk, const std::string& Section);
  std::string MemoryValue(const std::string& Section, const std::string& Key);

  bool FWithRemoteSession = false;
  bool FMerging = false;  // sections are taken as named while merging
  std::string FLastSection;
  std::string FLastRemoteSection;
  TZentaIniFile* FInheritedIni = nullptr;  // not owned
  TZentaIniFile* FMasterIni = nullptr;     // not owned
  TIniContent FOriginalValues;
  TConflictProc FConflictAction;
  int32_t FOpenTimeOut = 10;
  bool FSaveOnlyModified = true;
};

}  // namespace zenta
