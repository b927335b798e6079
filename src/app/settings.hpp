#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include "platform/clock.hpp"
#include "text/text.hpp"

namespace xhs {

inline constexpr std::string_view kShortLinkPrefix = "http://xhslink.com/";
// Every form a share link comes in today; the plain one first.
inline constexpr std::array<std::string_view, 4> kShortLinkPrefixes = {
    kShortLinkPrefix, "https://xhslink.com/", "http://xhslink.cn/", "https://xhslink.cn/"};
inline constexpr std::string_view kVideoHostPrefix = "http://sns-video-bd.xhscdn.com/";
// The download root's name beside the program (code page 936 bytes of 小红书下载).
inline constexpr std::string_view kDownloadFolderName = "\xD0\xA1\xBA\xEC\xCA\xE9\xCF\xC2\xD4\xD8";

// What the pipeline and the jobs take from outside; the default is the built-in value.
// Tests point the prefixes at loopback, the root at a temp folder, the clock at a fake.
struct Settings {
  // Markers of a share link; the first is the one the sample text shows.
  std::vector<Text> shortLinkPrefixes{kShortLinkPrefixes.begin(), kShortLinkPrefixes.end()};
  Text videoHostPrefix{kVideoHostPrefix};
  // empty: kDownloadFolderName beside the program, or in the user's downloads when the
  // program's folder cannot be written
  std::filesystem::path downloadRoot;
  Clock clock;  // empty: CurrentLocalTime

  std::filesystem::path DownloadRoot() const;
  LocalDateTime Now() const;
};

}  // namespace xhs
