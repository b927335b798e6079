#pragma once

#include <QWidget>
#include <deque>
#include <optional>

#include "app/settings.hpp"
#include "app/share_pipeline.hpp"
#include "app/share_window.hpp"

class QLabel;
class QPlainTextEdit;

namespace xhs {

// The one window: the label 标签1, the edit box 编辑框1 and the caption as progress
// display. Every change of the box's text runs SharePipeline on this thread.
class MainWindow : public QWidget, public ShareWindow {
  Q_OBJECT

 public:
  // The outer size on screen, frame included.
  static constexpr int kOuterWidth = 418;
  static constexpr int kOuterHeight = 117;
  // Client size used until the window manager reports its frame: the outer size less a
  // frame guessed at 3-pixel edges and a 23-pixel caption.
  static constexpr int kDefaultClientWidth = kOuterWidth - 2 * 3;
  static constexpr int kDefaultClientHeight = kOuterHeight - 23 - 2 * 3;

  explicit MainWindow(Settings settings = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The text of the change being handled, or the box's text outside a run.
  Text ShareText() override;
  void ShowShareLinkError() override;
  void SetProgressCaption(const Text& caption) override;
  void ClearShareText() override;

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
  // Runs the held text changes in order, unless a request is waiting.
  void RunPendingChanges();
  void OnShareTextChanged(const Text& text);
  void OnShareBoxLeftButtonDown();

  void SetBoxTextColour(const QColor& colour);
  void FitClientToFrame();
  void CentreOnScreen();

  Settings settings_;
  ShareRuns runs_;
  // Text changes not yet handled, each with the text it left, oldest first.
  std::deque<Text> pendingChanges_;
  // Inside a request's wait, where the window lives but no run may start.
  int waiting_ = 0;
  QLabel* label_ = nullptr;
  QPlainTextEdit* box_ = nullptr;
};

}  // namespace xhs
