#pragma once

#include <filesystem>
#include <memory>

#include "notes/download_tally.hpp"
#include "notes/settings.hpp"
#include "notes/video_stream.hpp"
#include "platform/failure.hpp"
#include "platform/fetch.hpp"
#include "text/text.hpp"

namespace xhs {

// What DownloadToFile does where its target exists.
enum class CollisionMode { ReplaceExisting = 0, NumberedName = 1, KeepExisting = 2 };

// Creates the download root (unless a regular file stands there), and removes the temporary
// files there that no running download writes any more. Answers the root, resolved: what the
// settings of every later step carry as their downloadRoot.
std::filesystem::path PrepareDownloads(const Settings& settings);
// A window's start: PrepareDownloads, its answer kept in settings.downloadRoot. Where the
// settings named no root and the files fall back to the user's download folder, tally's
// first "下载完成" names that folder.
void PrepareWindowDownloads(Settings& settings, DownloadTally& tally);

// At most this many pictures are fetched at once, over all notes, but for those whose
// transfer turned slow (TransferSettings::slowWindow): each of them gives its place to a
// further worker, up to kMaxPictureWorkers in all.
inline constexpr int kPictureWorkers = 4;
inline constexpr int kMaxPictureWorkers = 8;
// At most this many videos are saved at once, in the order they were started.
inline constexpr int kVideoWorkers = 2;
// A video or clip is asked for at its master address and at most this many mirrors.
inline constexpr int kMaxMirrors = 3;

// Creates the folder for the local time now in settings.downloadRoot, as PrepareDownloads
// answered it, and answers its path, ending in a separator.
std::filesystem::path BatchFolder(const Settings& settings);
// The path of the dated folder named name in settings.downloadRoot, ending in a separator;
// nothing is made.
std::filesystem::path BatchFolderPath(const Settings& settings, const Text& name);

// Queue the picture job for the picture workers, which take the jobs in the order they were
// started, kPictureWorkers at a time, and return at once. When the job is done, saved or
// not, it tells tally (counted there already) how it went. A folder that takes no files fails the
// job without a transfer; a folder left empty goes with its last job. A live photo's clip (copied)
// is saved after its picture, saved or not, by ClipJob; the tally then hears twice, of the picture
// and of the clip: two files.
void StartImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
                   const TransferSettings& transfer = {},
                   const std::shared_ptr<DownloadTally>& tally = nullptr,
                   const VideoStream* clip = nullptr);
// Queue the video job, with copies of its arguments, for the video workers, which take the
// jobs in the order they were started, kVideoWorkers at a time; return at once. A queued
// job holds no socket and no file. Its file is counted in tally already
// (DownloadTally::BeginVideo); the job holds the tally until it ends, then clears the box.
void StartVideoJob(const Text& videoKey, const std::filesystem::path& folder,
                   const Settings& settings, std::shared_ptr<DownloadTally> tally);
// The same for a video the page lists as a stream: from its master address, else from each
// of its first kMaxMirrors mirrors in turn, named by the master's digest whichever of them
// served it.
void StartStreamVideoJob(const VideoStream& stream, const std::filesystem::path& folder,
                         const Settings& settings, std::shared_ptr<DownloadTally> tally);

// Fetches the picture and writes it whole, named by the address's digest and by what its
// first bytes are (PictureExtensionOf); fails with why it was not saved.
Status ImageJob(const Text& pictureAddress, const std::filesystem::path& folder,
                const TransferSettings& transfer = {});
// Saves the clip of the picture at pictureAddress beside it, as the picture's digest with
// ".mp4", replacing a file of that name only with a whole one.
Status ClipJob(const VideoStream& clip, const Text& pictureAddress,
               const std::filesystem::path& folder, const TransferSettings& transfer = {});
// Shows the video's progress as it arrives, tells tally whether it was saved or why not
// (the verdict there), then clears the box through it.
void VideoJob(const Text& videoKey, const std::filesystem::path& folder, const Settings& settings,
              const std::shared_ptr<DownloadTally>& tally);

// Downloads url ("http://" is put in front when it lacks "://") to targetPath,
// handling an existing target by collisionMode (keeping it is a success).
Status DownloadToFile(std::string_view url, const std::filesystem::path& targetPath,
                      CollisionMode collisionMode = CollisionMode::ReplaceExisting,
                      const TransferSettings& transfer = {}, const TransferProgress& progress = {});
// DownloadToFile from the stream's master address, and while none gave a whole file from
// each mirror in order, at most kMaxMirrors of them; an empty address is skipped, uncounted.
// Succeeds once one did; else fails as the last address tried failed.
Status DownloadStreamToFile(const VideoStream& stream, const std::filesystem::path& targetPath,
                            CollisionMode collisionMode = CollisionMode::ReplaceExisting,
                            const TransferSettings& transfer = {},
                            const TransferProgress& progress = {});

}  // namespace xhs
