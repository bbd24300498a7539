/*
 * Sections and their lines sit in vectors that keep file order, while hash indexes of folded names
 * hold positions in those vectors. SetStrings fills both through AddSection and AddLine, Find and
 * Write look names up in the indexes, and GetStrings walks the vectors to give the text back.
 * Deleting a key marks its line dead, so other positions stay right until Compact sweeps the
 * section. Code that removes or moves elements must rebuild the matching index before the next
 * lookup.
 */
#include "Common/source/IniContent.h"

#include "platform/core/SysUtils.h"

namespace zenta {

// Index keys and lookups must both pass through here, or a section stored as "Main" would not be
// found as "MAIN". The Name fields keep their own spelling for output.
std::string TIniContent::Fold(std::string_view name) const {
  return FCaseSensitive ? std::string(name) : LowerCase(name);
}

void TIniContent::Clear() {
  FSections.clear();
  FSectionIndex.clear();
}

TIniContent::Section* TIniContent::FindSection(std::string_view section) {
  auto it = FSectionIndex.find(Fold(section));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

const TIniContent::Section* TIniContent::FindSection(std::string_view section) const {
  auto it = FSectionIndex.find(Fold(section));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

TIniContent::Section& TIniContent::AddSection(std::string_view name) {
  if (Section* s = FindSection(name)) return *s;
  // The size before the push is the position the new section takes. The returned reference lasts
  // until a section is next added or erased, as FSections may then move its elements.
  FSectionIndex.emplace(Fold(name), FSections.size());
  FSections.push_back(Section{std::string(name), {}, {}, 0, false});
  return FSections.back();
}

void TIniContent::AddLine(Section& s, Line line) {
  if (line.IsKey) {
    // emplace leaves an existing entry alone, so the first of several equal keys stays the one
    // found. The flag tells DeleteKey that another line may have to take its place.
    auto [it, inserted] = s.Index.emplace(Fold(line.Name), s.Lines.size());
    if (!inserted) s.HasDuplicates = true;
  }
  s.Lines.push_back(std::move(line));
}

void TIniContent::RebuildIndex(Section& s) {
  s.Index.clear();
  s.HasDuplicates = false;
  for (size_t i = 0; i < s.Lines.size(); ++i) {
    if (s.Lines[i].Dead || !s.Lines[i].IsKey) continue;
    if (!s.Index.emplace(Fold(s.Lines[i].Name), i).second) s.HasDuplicates = true;
  }
}

void TIniContent::Compact(Section& s) {
  std::vector<Line> live;
  live.reserve(s.Lines.size() - s.DeadLines);
  for (Line& l : s.Lines)
    if (!l.Dead) live.push_back(std::move(l));
  s.Lines = std::move(live);
  s.DeadLines = 0;
  RebuildIndex(s);
}

void TIniContent::RebuildSectionIndex() {
  FSectionIndex.clear();
  for (size_t i = 0; i < FSections.size(); ++i) FSectionIndex.emplace(Fold(FSections[i].Name), i);
}

void TIniContent::SetStrings(const std::vector<std::string>& lines) {
  Clear();
  Section* current = nullptr;
  for (const std::string& raw : lines) {
    std::string text = Trim(raw);
    if (text.empty() || text[0] == ';') continue;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
      // AddSection may reallocate FSections, but its result replaces current in the same step, so
      // the pointer stays valid while lines are added.
      current = &AddSection(Trim(std::string_view(text).substr(1, text.size() - 2)));
      continue;
    }
    if (current == nullptr) continue;
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
      AddLine(*current, Line{std::move(text), {}, false, false});
    } else {
      // The first "=" splits the line: "a=b=c" becomes name "a" and value "b=c".
      std::string_view view(text);
      AddLine(*current, Line{Trim(view.substr(0, eq)), Trim(view.substr(eq + 1)), true, false});
    }
  }
}

std::vector<std::string> TIniContent::GetStrings() const {
  std::vector<std::string> out;
  for (const Section& s : FSections) {
    out.push_back("[" + s.Name + "]");
    for (const Line& l : s.Lines) {
      if (l.Dead) continue;
      out.push_back(l.IsKey ? l.Name + "=" + l.Value : l.Name);
    }
    out.emplace_back();
  }
  return out;
}

bool TIniContent::HasSection(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniContent::HasKey(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

// The pointer leads into the stored line, so use or copy it before the content is changed again.
const std::string* TIniContent::Find(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  auto it = s->Index.find(Fold(key));
  return it == s->Index.end() ? nullptr : &s->Lines[it->second].Value;
}

void TIniContent::Write(std::string_view section, std::string_view key, std::string_view value) {
  Section& s = AddSection(section);
  auto it = s.Index.find(Fold(key));
  if (it != s.Index.end()) {
    s.Lines[it->second].Value = value;
    return;
  }
  AddLine(s, Line{std::string(key), std::string(value), true, false});
}

bool TIniContent::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return false;
  auto it = s->Index.find(Fold(key));
  if (it == s->Index.end()) return false;
  s->Lines[it->second].Dead = true;
  ++s->DeadLines;
  s->Index.erase(it);
  // Deleted lines are swept once they are many; a duplicate of the deleted
  // key must become visible at once.
  if (s->DeadLines > 16 && s->DeadLines * 2 > s->Lines.size())
    Compact(*s);
  else if (s->HasDuplicates)
    RebuildIndex(*s);
  return true;
}

bool TIniContent::EraseSection(std::string_view section) {
  auto it = FSectionIndex.find(Fold(section));
  if (it == FSectionIndex.end()) return false;
  FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Sections behind the erased one have moved down by one, so their indexed positions are stale.
  RebuildSectionIndex();
  return true;
}

std::vector<std::string> TIniContent::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(FSections.size());
  for (const Section& s : FSections) names.push_back(s.Name);
  return names;
}

// This walks the lines and not the index, so a duplicated key is listed once for each of its live
// lines.
std::vector<std::string> TIniContent::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* s = FindSection(section)) {
    names.reserve(s->Lines.size() - s->DeadLines);
    for (const Line& l : s->Lines)
      if (!l.Dead && l.IsKey) names.push_back(l.Name);
  }
  return names;
}

std::vector<std::string> TIniContent::SectionLines(std::string_view section) const {
  std::vector<std::string> lines;
  if (const Section* s = FindSection(section)) {
    for (const Line& l : s->Lines)
      if (!l.Dead) lines.push_back(l.IsKey ? l.Name + "=" + l.Value : l.Name);
  }
  return lines;
}

}  // namespace zenta
