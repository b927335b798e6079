#pragma once

#include <filesystem>
#include <memory>

#include "app/download_tally.hpp"
#include "app/settings.hpp"
#include "app/share_window.hpp"
#include "platform/fetch.hpp"
#include "text/text.hpp"

namespace xhs {

// What DownloadToFile does where its target exists.
enum class CollisionMode { ReplaceExisting = 0, NumberedName = 1, KeepExisting = 2 };

// Creates the download root (unless a regular file stands there), and removes the temporary
// files there that no running download writes any more. Answers the root, resolved: what the
// settings of every later step carry as their downloadRoot.
std::filesystem::path PrepareDownloads(const Settings& settings);

// At most this many pictures are fetched at once, over all notes.
inline constexpr int kPictureWorkers = 4;

// Creates the folder for the local time now in settings.downloadRoot, as PrepareDownloads
// answered it, and answers its path, ending in a separator.
std::filesystem::path BatchFolder(const Settings& settings);

// Queue the picture job for the picture workers, which take the jobs in the order they were
// started, kPictureWorkers at a time, and return at once. When the job is done, saved or
// not, it tells tally (counted there already). A folder that takes no files fails the job
// without a transfer; a folder left empty goes with its last job.
void StartImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
                   const TransferSettings& transfer = {},
                   const std::shared_ptr<DownloadTally>& tally = nullptr);
// Start the video job on a detached thread of its own with copies of its arguments; return
// at once. Its file is counted in window's tally already (DownloadTally::BeginVideo).
void StartVideoJob(const Text& videoKey, const std::filesystem::path& folder,
                   const Settings& settings, ShareWindow& window);

// Fetches the picture and writes it whole; true when it was saved.
bool ImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
              const TransferSettings& transfer = {});
// Shows the video's progress as it arrives, tells window's tally whether it was saved (the
// verdict there), then clears the box.
void VideoJob(const Text& videoKey, const std::filesystem::path& folder, const Settings& settings,
              ShareWindow& window);

// Downloads url ("http://" is put in front when it lacks "://") to targetPath,
// handling an existing target by collisionMode. True on success.
bool DownloadToFile(std::string_view url, const std::filesystem::path& targetPath,
                    CollisionMode collisionMode = CollisionMode::ReplaceExisting,
                    const TransferSettings& transfer = {}, const TransferProgress& progress = {});

}  // namespace xhs
