#pragma once

#include <filesystem>
#include <mutex>

#include "app/settings.hpp"
#include "app/share_window.hpp"
#include "text/text.hpp"

namespace xhs {

// What DownloadToFile does where its target exists.
enum class CollisionMode { ReplaceExisting = 0, NumberedName = 1, KeepExisting = 2 };

// Creates DownloadLock and the download root (unless a regular file stands there), and
// removes the temporary files there that no running download writes any more. Answers the
// root, resolved: what the settings of every later step carry as their downloadRoot.
std::filesystem::path PrepareDownloads(const Settings& settings);

// The one lock that lets a single picture download run at a time.
std::mutex& DownloadLock();

// Creates the folder for the local time now in settings.downloadRoot, as PrepareDownloads
// answered it, and answers its path, ending in a separator.
std::filesystem::path BatchFolder(const Settings& settings);

// Queue the picture job for the one picture worker, which does the jobs in the order they
// were started, and return at once.
void StartImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
                   const TransferSettings& transfer = {});
// Start the video job on a detached thread of its own with copies of its arguments; return
// at once.
void StartVideoJob(const Text& videoKey, const std::filesystem::path& folder,
                   const Settings& settings, ShareWindow& window);

void ImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
              const TransferSettings& transfer = {});
// Reports "下载完成" when the video was saved, "下载失败" when not, then clears the box.
void VideoJob(const Text& videoKey, const std::filesystem::path& folder, const Settings& settings,
              ShareWindow& window);

// Downloads url ("http://" is put in front when it lacks "://") to targetPath,
// handling an existing target by collisionMode. True on success.
bool DownloadToFile(std::string_view url, const std::filesystem::path& targetPath,
                    CollisionMode collisionMode = CollisionMode::ReplaceExisting,
                    const TransferSettings& transfer = {});

}  // namespace xhs
