#pragma once

#include <memory>

#include "notes/download_tally.hpp"
#include "text/text.hpp"

namespace xhs {

// What the pipeline and the jobs see of the window. QtMainWindow and Win32MainWindow
// implement it; tests implement a recording double. It must outlive every job started with
// it.
class ShareWindow {
 public:
  ShareWindow() : tally_(std::make_shared<DownloadTally>(*this)) {}
  // A window that implements this detaches the tally first thing in its own destructor.
  virtual ~ShareWindow() { tally_->Detach(); }
  ShareWindow(const ShareWindow&) = delete;
  ShareWindow& operator=(const ShareWindow&) = delete;

  // The message box "分享链接错误" titled "信息：", task-modal, one OK button; returns
  // when it is dismissed (window thread only).
  virtual void ShowShareLinkError() = 0;

  // Callable from any thread; from a worker the change is carried out on the window's
  // thread, in the order of the calls, the last one never lost. Clearing raises the
  // text-changed event there. The runs' captions come only through Tally().
  virtual void SetProgressCaption(const Text& caption) = 0;
  virtual void ClearShareText() = 0;

  // The files in flight of every run of this window, and the captions they write.
  const std::shared_ptr<DownloadTally>& Tally() const { return tally_; }

 private:
  std::shared_ptr<DownloadTally> tally_;
};

}  // namespace xhs
