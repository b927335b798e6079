#pragma once

#include <windows.h>

#include <functional>

#include "app/caption_slot.hpp"
#include "app/change_queue.hpp"
#include "app/share_edit_box_win32.hpp"
#include "notes/settings.hpp"
#include "notes/share_window.hpp"

namespace xhs {

// The one window in plain Win32: the label 标签1, the edit box 编辑框1 and the caption as
// progress display. Every change of the box's text runs SharePipeline on this thread.
class Win32MainWindow : public ShareWindow {
 public:
  // Sizes and places at 96 dots per inch; a screen of higher density scales them.
  static constexpr int kOuterWidth = 418;
  static constexpr int kOuterHeight = 117;
  static constexpr RECT kLabelRect = {8, 8, 8 + 56, 8 + 24};
  static constexpr RECT kBoxRect = {8, 32, 8 + 384, 32 + 40};
  static constexpr int kFontHeight = 12;

  // Creates the window and its controls and runs OnMainWindowCreated; shown by Show. Made as
  // an Attached<Win32MainWindow>.
  explicit Win32MainWindow(Key key, Settings settings = {});
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  void ShowShareLinkError() override;
  void SetProgressCaption(const Text& caption) override;
  void ClearShareText() override;

  // What closing the window (close button, system menu, Alt+F4 or Esc) does; the program
  // ends the process here. Without one the window is destroyed.
  void SetClosedHandler(std::function<void()> handler) { closed_ = std::move(handler); }

  void Show(int showCommand = SW_SHOWNORMAL);
  // Shows the download root in Explorer, made first when it is missing; what the item
  // 打开下载文件夹 of the system menu and of the box's menu does. True when the shell took it;
  // else a box says the folder could not be shown, with its path.
  bool OpenDownloadFolder();
  // What hands the folder to the shell: ShellExecuteW. A test puts a shell in its place that
  // answers as the real one does for a folder it cannot show (32 or less), which Wine's
  // shell cannot be made to.
  using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  void UseShell(ShellExecuteFunction shellExecute) { shellExecute_ = shellExecute; }
  // Runs the message loop until WM_QUIT; answers its exit code.
  static int RunMessageLoop();

  HWND Handle() const { return window_; }
  HWND ShareLabel() const { return label_; }
  HWND ShareBox() const { return box_.Handle(); }
  // The colour the box's text is drawn in now.
  COLORREF BoxTextColour() const { return box_.TextColour(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  void Layout(int dpi);
  void OnMainWindowCreated();
  void OnShareTextChanged(const Text& text);
  void OnShareBoxLeftButtonDown();

  // Text changes are taken with the text they left and run from the queue, one per
  // posted message, so a run never starts inside the edit control's own handling.
  void QueueChange();
  void Close();

  // Runs the thread's waiting messages. kRun, at a request's dispatch point: everything,
  // text changes included. kHold, while a request waits: the window may close and repaint,
  // text changes wait.
  void DispatchWaiting(ChangeQueue::Gate::Changes changes);

  void ApplyWaitingCaption();
  void ShowOpenFolderFailure(const std::filesystem::path& folder);

  Settings settings_;
  ShellExecuteFunction shellExecute_ = nullptr;  // ShellExecuteW
  std::function<void()> closed_;
  // The latest caption from a worker: one posted message at a time carries it over, so a
  // flood of captions never fills the thread's message queue.
  CaptionSlot captions_;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
  HWND label_ = nullptr;
  ShareEditBox box_;
  HFONT font_ = nullptr;
  bool destroying_ = false;

  // Runs start from the message loop and at dispatch points; a change message that a
  // modal loop hands over while they are held is posted again when the hold ends.
  ChangeQueue changes_;
};

}  // namespace xhs
