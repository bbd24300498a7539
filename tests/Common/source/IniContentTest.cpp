// The in-memory INI base: line rules, order, case rule, integers and
// Booleans of the base, encodings, and input that is not a proper INI file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/source/IniContent.h"
#include "Common/source/IniText.h"
#include "Common/source/MemIniFile.h"
#include "platform/core/SysUtils.h"
#include "tests/Common/source/SettingsTestSupport.h"

namespace zenta {
namespace {

using Lines = std::vector<std::string>;

// SetStrings cleans up the lines and GetStrings prints the sections in order of first appearance,
// each closed by an empty line, hence the trailing "" in the expected lists. In the repeated
// header case, [s] matches [S] regardless of case, so c=3 joins a=1 and [T] stays second.
TEST(IniContent, LineRules) {
  struct Case {
    const char* name;
    Lines input;
    Lines expected;
  } cases[] = {
      {"trimmed name and value",
       {"[S]", "  key  =  value with blanks  "},
       {"[S]", "key=value with blanks", ""}},
      {"empty lines and comments dropped",
       {"[S]", "", "   ", "; note", "  ;indented", "a=1"},
       {"[S]", "a=1", ""}},
      {"lines before first header dropped", {"x=1", "junk", "[S]", "a=1"}, {"[S]", "a=1", ""}},
      {"header name trimmed", {"[  Name  ]", "a=1"}, {"[Name]", "a=1", ""}},
      {"header with blanks around", {"   [S]   ", "a=1"}, {"[S]", "a=1", ""}},
      {"line without = kept", {"[S]", "  just text  ", "a=1"}, {"[S]", "just text", "a=1", ""}},
      {"value keeps further =", {"[S]", "a = b=c "}, {"[S]", "a=b=c", ""}},
      {"empty value", {"[S]", "a="}, {"[S]", "a=", ""}},
      {"missing closing bracket is a plain line", {"[S]", "[T", "a=1"}, {"[S]", "[T", "a=1", ""}},
      {"missing opening bracket is a plain line", {"[S]", "T]", "a=1"}, {"[S]", "T]", "a=1", ""}},
      {"empty section name", {"[]", "a=1"}, {"[]", "a=1", ""}},
      {"repeated header continues the section",
       {"[S]", "a=1", "[T]", "b=2", "[s]", "c=3"},
       {"[S]", "a=1", "c=3", "", "[T]", "b=2", ""}},
      {"empty section kept", {"[Empty]", "[S]", "a=1"}, {"[Empty]", "", "[S]", "a=1", ""}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    TIniContent content;
    content.SetStrings(c.input);
    EXPECT_EQ(content.GetStrings(), c.expected) << c.name;
  }
}

// Both lines for the key are kept, since a and A are equal when case is ignored. Find, Write and
// DeleteKey work on the first one; deleting it brings the second, with value 3, into view. A third
// delete finds nothing and returns false.
TEST(IniContent, DuplicateKeysFirstWinsUntilDeleted) {
  TIniContent content;
  content.SetStrings({"[S]", "a=1", "b=2", "A=3"});
  ASSERT_NE(content.Find("S", "a"), nullptr);
  EXPECT_EQ(*content.Find("S", "a"), "1");
  content.Write("S", "a", "10");
  EXPECT_EQ(content.GetStrings(), (Lines{"[S]", "a=10", "b=2", "A=3", ""}));
  EXPECT_TRUE(content.DeleteKey("S", "a"));
  ASSERT_NE(content.Find("S", "a"), nullptr);
  EXPECT_EQ(*content.Find("S", "a"), "3");
  EXPECT_TRUE(content.DeleteKey("S", "A"));
  EXPECT_EQ(content.Find("S", "a"), nullptr);
  EXPECT_FALSE(content.DeleteKey("S", "a"));
}

TEST(IniContent, CaseRule) {
  TIniContent folded(false), exact(true);
  // The loop goes over pointers, because a braced list of the objects themselves would fill
  // copies.
  for (TIniContent* c : {&folded, &exact}) c->SetStrings({"[Sec]", "Key=1"});
  EXPECT_NE(folded.Find("SEC", "key"), nullptr);
  EXPECT_EQ(exact.Find("SEC", "key"), nullptr);
  EXPECT_NE(exact.Find("Sec", "Key"), nullptr);
  // With exact case, "key" is not "Key", so the write adds a second line and leaves the first
  // alone.
  exact.Write("Sec", "key", "2");
  EXPECT_EQ(exact.GetStrings(), (Lines{"[Sec]", "Key=1", "key=2", ""}));
}

TEST(IniContent, WritesAppendInPlaceAndAtTheEnd) {
  TIniContent content;
  content.SetStrings({"[A]", "x=1", "[B]", "y=2"});
  content.Write("a", "X", "changed");  // in place, spelling of the file kept
  content.Write("A", "z", "3");        // end of its section
  content.Write("C", "w", "4");        // new section at the end
  EXPECT_EQ(content.GetStrings(),
            (Lines{"[A]", "x=changed", "z=3", "", "[B]", "y=2", "", "[C]", "w=4", ""}));
  // Removes the middle section, so C moves up one place.
  EXPECT_TRUE(content.EraseSection("b"));
  EXPECT_EQ(content.SectionNames(), (Lines{"A", "C"}));
  EXPECT_EQ(*content.Find("C", "w"), "4");  // the index follows the shift
}

// Deleting every third key, from k0 to k999, takes away 334 of the 1000. That leaves 666, with k1
// first and k998 last. Each delete shifts later entries, so the loop at the end looks up every key
// again.
TEST(IniContent, ManyDeletesKeepOrderAndLookups) {
  TIniContent content;
  for (int i = 0; i < 1000; ++i) content.Write("S", "k" + std::to_string(i), std::to_string(i));
  for (int i = 0; i < 1000; i += 3) ASSERT_TRUE(content.DeleteKey("S", "k" + std::to_string(i)));
  Lines keys = content.KeyNames("S");
  ASSERT_EQ(keys.size(), 666u);
  EXPECT_EQ(keys.front(), "k1");
  EXPECT_EQ(keys.back(), "k998");
  for (int i = 0; i < 1000; ++i) {
    const std::string* v = content.Find("S", "k" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(v, nullptr) << i;
    } else {
      ASSERT_NE(v, nullptr) << i;
    }
  }
}

TEST(IniText, DecodesByteOrderMarksAndLineEnds) {
  // Mixes all three line ends, CR LF, LF and CR, and has none after the last line, which must
  // still be returned.
  const std::string text = "[Ş]\r\nk=ğüış\nx=1\ry=2";
  const Lines expected{"[Ş]", "k=ğüış", "x=1", "y=2"};
  std::u16string units = u"[Ş]\r\nk=ğüış\nx=1\ry=2";
  // The marks are FF FE for little endian and FE FF for big endian. leNoMark gets no mark, so its
  // case has to name the encoding.
  std::string le = "\xFF\xFE", be = "\xFE\xFF", leNoMark;
  for (char16_t u : units) {
    // Little endian puts the low byte first: Ş is U+015E and becomes 5E 01 here, and 01 5E in the
    // big-endian text.
    le += static_cast<char>(u & 0xFF), le += static_cast<char>(u >> 8);
    leNoMark += static_cast<char>(u & 0xFF), leNoMark += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8), be += static_cast<char>(u & 0xFF);
  }
  struct Case {
    const char* name;
    std::string bytes;
    TIniEncoding given;
  } cases[] = {
      {"UTF-8 without mark", text, TIniEncoding::None},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + text, TIniEncoding::None},
      {"UTF-16LE with mark", le, TIniEncoding::None},
      {"UTF-16BE with mark", be, TIniEncoding::None},
      {"mark wins over given encoding", le, TIniEncoding::UTF8},
      {"UTF-16LE given, no mark", leNoMark, TIniEncoding::UTF16LE},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeTextLines(c.bytes, c.given), expected) << c.name;
}

TEST(IniText, Windows1254ByteMap) {
  // From Python's cp1254 codec; its seven undefined bytes map to the C1 control
  // of the same value, so they are written back as they were.
  const char16_t expected[128] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178, 0x00A0,
      0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB,
      0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6,
      0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1,
      0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC,
      0x00CD, 0x00CE, 0x00CF, 0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
      0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF, 0x00E0, 0x00E1, 0x00E2,
      0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED,
      0x00EE, 0x00EF, 0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8,
      0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
  };
  // Goes through the upper half of the code page in both directions; the table starts at byte
  // 0x80, hence the offset in the index.
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string text = AnsiToUtf8(byte);
    EXPECT_EQ(Utf8ToUtf16(text), std::u16string(1, expected[b - 0x80])) << "byte " << b;
    std::string back;
    ASSERT_TRUE(Utf8ToAnsi(text, back)) << "byte " << b;
    EXPECT_EQ(back, byte) << "byte " << b;
  }
  std::string out;
  EXPECT_FALSE(Utf8ToAnsi("東", out));      // no byte for it
  EXPECT_FALSE(Utf8ToAnsi("\u0080", out));  // U+0080 is no byte: 80 is the euro sign
  EXPECT_FALSE(Utf8ToAnsi("a\xFE", out));   // not UTF-8
  TIniEncoding found = TIniEncoding::None;
  // A lone FE can't be UTF-8, so the decoder falls back to the code page, where it is ş, and
  // reports Ansi through found.
  EXPECT_EQ(DecodeTextLines("[S]\nk=\xFE\n", TIniEncoding::None, &found), (Lines{"[S]", "k=ş"}));
  EXPECT_EQ(found, TIniEncoding::Ansi);
  EXPECT_EQ(DecodeTextLines("[S]\nk=ş\n", TIniEncoding::None, &found), (Lines{"[S]", "k=ş"}));
  // found still held Ansi from the call before, so this also shows that each call sets it anew.
  EXPECT_EQ(found, TIniEncoding::None);
  EXPECT_EQ(EncodeTextLines({"[S]", "k=ş"}, TIniEncoding::Ansi), "[S]\nk=\xFE\n");
  // One character without a code-page byte switches the entire text to UTF-8, with a mark so that
  // it is recognized when read again.
  EXPECT_EQ(EncodeTextLines({"[S]", "k=東"}, TIniEncoding::Ansi), "\xEF\xBB\xBF[S]\nk=東\n");
  // Code-page bytes C3 A7 would read back as UTF-8 "ç": written in UTF-8 with its mark.
  EXPECT_EQ(EncodeTextLines({"[S]", "k=Ã§"}, TIniEncoding::Ansi), "\xEF\xBB\xBF[S]\nk=Ã§\n");
  // Pure ASCII has the same bytes in both encodings, so no mark is needed.
  EXPECT_EQ(EncodeTextLines({"[S]", "k=1"}, TIniEncoding::Ansi), "[S]\nk=1\n");
}

// None and UTF8 give the same text bytes and differ only in the mark. The UTF-16 forms are decoded
// with no encoding given, so they too depend on the mark that was written.
TEST(IniText, EncodesWithTheObjectsEncoding) {
  const Lines lines{"[S]", "k=ç"};
  EXPECT_EQ(EncodeTextLines(lines, TIniEncoding::None), "[S]\nk=ç\n");
  EXPECT_EQ(EncodeTextLines(lines, TIniEncoding::UTF8), "\xEF\xBB\xBF[S]\nk=ç\n");
  for (TIniEncoding e : {TIniEncoding::UTF16LE, TIniEncoding::UTF16BE})
    EXPECT_EQ(DecodeTextLines(EncodeTextLines(lines, e), TIniEncoding::None), lines);
  // The length is passed because the fourth byte is zero; without it the string would end after
  // three bytes.
  EXPECT_EQ(EncodeTextLines(lines, TIniEncoding::UTF16LE).substr(0, 4),
            std::string("\xFF\xFE[\0", 4));
}

TEST(IniContent, BadInputLoadsWithoutCrashing) {
  std::string garbage;
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps around by definition.
  uint32_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245u + 12345u;
    garbage += static_cast<char>(seed >> 24);
  }
  std::string longLine = "[S]\nlong=" + std::string(1 << 20, 'v') + "\n" + std::string(300000, '[');
  std::string latin1 = "[Sistem]\nad=\xFE\xF0\xFD\xE7\n";          // cp1254 bytes, no mark
  std::string oddUtf16 = "\xFF\xFE[\0S\0]\0\n\0a\0=\0\x00\xD8\n";  // lone surrogate, odd length
  // The explicit length keeps the zero byte inside the text: 4 + 3 + 1 + 4 = 12 bytes.
  std::string nul = std::string("[S]\na=1\0b=2\n", 12);
  for (const std::string& bytes : {garbage, longLine, latin1, oddUtf16, nul}) {
    TIniContent content;
    content.SetStrings(DecodeTextLines(bytes, TIniEncoding::None));
    // The second load is compared with this output and not with the input, because the first load
    // trims and drops lines.
    Lines out = content.GetStrings();
    TIniContent again;
    again.SetStrings(out);
    EXPECT_EQ(again.GetStrings(), out);  // what was kept survives a round trip
  }
  TIniContent content;
  content.SetStrings(DecodeTextLines(longLine, TIniEncoding::None));
  // Find returns a null pointer for a missing key, so this is checked before the result is
  // dereferenced.
  ASSERT_NE(content.Find("S", "long"), nullptr);
  EXPECT_EQ(content.Find("S", "long")->size(), 1u << 20);
  content.SetStrings(DecodeTextLines(latin1, TIniEncoding::None));
  EXPECT_EQ(*content.Find("Sistem", "ad"), "şğıç");  // read as Windows-1254 text
}

// Without a file name the object works in memory only. The base class stores Booleans as 1 and 0.
TEST(MemIniFile, BaseTypedValues) {
  TMemIniFile ini;
  ini.WriteInteger("S", "i", -42);
  ini.WriteBool("S", "t", true);
  ini.WriteBool("S", "f", false);
  EXPECT_EQ(ini.ReadString("S", "i", ""), "-42");
  EXPECT_EQ(ini.ReadString("S", "t", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "f", ""), "0");
  // The read passes -1 as its default, so -1 marks text that was refused: trailing letters, an
  // empty value, a prefix without digits, or a number beyond 32 bits. A leading blank is accepted,
  // and hexadecimal works with either case of the x, so "0X10" gives 16.
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {{"17", 17},    {"0x1F", 31}, {"0X10", 16}, {" 5", 5},
               {"12abc", -1}, {"", -1},     {"0x", -1},   {"99999999999", -1}};
  for (const Case& c : cases) {
    ini.WriteString("N", "v", c.text);
    EXPECT_EQ(ini.ReadInteger("N", "v", -1), c.expected) << c.text;
  }
  // The default is the opposite of the stored value here and in the next check, so falling back to
  // it would fail.
  EXPECT_TRUE(ini.ReadBool("S", "t", false));
  EXPECT_FALSE(ini.ReadBool("S", "f", true));
  EXPECT_TRUE(ini.ReadBool("S", "missing", true));
  EXPECT_TRUE(ini.Modified());
}

TEST(MemIniFile, LoadsAndSavesItsFile) {
  testing::TempDir dir;
  std::string path = dir.File("plain.ini");
  // The input has CR LF line ends and blanks around "="; saving turns them into LF and "k=v",
  // while the UTF-8 mark is kept.
  testing::WriteBytes(path, "\xEF\xBB\xBF[A]\r\nk = v\r\n");
  TMemIniFile ini(path);
  EXPECT_EQ(ini.ReadString("a", "K", ""), "v");
  ini.WriteString("B", "x", "y");
  ini.UpdateFile();
  // Written back in the form it was read in: its mark stays.
  EXPECT_EQ(testing::ReadBytes(path), "\xEF\xBB\xBF[A]\nk=v\n\n[B]\nx=y\n\n");
  // Saving clears the flag that WriteString had set.
  EXPECT_FALSE(ini.Modified());
}

}  // namespace
}  // namespace zenta
