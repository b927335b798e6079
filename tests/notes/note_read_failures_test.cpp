// Why a note could not be read, from the answers to its requests: tables of redirect chains
// and answers as the service gives them, then the same chains over real requests to nginx.
#include "notes/note_read_failures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/transfer_fixture.hpp"
#include "http/web_request.hpp"

namespace xhs {
namespace {

using Hops = std::vector<std::string>;
using Verdict = std::optional<NoteReadFailure>;

// Verdicts are compared as words, so a failing row prints "note gone" against "network" rather
// than a bare enum value. An empty verdict is an outcome of its own, "readable". The switch has no
// default, so a compiler that warns on unhandled enumerators points here when one is added. Until
// then such a value gives "?", and two different unnamed ones would compare as equal.
const char* NameOf(const Verdict& verdict) {
  if (!verdict) return "readable";
  switch (*verdict) {
    case NoteReadFailure::kUnknown:
      return "unknown";
    case NoteReadFailure::kNetwork:
      return "network";
    case NoteReadFailure::kBadLink:
      return "bad link";
    case NoteReadFailure::kNoteGone:
      return "note gone";
    case NoteReadFailure::kVerification:
      return "verification";
  }
  return "?";
}

// An answer as WebRequest gives it: the status line and a Location, the hops, a failure.
struct Answer {
  int status = 200;  // 0: no answer came
  Hops hops;
  // The empty initializers let a row stop early: {200, {kNote}} leaves location and failure
  // without a value, while a row that needs a failure but no Location writes {} in the third
  // place.
  std::optional<std::string> location{};
  std::optional<FailureCause> failure{};

  // Builds the response from the row's fields alone, without a request. Status and failure are
  // independent: status 200 with kReset is an answer whose headers came and whose body broke off,
  // and status 0 with kRefused is no answer at all.
  WebResponse Response() const {
    WebResponse response;
    response.hops = hops;
    if (status) {
      // A row {302, {kNote}, kCaptcha} gives "HTTP/1.1 302 X", a Location line and the empty line
      // that ends a header block. The Location also goes into its own field below, so both places
      // agree.
      response.responseHeaders = "HTTP/1.1 " + std::to_string(status) + " X\r\n" +
                                 (location ? "Location: " + *location + "\r\n" : "") + "\r\n";
      response.status = std::to_string(status) + " X";
      response.location = location;
    } else {
      // With status 0 the headers stay empty and a Location in the row is not passed on. The
      // status text still begins with a number, yet rows such as "refused" expect the network
      // verdict, so this number must not be taken for the server's answer.
      response.status = "711 the request was not sent";
    }
    if (failure) {
      response.failure = Failure::Of(*failure, "made by the test");
      // Failure::Of gets the cause and a text but no addresses, so the hops are set afterwards.
      // The failure and the response then carry the same chain.
      response.failure->hops = hops;
    }
    return response;
  }
};

// These strings are built from one another when the program starts, in the order they are written
// here. A constant must therefore stay below the ones it uses: kNote before kNoteWithToken, kBack
// before kCaptcha, kRisk and kGoneStep.
const std::string kNote = "https://www.xiaohongshu.com/explore/66a1b2c3d4e5f60718293a4b";
const std::string kNoteWithToken = kNote + "?xsec_token=ABtoken&xsec_source=pc_share";
// The note's address travels percent-encoded inside a parameter of the check, the risk page and
// the 404 step alike. Its presence therefore tells nothing about which of them the chain reached.
const std::string kBack = "redirectPath=https%3A%2F%2Fwww.xiaohongshu.com%2Fexplore%2F66a1b2c3";
// Has no error_code, so the verdict has to come from elsewhere in the address; the row "a path
// below the check" shows that the path is enough by itself.
const std::string kCaptcha = "https://www.xiaohongshu.com/website-login/captcha?" + kBack +
                             "&verifyUuid=0a1b2c&verifyType=102&verifyBiz=461";
const std::string kRisk = "https://www.xiaohongshu.com/website-login/error?" + kBack +
                          "&error_code=300012&error_msg=IP%E5%AD%98%E5%9C%A8%E9%A3%8E%E9%99%A9"
                          "&httpStatus=461&verifyType=400";
// Carries two signs of a note that is gone, a path below /404 and error_code=300031. The table
// also tests them apart: "below /404" has just the path, "300031 on another path" just the code.
const std::string kGoneStep =
    "https://www.xiaohongshu.com/404/sec_Xy12Zq?" + kBack + "&error_code=300031";
const std::string kGone = "https://www.xiaohongshu.com/404";
const std::string kSite = "https://www.xiaohongshu.com";

struct PageCase {
  const char* name;
  Answer answer;
  Verdict verdict;
};

// The rows fix an order of precedence. A check anywhere in the chain wins: status 404 with hops
// kGoneStep and kCaptcha is still a verification. A 404 page in the hops comes next and outranks a
// later timeout. A lost connection counts even with status 200. Too many redirects, no memory for
// the body and a bad address are unknown rather than network, and so is a 500.
TEST(NotePageFailureOf, TellsTheCauseFromTheChainAndTheAnswer) {
  const PageCase cases[] = {
      {"the note page", {200, {kNoteWithToken}}, std::nullopt},
      {"the check", {200, {kNoteWithToken, kCaptcha}}, NoteReadFailure::kVerification},
      {"the risk page", {200, {kNoteWithToken, kRisk}}, NoteReadFailure::kVerification},
      {"the risk page answering 461",
       {461, {kNoteWithToken, kRisk}},
       NoteReadFailure::kVerification},
      {"461", {461, {kNote}}, NoteReadFailure::kVerification},
      {"471", {471, {kNote}}, NoteReadFailure::kVerification},
      {"a path below the check",
       {200, {kNote, kSite + "/website-login/captcha/v2"}},
       NoteReadFailure::kVerification},
      {"300013 anywhere",
       {200, {kNote, kSite + "/explore?error_code=300013"}},
       NoteReadFailure::kVerification},
      {"300017 as the last parameter",
       {200, {kNote, kSite + "/x?a=1&error_code=300017"}},
       NoteReadFailure::kVerification},
      {"the name percent-encoded",
       {200, {kNote, kSite + "/x?error%5Fcode=300012"}},
       NoteReadFailure::kVerification},
      {"the check not followed", {302, {kNote}, kCaptcha}, NoteReadFailure::kVerification},
      {"the check not followed, relative",
       {302, {kNote}, "/website-login/error?x=1"},
       NoteReadFailure::kVerification},
      {"the check, then the network",
       {0, {kNote, kCaptcha}, {}, FailureCause::kReset},
       NoteReadFailure::kVerification},
      {"the 404 page", {200, {kNoteWithToken, kGoneStep, kGone}}, NoteReadFailure::kNoteGone},
      {"the 404 page alone", {200, {kNote, kGone}}, NoteReadFailure::kNoteGone},
      {"below /404", {200, {kNote, kSite + "/404/sec_abc"}}, NoteReadFailure::kNoteGone},
      {"/404/ not followed",
       {302, {kNote}, "/404/sec_abc?error_code=300031"},
       NoteReadFailure::kNoteGone},
      {"300031 on another path",
       {200, {kNote, kSite + "/explore/x?error_code=300031"}},
       NoteReadFailure::kNoteGone},
      {"404", {404, {kNote}}, NoteReadFailure::kNoteGone},
      {"410", {410, {kNote}}, NoteReadFailure::kNoteGone},
      {"the 404 page, then the network",
       {0, {kNote, kGoneStep}, {}, FailureCause::kTimedOut},
       NoteReadFailure::kNoteGone},
      {"the check before the 404 page",
       {404, {kNote, kGoneStep, kCaptcha}},
       NoteReadFailure::kVerification},
      {"refused", {0, {kNote}, {}, FailureCause::kRefused}, NoteReadFailure::kNetwork},
      {"name not resolved",
       {0, {kNote}, {}, FailureCause::kNameNotResolved},
       NoteReadFailure::kNetwork},
      {"TLS", {0, {kNote}, {}, FailureCause::kTls}, NoteReadFailure::kNetwork},
      {"timed out", {0, {kNote}, {}, FailureCause::kTimedOut}, NoteReadFailure::kNetwork},
      {"stalled", {0, {kNote}, {}, FailureCause::kStalled}, NoteReadFailure::kNetwork},
      {"the body cut off", {200, {kNote}, {}, FailureCause::kReset}, NoteReadFailure::kNetwork},
      {"the home page", {200, {kNote, kSite + "/"}}, std::nullopt},
      {"500", {500, {kNote}}, NoteReadFailure::kUnknown},
      {"too many redirects",
       {0, {kNote, kNote}, {}, FailureCause::kTooManyRedirects},
       NoteReadFailure::kUnknown},
      {"the body not held",
       {200, {kNote}, {}, FailureCause::kOutOfMemory},
       NoteReadFailure::kUnknown},
      {"no address", {0, {}, {}, FailureCause::kBadAddress}, NoteReadFailure::kUnknown},
      // Parameters as parameters, paths as paths.
      {"a longer code", {200, {kNote, kSite + "/x?error_code=3000120"}}, std::nullopt},
      {"a longer name", {200, {kNote, kSite + "/x?xerror_code=300012"}}, std::nullopt},
      {"a code inside another value",
       {200, {kNote, kSite + "/x?from=%2Fy%3Ferror_code%3D300012&error_code=1"}},
       std::nullopt},
      {"a code in the fragment", {200, {kNote + "#error_code=300031"}}, std::nullopt},
      {"a code in the path", {200, {kSite + "/error_code=300012/x"}}, std::nullopt},
      {"a longer path", {200, {kNote, kSite + "/website-login/captchas"}}, std::nullopt},
      {"the check's path further down",
       {200, {kNote, kSite + "/a/website-login/captcha"}},
       std::nullopt},
      {"/4040", {200, {kNote, kSite + "/4040"}}, std::nullopt},
      {"404 further down", {200, {kNote, kSite + "/explore/404"}}, std::nullopt},
      {"/404 as a parameter", {200, {kNote + "?next=/404"}}, std::nullopt},
  };
  for (const PageCase& c : cases) {
    EXPECT_STREQ(NameOf(NotePageFailureOf(c.answer.Response())), NameOf(c.verdict)) << c.name;
  }
}

// Has a page address beside the answer because ShortLinkFailureOf takes both. In the table it
// equals the answer's Location, or is empty where the answer has none.
struct ShortLinkCase {
  const char* name;
  Answer answer;
  std::string pageAddress;  // as the run takes it from the answer
  Verdict verdict;
};

// The same signs mean something else here than for a note page: 404, 410 and the 404 page make the
// link bad, not the note gone. A check still comes first. A Location leading to a note is enough,
// so a body cut off after it does no harm, whereas a 200 without a Location is a bad link.
TEST(ShortLinkFailureOf, ALinkLeadingToNoNoteIsBad) {
  const std::string link = "http://xhslink.com/a/cEUvjvndbsAdb";
  const ShortLinkCase cases[] = {
      {"to the note", {302, {link}, kNoteWithToken}, kNoteWithToken, std::nullopt},
      {"to the note, the body cut off",
       {302, {link}, kNoteWithToken, FailureCause::kReset},
       kNoteWithToken,
       std::nullopt},
      {"404", {404, {link}}, "", NoteReadFailure::kBadLink},
      {"410", {410, {link}}, "", NoteReadFailure::kBadLink},
      {"the home page",
       {302, {link}, "http://www.xiaohongshu.com"},
       "http://www.xiaohongshu.com",
       NoteReadFailure::kBadLink},
      {"the home page with its slash",
       {301, {link}, kSite + "/"},
       kSite + "/",
       NoteReadFailure::kBadLink},
      {"the 404 page", {302, {link}, kGoneStep}, kGoneStep, NoteReadFailure::kBadLink},
      {"a page of its own", {200, {link}}, "", NoteReadFailure::kBadLink},
      {"the check", {302, {link}, kCaptcha}, kCaptcha, NoteReadFailure::kVerification},
      {"461", {461, {link}}, "", NoteReadFailure::kVerification},
      {"refused", {0, {link}, {}, FailureCause::kRefused}, "", NoteReadFailure::kNetwork},
      {"name not resolved",
       {0, {link}, {}, FailureCause::kNameNotResolved},
       "",
       NoteReadFailure::kNetwork},
      {"stalled", {0, {link}, {}, FailureCause::kStalled}, "", NoteReadFailure::kNetwork},
      {"503", {503, {link}}, "", NoteReadFailure::kUnknown},
  };
  for (const ShortLinkCase& c : cases) {
    EXPECT_STREQ(NameOf(ShortLinkFailureOf(c.answer.Response(), c.pageAddress)), NameOf(c.verdict))
        << c.name;
  }
}

// The service's chains over real requests: nginx answers with the same redirects on
// loopback, and the verdict comes from the hops the transport recorded.
class NoteReadFailuresOverRequests : public test::TransferTest {
 protected:
  // Runs once for the suite, so both tests share one nginx. Without the peers it returns early and
  // nginx_ stays null; SetUp has to cope with that.
  static void SetUpTestSuite() {
    if (!test::LinuxPeersAvailable()) return;
    const std::string root = test::PeerFolder();
    test::PeerWriteFile(root + "/page.html", "a page");
    const std::string back = "redirectPath=%2Fexplore%2F66a1";
    // Has to be chosen before the configuration below is put together, since /explore/away
    // redirects to this port. Nothing is started on it here, so a connection to it is refused.
    closedPort_ = test::PeerFreePort();
    // /explore/gone goes to /404/sec_Xy12, then to /404, which serves the page. "location /404/"
    // is a prefix with its slash and "= /404" an exact match, so the last step does not match the
    // first rule again and loop. Paths with no rule, such as /explore/missing, get nginx's own
    // 404.
    nginx_ = new test::NginxPeer(
        root,
        "location = /explore/captcha { return 302 /website-login/captcha?" + back +
            "&verifyType=102&verifyBiz=461; }\n"
            "location = /explore/risk { return 302 /website-login/error?" +
            back +
            "&error_code=300012&httpStatus=461&verifyType=400; }\n"
            "location = /explore/gone { return 302 /404/sec_Xy12?" +
            back +
            "&error_code=300031; }\n"
            "location /404/ { return 302 /404; }\n"
            "location = /404 { try_files /page.html =404; }\n"
            "location = /website-login/captcha { try_files /page.html =404; }\n"
            "location = /website-login/error { return 461; }\n"
            "location = /explore/461 { return 461; }\n"
            "location = /explore/471 { return 471; }\n"
            "location = /explore/410 { return 410; }\n"
            "location = /explore/note { try_files /page.html =404; }\n"
            "location = /explore/away { return 302 http://127.0.0.1:" +
            std::to_string(closedPort_) +
            "/explore/note; }\n"
            "location = /a/home { return 302 http://127.0.0.1:$server_port/; }\n"
            "location = /a/note { return 302 http://127.0.0.1:$server_port/explore/note; }\n");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    TransferTest::SetUp();
    // A skip in the base class's SetUp returns from that function alone. Without this check the
    // assertion below would run with a null nginx_ and turn a skipped test into a failed one.
    if (IsSkipped()) return;
    ASSERT_TRUE(nginx_ && nginx_->Running());
  }

  // Owned by the suite: created in SetUpTestSuite, deleted and set back to null in
  // TearDownTestSuite. It is static because those two functions run without a test object.
  static inline test::NginxPeer* nginx_ = nullptr;
  static inline int closedPort_ = 0;
};

TEST_F(NoteReadFailuresOverRequests, ThePageRequestsChainTellsWhy) {
  struct Case {
    const char* path;
    Verdict verdict;
  };
  // /explore/risk ends in a real 461 after its redirect, and /explore/461 answers so at once; both
  // are verifications. /explore/away gets a good redirect first and is refused at the second
  // address, so the failure belongs to the network although one server did answer.
  const Case cases[] = {
      {"/explore/note", std::nullopt},
      {"/explore/captcha", NoteReadFailure::kVerification},
      {"/explore/risk", NoteReadFailure::kVerification},
      {"/explore/461", NoteReadFailure::kVerification},
      {"/explore/471", NoteReadFailure::kVerification},
      {"/explore/gone", NoteReadFailure::kNoteGone},
      {"/explore/missing", NoteReadFailure::kNoteGone},
      {"/explore/410", NoteReadFailure::kNoteGone},
      {"/explore/away", NoteReadFailure::kNetwork},
  };
  for (const Case& c : cases) {
    const WebResponse page = WebRequest({.url = nginx_->Url(c.path)});
    EXPECT_STREQ(NameOf(NotePageFailureOf(page)), NameOf(c.verdict)) << c.path;
  }
  const WebResponse gone = WebRequest({.url = nginx_->Url("/explore/gone")});
  // Three hops: the address asked for, the /404/sec_Xy12 step and /404. The first address counts
  // as a hop, and the last one is where the answer came from.
  ASSERT_EQ(gone.hops.size(), 3u);
  EXPECT_EQ(gone.hops.back(), nginx_->Url("/404"));
}

TEST_F(NoteReadFailuresOverRequests, TheShortLinksAnswerTellsWhy) {
  struct Case {
    std::string url;
    Verdict verdict;
  };
  // The redirects point at loopback, so /a/home is told from /a/note by the path "/", not by the
  // site's name. The .invalid domain is reserved and does not resolve, which gives a name failure
  // without depending on a real host.
  const Case cases[] = {
      {nginx_->Url("/a/note"), std::nullopt},
      {nginx_->Url("/a/home"), NoteReadFailure::kBadLink},
      {nginx_->Url("/a/missing"), NoteReadFailure::kBadLink},
      {"http://127.0.0.1:" + std::to_string(closedPort_) + "/a/x", NoteReadFailure::kNetwork},
      {"http://no-such-host.invalid/a/x", NoteReadFailure::kNetwork},
  };
  for (const Case& c : cases) {
    // The redirect is not followed: the verdict is about where the link points, so the 302 and its
    // Location must be kept as they came. The timeout bounds the wait for the two addresses that
    // cannot answer.
    const WebResponse answer = WebRequest({.url = c.url, .noRedirect = true, .timeoutSeconds = 5});
    EXPECT_STREQ(NameOf(ShortLinkFailureOf(answer, answer.location.value_or(""))),
                 NameOf(c.verdict))
        << c.url;
  }
}

}  // namespace
}  // namespace xhs
