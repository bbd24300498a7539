// Reads one key of an INI file by the rules of the system's private-profile
// function, for the {ini:...} constant. The settings library builds on the
// expander, so this reader stands on its own.
//
// Rules: the file is UTF-8 (a byte-order mark is skipped), lines end in LF
// or CR LF. "[name]" starts a section; "key=value" is a key, both trimmed of
// blanks, and a value enclosed in matching single or double quotes loses
// them. Sections and keys are compared without regard to ASCII letter case;
// the first section with the name and the first key in it win. A value is
// cut to 65535 characters, the size of the largest buffer the constant asks
// with. A missing file, section or key gives the default, and so does a
// name that is not a regular file (a device or pipe would block or not end).
//
// Linux file names are case-sensitive, but the constant's file name arrives
// lower-cased; a name that does not exist as given is looked up component by
// component without regard to case, as the system's file names are, and "\"
// counts as "/". An empty file name stands for the system's own profile,
// which does not exist here, so it gives the default.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zenta {

std::string ReadPrivateProfileString(std::string_view fileName, std::string_view section,
                                     std::string_view key, std::string_view defaultValue);

// The existing path that matches path without regard to ASCII letter case
// ('\' read as '/'); path itself (normalised) when nothing matches.
std::string ResolvePathIgnoringCase(std::string_view path);

}  // namespace zenta
