#include "app/main_window.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <optional>
#include <utility>

#include "app/download_jobs.hpp"
#include "app/share_pipeline.hpp"
#include "platform/pending_events.hpp"
#include "text/codepage.hpp"

namespace xhs {

namespace {

QString ToQString(const Text& text) {
  return QString::fromStdString(Cp936ToUtf8(text));
}
Text FromQString(const QString& text) {
  return Utf8ToCp936(text.toStdString());
}

// Win32 sizes fonts by character height; Qt's pixel size is the closest match.
QFont ControlFont() {
  QFont font;
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

// The box as Qt's plain text edit, minus one fault: Qt 6.4's text control reads the
// first format of the clipboard without looking whether there is one, so Ctrl+V on an
// empty clipboard would crash the program.
class ShareTextBox : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

  // While an input method only updates its composition, Qt reports a text change although
  // the box's text stays as it was.
  bool Composing() const { return composing_; }

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override {
    composing_ = event->commitString().isEmpty() && event->replacementLength() == 0;
    QPlainTextEdit::inputMethodEvent(event);
    composing_ = false;
  }
  bool canInsertFromMimeData(const QMimeData* source) const override {
    return source && !source->formats().isEmpty() && QPlainTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (source && !source->formats().isEmpty()) QPlainTextEdit::insertFromMimeData(source);
  }

 private:
  bool composing_ = false;
};

}  // namespace

MainWindow::MainWindow(Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(std::move(settings)) {
  setWindowTitle(QStringLiteral("by：Tovrin"));
  setFixedSize(kDefaultClientWidth, kDefaultClientHeight);

  QPalette windowPalette = palette();
  windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
  setPalette(windowPalette);
  setAutoFillBackground(true);

  label_ = new QLabel(QStringLiteral("分享链接："), this);
  label_->setObjectName(QStringLiteral("标签1"));
  label_->setGeometry(8, 8, 56, 24);
  label_->setFont(ControlFont());
  QPalette labelPalette = label_->palette();
  labelPalette.setColor(QPalette::WindowText, Qt::black);
  label_->setPalette(labelPalette);

  auto* box = new ShareTextBox(this);
  box_ = box;
  box_->setObjectName(QStringLiteral("编辑框1"));
  box_->setGeometry(8, 32, 384, 40);
  box_->setFont(ControlFont());
  box_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  box_->setLineWidth(1);
  box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette boxPalette = box_->palette();
  boxPalette.setColor(QPalette::Base, Qt::white);
  box_->setPalette(boxPalette);
  SetBoxTextColour(QColor(192, 192, 192));

  // Placed before the handler is connected: the sample text raises no change.
  box_->setPlainText(ToQString(SampleShareText(settings_.shortLinkPrefixes.empty()
                                                   ? Text(kShortLinkPrefix)
                                                   : settings_.shortLinkPrefixes[0])));
  box_->moveCursor(QTextCursor::Start);
  box_->viewport()->installEventFilter(this);
  // Qt emits textChanged from inside the text control's edit, where a run that clears the
  // box or lets events in would pull the document away under it. So the change is taken
  // with the text it left and handled from the event queue, in order, right after.
  connect(box_, &QPlainTextEdit::textChanged, this, [this, box] {
    if (box->Composing()) return;
    QMetaObject::invokeMethod(
        this, [this, text = FromQString(box_->toPlainText())] { OnShareTextChanged(text); },
        Qt::QueuedConnection);
  });

  // A window shortcut, so Esc closes also while the box has the focus.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  // Requests on this thread let the window's waiting events run, as the pipeline expects;
  // a text change among them starts its nested run there and then, not at a later point.
  SetPendingEventsHook([this] {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  });

  CentreOnScreen();
  OnMainWindowCreated();
}

MainWindow::~MainWindow() {
  SetPendingEventsHook({});
}

Text MainWindow::SampleShareText(const Text& shortLinkPrefix) {
  // The "??" pair stands where the service puts two emoji, which code page 936 lacks.
  return Utf8ToCp936(
             "例：58 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? "
             "kQ7xWbN2pLmZr4T ?? ") +
         shortLinkPrefix + "a7KdQ2";
}

Text MainWindow::ShareText() {
  return changedText_ ? *changedText_ : FromQString(box_->toPlainText());
}

void MainWindow::ShowShareLinkError() {
  // No owner and modal for the whole application, like a task-modal Win32 box.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), QStringLiteral("分享链接错误"),
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void MainWindow::SetProgressCaption(const Text& caption) {
  QString title = ToQString(caption);
  if (QThread::currentThread() == thread()) {
    setWindowTitle(title);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, title = std::move(title)] { setWindowTitle(title); }, Qt::QueuedConnection);
}

void MainWindow::ClearShareText() {
  if (QThread::currentThread() == thread()) {
    box_->clear();
    return;
  }
  QMetaObject::invokeMethod(
      this, [this] { box_->clear(); }, Qt::QueuedConnection);
}

void MainWindow::OnMainWindowCreated() {
  PrepareDownloads(settings_);
}

void MainWindow::OnShareTextChanged(const Text& text) {
  // Runs nest when a request lets the next change in; each reads its own change's text.
  std::optional<Text> outer = std::exchange(changedText_, text);
  SharePipeline(*this, settings_);
  changedText_ = std::move(outer);
}

void MainWindow::OnShareBoxLeftButtonDown() {
  box_->clear();
  SetBoxTextColour(Qt::black);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_->viewport() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OnShareBoxLeftButtonDown();
  }
  // The press goes on to the box: focus and caret as usual.
  return false;
}

void MainWindow::SetBoxTextColour(const QColor& colour) {
  QPalette boxPalette = box_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    boxPalette.setColor(group, QPalette::Text, colour);
  }
  // Hide the selection while the box lacks the focus.
  boxPalette.setColor(QPalette::Inactive, QPalette::Highlight, boxPalette.color(QPalette::Base));
  boxPalette.setColor(QPalette::Inactive, QPalette::HighlightedText, colour);
  box_->setPalette(boxPalette);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitClientToFrame();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The window manager reports its frame only after it has placed the window.
  FitClientToFrame();
}

void MainWindow::FitClientToFrame() {
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 || frame.height() <= 0) return;
  const QSize client(kOuterWidth - frame.width(), kOuterHeight - frame.height());
  if (client == size() || client.width() <= 0 || client.height() <= 0) return;
  setFixedSize(client);
}

void MainWindow::CentreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  move(area.x() + (area.width() - kOuterWidth) / 2, area.y() + (area.height() - kOuterHeight) / 2);
}

}  // namespace xhs
