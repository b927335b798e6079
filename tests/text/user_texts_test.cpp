#include "text/user_texts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/iconv_tool.hpp"
#include "text/codepage.hpp"

namespace xhs::test {
namespace {

// The bytes the program shows are the readable text in code page 936, as iconv and as the
// OS's own converter (Windows' code page 936 there) spell it: a text the build converted
// wrongly, a dropped byte or a character code page 936 lacks fails here.
TEST(UserTexts, EachIsItsReadableTextInCodePage936) {
  for (const UserText* text : texts::kAllUserTexts) {
    SCOPED_TRACE(std::string(text->readable));
    ASSERT_FALSE(text->readable.empty());
    EXPECT_EQ(IconvCli(text->readable, "UTF-8", "CP936"), std::string(text->cp936));
    EXPECT_EQ(Utf8ToCp936(text->readable), text->cp936);
    // A Text holds no zero byte.
    EXPECT_EQ(text->cp936.find('\0'), std::string_view::npos);
  }
}

}  // namespace
}  // namespace xhs::test
