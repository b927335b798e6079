#pragma once

#include <QWidget>

#include "app/caption_slot.hpp"
#include "app/change_queue.hpp"
#include "notes/settings.hpp"
#include "notes/share_window.hpp"

class QLabel;
class QPlainTextEdit;

namespace xhs {

// The one window in Qt 6 Widgets: the label 标签1, the edit box 编辑框1 and the caption as
// progress display. Every change of the box's text runs SharePipeline on this thread.
class QtMainWindow : public QWidget, public ShareWindow {
  Q_OBJECT

 public:
  // The outer size on screen, frame included.
  static constexpr int kOuterWidth = 418;
  static constexpr int kOuterHeight = 117;
  // Client size used until the window manager reports its frame: the outer size less a
  // frame guessed at 3-pixel edges and a 23-pixel caption.
  static constexpr int kDefaultClientWidth = kOuterWidth - 2 * 3;
  static constexpr int kDefaultClientHeight = kOuterHeight - 23 - 2 * 3;

  // Made as an Attached<QtMainWindow>.
  explicit QtMainWindow(Key key, Settings settings = {}, QWidget* parent = nullptr);
  ~QtMainWindow() override;

  void ShowShareLinkError() override;
  void SetProgressCaption(const Text& caption) override;
  void ClearShareText() override;

  // Shows the download root in the desktop's file manager, made first when it is missing;
  // what the item 打开下载文件夹 of the box's menu does. True when it was handed on; where no
  // folder or no file manager is there, or xdg-open answers that it failed (later), a box
  // says so with the folder's path.
  bool OpenDownloadFolder();

  QLabel* ShareLabel() const { return label_; }
  QPlainTextEdit* ShareBox() const { return box_; }

 signals:
  // The window was closed (close button, system menu or Esc).
  void Closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void OnMainWindowCreated();
  void OnShareTextChanged(const Text& text);
  void OnShareBoxLeftButtonDown();

  void SetBoxTextColour(const QColor& colour);
  void FitClientToFrame();
  void CentreOnScreen();

  void ApplyWaitingCaption();
  void ShowOpenFolderFailure(const std::filesystem::path& folder);

  Settings settings_;
  // The latest caption from a worker; one queued call at a time carries it over.
  CaptionSlot captions_;
  // Held while a request waits; run from the event queue and at dispatch points.
  ChangeQueue changes_;
  QLabel* label_ = nullptr;
  QPlainTextEdit* box_ = nullptr;
};

}  // namespace xhs
