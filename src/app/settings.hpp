#pragma once

#include "platform/clock.hpp"
#include "text/text.hpp"

namespace xhs {

inline constexpr std::string_view kShortLinkPrefix = "http://xhslink.com/";
inline constexpr std::string_view kVideoHostPrefix = "http://sns-video-bd.xhscdn.com/";
// The download root's name beside the program (code page 936 bytes of 小红书下载).
inline constexpr std::string_view kDownloadFolderName = "\xD0\xA1\xBA\xEC\xCA\xE9\xCF\xC2\xD4\xD8";

// What the pipeline and the jobs take from outside; the default is the built-in value.
// Tests point the prefixes at loopback, the root at a temp folder, the clock at a fake.
struct Settings {
  Text shortLinkPrefix{kShortLinkPrefix};
  Text videoHostPrefix{kVideoHostPrefix};
  Text downloadRoot;  // empty: kDownloadFolderName beside the program or in the user's downloads
  Clock clock;        // empty: CurrentLocalTime

  Text DownloadRoot() const;
  LocalDateTime Now() const;
};

}  // namespace xhs
