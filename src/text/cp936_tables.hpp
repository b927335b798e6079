#pragma once

#include <string>
#include <string_view>

#include "text/text.hpp"

namespace xhs {

// Table-driven forms of Cp936ToUtf16 and Utf16ToCp936 giving the same answers, for the
// long texts that the regular expression and the escape decoder convert on every call.
// The tables are filled from those two conversions on first use.
std::u16string WidenCp936(std::string_view text);
// The same into room for text.size() units; answers the number of units written.
size_t WidenCp936(std::string_view text, char16_t* units);
// How many units WidenCp936(text) gives, without writing them.
size_t Cp936UnitCount(std::string_view text);
// Ends at the first zero unit; what code page 936 lacks and unpaired surrogates become "?".
Text NarrowToCp936(std::u16string_view units);
// The same into room for 2 * units.size() bytes; answers the number of bytes written.
size_t NarrowToCp936(std::u16string_view units, char* bytes);

}  // namespace xhs
