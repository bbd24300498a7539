// The text form of an INI file: bytes <-> text lines in one of the supported
// encodings.
//
// Reading: a byte-order mark selects its encoding (UTF-8 EF BB BF, UTF-16LE
// FF FE, UTF-16BE FE FF) and is dropped. Without a mark the given encoding
// is used; with none given the bytes are read as UTF-8, the Linux
// counterpart of the system's ANSI code page. Bytes that are not valid UTF-8
// are kept as they are; invalid UTF-16 becomes U+FFFD. Lines end at CR LF,
// LF or CR; a last line without terminator counts.
//
// Writing: every line followed by LF. TIniEncoding::None writes plain UTF-8;
// UTF8, UTF16LE and UTF16BE write their byte-order mark first.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zenta {

enum class TIniEncoding { None, UTF8, UTF16LE, UTF16BE };

std::vector<std::string> DecodeTextLines(std::string_view bytes, TIniEncoding encoding);
std::string EncodeTextLines(const std::vector<std::string>& lines, TIniEncoding encoding);

}  // namespace zenta
