// TIniContent: the parsed content of an INI text, an ordered list of sections,
// each an ordered list of lines "name=value" (or lines without "=", kept as
// they are). Names compare without regard to ASCII letter case unless the
// content was made case-sensitive. Sections and keys are found through hash
// indexes, so reads and writes take constant time and a whole merge stays
// near linear in the number of keys.
//
// Line rules of SetStrings (it replaces the whole content): every line is
// trimmed; empty lines and lines beginning with ';' are dropped; "[name]"
// opens the section named by the trimmed text between the brackets (a
// header repeated later continues the earlier section); a line with "=" is
// stored as trimmed name, "=", trimmed value; any other line is kept as it
// is; lines before the first header are dropped. Of duplicate keys in a
// section the first one is read, written and deleted.
//
// GetStrings gives, for every section in order, "[name]", its lines, and one
// empty line.
//
// A value type; not thread-safe (one owner at a time).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zenta {

class TIniContent {
 public:
  explicit TIniContent(bool caseSensitive = false) : FCaseSensitive(caseSensitive) {}

  bool CaseSensitive() const { return FCaseSensitive; }
  void Clear();
  void SetStrings(const std::vector<std::string>& lines);
  std::vector<std::string> GetStrings() const;

  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;
  // nullptr when the key is missing.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // Replaces the value in place, or appends the key to its section, creating
  // the section at the end when needed.
  void Write(std::string_view section, std::string_view key, std::string_view value);
  // False when there was no such key or section.
  bool DeleteKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);

  std::vector<std::string> SectionNames() const;
  // Key names in line order (lines without "=" are no keys).
  std::vector<std::string> KeyNames(std::string_view section) const;
  // Every line of the section as text ("name=value" or the kept line).
  std::vector<std::string> SectionLines(std::string_view section) const;

 private:
  struct Line {
    std::string Name;  // the whole line when it has no "="
    std::string Value;
    bool IsKey = false;
    bool Dead = false;
  };
  struct Section {
    std::string Name;
    std::vector<Line> Lines;
    std::unordered_map<std::string, size_t> Index;  // folded key -> first live key line
    size_t DeadLines = 0;
    bool HasDuplicates = false;
  };

  std::string Fold(std::string_view name) const;
  Section* FindSection(std::string_view section);
  const Section* FindSection(std::string_view section) const;
  Section& AddSection(std::string_view name);
  void AddLine(Section& s, Line line);
  void RebuildIndex(Section& s);
  void Compact(Section& s);
  void RebuildSectionIndex();

  bool FCaseSensitive;
  std::vector<Section> FSections;
  std::unordered_map<std::string, size_t> FSectionIndex;  // folded name -> position
};

}  // namespace zenta
