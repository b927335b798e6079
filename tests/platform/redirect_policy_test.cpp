#include "platform/transfer_policy.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

TEST(AsksToFollow, ARedirectStatusWithALocationWhileRedirectsAreOn) {
  struct Case {
    bool follow;
    long status;
    const char* location;
    bool asks;
  };
  const Case cases[] = {
      {true, 301, "/a", true},   {true, 302, "/a", true},  {true, 303, "/a", true},
      {true, 307, "/a", true},   {true, 308, "/a", true},  {true, 300, "/a", false},
      {true, 304, "/a", false},  {true, 305, "/a", false}, {true, 306, "/a", false},
      {true, 200, "/a", false},  {true, 201, "/a", false}, {true, 302, "", false},
      {false, 302, "/a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsksToFollow(c.follow, c.status, c.location), c.asks)
        << c.follow << " " << c.status << " " << c.location;
  }
}

TEST(StepTo, FollowsHttpAndHttpsUpToTheCapNeverDownToHttp) {
  struct Case {
    std::optional<std::string_view> scheme;
    bool fromSecure;
    int redirectsSoFar;
    RedirectStep step;
  };
  const Case cases[] = {
      {"http", false, 0, RedirectStep::kFollow},
      {"https", false, 0, RedirectStep::kFollow},
      {"https", true, 0, RedirectStep::kFollow},
      // Down from https the 3xx is the answer, not a failure.
      {"http", true, 0, RedirectStep::kAnswer},
      {"ftp", false, 0, RedirectStep::kFail},
      {"file", true, 0, RedirectStep::kFail},
      {std::nullopt, false, 0, RedirectStep::kFail},
      {"http", false, kMaxRequestRedirects - 1, RedirectStep::kFollow},
      {"http", false, kMaxRequestRedirects, RedirectStep::kFail},
      // The cap is checked before the step down.
      {"http", true, kMaxRequestRedirects, RedirectStep::kFail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StepTo(c.scheme, c.fromSecure, c.redirectsSoFar, kRequestPolicy), c.step)
        << c.scheme.value_or("(none)") << " " << c.fromSecure << " " << c.redirectsSoFar;
  }
  EXPECT_EQ(kMaxRequestRedirects, 10);
}

// A download follows longer chains, and a step down from https fails it.
TEST(StepTo, ADownloadFailsOnTheStepDownAndHasItsOwnCap) {
  for (const TransferPolicy& policy : {kPicturePolicy, kVideoPolicy}) {
    EXPECT_EQ(StepTo("http", true, 0, policy), RedirectStep::kFail);
    EXPECT_EQ(StepTo("https", true, 0, policy), RedirectStep::kFollow);
    EXPECT_EQ(StepTo("https", false, kMaxDownloadRedirects - 1, policy), RedirectStep::kFollow);
    EXPECT_EQ(StepTo("https", false, kMaxDownloadRedirects, policy), RedirectStep::kFail);
    EXPECT_EQ(StepTo("ftp", false, 0, policy), RedirectStep::kFail);
  }
  EXPECT_EQ(kMaxDownloadRedirects, 30);
}

TEST(RedirectTurnsToGet, By303AllButHeadBy301And302OnlyPost) {
  struct Case {
    long status;
    const char* verb;
    bool toGet;
  };
  const Case cases[] = {
      {303, "POST", true},    {303, "PUT", true},   {303, "GET", true},   {303, "DELETE", true},
      {303, "HEAD", false},   {301, "POST", true},  {302, "POST", true},  {301, "PUT", false},
      {302, "DELETE", false}, {302, "HEAD", false}, {307, "POST", false}, {308, "POST", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedirectTurnsToGet(c.status, c.verb), c.toGet) << c.status << " " << c.verb;
  }
}

TEST(HopFactsOf, OriginIsSchemeHostAndPortAuthorityHostAndPortHostAlone) {
  const std::optional<HttpAddress> first = CrackAddress("http://h/");
  ASSERT_TRUE(first);
  struct Case {
    const char* hop;
    HopFacts facts;
  };
  const Case cases[] = {
      {"http://h:80/x", {.sameOrigin = true, .sameAuthority = true, .sameHost = true}},
      {"https://h/", {.sameOrigin = false, .sameAuthority = false, .sameHost = true}},
      {"https://h:80/", {.sameOrigin = false, .sameAuthority = true, .sameHost = true}},
      {"http://h:8080/", {.sameOrigin = false, .sameAuthority = false, .sameHost = true}},
      {"http://other/", {.sameOrigin = false, .sameAuthority = false, .sameHost = false}},
      // Host names are compared without regard to letter case.
      {"HTTP://H/", {.sameOrigin = true, .sameAuthority = true, .sameHost = true}},
  };
  for (const Case& c : cases) {
    const std::optional<HttpAddress> hop = CrackAddress(c.hop);
    ASSERT_TRUE(hop) << c.hop;
    EXPECT_EQ(HopFactsOf(*first, *hop), c.facts) << c.hop;
  }
}

}  // namespace
}  // namespace xhs
