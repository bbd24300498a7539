// The text form of an INI file: bytes <-> text lines in one of the supported
// encodings.
//
// Reading: a byte-order mark selects its encoding (UTF-8 EF BB BF, UTF-16LE
// FF FE, UTF-16BE FE FF) and is dropped. Without a mark the given encoding
// is used. With none given, bytes that are valid UTF-8 are read as UTF-8;
// others are text of the system's ANSI code page, Windows-1254 (what the
// desktop programs write), and become UTF-8; its seven undefined bytes
// (81, 8D, 8E, 8F, 90, 9D, 9E) become U+0081... so that they are written
// back as they were. Invalid UTF-16 becomes U+FFFD. Lines end at CR LF, LF
// or CR; a last line without terminator counts.
//
// Writing: every line followed by LF. TIniEncoding::None writes plain UTF-8;
// UTF8, UTF16LE and UTF16BE write their byte-order mark first. Ansi writes
// Windows-1254 when every character has a byte there and those bytes do not
// happen to be valid UTF-8 (which would read back as other text), else
// UTF-8 with its mark, which the desktop programs read too: what is written
// always reads back the same.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zenta {

enum class TIniEncoding { None, UTF8, UTF16LE, UTF16BE, Ansi };

// found (when given) receives the encoding the bytes were read in: that of
// a mark, Ansi for Windows-1254 text, else the given encoding (None for
// UTF-8 without a mark). Writing in it gives the file's form back.
std::vector<std::string> DecodeTextLines(std::string_view bytes, TIniEncoding encoding,
                                         TIniEncoding* found = nullptr);
std::string EncodeTextLines(const std::vector<std::string>& lines, TIniEncoding encoding);

// Windows-1254 <-> UTF-8. AnsiToUtf8 maps every byte; Utf8ToAnsi is false
// (out unspecified) when a character has no byte in the code page or the
// text is not valid UTF-8.
std::string AnsiToUtf8(std::string_view bytes);
bool Utf8ToAnsi(std::string_view text, std::string& out);
bool IsUtf8Text(std::string_view bytes);

}  // namespace zenta
