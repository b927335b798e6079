#pragma once

#include "http/web_request_records.hpp"
#include "text/text.hpp"

namespace xhs {

// The status text of a header block: from its tenth byte up to the first CRLF at or after
// it ('HTTP/1.1 302 Found' gives '302 Found'); empty without such a CRLF.
Text StatusText(std::string_view headerBlock);

// Turns the final response into the out parameters: responseHeaders, status, the
// received cookies (appended to what response holds, then merged into sendCookies when
// asked), location, responseBytes and the decoded text. Runs the pending events once
// per header line and once after a charset search.
void EvaluateResponse(const WebRequestParams& params, const Text& headerBlock, Bytes body,
                      WebResponse& response);

}  // namespace xhs
