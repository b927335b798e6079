#include "app/download_jobs.hpp"

#include <condition_variable>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/picture_queue.hpp"
#include "platform/clock.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "text/codepage.hpp"
#include "text/text_search.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

constexpr std::string_view kPictureExtension = ".webp";
constexpr std::string_view kVideoExtension = ".mp4";
constexpr int kMaxNumberedVariant = 99;

// Video threads are never joined, so failing to start one just loses that job.
template <typename Job>
void StartDetached(Job&& job) {
  try {
    std::thread(std::forward<Job>(job)).detach();
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

// The picture jobs and the one worker that does them, in start order. A thread per picture
// only waited on the lock, and a page of many thousand pictures filled the process table.
struct PictureWork {
  std::mutex mutex;
  std::condition_variable added;
  PictureQueue queue;
  bool workerStarted = false;
};

PictureWork& Pictures() {
  // Never destroyed, like the lock: the worker still waits on it while the process ends.
  static PictureWork* const work = new PictureWork;
  return *work;
}

[[noreturn]] void DrainPictures(PictureWork& work) {
  for (;;) {
    try {
      std::unique_lock<std::mutex> hold(work.mutex);
      work.added.wait(hold, [&work] { return work.queue.HasJob(); });
      const PictureJob job = work.queue.Take();
      hold.unlock();
      if (job.address) ImageJob(*job.address, *job.folder, *job.transfer);
    } catch (...) {
      // Memory ran out for this picture; the worker goes on with the next one.
    }
  }
}

}  // namespace

std::mutex& DownloadLock() {
  // Never destroyed: detached jobs may still hold it while the process ends.
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

std::filesystem::path PrepareDownloads(const Settings& settings) {
  DownloadLock();
  std::filesystem::path root = ResolveDownloadRoot(settings);
  if (IsExistingFile(root)) return root;
  CreateFolder(root);
  // What a closed or killed program was still writing is no download.
  RemoveAbandonedTempFiles(root);
  return root;
}

std::filesystem::path BatchFolder(const Settings& settings) {
  // The empty last part keeps the separator at the end.
  const std::filesystem::path path =
      settings.downloadRoot / ToOsPath(DateTimeText(settings.Now())) / "";
  CreateFolder(path);
  return path;
}

void StartImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
                   const TransferSettings& transfer) {
  PictureWork& work = Pictures();
  try {
    std::lock_guard<std::mutex> hold(work.mutex);
    work.queue.Add(pictureAddress, folder, transfer);
    if (!work.workerStarted) {
      std::thread([&work] { DrainPictures(work); }).detach();
      work.workerStarted = true;
    }
  } catch (const std::bad_alloc&) {
    // No memory to hold the job: this picture is lost, the program goes on.
  } catch (const std::system_error&) {
    // No thread for the worker now: the jobs wait, and the next start tries again.
  }
  work.added.notify_one();
}

void StartVideoJob(const Text& videoKey, const std::filesystem::path& folder,
                   const Settings& settings, ShareWindow& window) {
  StartDetached(
      [videoKey, folder, settings, &window] { VideoJob(videoKey, folder, settings, window); });
}

void ImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
              const TransferSettings& transfer) {
  std::lock_guard<std::mutex> hold(DownloadLock());
  const std::filesystem::path path =
      folder / ToOsPath(Md5Hex(pictureAddress) + Text(kPictureExtension));
  // Only a whole 2xx answer is a picture: an error page or a cut transfer leaves no file.
  if (const std::optional<Bytes> body = FetchCompleteBody(pictureAddress, transfer)) {
    WriteWholeFile(path, AsView(*body));
  }
}

void VideoJob(const Text& videoKey, const std::filesystem::path& folder, const Settings& settings,
              ShareWindow& window) {
  // The job is the only one that learns whether the video arrived.
  bool saved = false;
  try {
    const Text address = settings.videoHostPrefix + videoKey;
    const std::filesystem::path path = folder / ToOsPath(Md5Hex(videoKey) + Text(kVideoExtension));
    saved = DownloadToFile(address, path, CollisionMode::ReplaceExisting, settings.transfer);
  } catch (const std::bad_alloc&) {
    // No memory for the job's texts: no video, and the caption says so.
  }
  window.SetProgressCaption(Text(saved ? texts::kCaptionDone.cp936 : texts::kCaptionFailed.cp936));
  window.ClearShareText();
}

bool DownloadToFile(std::string_view url, const std::filesystem::path& targetPath,
                    CollisionMode collisionMode, const TransferSettings& transfer) {
  const Text address = FindText(url, "://") == kNotFound ? "http://" + Text(url) : Text(url);
  std::filesystem::path target = targetPath;
  if (EntryExists(target)) {
    switch (collisionMode) {
      case CollisionMode::ReplaceExisting:
        // The old file stays until the new one is complete; a folder cannot be replaced.
        if (std::error_code error; std::filesystem::is_directory(target, error)) return false;
        break;
      case CollisionMode::NumberedName: {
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
      case CollisionMode::KeepExisting:
      default:  // a number outside the three keeps the file too
        return true;
    }
  }
  return DownloadUrlToFile(address, target, transfer);
}

}  // namespace xhs
