/*
 * Checks the reader and writer of registry text files, first on text alone and then against a
 * SQLite registry store. ParseRegFile turns text into sections of values plus an optional first
 * error, FormatRegFileValue writes one value back, and ExportRegTree and ImportRegFile move whole
 * trees between text and store. Most checks are round trips: what was written is read again and
 * must give the same result. Parse results are compared by value or in the normal form that Render
 * produces, because comments and spacing do not survive parsing.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegFile.h"
#include "platform/store/SqliteRegistryStore.h"
#include "tests/platform/store/TestStateDir.h"

using namespace zenta;

namespace {

const char* const Sample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zenta]\r\n"
    "@=\"default\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Zenta \\\"x\\\"\"\r\n"
    "\"Port\"=dword:00002328\r\n"
    "\"Bin\"=hex:00,ff,\\\r\n"
    "  10\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,c7,00,00,00,00,00\r\n"
    "\"Big\"=hex(b):01,00,00,00,00,00,00,80\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
    "[HKCU\\Software\\Short]\r\n"
    "\"Empty\"=\"\"\r\n"
    "\"None\"=hex(0):\r\n";

// Writes each UTF-16 unit low byte first, after the byte order mark that lets the reader recognise
// the encoding.
std::string Utf16LeWithBom(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(utf8)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The text form of a parsed file, for comparing two parses.
std::string Render(const TRegFile& f) {
  std::string text(RegFileHeader);
  text += "\n\n";
  for (const auto& k : f.Keys) {
    // The separating backslash is added only for a non-empty subkey, since a root key alone is
    // written without one.
    text += std::string("[") + (k.Delete ? "-" : "") + std::string(RootKeyName(k.Root)) +
            (k.SubKey.empty() ? "" : "\\" + k.SubKey) + "]\n";
    for (const auto& v : k.Values) {
      // A deletion has no data to format, so it is spelled out here. Backslashes are doubled
      // before quotes are escaped; the other way round, the backslash put before a quote would be
      // doubled as well.
      text += v.Delete
                  ? (v.Name.empty()
                         ? "@=-"
                         : "\"" + StringReplace(StringReplace(v.Name, "\\", "\\\\"), "\"", "\\\"") +
                               "\"=-")
                  : FormatRegFileValue(v.Name, v.Value);
      text += "\n";
    }
    text += "\n";
  }
  return text;
}

// The ASSERT checks leave only this helper, not the calling test, but they keep the indexing below
// from running past a short list.
void ExpectSample(const TRegFile& f) {
  ASSERT_FALSE(f.Error) << f.Error->Line << ": " << f.Error->Message;
  ASSERT_EQ(f.Keys.size(), 3u);
  const auto& k = f.Keys[0];
  EXPECT_EQ(k.Root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(k.SubKey, "SOFTWARE\\Zenta");
  EXPECT_EQ(k.Line, 4);
  ASSERT_EQ(k.Values.size(), 8u);
  EXPECT_EQ(k.Values[0].Name, "");
  EXPECT_EQ(k.Values[0].Value, TRegValue::String("default"));
  EXPECT_EQ(k.Values[1].Value, TRegValue::String("C:\\Program Files\\Zenta \"x\""));
  // Hexadecimal 2328 is 9000.
  EXPECT_EQ(k.Values[2].Value, TRegValue::DWord(9000));
  EXPECT_EQ(k.Values[3].Value, TRegValue::Binary({0x00, 0xFF, 0x10}));
  // The data is UTF-16 with a closing null: 25,00 is "%", 41,00 is "A", and the final 00,00 does
  // not become part of the string.
  EXPECT_EQ(k.Values[4].Value, TRegValue::ExpandString("%A%"));
  EXPECT_EQ(k.Values[5].Value, TRegValue::MultiString({"a", "Ç"}));
  // Bytes are stored lowest first, so 01 ends up as the lowest byte and the final 80 as the
  // highest.
  EXPECT_EQ(k.Values[6].Value, TRegValue::QWord(0x8000000000000001ull));
  EXPECT_EQ(k.Values[6].Line, 12);  // counted after the continuation line
  // A deleted value stays in the list with its flag set, which is why the section counts eight
  // values.
  EXPECT_TRUE(k.Values[7].Delete);
  EXPECT_TRUE(f.Keys[1].Delete);
  EXPECT_EQ(f.Keys[1].SubKey, "Software\\Old");
  EXPECT_EQ(f.Keys[2].Root, HKEY_CURRENT_USER);
  EXPECT_EQ(f.Keys[2].Values[0].Value, TRegValue::String(""));
  EXPECT_EQ(f.Keys[2].Values[1].Value.Type(), REG_NONE);
  EXPECT_TRUE(f.Keys[2].Values[1].Value.AsBytes().empty());
}

TEST(RegFile, ReadsEveryValueForm) { ExpectSample(ParseRegFile(Sample)); }

TEST(RegFile, ReadsUtf16AndUtf8WithBom) {
  ExpectSample(ParseRegFile(Utf16LeWithBom(Sample)));
  ExpectSample(ParseRegFile(std::string("\xEF\xBB\xBF") + Sample));
}

TEST(RegFile, ReportsTheFirstBadLineAndReadsOn) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  };
  const std::string h = std::string(RegFileHeader) + "\n";
  const Case cases[] = {
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n", 1, "missing header"},
      {"", 2, "missing header"},  // the first line that is not blank
      {"\n\n", 4, "missing header"},
      {"\"v\"=\"x\"\n", 2, "value outside a key section"},
      {"[HKEY_NOWHERE\\X]\n", 2, "unknown root key"},
      {"[HKEY_CURRENT_USER\\X\n", 2, "missing ']'"},
      {"[HKEY_CURRENT_USER\\A\\\\B]\n", 2, "invalid key name"},
      {"[HKCU\\X]\n\"v\"=dword:xyz\n", 3, "invalid dword"},
      {"[HKCU\\X]\n\"v\"=dword:123456789\n", 3, "invalid dword"},
      {"[HKCU\\X]\n\"v\"=hex:00,zz\n", 3, "invalid byte"},
      {"[HKCU\\X]\n\"v\"=hex:00,,01\n", 3, "invalid byte"},
      {"[HKCU\\X]\n\"v\"=hex(b):01,02\n", 3, "REG_QWORD data of 2 bytes"},
      {"[HKCU\\X]\n\"v\"=hex(4):01\n", 3, "REG_DWORD data of 1 bytes"},
      {"[HKCU\\X]\n\"v\"=hex(zz):01\n", 3, "invalid hex type"},
      {"[HKCU\\X]\n\"v\"=hex\n", 3, "missing ':'"},
      {"[HKCU\\X]\n\"v\"=\"a\\nb\"\n", 3, "invalid escape"},
      {"[HKCU\\X]\n\"v\"=\"open\n", 3, "missing closing quote"},
      {"[HKCU\\X]\n\"v\"=\"a\" junk\n", 3, "text after the closing quote"},
      {"[HKCU\\X]\n\"v\" \"x\"\n", 3, "missing '='"},
      {"[HKCU\\X]\n\"v\"=text\n", 3, "unknown value format"},
      {"[HKCU\\X]\ngarbage here\n", 3, "unexpected text"},
      {"[-HKCU\\X]\n\"v\"=\"x\"\n", 3, "being deleted"},
  };
  for (const auto& c : cases) {
    // The header cases are used as they stand, since a good header in front would hide the fault
    // they test. Even they must go on to read the good section appended next.
    std::string text = std::string(c.message) == "missing header" ? c.text : h + c.text;
    // Reading goes on after the bad line: a good section after it is kept.
    text += "\n[HKEY_CURRENT_USER\\After]\n\"ok\"=dword:00000001\n";
    TRegFile f = ParseRegFile(text);
    ASSERT_TRUE(f.Error) << c.text;
    EXPECT_EQ(f.Error->Line, c.line) << c.text;
    // Only a fragment is looked for, so the message may carry more detail around it.
    EXPECT_NE(f.Error->Message.find(c.message), std::string::npos)
        << c.text << " -> " << f.Error->Message;
    ASSERT_FALSE(f.Keys.empty()) << c.text;
    EXPECT_EQ(f.Keys.back().SubKey, "After") << c.text;
    ASSERT_EQ(f.Keys.back().Values.size(), 1u) << c.text;
  }
}

TEST(RegFile, GarbageNeverBreaksTheReader) {
  // Mutations of a good file either fail with a line number inside the text
  // or read into sections that write back and read again to the same thing.
  std::mt19937 rng(20241001);
  const std::string base = Sample;
  const std::string alphabet = "[]\"\\=@:,-()\r\n\x00\xFF\xFE hexdword0123456789abcdefXYZ\xC3\xA7";
  int readWithoutError = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 3 == 0 ? Utf16LeWithBom(base) : base;
    int edits = 1 + static_cast<int>(rng() % 6);
    // Deletions can use up the text, and an empty one would make the modulo below divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          text.erase(at, 1 + rng() % 8);
          break;
      }
    }
    TRegFile f = ParseRegFile(text);
    if (f.Error) {
      EXPECT_GE(f.Error->Line, 1);
      // Counting line breaks and adding one allows for a last line that does not end in a break.
      EXPECT_LE(f.Error->Line, static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1);
      EXPECT_FALSE(f.Error->Message.empty());
      continue;
    }
    ++readWithoutError;
    // The damaged text itself is no yardstick, so the two renderings are compared: the first must
    // parse without error and give the same text again.
    std::string rendered = Render(f);
    TRegFile again = ParseRegFile(rendered);
    ASSERT_FALSE(again.Error) << rendered;
    EXPECT_EQ(Render(again), rendered);
  }
  EXPECT_GT(readWithoutError, 100);  // the round trip above was really exercised
}

TEST(RegFile, WritesValuesAsTheFormatExpects) {
  struct Case {
    const char* name;
    TRegValue value;
    const char* text;
  };
  // An empty name is written as "@". A string with a line break cannot stand in quotes on one line
  // and is written as hex(1) instead, and 0x1122 comes out lowest byte first as 22,11.
  const Case cases[] = {
      {"", TRegValue::String("d"), "@=\"d\""},
      {"P\"a\\th", TRegValue::String("C:\\x \"q\""), "\"P\\\"a\\\\th\"=\"C:\\\\x \\\"q\\\"\""},
      {"N", TRegValue::DWord(0xABCD), "\"N\"=dword:0000abcd"},
      {"Q", TRegValue::QWord(0x1122), "\"Q\"=hex(b):22,11,00,00,00,00,00,00"},
      {"E", TRegValue::ExpandString("%a%"), "\"E\"=hex(2):25,00,61,00,25,00,00,00"},
      {"M", TRegValue::MultiString({"x", "y"}), "\"M\"=hex(7):78,00,00,00,79,00,00,00,00,00"},
      {"Lines", TRegValue::String("a\nb"), "\"Lines\"=hex(1):61,00,0a,00,62,00,00,00"},
      {"B", TRegValue::Binary({}), "\"B\"=hex:"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRegFileValue(c.name, c.value), c.text) << c.name;

  // Long data wraps into continuation lines of at most 80 columns.
  std::string text = FormatRegFileValue("Long", TRegValue::Binary(std::vector<uint8_t>(100, 0xAB)));
  auto lines = SplitString(text, '\n');
  ASSERT_GT(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 80u) << lines[i];
    // A closing backslash means that the value goes on, so it must stand on every line but the
    // last; one on the last line would swallow whatever follows.
    EXPECT_EQ(lines[i].back() == '\\', i + 1 < lines.size()) << lines[i];
  }
  TRegFile f = ParseRegFile(std::string(RegFileHeader) + "\n[HKCU\\X]\n" + text + "\n");
  ASSERT_FALSE(f.Error);
  EXPECT_EQ(f.Keys[0].Values[0].Value.AsBytes(), std::vector<uint8_t>(100, 0xAB));
}

class RegFileStoreTest : public test::TStateDirTest {};

TEST_F(RegFileStoreTest, ExportThenImportRecreatesTheTree) {
  TSqliteRegistryStore store(StateDir() + "/registry.db");
  TRegKey root = TRegKey::Predefined(HKEY_CURRENT_USER), key;
  ASSERT_EQ(store.CreateKey(root, "Software\\Tree\\A\\Deep", KEY_ALL_ACCESS, key), 0u);
  ASSERT_EQ(store.SetValue(key, "", TRegValue::MultiString({"1", "2"})), 0u);
  // The key already exists as a parent of Deep, so this opens it, and key now refers to the top of
  // the tree, which is what gets exported.
  ASSERT_EQ(store.CreateKey(root, "Software\\Tree", KEY_ALL_ACCESS, key), 0u);
  ASSERT_EQ(store.SetValue(key, "s", TRegValue::String("text\r\nwith lines")), 0u);
  std::string text(RegFileHeader);
  text += "\n\n";
  // The export is appended to the text, so the header has to be there first.
  ASSERT_EQ(ExportRegTree(store, key, "HKEY_CURRENT_USER\\Software\\Tree", text), 0u);

  TRegFile f = ParseRegFile(text);
  ASSERT_FALSE(f.Error);
  ASSERT_EQ(store.DeleteTree(root, "Software\\Tree"), 0u);
  ASSERT_EQ(ImportRegFile(store, f, 0), 0u);
  std::string again(RegFileHeader);
  again += "\n\n";
  // The old handle belonged to the deleted tree, so the recreated key is opened anew.
  ASSERT_EQ(store.OpenKey(root, "Software\\Tree", KEY_READ, key), 0u);
  ASSERT_EQ(ExportRegTree(store, key, "HKEY_CURRENT_USER\\Software\\Tree", again), 0u);
  EXPECT_EQ(again, text);

  // Deletions in a file, and a failing section named: nothing of that file stays.
  const std::string deletions =
      std::string(RegFileHeader) +
      "\n[HKEY_CURRENT_USER\\Software\\Tree]\n\"s\"=-\n"
      "[-HKEY_CURRENT_USER\\Software\\Tree\\A]\n[-HKCU\\Software\\NotThere]\n"
      "[HKEY_CURRENT_USER\\Software\\Tree\\New]\n";
  // Every section before the last could be applied; only the new key directly below
  // HKEY_LOCAL_MACHINE is refused. The unchanged export afterwards shows that the earlier
  // deletions were undone with it.
  TRegFile del = ParseRegFile(deletions + "[HKEY_LOCAL_MACHINE\\NewHive]\n");
  ASSERT_FALSE(del.Error);
  std::string failed;
  EXPECT_EQ(ImportRegFile(store, del, 0, &failed), win32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(failed, "HKEY_LOCAL_MACHINE\\NewHive");
  std::string unchanged(RegFileHeader);
  unchanged += "\n\n";
  ASSERT_EQ(ExportRegTree(store, key, "HKEY_CURRENT_USER\\Software\\Tree", unchanged), 0u);
  EXPECT_EQ(unchanged, text);

  // The same sections without the refused one go through, which also shows that deleting a key
  // that does not exist is no error.
  ASSERT_EQ(ImportRegFile(store, ParseRegFile(deletions), 0), 0u);
  TRegValue v;
  EXPECT_EQ(store.QueryValue(key, "s", v), win32::ERROR_FILE_NOT_FOUND);
  // Here root merely receives the opened key; both lookups start from key.
  EXPECT_EQ(store.OpenKey(key, "A", KEY_READ, root), win32::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store.OpenKey(key, "New", KEY_READ, root), 0u);
}

}  // namespace
