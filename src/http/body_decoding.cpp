#include "http/body_decoding.hpp"

#include <algorithm>

#include "platform/large_buffer.hpp"
#include "platform/pending_events.hpp"
#include "regex/regex_object.hpp"
#include "text/ascii.hpp"
#include "text/charsets.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

constexpr std::string_view kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

// Byte by byte, not by characters: however the converter splits a broken two-byte
// character, no letter it hands the pattern can be missed here.
std::size_t FindBytesIgnoringCase(std::string_view text, std::string_view marker,
                                  std::size_t from) {
  auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())),
                        text.end(), marker.begin(), marker.end(),
                        [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
  return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

}  // namespace

bool IsNativeCharset(std::string_view charset) {
  const std::string lower = LowerAsciiText(charset);
  return lower == "gbk" || lower == "gb2312" || lower == "cp936";
}

Text DecodeBody(const Bytes& body) {
  std::string_view raw = AsView(body);
  std::string_view cut = raw.substr(0, raw.find('\0'));
  // The body as it is, made only when no charset replaces it: a page is held twice at most.
  auto asItIs = [cut] {
    Text text;
    text.reserve(cut.size());
    AdviseLargeBuffer(text.data(), text.capacity());
    text.assign(cut);
    return text;
  };
  Text head = TextLeft(cut, 1024);
  // The pattern cannot match without "<meta" and a later "charset=" in plain letters: no
  // character of code page 936 folds onto them. Most pages are settled without compiling
  // the pattern; the search itself would have answered true all the same.
  std::size_t meta = FindBytesIgnoringCase(head, "<meta", 0);
  if (meta == std::string_view::npos ||
      FindBytesIgnoringCase(head, "charset=", meta) == std::string_view::npos) {
    ProcessPendingEvents();
    return asItIs();
  }
  RegexObject regex;
  if (regex.Search(kCharsetPattern, head)) {
    Text charset = regex.SubMatchText(1, 1);
    std::optional<Text> decoded;
    // A charset no converter knows leaves the text as it is.
    if (!charset.empty() && !IsNativeCharset(charset)) decoded = DecodeCharset(body, charset);
    ProcessPendingEvents();
    if (decoded) return std::move(*decoded);
  }
  return asItIs();
}

}  // namespace xhs
