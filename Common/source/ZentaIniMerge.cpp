// The three-way merge of TZentaIniFile::UpdateFile: Disk (the file now),
// the snapshot (the content at construction) and this object's memory.
// Names are walked sorted without regard to letter case and looked up
// through hash indexes, so a merge costs O(n log n) in the number of keys.
#include <algorithm>
#include <unordered_set>

#include "Common/source/IniValueText.h"
#include "Common/source/ZentaIniFile.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// The names of all lists, sorted ignoring letter case, each once (the first
// spelling met wins).
std::vector<std::string> UnionIgnoringCase(
    std::initializer_list<const std::vector<std::string>*> lists) {
  std::vector<std::string> all;
  for (const auto* l : lists) all.insert(all.end(), l->begin(), l->end());
  std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
    return CompareText(a, b) < 0;
  });
  auto end = std::unique(all.begin(), all.end(),
                         [](const std::string& a, const std::string& b) { return SameText(a, b); });
  all.erase(end, all.end());
  return all;
}

}  // namespace

std::string TZentaIniFile::MemoryValue(const std::string& Section, const std::string& Key) {
  std::string v = ReadString(Section, Key, std::string(IniEmptyMarker));
  return v == IniEmptyMarker ? std::string() : v;
}

void TZentaIniFile::Merge(TIniContent& Disk) {
  struct MergingScope {
    bool& Flag;
    explicit MergingScope(bool& flag) : Flag(flag) { Flag = true; }
    ~MergingScope() { Flag = false; }
  } scope(FMerging);
  std::vector<std::string> diskSections = Disk.SectionNames();
  std::vector<std::string> snapSections = FOriginalValues.SectionNames();
  std::vector<std::string> memSections;
  ReadSections(memSections);
  for (const std::string& section :
       UnionIgnoringCase({&diskSections, &snapSections, &memSections})) {
    bool inDisk = Disk.HasSection(section);
    bool inSnap = FOriginalValues.HasSection(section);
    bool inMem = Content().HasSection(section);
    if (!inDisk && !inSnap) {
      std::vector<std::string> keys;
      ReadSection(section, keys);
      for (const std::string& key : keys) Disk.Write(section, key, MemoryValue(section, key));
    } else if (inDisk && inSnap && !inMem) {
      Disk.EraseSection(section);
    } else if (inDisk && inMem) {
      // Also a section new on both sides: its keys are merged one by one.
      MergeSection(Disk, section);
    }
  }
}

void TZentaIniFile::MergeSection(TIniContent& Disk, const std::string& Section) {
  std::vector<std::string> diskKeys = Disk.KeyNames(Section);
  std::vector<std::string> snapKeys = FOriginalValues.KeyNames(Section);
  std::vector<std::string> memKeys;
  ReadSection(Section, memKeys);
  std::unordered_set<std::string> inMemory;
  for (const std::string& k : memKeys) inMemory.insert(CaseSensitive() ? k : LowerCase(k));

  for (const std::string& key : UnionIgnoringCase({&diskKeys, &snapKeys, &memKeys})) {
    const std::string* disk = Disk.Find(Section, key);
    const std::string* snap = FOriginalValues.Find(Section, key);
    bool inMem = inMemory.count(CaseSensitive() ? key : LowerCase(key)) != 0;
    if (!disk && !snap) {
      if (inMem) Disk.Write(Section, key, MemoryValue(Section, key));
    } else if (disk && snap && !inMem) {
      Disk.DeleteKey(Section, key);
    } else if (disk && inMem) {
      std::string mem = MemoryValue(Section, key);
      // Changed on both sides, or added on both sides with different values.
      if (snap ? (*disk != *snap && *snap != mem) : *disk != mem) {
        auto action = TZentaIniConflictAction::caSelectCurrent;
        if (FConflictAction) FConflictAction(Section, key, *disk, mem, action);
        switch (action) {
          case TZentaIniConflictAction::caSelectCurrent:
            Disk.Write(Section, key, mem);
            break;
          case TZentaIniConflictAction::caSelectUnderlying:
            break;
          case TZentaIniConflictAction::caRaiseError:
            throw EIniFileException(
                Format("%s dosyasında [%s]%s değeri değiştirilmiş", FileName(), Section, key));
        }
      } else if (snap && *disk == *snap && *snap != mem) {
        Disk.Write(Section, key, mem);
      }
    }
  }
}

}  // namespace zenta
