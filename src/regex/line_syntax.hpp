#pragma once

#include <string>
#include <string_view>

namespace xhs {

// The pattern with ".", and in multi-line mode "^" and "$", spelt out as classes and
// lookarounds over ECMAScript's line terminators (LF, CR, U+2028, U+2029, each on its own,
// so "^" also matches between CR and LF), which PCRE2's newline conventions cannot say.
// Escapes, "\Q...\E", character classes, verbs and comments pass unchanged.
std::u16string SpellOutLineSyntax(std::u16string_view pattern, bool multiLine);

}  // namespace xhs
