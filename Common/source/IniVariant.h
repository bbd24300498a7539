// Typed reads and writes of one value through any INI-style store: an INI
// file, the registry-backed store, or a plain in-memory one.
//
// IniReadVariant reads the text (a Null Default reads with the empty marker,
// so that a present empty value is told from a missing one), unquotes it,
// and gives Default when the key is missing. Otherwise the text becomes,
// first match winning: a date-time (a text with '-' or ':' that the ISO
// reader takes, or one with the locale's date or time separator that the
// locale's reader takes), a 32-bit integer, a 64-bit integer, a currency
// amount (any float in its range), a float by the INI float rules, a
// Boolean word, else the string. On the registry store a REG_DWORD value
// reads as an integer, a missing one as Default; other registry errors
// propagate.
//
// IniWriteVariant writes a string in double quotes on every store but the
// registry INI store without WithQuote, which keeps types: Unassigned
// deletes the key, Null writes "", Booleans and integers of up to 32 bits
// (and the low 32 bits of 64-bit ones) go through WriteInteger, floats and
// currency through WriteFloat, dates through WriteDateTime. With WithQuote
// every value is written as its text in double quotes; on the other stores
// a non-string value is written as its text without quotes. Texts follow the
// locale format record.
//
// IniWriteBoolText writes the word of the Boolean word lists at the place of
// BoolText ("yes"/"no" style pairs); an unknown BoolText writes the first
// pair's word.
//
// Thread-safety: as the store's.
#pragma once

#include <string>

#include "Common/source/CustomIniFile.h"
#include "platform/core/Variant.h"

namespace zenta {

Variant IniReadVariant(TCustomIniFile& Store, const std::string& Section, const std::string& Ident,
                       const Variant& Default);
void IniWriteVariant(TCustomIniFile& Store, const std::string& Section, const std::string& Ident,
                     const Variant& Value);
void IniWriteBoolText(TCustomIniFile& Store, const std::string& Section, const std::string& Ident,
                      bool Value, const std::string& BoolText);

// The text-to-value rule of IniReadVariant, for a text already unquoted.
Variant IniTextToVariant(const std::string& Text);

}  // namespace zenta
