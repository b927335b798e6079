#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/web_request_records.hpp"
#include "notes/note_read_failure.hpp"

// Why a note could not be read, told from the answers to its two requests: the short
// link's and the note page's. Where several signs hold, the one that tells the user most
// wins: the service's check first (passing it in a browser may show a note that looked
// gone), then the note gone or the link leading nowhere, then the network (only a retry
// is left), and kUnknown when no sign holds.

namespace xhs {

// The final answer's status code, 0 when no answer came.
int AnswerStatusOf(const WebResponse& answer);

// Every address on the answer's way, in order: its hops, then where a redirect answer that
// was not followed points (resolved against the last hop).
std::vector<std::string> AddressesOf(const WebResponse& answer);

// The service asks for a check: a step to /website-login/captcha or /website-login/error,
// a step whose query names error_code 300012, 300013 or 300017, or status 461 or 471.
bool AsksForVerification(const WebResponse& answer);

// The answer is the service's page for a missing note: a step to /404 or /404/..., or whose
// query names error_code 300031, or status 404 or 410.
bool EndsAtMissingNote(const WebResponse& answer);

// The request could not be made or broke off: the name did not resolve, the connection was
// refused or reset, TLS failed, it timed out or stalled.
bool FailedOnTheNetwork(const WebResponse& answer);

// Why the short link's answer leads to no note page; nullopt when it leads to one.
// pageAddress is the note page's address the run takes from the answer (empty when there is
// none); it must name a note (NoteIdOf). A host answering 404 or 410, or any answer that
// leads to no note (the home page, say), is a bad link; another status is kUnknown.
std::optional<NoteReadFailure> ShortLinkFailureOf(const WebResponse& answer,
                                                  std::string_view pageAddress);

// Why the note page's answer is no page to read; nullopt for a 2xx answer that came whole
// without a sign, whose state then tells whether it holds the note. Another status is
// kUnknown.
std::optional<NoteReadFailure> NotePageFailureOf(const WebResponse& answer);

}  // namespace xhs
