/*
 * Fills in what a Settings leaves open: a set download root or clock wins, otherwise a default is
 * worked out on each call and not stored back.
 */
#include "app/settings.hpp"

#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace xhs {

std::filesystem::path ResolveDownloadRoot(const Settings& settings) {
  if (!settings.downloadRoot.empty()) return settings.downloadRoot;
  const std::filesystem::path beside = ProgramFolder() / ToOsPath(kDownloadFolderName);
  // Installed, the program's folder is not the user's to write: saving there would fail.
  if (CanWriteFolder(beside.parent_path())) return beside;
  // Without a downloads folder the path beside the program is returned although its write check
  // failed.
  const std::filesystem::path downloads = UserDownloadFolder();
  return downloads.empty() ? beside : downloads / ToOsPath(kDownloadFolderName);
}

LocalDateTime Settings::Now() const {
  return clock ? clock() : CurrentLocalTime();
}

Text SampleShareText(const Settings& settings) {
  // An empty list has no element 0 to read.
  const Text prefix =
      settings.shortLinkPrefixes.empty() ? Text(kShortLinkPrefix) : settings.shortLinkPrefixes[0];
  return Text(texts::kSampleShareText.cp936) + prefix + "a7KdQ2";
}

}  // namespace xhs
