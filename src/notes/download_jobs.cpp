#include "notes/download_jobs.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "notes/batch_folders.hpp"
#include "notes/picture_names.hpp"
#include "notes/picture_queue.hpp"
#include "platform/clock.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "text/codepage.hpp"
#include "text/text_search.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

constexpr std::string_view kVideoExtension = ".mp4";
constexpr int kMaxNumberedVariant = 99;

// What a job reports when memory ran out for it; made without allocating.
Failure NoMemory() {
  return Failure::Of(FailureCause::kOutOfMemory);
}

// A dated folder that could not be made, or a file in it: its jobs make no request.
Failure FolderTakesNoFiles(const std::filesystem::path& folder) {
  return Failure::Of(FailureCause::kFolder, PathText(folder) + ": takes no files");
}

// Job threads are never joined; false when none could be started.
template <typename Job>
bool StartDetached(Job&& job) {
  try {
    std::thread(std::forward<Job>(job)).detach();
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// The picture jobs and the workers that do them, in start order. A thread per picture
// filled the process table on a page of many thousand pictures; a few side by side keep
// one slow host from holding every other picture up. A job holds one of kPictureWorkers
// places until its transfer turns slow; then it goes on beside the others, and a further
// worker, up to kMaxPictureWorkers, takes its place.
struct PictureWork {
  std::mutex mutex;
  std::condition_variable added;
  PictureQueue queue;
  int workers = 0;
  int idle = 0;    // workers waiting for a job, or started and not yet waiting
  int placed = 0;  // jobs running in a place
};

PictureWork& Pictures() {
  // Never destroyed: the workers still wait on it while the process ends.
  static PictureWork* const work = new PictureWork;
  return *work;
}

[[noreturn]] void DrainPictures(PictureWork& work);

// Starts workers, under work's lock, until every free place has one waiting for a job.
void StaffPictures(PictureWork& work) {
  while (work.idle < kPictureWorkers - work.placed && work.workers < kMaxPictureWorkers) {
    if (!StartDetached([&work] { DrainPictures(work); })) {
      // No thread for another worker now: those running do the job, or the next start
      // tries again.
      break;
    }
    ++work.workers;
    ++work.idle;
  }
}

// The job's own settings: its transfer turning slow gives up its place, once.
TransferSettings PlacedTransfer(PictureWork& work, const TransferSettings& transfer,
                                const std::shared_ptr<bool>& placed) {
  TransferSettings own = transfer;
  own.onSlow = std::make_shared<const std::function<void()>>([&work, placed] {
    {
      std::lock_guard<std::mutex> hold(work.mutex);
      if (!*placed) return;
      *placed = false;
      --work.placed;
      StaffPictures(work);
    }
    work.added.notify_one();
  });
  return own;
}

[[noreturn]] void DrainPictures(PictureWork& work) {
  for (;;) {
    PictureJob job;
    std::shared_ptr<bool> placed;
    {
      std::unique_lock<std::mutex> hold(work.mutex);
      work.added.wait(hold,
                      [&work] { return work.queue.HasJob() && work.placed < kPictureWorkers; });
      job = work.queue.Take();
      --work.idle;
      ++work.placed;
      try {
        placed = std::make_shared<bool>(true);
      } catch (const std::bad_alloc&) {
        // The job keeps its place to the end.
      }
    }
    // A job whose copy found no memory (no address, no clip) failed for that.
    Status saved = NoMemory();
    bool takesFiles = false;
    std::optional<TransferSettings> transfer;
    try {
      transfer.emplace(placed ? PlacedTransfer(work, *job.transfer, placed) : *job.transfer);
      takesFiles = BatchFolderTakesFiles(*job.folder);
      if (job.address) {
        saved = takesFiles ? ImageJob(*job.address, *job.folder, *transfer)
                           : Status(FolderTakesNoFiles(*job.folder));
      }
    } catch (...) {
      // Memory ran out for this picture: it failed, the worker goes on with the next one.
      saved = NoMemory();
    }
    if (job.hasClip) {
      // The clip is still in flight, so the picture's outcome cannot be the verdict yet.
      if (job.tally) job.tally->FileDone(saved);
      saved = NoMemory();
      try {
        if (job.address && job.clip && transfer) {
          saved = takesFiles ? ClipJob(*job.clip, *job.address, *job.folder, *transfer)
                             : Status(FolderTakesNoFiles(*job.folder));
        }
      } catch (...) {
        saved = NoMemory();
      }
    }
    {
      std::lock_guard<std::mutex> hold(work.mutex);
      if (!placed || *placed) --work.placed;
      if (placed) *placed = false;
      ++work.idle;
    }
    work.added.notify_one();
    // The folder first: once the verdict shows, an empty folder is gone.
    LeaveBatchFolder(*job.folder);
    if (job.tally) job.tally->FileDone(saved);
  }
}

// Where a video comes from: the addresses to try in turn, and the text whose digest names
// its file.
struct VideoSource {
  VideoStream stream;
  Text nameSource;
};

// The video's file counted in the folder; the thread that ends the job leaves it.
void CountedVideoJob(const VideoSource& source, const std::filesystem::path& folder,
                     const Settings& settings, DownloadTally& tally, bool takesFiles);

// A video waiting for a worker: only what it was started with, no socket, no file.
struct QueuedVideo {
  VideoSource source;
  std::filesystem::path folder;
  Settings settings;
  std::shared_ptr<DownloadTally> tally;
  bool takesFiles = false;
};

// The videos in start order and the few workers that save them, kVideoWorkers at once.
struct VideoWork {
  std::mutex mutex;
  std::condition_variable added;
  std::deque<QueuedVideo> queue;
  int workers = 0;
  int idle = 0;
};

VideoWork& Videos() {
  // Never destroyed: the workers still wait on it while the process ends.
  static VideoWork* const work = new VideoWork;
  return *work;
}

[[noreturn]] void DrainVideos(VideoWork& work) {
  for (;;) {
    std::optional<QueuedVideo> video;
    {
      std::unique_lock<std::mutex> hold(work.mutex);
      ++work.idle;
      work.added.wait(hold, [&work] { return !work.queue.empty(); });
      --work.idle;
      video.emplace(std::move(work.queue.front()));
      work.queue.pop_front();
    }
    CountedVideoJob(video->source, video->folder, video->settings, *video->tally,
                    video->takesFiles);
  }
}

// Counts the video in its folder and queues its job; a video that cannot even be queued
// fails at once. source is made here, so that no memory for it fails the same way.
template <typename MakeSource>
void StartVideo(MakeSource makeSource, const std::filesystem::path& folder,
                const Settings& settings, std::shared_ptr<DownloadTally> tally) {
  VideoWork& work = Videos();
  bool entered = false;
  bool queued = false;
  try {
    QueuedVideo video{makeSource(), folder, settings, tally, false};
    video.takesFiles = EnterBatchFolder(folder);
    entered = true;
    std::lock_guard<std::mutex> hold(work.mutex);
    work.queue.push_back(std::move(video));
    // A worker for each video waiting, up to the few.
    if (work.idle < static_cast<int>(work.queue.size()) && work.workers < kVideoWorkers) {
      if (StartDetached([&work] { DrainVideos(work); })) ++work.workers;
    }
    queued = work.workers > 0;
    // No worker, and none could start: the video is taken back and fails.
    if (!queued) work.queue.pop_back();
  } catch (const std::bad_alloc&) {
    if (entered) LeaveBatchFolder(folder);
    tally->FileDone(NoMemory());
    tally->ClearShareText();
    return;
  }
  if (!queued) {
    LeaveBatchFolder(folder);
    tally->FileDone(Failure::Of(FailureCause::kOther, "no thread"));
    tally->ClearShareText();
    return;
  }
  work.added.notify_one();
}

}  // namespace

std::filesystem::path PrepareDownloads(const Settings& settings) {
  std::filesystem::path root = ResolveDownloadRoot(settings);
  if (IsExistingFile(root)) return root;
  // Made when missing; one that cannot be made shows in the failures of its files.
  (void)CreateFolder(root);
  // What a closed or killed program was still writing is no download.
  RemoveAbandonedTempFiles(root);
  return root;
}

void PrepareWindowDownloads(Settings& settings, DownloadTally& tally) {
  const bool resolvedHere = settings.downloadRoot.empty();
  settings.downloadRoot = PrepareDownloads(settings);
  if (resolvedHere)
    tally.TellFolderOnce(FallbackFolderName(settings.downloadRoot, ProgramFolder()));
}

std::filesystem::path BatchFolder(const Settings& settings) {
  const std::filesystem::path path = BatchFolderPath(settings, DateTimeText(settings.Now()));
  CreateBatchFolder(path);
  return path;
}

std::filesystem::path BatchFolderPath(const Settings& settings, const Text& name) {
  // The empty last part keeps the separator at the end.
  return settings.downloadRoot / ToOsPath(name) / "";
}

void StartImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
                   const TransferSettings& transfer, const std::shared_ptr<DownloadTally>& tally,
                   const VideoStream* clip) {
  PictureWork& work = Pictures();
  bool entered = false;
  try {
    EnterBatchFolder(folder);
    entered = true;
    std::lock_guard<std::mutex> hold(work.mutex);
    work.queue.Add(pictureAddress, folder, transfer, tally, clip);
  } catch (const std::bad_alloc&) {
    // No memory to hold the job: this picture is lost, and counted as failed, its clip too.
    if (entered) LeaveBatchFolder(folder);
    if (tally) {
      tally->FileDone(NoMemory());
      if (clip) tally->FileDone(NoMemory());
    }
    return;
  }
  {
    std::lock_guard<std::mutex> hold(work.mutex);
    StaffPictures(work);
  }
  work.added.notify_one();
}

void StartVideoJob(const Text& videoKey, const std::filesystem::path& folder,
                   const Settings& settings, std::shared_ptr<DownloadTally> tally) {
  StartVideo(
      [&] {
        return VideoSource{{settings.videoHostPrefix + videoKey, {}}, videoKey};
      },
      folder, settings, std::move(tally));
}

void StartStreamVideoJob(const VideoStream& stream, const std::filesystem::path& folder,
                         const Settings& settings, std::shared_ptr<DownloadTally> tally) {
  StartVideo(
      [&] {
        return VideoSource{stream, stream.masterUrl};
      },
      folder, settings, std::move(tally));
}

Status ImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
                const TransferSettings& transfer) {
  // Only a whole 2xx answer is a picture: an error page, a cut transfer or an empty answer
  // leaves no file.
  Result<Bytes> body = FetchCompleteBody(pictureAddress, transfer);
  if (!body) return std::move(body.failure());
  // No byte is no picture, whatever the status said.
  if (body->empty()) return Failure::Of(FailureCause::kEmptyAnswer, "empty answer");
  // Named by what it holds, known before the name is taken.
  const std::filesystem::path path =
      folder / ToOsPath(Md5Hex(pictureAddress) + Text(PictureExtensionOf(AsView(*body))));
  return WriteWholeFile(path, AsView(*body));
}

Status ClipJob(const VideoStream& clip, const Text& pictureAddress,
               const std::filesystem::path& folder, const TransferSettings& transfer) {
  const std::filesystem::path path =
      folder / ToOsPath(Md5Hex(pictureAddress) + Text(kVideoExtension));
  return DownloadStreamToFile(clip, path, CollisionMode::ReplaceExisting, transfer);
}

namespace {

// At most this often a video's caption changes while it arrives: a few times a second is
// what a reader follows, and every change is a trip to the window's thread.
constexpr std::chrono::milliseconds kVideoProgressPause{250};

// Whether the video arrived, or why not; the job is the only one that learns it. Its progress goes
// to the tally as it arrives, whenever its caption would change and the last change is a pause ago.
// A mirror tried after another starts its caption afresh: it shows the file now arriving.
Status SaveVideo(const VideoSource& source, const std::filesystem::path& folder,
                 const Settings& settings, DownloadTally& tally) {
  try {
    const std::filesystem::path path =
        folder / ToOsPath(Md5Hex(source.nameSource) + Text(kVideoExtension));
    Text shown;
    std::optional<std::chrono::steady_clock::time_point> shownAt;
    const TransferProgress progress = [&](std::uint64_t received,
                                          std::optional<std::uint64_t> announced) {
      const auto now = std::chrono::steady_clock::now();
      if (shownAt && now - *shownAt < kVideoProgressPause) return;
      try {
        Text caption = VideoProgressCaption(received, announced);
        if (caption == shown) return;
        tally.VideoProgress(caption);
        shown = std::move(caption);
        shownAt = now;
      } catch (const std::bad_alloc&) {
        // No memory for the caption: the video goes on arriving all the same.
      }
    };
    return DownloadStreamToFile(source.stream, path, CollisionMode::ReplaceExisting,
                                settings.transfer, progress);
  } catch (const std::bad_alloc&) {
    // No memory for the job's texts: no video, and the caption says so.
    return NoMemory();
  }
}

void CountedVideoJob(const VideoSource& source, const std::filesystem::path& folder,
                     const Settings& settings, DownloadTally& tally, bool takesFiles) {
  Status saved = NoMemory();
  try {
    saved = takesFiles ? SaveVideo(source, folder, settings, tally)
                       : Status(FolderTakesNoFiles(folder));
  } catch (const std::bad_alloc&) {
    // No memory to say why: the video failed all the same.
  }
  LeaveBatchFolder(folder);
  tally.FileDone(saved);
  tally.ClearShareText();
}

}  // namespace

void VideoJob(const Text& videoKey, const std::filesystem::path& folder, const Settings& settings,
              const std::shared_ptr<DownloadTally>& tally) {
  Status saved = NoMemory();
  try {
    saved =
        SaveVideo({{settings.videoHostPrefix + videoKey, {}}, videoKey}, folder, settings, *tally);
  } catch (const std::bad_alloc&) {
    // No memory for the job's texts: no video, and the caption says so.
  }
  tally->FileDone(saved);
  tally->ClearShareText();
}

Status DownloadToFile(std::string_view url, const std::filesystem::path& targetPath,
                      CollisionMode collisionMode, const TransferSettings& transfer,
                      const TransferProgress& progress) {
  const Text address = FindText(url, "://") == kNotFound ? "http://" + Text(url) : Text(url);
  std::filesystem::path target = targetPath;
  if (EntryExists(target)) {
    switch (collisionMode) {
      case CollisionMode::ReplaceExisting:
        // The old file stays until the new one is complete; a folder cannot be replaced.
        if (std::error_code error; std::filesystem::is_directory(target, error)) {
          return Failure::Of(FailureCause::kDisk, PathText(target) + ": a folder stands there");
        }
        break;
      case CollisionMode::NumberedName: {
        // The numbers go into the file's name by the program's own rules, so only a name
        // that code page 936 spells can be numbered; any other is left alone.
        const std::filesystem::path name = targetPath.filename();
        const Text nameText = Utf16ToCp936(name.u16string());
        if (nameText.empty() || ToOsPath(nameText) != name) {
          return Failure::Of(FailureCause::kDisk, PathText(target) + ": no numbered name");
        }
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
        if (target.empty()) {
          return Failure::Of(FailureCause::kDisk, PathText(targetPath) + ": every number taken");
        }
        break;
      }
      case CollisionMode::KeepExisting:
      default:  // a number outside the three keeps the file too
        return {};
    }
  }
  return DownloadUrlToFile(address, target, transfer, progress);
}

Status DownloadStreamToFile(const VideoStream& stream, const std::filesystem::path& targetPath,
                            CollisionMode collisionMode, const TransferSettings& transfer,
                            const TransferProgress& progress) {
  Status last = Failure::Of(FailureCause::kBadAddress, "no address");
  auto from = [&](const Text& address) {
    if (address.empty()) return false;
    last = DownloadToFile(address, targetPath, collisionMode, transfer, progress);
    return last.ok();
  };
  if (from(stream.masterUrl)) return {};
  int tried = 0;
  for (const Text& backup : stream.backupUrls) {
    if (tried == kMaxMirrors) break;
    if (backup.empty()) continue;
    ++tried;
    if (from(backup)) return {};
  }
  return last;
}

}  // namespace xhs
