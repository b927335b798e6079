#pragma once

#include <memory>
#include <utility>

#include "notes/download_tally.hpp"
#include "text/text.hpp"

namespace xhs {

template <typename Window>
class Attached;

// What the pipeline sees of the window; the jobs see only its tally. QtMainWindow and
// Win32MainWindow implement it, tests implement a recording double. A window exists only as
// an Attached<...> (only that makes the Key its constructor passes on), so the tally lets go
// of it before any part of it goes, whichever the window.
class ShareWindow {
 protected:
  class Key {
    Key() = default;
    template <typename Window>
    friend class Attached;
  };

 public:
  explicit ShareWindow(Key) : tally_(std::make_shared<DownloadTally>(*this)) {}
  virtual ~ShareWindow() = default;
  ShareWindow(const ShareWindow&) = delete;
  ShareWindow& operator=(const ShareWindow&) = delete;

  // The message box "分享链接错误" titled "信息：", task-modal, one OK button; returns
  // when it is dismissed (window thread only).
  virtual void ShowShareLinkError() = 0;

  // Callable from any thread; from a worker the change is carried out on the window's
  // thread, in the order of the calls, the last one never lost. Clearing raises the
  // text-changed event there. The runs' captions, and the jobs' clearing, come only
  // through Tally().
  virtual void SetProgressCaption(const Text& caption) = 0;
  virtual void ClearShareText() = 0;

  // The files in flight of every run of this window, and the captions they write.
  const std::shared_ptr<DownloadTally>& Tally() const { return tally_; }

 private:
  std::shared_ptr<DownloadTally> tally_;
};

// The window as it is made: its destructor runs first of all, and detaches the tally, so a
// job finishing meanwhile never reaches a window whose parts are going.
template <typename Window>
class Attached final : public Window {
 public:
  template <typename... Args>
  explicit Attached(Args&&... args) : Window(ShareWindow::Key(), std::forward<Args>(args)...) {}
  ~Attached() override { this->Tally()->Detach(); }
};

}  // namespace xhs
