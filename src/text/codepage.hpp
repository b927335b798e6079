#pragma once

#include <string>
#include <string_view>

#include "text/text.hpp"

namespace xhs {

// Code page 936 to UTF-16LE bytes, followed by one zero unit unless dropTerminator.
// The empty text gives empty Bytes either way.
Bytes AnsiToUnicode(std::string_view text, bool dropTerminator = false);

// UTF-16LE units up to the first zero unit to code page 936; an odd last byte is ignored.
Text UnicodeToAnsi(const Bytes& buffer);

// The same conversions on UTF-16 units, for the code that works on units in between.
// Byte sequences code page 936 does not define become "?"; the input may hold zeros.
std::u16string Cp936ToUtf16(std::string_view text);
// Ends at the first zero unit; characters code page 936 lacks and unpaired surrogates
// become "?".
Text Utf16ToCp936(std::u16string_view units);

// The same on the wide strings of the Windows API (UTF-16 there); defined for Windows only.
std::wstring Cp936ToWide(std::string_view text);
Text WideToCp936(std::wstring_view text);

// Code page 936 to UTF-8 and back, for the OS edge (paths) and the Qt window.
std::string Cp936ToUtf8(std::string_view text);
Text Utf8ToCp936(std::string_view utf8);

}  // namespace xhs
