#include "app/share_pipeline.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/download_jobs.hpp"
#include "app/picture_matches.hpp"
#include "http/web_request.hpp"
#include "regex/regex_object.hpp"
#include "text/escape.hpp"
#include "text/text_extract.hpp"
#include "text/text_search.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

void RunPipeline(ShareWindow& window, const Settings& settings, const Text& shareText);

constexpr std::string_view kNoteAddressLeft = "<a href=\"";
constexpr std::string_view kNoteAddressRight = "\">Temporary ";
// The note page is served in full only to a desktop browser.
constexpr std::string_view kNotePageUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/94.0.4606.71 Safari/537.36 Core/1.94.241.400 QQBrowser/12.5.5636.400";
constexpr std::string_view kVideoNoteMarker = "originVideoKey";
constexpr std::string_view kVideoKeyArea = "originVideo";
constexpr std::string_view kVideoKeyLeft = "Key\":\"";
constexpr std::string_view kVideoKeyRight = "\"";
constexpr std::string_view kPictureLead = "urlDefault\":\"";

// Bytes that cannot stand in a short link: where the link ends in the share text.
bool EndsLink(char byte) {
  return static_cast<unsigned char>(byte) >= 0x80 || byte == ' ' || byte == '\t' || byte == '\r' ||
         byte == '\n' || byte == '"' || byte == '\'' || byte == '<' || byte == '>';
}

// Punctuation of the sentence around the link rather than of the link.
bool IsTrailingPunctuation(char byte) {
  return byte == ',' || byte == '.' || byte == '!' || byte == '?' || byte == ';' || byte == ')';
}

// The short link of the share text: the prefix found last, followed by the code up to
// where the link ends. Empty when the text holds none of the prefixes.
Text ShortLinkAddress(std::string_view shareText, const std::vector<Text>& prefixes) {
  const Text* found = nullptr;
  Position foundAt = kNotFound;
  for (const Text& prefix : prefixes) {
    if (prefix.empty()) continue;
    const Position at = FindTextBackward(shareText, prefix);
    // Where two prefixes start at the same byte, the longer one is the whole marker.
    if (at != kNotFound && (at > foundAt || (at == foundAt && prefix.size() > found->size()))) {
      found = &prefix;
      foundAt = at;
    }
  }
  if (!found) return {};
  const std::string_view rest =
      shareText.substr(static_cast<std::size_t>(foundAt) - 1 + found->size());
  std::size_t end = 0;
  while (end < rest.size() && !EndsLink(rest[end])) ++end;
  while (end > 0 && IsTrailingPunctuation(rest[end - 1])) --end;
  return *found + Text(rest.substr(0, end));
}

bool IsAbsoluteWebAddress(std::string_view address) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (address.size() > scheme.size() && FindText(address, scheme, 1, LetterCase::kIgnore) == 1)
      return true;
  }
  return false;
}

// The note page's address from the short link's answer: from its body, as the service
// has always sent it, else from its Location when that is a whole address.
Text NoteAddress(const WebResponse& answer) {
  Text address = TextBetween(answer.text, kNoteAddressLeft, kNoteAddressRight);
  if (address.empty() && answer.location && IsAbsoluteWebAddress(*answer.location)) {
    address = *answer.location;
  }
  return address;
}

void SavePictures(RegexObject& regex, const Text& page, ShareWindow& window,
                  const Settings& settings) {
  const PictureMatches matches(regex, page);
  const std::size_t count = matches.Count();
  DownloadTally& tally = *window.Tally();
  // Counted before the first job starts, so no job can give the verdict before the last one
  // of this run is done. Without a single job nothing will be saved, and the start says so.
  tally.BeginPictures(static_cast<std::uint64_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    try {
      const Text match = matches.MatchText(i);
      const Text pictureAddress = UnescapeUnicode(ReplaceText(match, kPictureLead));
      const std::filesystem::path folder = BatchFolder(settings);
      StartImageJob(pictureAddress, folder, settings.transfer, window.Tally());
    } catch (const std::bad_alloc&) {
      // The picture is counted: it failed.
      tally.FileDone(false);
    }
  }
  window.ClearShareText();
}

void SaveVideo(const Text& page, ShareWindow& window, const Settings& settings) {
  const Text videoKey = detail::VideoKeyOfPage(page);
  window.Tally()->BeginVideo();
  try {
    const std::filesystem::path folder = BatchFolder(settings);
    StartVideoJob(videoKey, folder, settings, window);
  } catch (const std::bad_alloc&) {
    window.Tally()->FileDone(false);
    window.ClearShareText();
  }
}

}  // namespace

namespace detail {

Text VideoKeyOfPage(std::string_view page, std::size_t pieceBytes) {
  const Position n = static_cast<Position>(page.size());
  const Position area = FindTextBackward(page, kVideoKeyArea, n + 1);
  if (area == kNotFound) return {};
  const std::string_view rest =
      page.substr(static_cast<std::size_t>(area) - 1 + kVideoKeyArea.size());
  // The decoded pieces since the last one that can hold no start of the left marker, while
  // it is sought; then the key so far, while the right marker is sought. Pieces begin at
  // character starts, so searching them alone finds what a search of the whole would.
  std::deque<Text> recent;
  std::size_t recentBytes = 0;
  std::optional<Text> key;
  bool found = false;
  UnescapeUnicodeInPieces(rest, pieceBytes, [&](std::string_view piece) {
    if (key) {
      const Position end = FindText(piece, kVideoKeyRight);
      found = end != kNotFound;
      key->append(piece.substr(0, found ? static_cast<std::size_t>(end) - 1 : piece.size()));
      return !found;
    }
    recent.emplace_back(piece);
    recentBytes += piece.size();
    Text window;
    for (const Text& part : recent) window += part;
    const Position left = FindText(window, kVideoKeyLeft);
    if (left == kNotFound) {
      while (recentBytes - recent.front().size() >= kVideoKeyLeft.size()) {
        recentBytes -= recent.front().size();
        recent.pop_front();
      }
      return true;
    }
    const std::string_view after =
        std::string_view(window).substr(static_cast<std::size_t>(left) - 1 + kVideoKeyLeft.size());
    const Position end = FindText(after, kVideoKeyRight);
    found = end != kNotFound;
    key = Text(after.substr(0, found ? static_cast<std::size_t>(end) - 1 : after.size()));
    return !found;
  });
  return found ? std::move(*key) : Text();
}

}  // namespace detail

void SharePipeline(ShareWindow& window, const Settings& settings, const Text& shareText) {
  try {
    RunPipeline(window, settings, shareText);
  } catch (const std::bad_alloc&) {
    // Out of memory on the window's thread: this run ends, the program does not.
  }
}

namespace {

void RunPipeline(ShareWindow& window, const Settings& settings, const Text& shareText) {
  // Everything below is local to this run: a text change handled while a request waits
  // starts another run on the same thread, and this one resumes with its own values.
  RegexObject regex;

  if (shareText.empty()) return;

  WebRequestParams shortLinkRequest;
  shortLinkRequest.url = ShortLinkAddress(shareText, settings.shortLinkPrefixes);
  if (shortLinkRequest.url.empty()) {
    window.ShowShareLinkError();
    return;
  }
  shortLinkRequest.noRedirect = true;
  const WebResponse shortLinkAnswer = WebRequest(shortLinkRequest);

  WebRequestParams pageRequest;
  pageRequest.url = NoteAddress(shortLinkAnswer);
  pageRequest.extraHeaders = Text(kNotePageUserAgent);
  // Only the text is kept: the response's bytes go with it at once.
  Text page = std::move(WebRequest(pageRequest).text);

  if (FindText(page, kVideoNoteMarker) == kNotFound) {
    SavePictures(regex, page, window, settings);
  } else {
    SaveVideo(page, window, settings);
  }
}

}  // namespace

}  // namespace xhs
