#include "notes/download_tally.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "notes/share_window.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

Text Fraction(std::uint64_t part, std::uint64_t whole) {
  return std::to_string(part) + "/" + std::to_string(whole);
}

}  // namespace

Text VideoProgressCaption(std::uint64_t received, std::optional<std::uint64_t> announced) {
  constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
  Text caption(texts::kCaptionVideoProgress.cp936);
  if (announced && *announced > 0) {
    // Exact where the product fits; past that, whatever a server announces, never 100
    // before the last byte.
    const std::uint64_t whole =
        received >= *announced ? 100
        : received <= UINT64_MAX / 100
            ? received * 100 / *announced
            : std::min<std::uint64_t>(
                  99, static_cast<std::uint64_t>(static_cast<long double>(received) * 100 /
                                                 static_cast<long double>(*announced)));
    caption += std::to_string(whole) + "%";
  } else {
    const std::uint64_t tenths = received / kMegabyte * 10 + received % kMegabyte * 10 / kMegabyte;
    caption += std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
               Text(texts::kMegabytes.cp936);
  }
  return caption;
}

DownloadTally::Reading::Reading(DownloadTally& tally) : tally_(tally) {
  std::lock_guard<std::mutex> hold(tally_.mutex_);
  tally_.StartCountIfIdle();
  ++tally_.reading_;
}

DownloadTally::Reading::~Reading() {
  std::lock_guard<std::mutex> hold(tally_.mutex_);
  --tally_.reading_;
  tally_.WriteVerdictIfDone();
}

void DownloadTally::BeginPictures(std::uint64_t count) {
  std::lock_guard<std::mutex> hold(mutex_);
  StartCountIfIdle();
  files_ += count;
  if (count > 0) pictures_ = true;
  Write(Text(texts::kCaptionPicturesStart.cp936) + std::to_string(count));
}

void DownloadTally::BeginVideo() {
  std::lock_guard<std::mutex> hold(mutex_);
  StartCountIfIdle();
  ++files_;
  Write(Text(texts::kCaptionVideoStart.cp936));
}

void DownloadTally::NoteNotRead(NoteReadFailure why) {
  std::lock_guard<std::mutex> hold(mutex_);
  StartCountIfIdle();
  ++notesNotRead_;
  oneCause_ = !oneCause_ || *oneCause_ == why ? why : NoteReadFailure::kUnknown;
  WriteVerdictIfDone();
}

void DownloadTally::FileDone(const Status& saved) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (done_ == files_) {
    StartCountIfIdle();
    ++files_;
  }
  ++done_;
  if (saved) {
    ++saved_;
  } else {
    try {
      ++failures_.byCause[saved.failure().cause];
      failures_.last = saved.failure();
    } catch (const std::bad_alloc&) {
      // No memory to keep why: the file still counts as failed.
    }
  }
  try {
    // A video alone has its own progress; its count would only repeat the verdict.
    if (pictures_ || done_ < files_) {
      Write(Text(texts::kCaptionDownloading.cp936) + Fraction(done_, files_));
    }
  } catch (const std::bad_alloc&) {
    // No memory for the text: the count goes on, the next caption tells it.
  }
  WriteVerdictIfDone();
}

FileFailures DownloadTally::Failures() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return failures_;
}

void DownloadTally::TellFolderOnce(const Text& folderName) {
  std::lock_guard<std::mutex> hold(mutex_);
  folderToTell_ = folderName;
}

void DownloadTally::VideoProgress(const Text& caption) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (done_ < files_) Write(caption);
}

void DownloadTally::ClearShareText() {
  ShareWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!window_) return;
    window = window_;
    ++clearing_;
  }
  window->ClearShareText();
  std::lock_guard<std::mutex> hold(mutex_);
  if (--clearing_ == 0) cleared_.notify_all();
}

void DownloadTally::Detach() {
  std::unique_lock<std::mutex> hold(mutex_);
  window_ = nullptr;
  cleared_.wait(hold, [this] { return clearing_ == 0; });
}

bool DownloadTally::Idle() const {
  return reading_ == 0 && files_ == 0 && notesNotRead_ == 0;
}

void DownloadTally::StartCountIfIdle() {
  if (Idle()) failures_ = {};
}

void DownloadTally::WriteVerdictIfDone() {
  if (reading_ > 0 || done_ < files_ || Idle()) return;
  try {
    Write(Verdict());
    if (notesNotRead_ == 0 && saved_ == files_) folderToTell_.clear();
  } catch (const std::bad_alloc&) {
    // No memory for the text: the count still ends, the next one starts afresh.
  }
  files_ = done_ = saved_ = notesNotRead_ = 0;
  pictures_ = false;
  oneCause_.reset();
}

Text DownloadTally::Verdict() const {
  if (notesNotRead_ == 0 && saved_ == files_) {
    if (folderToTell_.empty()) return Text(texts::kCaptionDone.cp936);
    return Text(texts::kCaptionDoneIn.cp936) + folderToTell_ + Text(texts::kCaptionDoneInEnd.cp936);
  }
  if (saved_ == 0) {
    // Why, only where every note failed before a file of it was found, all for one cause.
    if (files_ == 0 && oneCause_) {
      switch (*oneCause_) {
        case NoteReadFailure::kNetwork:
          return Text(texts::kCaptionFailedNetwork.cp936);
        case NoteReadFailure::kBadLink:
          return Text(texts::kCaptionFailedBadLink.cp936);
        case NoteReadFailure::kNoteGone:
          return Text(texts::kCaptionFailedNoteGone.cp936);
        case NoteReadFailure::kVerification:
          return Text(texts::kCaptionFailedVerification.cp936);
        case NoteReadFailure::kUnknown:
          break;
      }
    }
    return Text(texts::kCaptionFailed.cp936);
  }
  Text verdict = Text(texts::kCaptionPartlyFailed.cp936) + Fraction(saved_, files_);
  if (notesNotRead_ > 0) {
    verdict += Text(texts::kCaptionNotesNotReadLead.cp936) + std::to_string(notesNotRead_) +
               Text(texts::kCaptionNotesNotRead.cp936);
  }
  return verdict;
}

void DownloadTally::Write(const Text& caption) {
  if (window_) window_->SetProgressCaption(caption);
}

}  // namespace xhs
