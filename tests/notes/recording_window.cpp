#include "notes/recording_window.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "notes/share_pipeline.hpp"
#include "text/codepage.hpp"

namespace xhs::test {

Recorder::Recorder(Key key) : ShareWindow(key), owner_(std::this_thread::get_id()) {}

Recorder::Recorder(Key key, Settings settings)
    : ShareWindow(key), settings_(std::move(settings)), owner_(std::this_thread::get_id()) {}

RecordingWindow& Recorder::Leaked() {
  static std::vector<RecordingWindow*>* const all = new std::vector<RecordingWindow*>;
  static std::mutex guard;
  std::lock_guard<std::mutex> hold(guard);
  return *all->emplace_back(new RecordingWindow);
}

void Recorder::ShowShareLinkError() {
  Record("error");
}

void Recorder::SetProgressCaption(const Text& caption) {
  const std::string readable = Cp936ToUtf8(caption);
  std::lock_guard<std::mutex> hold(mutex_);
  const bool watched =
      readable == "下载完成" || readable == "下载失败" || readable.starts_with("部分下载失败：") ||
      std::find(alsoWatchedAt_.begin(), alsoWatchedAt_.end(), readable) != alsoWatchedAt_.end();
  if (!watched_.empty() && watched) {
    // Taken while the caption is written: what the user would find on disk right then.
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(watched_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error)) {
        const std::u8string name = it->path().lexically_relative(watched_).generic_u8string();
        files.emplace_back(name.begin(), name.end());
      }
    }
    std::sort(files.begin(), files.end());
    snapshots_.emplace_back(readable, std::move(files));
  }
  events_.push_back("caption:" + readable);
  changed_.notify_all();
}

void Recorder::WatchFiles(const std::filesystem::path& folder, std::vector<std::string> alsoAt) {
  std::lock_guard<std::mutex> hold(mutex_);
  watched_ = folder;
  alsoWatchedAt_ = std::move(alsoAt);
}

std::vector<std::string> Recorder::Captions() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> captions;
  for (const std::string& event : events_) {
    if (event.rfind("caption:", 0) == 0) captions.push_back(event.substr(8));
  }
  return captions;
}

std::vector<std::string> Recorder::FilesAt(const std::string& caption) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = snapshots_.rbegin(); it != snapshots_.rend(); ++it) {
    if (it->first == caption) return it->second;
  }
  return {};
}

void Recorder::ClearShareText() {
  const bool onOwner = std::this_thread::get_id() == owner_;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back("clear");
    if (!onOwner) ++foreignClears_;
    changed_.notify_all();
  }
  if (onOwner && settings_) SharePipeline(*this, *settings_, Text());
}

void Recorder::Record(std::string event) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

std::vector<std::string> Recorder::Events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

bool Recorder::WaitForEvent(const std::string& event, int seconds) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // Only what came since the last look: a run of many thousand captions wakes this each time.
  std::size_t seen = 0;
  return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] {
    const auto from = events_.begin() + static_cast<std::ptrdiff_t>(seen);
    seen = events_.size();
    return std::find(from, events_.end(), event) != events_.end();
  });
}

bool Recorder::WaitForEvents(std::size_t count, int seconds) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::seconds(seconds),
                           [&] { return events_.size() >= count; });
}

int Recorder::ClearsFromOtherThreads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return foreignClears_;
}

}  // namespace xhs::test
