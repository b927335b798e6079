#include "app/download_jobs.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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

// The picture jobs not yet done, in the order they were started, and the one worker that
// does them. A thread per picture only waited on the lock, and a page of many thousand
// pictures filled the process table. The addresses are packed into blocks, each a run of
// jobs for one folder: a record of its own per job cost about as much as the page.
struct PictureQueue {
  struct Block {
    std::shared_ptr<const std::filesystem::path> folder;
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t read = 0;
  };
  std::mutex mutex;
  std::condition_variable added;
  // Every block holds a job not yet taken, but for a last one emptied by the worker.
  std::deque<Block> blocks;
  bool workerStarted = false;

  bool HasJob() const { return !blocks.empty() && blocks.front().read < blocks.front().used; }
};

// Big enough that few blocks hold a page, small enough that copying never happens.
constexpr std::size_t kPictureBlockBytes = std::size_t{64} << 10;

// Each job is the address's length, 7 bits a byte with the high bit on all but the last,
// then the address.
std::size_t LengthBytes(std::size_t length) {
  std::size_t count = 1;
  for (; length >= 0x80; length >>= 7) ++count;
  return count;
}

void PutJob(PictureQueue::Block& block, std::string_view address) {
  char* out = block.bytes.get() + block.used;
  std::size_t length = address.size();
  for (; length >= 0x80; length >>= 7) *out++ = static_cast<char>(0x80 | (length & 0x7F));
  *out++ = static_cast<char>(length);
  std::copy(address.begin(), address.end(), out);
  block.used = static_cast<std::size_t>(out - block.bytes.get()) + address.size();
}

std::string_view TakeJob(PictureQueue::Block& block) {
  const char* in = block.bytes.get() + block.read;
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  block.read = static_cast<std::size_t>(in - block.bytes.get()) + length;
  return {in, length};
}

PictureQueue& Pictures() {
  // Never destroyed, like the lock: the worker still waits on it while the process ends.
  static PictureQueue* const queue = new PictureQueue;
  return *queue;
}

[[noreturn]] void DrainPictures(PictureQueue& queue) {
  for (;;) {
    try {
      std::unique_lock<std::mutex> hold(queue.mutex);
      queue.added.wait(hold, [&queue] { return queue.HasJob(); });
      PictureQueue::Block& block = queue.blocks.front();
      const std::shared_ptr<const std::filesystem::path> folder = block.folder;
      // Taken off the queue before the copy: a job that cannot be held is lost, not
      // tried again for ever.
      const std::string_view packed = TakeJob(block);
      std::optional<Text> address;
      try {
        address.emplace(packed);
      } catch (const std::bad_alloc&) {
      }
      if (block.read == block.used) {
        if (queue.blocks.size() > 1) {
          queue.blocks.pop_front();
        } else {
          block.used = block.read = 0;
        }
      }
      hold.unlock();
      if (address) ImageJob(*address, *folder);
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
    const std::size_t bytes = LengthBytes(pictureAddress.size()) + pictureAddress.size();
    PictureQueue::Block* block = queue.blocks.empty() ? nullptr : &queue.blocks.back();
    if (block && block->used == 0 && block->capacity >= bytes) {
      // The worker emptied it: the block serves the next run too.
      if (*block->folder != folder) {
        block->folder = std::make_shared<const std::filesystem::path>(folder);
      }
    } else if (!block || *block->folder != folder || block->capacity - block->used < bytes) {
      PictureQueue::Block fresh;
      fresh.folder = block && *block->folder == folder
                         ? block->folder
                         : std::make_shared<const std::filesystem::path>(folder);
      fresh.capacity = std::max(kPictureBlockBytes, bytes);
      fresh.bytes = std::make_unique_for_overwrite<char[]>(fresh.capacity);
      if (block && block->used == 0) {
        // Only a last block can be empty, and nothing reads it.
        *block = std::move(fresh);
      } else {
        block = &queue.blocks.emplace_back(std::move(fresh));
      }
    }
    PutJob(*block, pictureAddress);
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
