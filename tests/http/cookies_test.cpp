#include "http/cookies.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

struct MergeCase {
  const char* current;
  const char* received;
  const char* expected;
};

TEST(MergeCookies, ReceivedReplaceDeletedVanishRepeatsCollapse) {
  const MergeCase cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
      {"a=1; b=2", "b=deleted", "a=1"},
      {"a=1;", "c=3;", "c=3; a=1"},
      {"  a=1; ",
       "\xa1\xa1"
       "c=3 ",
       "c=3; a=1"},
      {"a =1; b=2", "a=9", "a=9; b=2"},
      {"a=1; a=2", "c=3", "c=3; a=1"},
      {"z=0", "b=1; b=2", "b=1; b=2; z=0"},
      {"a=1", "b=2; b=2", "b=2; a=1"},
      {"flag; a=1", "flag", "flag; a=1"},
      {"a=1", "b=DELETED", "b=DELETED; a=1"},
      {"a=1;b=2", "a=3", "a=3"},
      {"a=deleted; b=deleted", "", ""},
      {"a=1", "=deleted", "a=1"},
      {"", "", ""},
      {"   ", "\xa1\xa1", ""},
      {"", "x=1; y=2", "x=1; y=2"},
      {"x=1; y=2", "", "x=1; y=2"},
      // A received deletion also removes the current cookie of that name.
      {"a=1; b=2", "a=deleted; c=3", "c=3; b=2"},
      // Empty items stay, except one that the join leaves as a trailing delimiter.
      {"a=1; ; b=2", "", "a=1; ; b=2"},
      // Semicolons without a blank do not split; repeats compare whole items.
      {"k=1;x", "k=1;x; k=1;x", "k=1;x"},
      {"k=2", "k=1;x; k=1;y", "k=1;x; k=1;y"},
  };
  for (const auto& c : cases) {
    Text current = c.current;
    Text result = MergeCookies(current, c.received);
    EXPECT_EQ(result, c.expected) << c.current << " + " << c.received;
    EXPECT_EQ(current, result) << "the first argument holds the result";
  }
}

}  // namespace
}  // namespace xhs
