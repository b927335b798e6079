#include "app/recording_window.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/share_pipeline.hpp"
#include "text/codepage.hpp"

namespace xhs::test {

RecordingWindow::RecordingWindow() : owner_(std::this_thread::get_id()) {}

RecordingWindow::RecordingWindow(Settings settings)
    : settings_(std::move(settings)), owner_(std::this_thread::get_id()) {}

RecordingWindow& RecordingWindow::Leaked() {
  static std::vector<RecordingWindow*>* const all = new std::vector<RecordingWindow*>;
  static std::mutex guard;
  std::lock_guard<std::mutex> hold(guard);
  return *all->emplace_back(new RecordingWindow);
}

void RecordingWindow::ShowShareLinkError() {
  Record("error");
}

void RecordingWindow::SetProgressCaption(const Text& caption) {
  Record("caption:" + Cp936ToUtf8(caption));
}

void RecordingWindow::ClearShareText() {
  const bool onOwner = std::this_thread::get_id() == owner_;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back("clear");
    if (!onOwner) ++foreignClears_;
    changed_.notify_all();
  }
  if (onOwner && settings_) SharePipeline(*this, *settings_, Text());
}

void RecordingWindow::Record(std::string event) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

std::vector<std::string> RecordingWindow::Events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

bool RecordingWindow::WaitForEvent(const std::string& event, int seconds) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  });
}

bool RecordingWindow::WaitForEvents(std::size_t count, int seconds) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::seconds(seconds),
                           [&] { return events_.size() >= count; });
}

int RecordingWindow::ClearsFromOtherThreads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return foreignClears_;
}

}  // namespace xhs::test
