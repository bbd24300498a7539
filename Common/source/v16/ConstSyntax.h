// The syntax of constants in braces: where a constant ends, where a separator
// lies outside nested constants, and the %xx escapes of arguments.
//
// Positions are 0-based; std::string_view::npos stands for "none".
// Pure functions on their arguments: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zenta {

// R[p] is an opening brace. Returns the position just after the closing
// brace of that constant, or npos when it is not closed. "{{" at p ends at
// p + 2. Inside a constant an opening brace that directly follows the last
// counted one cancels it again ("{{" there is a literal brace).
size_t SkipPastConst(std::string_view r, size_t p);

// The first position of c that is not inside a constant, or npos (also when
// a constant on the way is not closed).
size_t ConstPos(char c, std::string_view text);

// Replaces every "%" and two hexadecimal digits by the character with that
// code (codes from 80 to FF become the UTF-8 form of U+0080..U+00FF); nested
// constants are copied untouched for their own decoding. False, with out
// unspecified, for a "%" not followed by two hexadecimal digits or an
// unclosed constant.
bool DecodeEscapes(std::string_view text, std::string& out);

}  // namespace zenta
