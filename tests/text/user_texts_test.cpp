#include "text/user_texts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/iconv_tool.hpp"

namespace xhs::test {
namespace {

// The bytes the program shows are the readable text in code page 936, as the system's own
// converter spells it: a wrong escape, a dropped byte or a character code page 936 lacks
// fails here.
TEST(UserTexts, EachIsItsReadableTextInCodePage936) {
  for (const UserText* text : texts::kAllUserTexts) {
    SCOPED_TRACE(std::string(text->readable));
    ASSERT_FALSE(text->readable.empty());
    EXPECT_EQ(IconvCli(text->readable, "UTF-8", "CP936"), std::string(text->cp936));
    // A Text holds no zero byte.
    EXPECT_EQ(text->cp936.find('\0'), std::string_view::npos);
  }
}

}  // namespace
}  // namespace xhs::test
