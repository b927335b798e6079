#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include "platform/clock.hpp"
#include "platform/transfer_policy.hpp"
#include "text/text.hpp"
#include "text/user_texts.hpp"

namespace xhs {

inline constexpr std::string_view kShortLinkPrefix = "http://xhslink.com/";
// Every form a share link comes in today; the plain one first.
inline constexpr std::array<std::string_view, 4> kShortLinkPrefixes = {
    kShortLinkPrefix, "https://xhslink.com/", "http://xhslink.cn/", "https://xhslink.cn/"};
// The hosts of the note's own page, as a browser's address bar shows it: the service's, and
// since 2025-12 the one of accounts outside mainland China.
inline constexpr std::array<std::string_view, 4> kNoteAddressHosts = {
    "www.xiaohongshu.com", "xiaohongshu.com", "www.rednote.com", "rednote.com"};
inline constexpr std::string_view kVideoHostPrefix = "http://sns-video-bd.xhscdn.com/";
// The download root's name beside the program: 小红书下载.
inline constexpr std::string_view kDownloadFolderName = texts::kDownloadFolderName.cp936;

// What the pipeline and the jobs take from outside; the default is the built-in value.
// Tests point the prefixes at loopback, the root at a temp folder, the clock at a fake.
struct Settings {
  // Markers of a share link; the first is the one the sample text shows.
  std::vector<Text> shortLinkPrefixes{kShortLinkPrefixes.begin(), kShortLinkPrefixes.end()};
  // Hosts (with a port where one is needed) whose note addresses (/explore/<id> and the
  // other paths LinksOf names) are note pages, fetched without a short link.
  std::vector<Text> noteAddressHosts{kNoteAddressHosts.begin(), kNoteAddressHosts.end()};
  Text videoHostPrefix{kVideoHostPrefix};
  // empty: kDownloadFolderName beside the program, or in the user's downloads when that
  // cannot be a writable folder or the program runs from a system place or the temporary
  // folder. Resolved once at start: the window keeps what PrepareDownloads answers here, and
  // the jobs take it as it is.
  std::filesystem::path downloadRoot;
  Clock clock;                // empty: CurrentLocalTime
  TransferSettings transfer;  // the downloads' time-outs and trust

  LocalDateTime Now() const;
};

// settings.downloadRoot, or where an empty one puts the downloads: DownloadRootFor the
// program's folder.
std::filesystem::path ResolveDownloadRoot(const Settings& settings);

// kDownloadFolderName in programFolder when that entry is, or can be made, a folder the user
// can write and programFolder is neither in a system place (IsInSystemPlace: installed,
// whoever runs it) nor in the user's temporary folder (a copy run from inside a zip, soon
// gone); else kDownloadFolderName in the user's download folder. Asks the file system by
// trying, not by reading permission bits.
std::filesystem::path DownloadRootFor(const std::filesystem::path& programFolder);

// What the first "下载完成" of a start names as the files' place: the user's download folder's
// own name (FolderDisplayName) when root is kDownloadFolderName in that folder rather than
// beside the program in programFolder; else empty, the files being where the user started
// the program or where the settings put them.
Text FallbackFolderName(const std::filesystem::path& root,
                        const std::filesystem::path& programFolder);

// The folder to show the user for root: root, made first when nothing stands there yet; the
// folder holding it when a file of that name blocks it, so the user sees what does; empty
// when neither is a folder.
std::filesystem::path DownloadFolderToShow(const std::filesystem::path& root);

// The sample share text the box holds at creation, its link on the first prefix.
Text SampleShareText(const Settings& settings);

}  // namespace xhs
