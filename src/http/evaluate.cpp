#include "http/evaluate.hpp"

#include "http/body_decoding.hpp"
#include "http/cookies.hpp"
#include "platform/pending_events.hpp"
#include "text/text_extract.hpp"
#include "text/text_search.hpp"

namespace xhs {

Text StatusText(std::string_view headerBlock) {
  Position end = FindText(headerBlock, "\r\n", 10);
  if (end == kNotFound) return {};
  return TextMid(headerBlock, 10, end - 10);
}

void EvaluateResponse(const WebRequestParams& params, const Text& headerBlock, Bytes body,
                      WebResponse& response) {
  response.responseHeaders = headerBlock;
  response.status = StatusText(headerBlock);

  for (const Text& line : SplitText(headerBlock, "\r\n")) {
    if (TextLeftOf(line, ": ") == "Set-Cookie") {
      Text value = FindText(line, ";") != kNotFound
                       ? TextBetween(line, "Set-Cookie:", ";")
                       : ReplaceText(line, "Set-Cookie:", "", LetterCase::kIgnore);
      response.receivedCookies += TrimSpaces(value);
      response.receivedCookies += "; ";
    }
    if (FindText(TextLeft(line, 10), "Location: ", 1, LetterCase::kIgnore) == 1) {
      response.location = TextMid(line, 11, static_cast<Position>(line.size()) - 10);
    }
    ProcessPendingEvents();
  }
  Text& received = response.receivedCookies;
  if (received.size() >= 2 && received.compare(received.size() - 2, 2, "; ") == 0) {
    received.resize(received.size() - 2);
  }

  if (params.mergeCookies && !response.sendCookies.empty()) {
    received = MergeCookies(response.sendCookies, received);
  }

  response.text = DecodeBody(body);
  response.responseBytes = std::move(body);
}

}  // namespace xhs
