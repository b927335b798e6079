/*
 * Turns the answer to a web request into the reason a note could not be read, or into no reason.
 * The two deciding functions, one for the short link and one for the note page, are chains of
 * tests in which the first that holds wins, so the order of their lines ranks the reasons. The
 * tests look at the status code, at the cause of a failure, and at the addresses on the answer's
 * way, which are split into path and query and shown to a sign function.
 */
#include "notes/note_read_failures.hpp"

#include <algorithm>
#include <array>

#include "notes/share_links.hpp"
#include "platform/hop_headers.hpp"
#include "platform/http_address.hpp"

namespace xhs {

namespace {

// The error codes the service names in the address of its check and risk pages, and of
// its page for a missing note.
constexpr std::array<std::string_view, 3> kVerificationCodes = {"300012", "300013", "300017"};
constexpr std::string_view kMissingNoteCode = "300031";

// Views into the address given to PartsOf, good only while that string lives.
struct AddressParts {
  std::string_view path;
  std::string_view query;
};

// The path and query of an absolute address, the fragment dropped.
AddressParts PartsOf(std::string_view address) {
  address = address.substr(0, address.find('#'));
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t pathStart = address.find_first_of("/?", scheme + 3);
  if (pathStart == std::string_view::npos) return {};
  std::string_view rest = address.substr(pathStart);
  const std::size_t query = rest.find('?');
  if (query == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, query), rest.substr(query + 1)};
}

// The path is prefix itself or lies below it.
bool PathIsOrUnder(std::string_view path, std::string_view prefix) {
  // The slash test keeps "/4040" from passing for "/404"; the size test before it keeps the index
  // in range.
  return path.substr(0, prefix.size()) == prefix &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The values of the query's parameters of that name, each decoded.
std::vector<std::string> ParameterValues(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view parameter = query.substr(0, end);
    const std::size_t equals = parameter.find('=');
    // Splitting comes before decoding, so an encoded '&' or '=' stays part of its value. Without a
    // '=' the whole parameter is the name and its value is empty.
    if (PercentDecoded(parameter.substr(0, equals)) == name) {
      values.push_back(equals == std::string_view::npos
                           ? std::string()
                           : PercentDecoded(parameter.substr(equals + 1)));
    }
    // Must come before the next line: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return values;
}

bool NamesErrorCode(const AddressParts& parts, std::string_view code) {
  const std::vector<std::string> values = ParameterValues(parts.query, "error_code");
  return std::find(values.begin(), values.end(), code) != values.end();
}

bool AnyAddress(const WebResponse& answer, bool (*sign)(const AddressParts&)) {
  // Held here because the parts shown to sign are views into these strings.
  const std::vector<std::string> addresses = AddressesOf(answer);
  return std::any_of(addresses.begin(), addresses.end(),
                     [&](const std::string& address) { return sign(PartsOf(address)); });
}

bool IsVerificationStep(const AddressParts& parts) {
  if (PathIsOrUnder(parts.path, "/website-login/captcha") ||
      PathIsOrUnder(parts.path, "/website-login/error")) {
    return true;
  }
  return std::any_of(kVerificationCodes.begin(), kVerificationCodes.end(),
                     [&](std::string_view code) { return NamesErrorCode(parts, code); });
}

bool IsMissingNoteStep(const AddressParts& parts) {
  return PathIsOrUnder(parts.path, "/404") || NamesErrorCode(parts, kMissingNoteCode);
}

bool Is2xx(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

int AnswerStatusOf(const WebResponse& answer) {
  if (answer.responseHeaders) {
    // The status line is what stands before the first '\r'. Headers that came outrank the
    // failure's own status.
    const std::string_view block = *answer.responseHeaders;
    return static_cast<int>(StatusCodeOf(block.substr(0, block.find('\r'))));
  }
  if (answer.failure) return answer.failure->httpStatus;
  return 0;
}

std::vector<std::string> AddressesOf(const WebResponse& answer) {
  std::vector<std::string> addresses = answer.hops;
  if (answer.location && !answer.location->empty()) {
    std::optional<HttpAddress> last;
    if (!addresses.empty()) last = CrackAddress(addresses.back());
    std::optional<HttpAddress> target;
    if (last) target = ResolveLocation(*last, *answer.location);
    // A Location that resolves to no http address is still read as it stands.
    addresses.push_back(target ? UrlOf(*target) : *answer.location);
  }
  return addresses;
}

bool AsksForVerification(const WebResponse& answer) {
  const int status = AnswerStatusOf(answer);
  return status == 461 || status == 471 || AnyAddress(answer, IsVerificationStep);
}

bool EndsAtMissingNote(const WebResponse& answer) {
  const int status = AnswerStatusOf(answer);
  return status == 404 || status == 410 || AnyAddress(answer, IsMissingNoteStep);
}

bool FailedOnTheNetwork(const WebResponse& answer) {
  if (!answer.failure) return false;
  switch (answer.failure->cause) {
    case FailureCause::kNameNotResolved:
    case FailureCause::kRefused:
    case FailureCause::kReset:
    case FailureCause::kTls:
    case FailureCause::kTimedOut:
    case FailureCause::kStalled:
      return true;
    default:
      return false;
  }
}

std::optional<NoteReadFailure> ShortLinkFailureOf(const WebResponse& answer,
                                                  std::string_view pageAddress) {
  if (AsksForVerification(answer)) return NoteReadFailure::kVerification;
  const int status = AnswerStatusOf(answer);
  // Tested before the note id, so a 404 is a bad link even when pageAddress names a note.
  if (status == 404 || status == 410) return NoteReadFailure::kBadLink;
  // An address that names a note is enough, whatever failure or other status came with it.
  if (!NoteIdOf(pageAddress).empty()) return std::nullopt;
  // Tested before the 2xx and 3xx statuses: an answer reset after a 200 is a network failure, not
  // a bad link.
  if (FailedOnTheNetwork(answer)) return NoteReadFailure::kNetwork;
  // An answer that came, and points at no note: the home page, the service's 404 page, a
  // page of its own.
  if (Is2xx(status) || (status >= 300 && status <= 399)) return NoteReadFailure::kBadLink;
  return NoteReadFailure::kUnknown;
}

std::optional<NoteReadFailure> NotePageFailureOf(const WebResponse& answer) {
  if (AsksForVerification(answer)) return NoteReadFailure::kVerification;
  if (EndsAtMissingNote(answer)) return NoteReadFailure::kNoteGone;
  if (FailedOnTheNetwork(answer)) return NoteReadFailure::kNetwork;
  // A 200 with a failure whose cause FailedOnTheNetwork does not list falls through to kUnknown.
  if (Is2xx(AnswerStatusOf(answer)) && !answer.failure) return std::nullopt;
  return NoteReadFailure::kUnknown;
}

}  // namespace xhs
