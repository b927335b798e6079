#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notes/settings.hpp"
#include "notes/share_window.hpp"

namespace xhs::test {

// A ShareWindow that records what the pipeline and the jobs do with it, from any thread:
// "error", "caption:<utf-8>" and "clear", in order. Made as a RecordingWindow.
class Recorder : public ShareWindow {
 public:
  // Clearing only records: a window for the jobs alone.
  explicit Recorder(Key key);
  // Clearing on the constructing thread runs the pipeline again for the empty text, as the
  // real window's text change does.
  Recorder(Key key, Settings settings);

  // A window that lives to the end of the test program. Jobs cannot be waited for, so a
  // test leaks its window rather than let a late job call a dead one; it stays reachable,
  // so the leak checker sees no leak.
  static Attached<Recorder>& Leaked();

  void ShowShareLinkError() override;
  void SetProgressCaption(const Text& caption) override;
  void ClearShareText() override;

  // From now on each verdict ("下载完成", "下载失败", "部分下载失败：k/n"), and each caption of
  // alsoAt, also takes down the files below folder at that moment. By default verdicts only:
  // a listing holds the folders open, which under Windows keeps a job from removing an empty
  // one meanwhile.
  void WatchFiles(const std::filesystem::path& folder, std::vector<std::string> alsoAt = {});

  std::vector<std::string> Events() const;
  // The captions alone, without clears and errors.
  std::vector<std::string> Captions() const;
  // The files (paths relative to the watched folder, UTF-8) when the watched caption was
  // recorded the last time; empty when it never was.
  std::vector<std::string> FilesAt(const std::string& caption) const;
  bool WaitForEvent(const std::string& event, int seconds = 20) const;
  // Waits until count events were recorded.
  bool WaitForEvents(std::size_t count, int seconds = 60) const;
  int ClearsFromOtherThreads() const;

 private:
  void Record(std::string event);

  std::optional<Settings> settings_;
  std::thread::id owner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::filesystem::path watched_;
  std::vector<std::string> alsoWatchedAt_;
  std::vector<std::pair<std::string, std::vector<std::string>>> snapshots_;
  int foreignClears_ = 0;
};

using RecordingWindow = Attached<Recorder>;

}  // namespace xhs::test
