#include "notes/settings.hpp"

#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace xhs {

std::filesystem::path ResolveDownloadRoot(const Settings& settings) {
  if (!settings.downloadRoot.empty()) return settings.downloadRoot;
  return DownloadRootFor(ProgramFolder());
}

namespace {

// Whether downloads can be saved in beside: a folder there (or a link to one) that takes a
// new file, or no entry at all in a folder that does. A regular file or a dangling link
// in its place would make every save fail.
bool CanHoldDownloads(const std::filesystem::path& beside) {
  std::error_code error;
  const std::filesystem::file_status entry = std::filesystem::symlink_status(beside, error);
  if (error && entry.type() != std::filesystem::file_type::not_found) return false;
  if (entry.type() == std::filesystem::file_type::not_found) {
    return CanWriteFolder(beside.parent_path());
  }
  return std::filesystem::is_directory(beside, error) && CanWriteFolder(beside);
}

}  // namespace

std::filesystem::path DownloadRootFor(const std::filesystem::path& programFolder) {
  const std::filesystem::path beside = programFolder / ToOsPath(kDownloadFolderName);
  // Installed, the program's folder is the system's, even for root or an administrator who
  // may write there and no package manager would clean up after; run from the temporary
  // folder (Explorer's copy of an exe inside a zip), the files would vanish with it.
  if (!IsInSystemPlace(programFolder) && !IsSameOrInsideFolder(programFolder, UserTempFolder()) &&
      CanHoldDownloads(beside)) {
    return beside;
  }
  const std::filesystem::path downloads = UserDownloadFolder();
  return downloads.empty() ? beside : downloads / ToOsPath(kDownloadFolderName);
}

Text FallbackFolderName(const std::filesystem::path& root,
                        const std::filesystem::path& programFolder) {
  const std::filesystem::path name = ToOsPath(kDownloadFolderName);
  if (root.empty() || root.filename() != name || root == programFolder / name) return {};
  const std::filesystem::path downloads = UserDownloadFolder();
  if (downloads.empty() || root != downloads / name) return {};
  return FolderDisplayName(downloads);
}

std::filesystem::path DownloadFolderToShow(const std::filesystem::path& root) {
  if (root.empty()) return {};
  std::error_code error;
  // Missing levels too: the user may have removed the download folder since the start.
  if (!EntryExists(root)) std::filesystem::create_directories(root, error);
  if (std::filesystem::is_directory(root, error)) return root;
  const std::filesystem::path holder = root.parent_path();
  if (!holder.empty() && std::filesystem::is_directory(holder, error)) return holder;
  return {};
}

LocalDateTime Settings::Now() const {
  return clock ? clock() : CurrentLocalTime();
}

Text SampleShareText(const Settings& settings) {
  const Text prefix =
      settings.shortLinkPrefixes.empty() ? Text(kShortLinkPrefix) : settings.shortLinkPrefixes[0];
  return Text(texts::kSampleShareText.cp936) + prefix + "a7KdQ2";
}

}  // namespace xhs
