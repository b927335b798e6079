#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "notes/note_read_failure.hpp"
#include "platform/failure.hpp"
#include "text/text.hpp"

namespace xhs {

class ShareWindow;
template <typename Window>
class Attached;

// "正在下载视频：p%" of the announced length, in whole percent; without one
// "正在下载视频：x.y MB", in MB of 1,048,576 bytes as Explorer counts them, cut to one decimal.
Text VideoProgressCaption(std::uint64_t received, std::optional<std::uint64_t> announced);

// Why the files of one count failed: how many for each cause, and the last failure whole.
struct FileFailures {
  std::map<FailureCause, std::uint64_t> byCause;
  std::optional<Failure> last;
};

// One window's runs and files in flight, and every caption they write. Counting and writing
// happen under one lock, so the caption last written is always the latest state: no late
// "正在下载" after a verdict, no old verdict after a new start. The verdict comes once no run
// is reading a note page and no file is in flight, over every note those runs found.
// Jobs hold it by shared pointer and reach the window only through it; the window detaches
// it as it goes, and what they report later goes nowhere.
class DownloadTally {
 public:
  explicit DownloadTally(ShareWindow& window) : window_(&window) {}
  DownloadTally(const DownloadTally&) = delete;
  DownloadTally& operator=(const DownloadTally&) = delete;

  // A run reading note pages, from its first request until its last note's files are
  // counted: no verdict while one is. A run nested in another's request is one more.
  class Reading {
   public:
    explicit Reading(DownloadTally& tally);
    // The last run to end, with no file in flight, writes the verdict. Never throws.
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    DownloadTally& tally_;
  };

  // "开始下载图片：0/count", and count files more in flight.
  void BeginPictures(std::uint64_t count);
  // "开始下载视频", and one file more in flight.
  void BeginVideo();
  // A note whose page could not be read, or held nothing to save, and why. Counted alone
  // (no run reading, nothing in flight), it is the verdict at once. Never throws.
  void NoteNotRead(NoteReadFailure why);
  // One file done: "正在下载：i/n" over the files in flight (not for a video alone), and once
  // the last is done and no run is reading, the verdict: "下载完成" when every note was read
  // and every file saved; "部分下载失败：k/n", with "，j 篇笔记无法读取" for j notes not read,
  // when some were saved; "下载失败" when none was, or the one cause every note failed for.
  // Then the count starts afresh. A file nothing counted is a run of one. A failed file's
  // failure is kept (Failures). Never throws.
  void FileDone(const Status& saved);
  // The failures of the files in flight, or once the verdict is written, of those it
  // counted, until the next count starts.
  FileFailures Failures() const;
  // The next "下载完成" says where the files went, once: "下载完成（已存到“folderName”文件夹）".
  // An empty name takes back one not yet told.
  void TellFolderOnce(const Text& folderName);
  // A video's own progress, written only while files are in flight, so it never follows
  // the verdict.
  void VideoProgress(const Text& caption);
  // A video job's end: the box is cleared, as a run of pictures clears it once started.
  void ClearShareText();

 private:
  template <typename Window>
  friend class Attached;

  // The window goes: captions and clearings of jobs still running go nowhere. Waits for one
  // being made.
  void Detach();
  void Write(const Text& caption);
  // Nothing counted and no run reading: a count starting now forgets the last one's failures.
  bool Idle() const;
  void StartCountIfIdle();
  // Once no run reads and no file is in flight, the verdict over what was counted, and the
  // count starts afresh.
  void WriteVerdictIfDone();
  Text Verdict() const;

  ShareWindow* window_;
  mutable std::mutex mutex_;
  // Clearings under way, which Detach waits for. They are made outside the lock: on the
  // window's thread a cleared box runs its change, which may start a run on this tally.
  int clearing_ = 0;
  std::condition_variable cleared_;
  std::uint64_t files_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t saved_ = 0;
  bool pictures_ = false;  // among the files in flight
  int reading_ = 0;        // runs still reading note pages
  std::uint64_t notesNotRead_ = 0;
  // Why the notes not read failed: their one cause, kUnknown once two differ.
  std::optional<NoteReadFailure> oneCause_;
  FileFailures failures_;
  Text folderToTell_;
};

}  // namespace xhs
