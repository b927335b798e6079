#pragma once

#include "text/text.hpp"

namespace xhs {

// What the pipeline and the jobs see of the window. QtMainWindow and Win32MainWindow
// implement it; tests implement a recording double. It must outlive every job started with
// it.
class ShareWindow {
 public:
  virtual ~ShareWindow() = default;

  // The message box "分享链接错误" titled "信息：", task-modal, one OK button; returns
  // when it is dismissed (window thread only).
  virtual void ShowShareLinkError() = 0;

  // Callable from any thread; from a worker the change is carried out on the window's
  // thread. Clearing raises the text-changed event there.
  virtual void SetProgressCaption(const Text& caption) = 0;
  virtual void ClearShareText() = 0;
};

}  // namespace xhs
