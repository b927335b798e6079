// Arbitrary header blocks and bodies through the evaluation stage. Input: one switch
// byte, then sendCookies, header block and body separated by zero bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/evaluate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint8_t switches = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto take = [&rest] {
    std::size_t zero = rest.find('\0');
    std::string_view part = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view{} : rest.substr(zero + 1);
    return xhs::Text(part);
  };
  xhs::WebRequestParams params;
  params.sendCookies = take();
  params.receivedCookies = (switches & 2) ? "r=1; " : "";
  params.mergeCookies = (switches & 1) != 0;
  xhs::Text block = take();
  xhs::Bytes body(rest.begin(), rest.end());

  xhs::WebResponse response;
  response.sendCookies = params.sendCookies;
  response.receivedCookies = params.receivedCookies;
  xhs::EvaluateResponse(params, block, body, response);

  // Texts never hold a zero byte; the bytes are the body as it came.
  for (const xhs::Text* text : {&response.text, &response.receivedCookies, &response.sendCookies}) {
    if (text->find('\0') != xhs::Text::npos) std::abort();
  }
  if (!response.responseBytes || *response.responseBytes != body) std::abort();
  if (response.responseHeaders != block) std::abort();
  if (response.status->size() > block.size()) std::abort();
  return 0;
}
