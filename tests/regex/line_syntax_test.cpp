#include "regex/line_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xhs::test {
namespace {

// What stands for ".", "^" and "$" once spelt out.
const std::u16string kDot = u"[^\\n\\r\u2028\u2029]";
const std::u16string kStart = u"(?<![^\\n\\r\u2028\u2029])";
const std::u16string kEnd = u"(?![^\\n\\r\u2028\u2029])";

struct LineSyntaxCase {
  const char* name;
  std::u16string pattern;
  bool multiLine;
  std::u16string expected;
};

class LineSyntaxTable : public ::testing::TestWithParam<LineSyntaxCase> {};

TEST_P(LineSyntaxTable, SpellsOutOnlyTheLineSyntax) {
  const LineSyntaxCase& c = GetParam();
  EXPECT_EQ(SpellOutLineSyntax(c.pattern, c.multiLine), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LineSyntaxTable,
    ::testing::Values(
        LineSyntaxCase{"Plain", u"abc", true, u"abc"},
        LineSyntaxCase{"Dot", u"a.b", false, u"a" + kDot + u"b"},
        LineSyntaxCase{"AnchorsInMultiLine", u"^a$", true, kStart + u"a" + kEnd},
        LineSyntaxCase{"AnchorsLeftOutsideMultiLine", u"^a.$", false, u"^a" + kDot + u"$"},
        LineSyntaxCase{"EscapedCharactersStay", u"\\.\\^\\$", true, u"\\.\\^\\$"},
        LineSyntaxCase{"ClassStays", u"[.^$]", true, u"[.^$]"},
        LineSyntaxCase{"ClassWithBracketFirst", u"[]].", false, u"[]]" + kDot},
        LineSyntaxCase{"EmptyNegatedClass", u"[^]].", false, u"[^]]" + kDot},
        LineSyntaxCase{"PosixNameInClass", u"[[:alpha:]].", false, u"[[:alpha:]]" + kDot},
        LineSyntaxCase{"EscapedBracketInClass", u"[\\]].", false, u"[\\]]" + kDot},
        LineSyntaxCase{"QuotedStays", u"\\Q.^$\\E.", true, u"\\Q.^$\\E" + kDot},
        LineSyntaxCase{"QuotedToTheEnd", u"\\Q.", true, u"\\Q."},
        LineSyntaxCase{"CommentStays", u"(?#.^$).", true, u"(?#.^$)" + kDot},
        LineSyntaxCase{"VerbStays", u"(*UTF).", true, u"(*UTF)" + kDot},
        LineSyntaxCase{"LookaheadIsPattern", u"(?=.)", false, u"(?=" + kDot + u")"},
        LineSyntaxCase{"TrailingBackslash", u"a\\", true, u"a\\"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xhs::test
