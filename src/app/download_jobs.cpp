#include "app/download_jobs.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/clock.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "text/codepage.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

constexpr std::string_view kPictureExtension = ".webp";
constexpr std::string_view kVideoExtension = ".mp4";
constexpr int kMaxNumberedVariant = 99;
// "下载完成" and "下载失败" in code page 936.
constexpr std::string_view kDownloadDoneCaption = "\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9";
constexpr std::string_view kDownloadFailedCaption = "\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC";

// Job threads are never joined, so failing to start one just loses that job.
template <typename Job>
void StartDetached(Job&& job) {
  try {
    std::thread(std::forward<Job>(job)).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

std::mutex& DownloadLock() {
  // Never destroyed: detached jobs may still hold it while the process ends.
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

void PrepareDownloads(const Settings& settings) {
  DownloadLock();
  const std::filesystem::path root = settings.DownloadRoot();
  if (IsExistingFile(root)) return;
  CreateFolder(root);
  // What a closed or killed program was still writing is no download.
  RemoveAbandonedTempFiles(root);
}

std::filesystem::path BatchFolder(const Settings& settings) {
  // The empty last part keeps the separator at the end.
  const std::filesystem::path path =
      settings.DownloadRoot() / ToOsPath(DateTimeText(settings.Now())) / "";
  CreateFolder(path);
  return path;
}

void StartImageJob(const Text& pictureAddress, const std::filesystem::path& folder) {
  StartDetached([pictureAddress, folder] { ImageJob(pictureAddress, folder); });
}

void StartVideoJob(const Text& videoKey, const std::filesystem::path& folder,
                   const Settings& settings, ShareWindow& window) {
  StartDetached(
      [videoKey, folder, settings, &window] { VideoJob(videoKey, folder, settings, window); });
}

void ImageJob(const Text& pictureAddress, const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> hold(DownloadLock());
  const std::filesystem::path path =
      folder / ToOsPath(Md5Hex(pictureAddress) + Text(kPictureExtension));
  // Only a whole 2xx answer is a picture: an error page or a cut transfer leaves no file.
  if (const std::optional<Bytes> body = FetchCompleteBody(pictureAddress)) {
    WriteWholeFile(path, AsView(*body));
  }
}

void VideoJob(const Text& videoKey, const std::filesystem::path& folder, const Settings& settings,
              ShareWindow& window) {
  const Text address = settings.videoHostPrefix + videoKey;
  const std::filesystem::path path = folder / ToOsPath(Md5Hex(videoKey) + Text(kVideoExtension));
  // The job is the only one that learns whether the video arrived.
  const bool saved = DownloadToFile(address, path, ReplaceExisting);
  window.SetProgressCaption(Text(saved ? kDownloadDoneCaption : kDownloadFailedCaption));
  window.ClearShareText();
}

bool DownloadToFile(std::string_view url, const std::filesystem::path& targetPath,
                    int collisionMode) {
  const Text address = FindText(url, "://") == kNotFound ? "http://" + Text(url) : Text(url);
  std::filesystem::path target = targetPath;
  if (EntryExists(target)) {
    switch (collisionMode) {
      case ReplaceExisting:
        // The old file stays until the new one is complete; a folder cannot be replaced.
        if (std::error_code error; std::filesystem::is_directory(target, error)) return false;
        break;
      case NumberedName: {
        // The numbers go into the file's name by the program's own rules, so only a name
        // that code page 936 spells can be numbered; any other is left alone.
        const std::filesystem::path name = targetPath.filename();
        const Text nameText = Utf16ToCp936(name.u16string());
        if (nameText.empty() || ToOsPath(nameText) != name) return false;
        const Text stem = PathWithoutExtension(nameText);
        const Text extension = FileExtensionOf(nameText);
        target.clear();
        for (int i = 1; i <= kMaxNumberedVariant; ++i) {
          std::filesystem::path candidate =
              targetPath.parent_path() / ToOsPath(stem + "(" + std::to_string(i) + ")" + extension);
          if (!EntryExists(candidate)) {
            target = std::move(candidate);
            break;
          }
        }
        if (target.empty()) return false;
        break;
      }
      default:
        return true;
    }
  }
  return DownloadUrlToFile(address, target);
}

}  // namespace xhs
