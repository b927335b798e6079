#include "app/share_pipeline.hpp"

#include <string>

#include "app/download_jobs.hpp"
#include "http/web_request.hpp"
#include "regex/regex_object.hpp"
#include "text/escape.hpp"
#include "text/text_extract.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

// Code page 936 bytes; a literal is split where a hex escape would swallow the next digit.
constexpr std::string_view kCaptionPicturesStart =
    "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCD\xBC\xC6\xAC\xA3\xBA"
    "0/";  // 开始下载图片：0/
constexpr std::string_view kCaptionDownloading =
    "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8\xA3\xBA";                                // 正在下载：
constexpr std::string_view kCaptionDone = "\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9";  // 下载完成
constexpr std::string_view kCaptionVideoStart =
    "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCA\xD3\xC6\xB5";  // 开始下载视频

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
constexpr std::string_view kPicturePattern = "urlDefault.*?jpg_3";
constexpr std::string_view kPictureLead = "urlDefault\":\"";

void SavePictures(RegexObject& regex, const Text& page, ShareWindow& window,
                  const Settings& settings) {
  regex.Search(kPicturePattern, page);
  const int count = regex.MatchCount();
  const std::string total = std::to_string(count);
  window.SetProgressCaption(Text(kCaptionPicturesStart) + total);
  for (int i = 1; i <= count; ++i) {
    window.SetProgressCaption(Text(kCaptionDownloading) + std::to_string(i) + "/" + total);
    const Text match = regex.MatchText(i);
    const Text pictureAddress = UnescapeUnicode(ReplaceText(match, kPictureLead));
    const Text folder = BatchFolder(settings);
    StartImageJob(pictureAddress, folder);
  }
  window.SetProgressCaption(Text(kCaptionDone));
  window.ClearShareText();
}

void SaveVideo(const Text& page, ShareWindow& window, const Settings& settings) {
  const Text keyArea = UnescapeUnicode(TextRightOf(page, kVideoKeyArea));
  const Text videoKey = TextBetween(keyArea, kVideoKeyLeft, kVideoKeyRight);
  window.SetProgressCaption(Text(kCaptionVideoStart));
  const Text folder = BatchFolder(settings);
  StartVideoJob(videoKey, folder, settings, window);
}

}  // namespace

void SharePipeline(ShareWindow& window, const Settings& settings) {
  // Everything below is local to this run: a text change handled while a request waits
  // starts another run on the same thread, and this one resumes with its own values.
  RegexObject regex;

  const Text shareText = window.ShareText();
  if (shareText.empty()) return;

  const Text& prefix = settings.shortLinkPrefix;
  if (FindText(shareText, prefix) == kNotFound) {
    window.ShowShareLinkError();
    return;
  }

  // Words after the link stay in the code: the link is taken as the user pasted it.
  WebRequestParams shortLinkRequest;
  shortLinkRequest.url = prefix + TextRightOf(shareText, prefix);
  shortLinkRequest.noRedirect = true;
  const Text shortLinkAnswer = WebRequest(shortLinkRequest).text;

  WebRequestParams pageRequest;
  pageRequest.url = TextBetween(shortLinkAnswer, kNoteAddressLeft, kNoteAddressRight);
  pageRequest.extraHeaders = Text(kNotePageUserAgent);
  const Text page = WebRequest(pageRequest).text;

  if (FindText(page, kVideoNoteMarker) == kNotFound) {
    SavePictures(regex, page, window, settings);
  } else {
    SaveVideo(page, window, settings);
  }
}

}  // namespace xhs
