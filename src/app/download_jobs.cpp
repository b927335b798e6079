#include "app/download_jobs.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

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

// Video threads are never joined, so failing to start one just loses that job.
template <typename Job>
void StartDetached(Job&& job) {
  try {
    std::thread(std::forward<Job>(job)).detach();
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

// The picture jobs not yet done, in the order they were started, and the one worker that
// does them. A thread per picture only waited on the lock, and a page of many thousand
// pictures filled the process table.
struct PictureQueue {
  struct Job {
    Text address;
    // Consecutive pictures of a run share their folder.
    std::shared_ptr<const std::filesystem::path> folder;
  };
  std::mutex mutex;
  std::condition_variable added;
  std::deque<Job> jobs;
  bool workerStarted = false;
};

PictureQueue& Pictures() {
  // Never destroyed, like the lock: the worker still waits on it while the process ends.
  static PictureQueue* const queue = new PictureQueue;
  return *queue;
}

[[noreturn]] void DrainPictures(PictureQueue& queue) {
  for (;;) {
    std::unique_lock<std::mutex> hold(queue.mutex);
    queue.added.wait(hold, [&queue] { return !queue.jobs.empty(); });
    PictureQueue::Job job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    hold.unlock();
    try {
      ImageJob(job.address, *job.folder);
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
  PictureQueue& queue = Pictures();
  try {
    std::lock_guard<std::mutex> hold(queue.mutex);
    std::shared_ptr<const std::filesystem::path> shared;
    if (!queue.jobs.empty() && *queue.jobs.back().folder == folder) {
      shared = queue.jobs.back().folder;
    } else {
      shared = std::make_shared<const std::filesystem::path>(folder);
    }
    queue.jobs.push_back({pictureAddress, std::move(shared)});
    if (!queue.workerStarted) {
      std::thread([&queue] { DrainPictures(queue); }).detach();
      queue.workerStarted = true;
    }
  } catch (const std::bad_alloc&) {
    // No memory to hold the job: this picture is lost, the program goes on.
  } catch (const std::system_error&) {
    // No thread for the worker now: the jobs wait, and the next start tries again.
  }
  queue.added.notify_one();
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
  // The job is the only one that learns whether the video arrived.
  bool saved = false;
  try {
    const Text address = settings.videoHostPrefix + videoKey;
    const std::filesystem::path path = folder / ToOsPath(Md5Hex(videoKey) + Text(kVideoExtension));
    saved = DownloadToFile(address, path, ReplaceExisting);
  } catch (const std::bad_alloc&) {
    // No memory for the job's texts: no video, and the caption says so.
  }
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
