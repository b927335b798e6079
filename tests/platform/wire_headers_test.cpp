#include "platform/wire_headers.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

using Lines = std::vector<std::string>;

TEST(RequestHeaderLines, KeepsTheLinesAndRefusesWhatIsNoHeaderLine) {
  struct Case {
    const char* block;
    std::optional<Lines> lines;
  };
  const Case cases[] = {
      {"", Lines{}},
      {"A: 1\r\n\r\nB: 2\r\n", Lines{"A: 1", "B: 2"}},
      {"A:\r\nB:  \r\nC:x", Lines{"A:", "B:  ", "C:x"}},
      {"A: 1\r\nno colon\r\n", std::nullopt},
      {": no name", std::nullopt},
      {"A B: 1", std::nullopt},
      {"A\tB: 1", std::nullopt},
      {"A\x7f: 1", std::nullopt},
      {"A\x01: 1", std::nullopt},
      // A lone CR or LF would end the line on the wire and start another.
      {"A: 1\nB: 2", std::nullopt},
      {"A: 1\rB: 2", std::nullopt},
      // Only the name is held to the rule; a value may hold spaces and high bytes.
      {"\xb0\xa1: \xc4\xe3 \x7f", Lines{"\xb0\xa1: \xc4\xe3 \x7f"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestHeaderLines(c.block), c.lines) << c.block;
  }
}

const Lines kGiven{"Authorization: Basic x",     "Cookie: a=1", "Host: h",    "Content-Length: 9",
                   "Transfer-Encoding: chunked", "X-A: 1",      "cookie: b=2"};

TEST(LinesForHop, CredentialsToTheOriginHostToTheAuthorityCookiesToTheHostNeverAFraming) {
  struct Case {
    HopFacts hop;
    Lines sent;
  };
  const Case cases[] = {
      {{.sameOrigin = true, .sameAuthority = true, .sameHost = true},
       {"Authorization: Basic x", "Cookie: a=1", "Host: h", "X-A: 1", "cookie: b=2"}},
      {{.sameOrigin = false, .sameAuthority = true, .sameHost = true},
       {"Cookie: a=1", "Host: h", "X-A: 1", "cookie: b=2"}},
      {{.sameOrigin = false, .sameAuthority = false, .sameHost = true},
       {"Cookie: a=1", "X-A: 1", "cookie: b=2"}},
      {{.sameOrigin = false, .sameAuthority = false, .sameHost = false}, {"X-A: 1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinesForHop(kGiven, c.hop), c.sent)
        << c.hop.sameOrigin << c.hop.sameAuthority << c.hop.sameHost;
  }
}

TEST(LibcurlHeadersForHop, ExactlyTheGivenLinesInLibcurlsTerms) {
  const HopFacts first{.sameOrigin = true, .sameAuthority = true, .sameHost = true};
  const HopFacts elsewhere{.sameOrigin = false, .sameAuthority = false, .sameHost = false};
  const Lines suppressed{"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"};
  auto with = [&](Lines lines, const Lines& drop = {}) {
    for (const std::string& line : suppressed) {
      if (std::find(drop.begin(), drop.end(), line) == drop.end()) lines.push_back(line);
    }
    return lines;
  };
  struct Case {
    const char* what;
    Lines given;
    HopFacts hop;
    bool engineHoldsCookies;
    LibcurlHeaderList list;
  };
  const Case cases[] = {
      {"nothing given", {}, first, false, {with({}), std::nullopt}},
      {"an empty value",
       {"X-E:  ", "X-A: 1"},
       first,
       false,
       {with({"X-E;", "X-A: 1"}), std::nullopt}},
      {"a given default replaces the suppression",
       {"accept: */*", "Content-Type:"},
       first,
       false,
       {with({"accept: */*", "Content-Type;"}, {"Accept:", "Content-Type:"}), std::nullopt}},
      {"cookie lines joined where the first stood",
       {"X-A: 1", "Cookie: a=1", "X-B: 2", "cookie:  b=2"},
       first,
       false,
       {with({"X-A: 1", "Cookie: a=1; b=2", "X-B: 2"}), std::nullopt}},
      {"one cookie line as given",
       {"cookie:a=1"},
       first,
       false,
       {with({"cookie:a=1"}), std::nullopt}},
      {"an empty cookie line goes nowhere",
       {"Cookie:", "X-A: 1"},
       first,
       false,
       {with({"X-A: 1"}), std::nullopt}},
      {"the engine writes the one line",
       {"Cookie: a=1", "Cookie: b=2"},
       first,
       true,
       {with({}), "a=1; b=2"}},
      {"an engine without block cookies",
       {"X-A: 1"},
       first,
       true,
       {with({"X-A: 1"}), std::nullopt}},
      {"another host",
       {"Authorization: x", "Cookie: a=1", "Host: h", "X-A: 1"},
       elsewhere,
       true,
       {with({"X-A: 1"}), std::nullopt}},
      {"a given framing never goes",
       {"Content-Length: 3", "transfer-encoding: chunked"},
       first,
       false,
       {with({}), std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LibcurlHeadersForHop(c.given, c.hop, c.engineHoldsCookies), c.list) << c.what;
  }
}

}  // namespace
}  // namespace xhs
