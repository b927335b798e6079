#include "app/main_window_qt.hpp"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

#include "notes/download_jobs.hpp"
#include "notes/share_pipeline.hpp"
#include "platform/pending_events.hpp"
#include "text/codepage.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

QString ToQString(std::string_view text) {
  return QString::fromStdString(Cp936ToUtf8(text));
}
QString ToQString(const UserText& text) {
  return ToQString(text.cp936);
}
Text FromQString(const QString& text) {
  return Utf8ToCp936(text.toStdString());
}

// 12 pixels of character height, regular: the label and the box are laid out for it.
QFont ControlFont() {
  QFont font;
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

// Keys that put text into the box or take text out of it, as opposed to moving the
// caret, selecting, copying or any other shortcut.
bool EditsText(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
      return true;
    default:
      break;
  }
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

// The box as Qt's plain text edit, with the sample text as a placeholder, minus one
// fault: Qt 6.4's text control reads the first format of the clipboard without looking
// whether there is one, so Ctrl+V on an empty clipboard would crash the program.
class ShareTextBox : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

  // While an input method only updates its composition, Qt reports a text change although
  // the box's text stays as it was.
  bool Composing() const { return composing_; }

  // Until ForgetSample, the first paste, typed key or committed composition replaces the
  // whole text, so it is one change to exactly what the user entered; onReplace runs
  // just before.
  void HoldSample(std::function<void()> onReplace) {
    sample_ = true;
    onReplace_ = std::move(onReplace);
  }
  void ForgetSample() { sample_ = false; }

  // What the item added to the box's own menu runs.
  void OnOpenFolder(std::function<void()> openFolder) { openFolder_ = std::move(openFolder); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (EditsText(event)) SelectSample();
    QPlainTextEdit::keyPressEvent(event);
  }
  void inputMethodEvent(QInputMethodEvent* event) override {
    composing_ = event->commitString().isEmpty() && event->replacementLength() == 0;
    if (!composing_) SelectSample();
    QPlainTextEdit::inputMethodEvent(event);
    composing_ = false;
  }
  bool canInsertFromMimeData(const QMimeData* source) const override {
    return source && !source->formats().isEmpty() && QPlainTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (!source || source->formats().isEmpty()) return;
    SelectSample();
    QPlainTextEdit::insertFromMimeData(source);
  }
  // The box's own menu, as Qt shows it, with the download folder's item after it.
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    SpeakChinese(*menu);
    menu->addSeparator();
    QAction* open = menu->addAction(ToQString(texts::kOpenDownloadFolder));
    connect(open, &QAction::triggered, this, [this] {
      if (openFolder_) openFolder_();
    });
    menu->popup(event->globalPos());
  }

 private:
  // The program loads no Qt translation: the standard items take the labels the Windows
  // box shows, keeping their shortcuts.
  static void SpeakChinese(QMenu& menu) {
    static const std::pair<const char*, const UserText*> kLabels[] = {
        {"edit-undo", &texts::kMenuUndo},      {"edit-redo", &texts::kMenuRedo},
        {"edit-cut", &texts::kMenuCut},        {"edit-copy", &texts::kMenuCopy},
        {"edit-paste", &texts::kMenuPaste},    {"edit-delete", &texts::kMenuDelete},
        {"select-all", &texts::kMenuSelectAll}};
    for (QAction* action : menu.actions()) {
      for (const auto& [name, label] : kLabels) {
        if (action->objectName() != QLatin1String(name)) continue;
        const qsizetype tab = action->text().indexOf(QLatin1Char('\t'));
        action->setText(ToQString(*label) + (tab < 0 ? QString() : action->text().mid(tab)));
      }
    }
  }

  void SelectSample() {
    if (!sample_) return;
    sample_ = false;
    selectAll();
    if (onReplace_) onReplace_();
  }

  bool composing_ = false;
  bool sample_ = false;
  std::function<void()> onReplace_;
  std::function<void()> openFolder_;
};

}  // namespace

QtMainWindow::QtMainWindow(Key key, Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ShareWindow(key),
      settings_(std::move(settings)),
      changes_([this](const Text& text) { OnShareTextChanged(text); }) {
  setWindowTitle(ToQString(texts::kWindowTitle));
  setFixedSize(kDefaultClientWidth, kDefaultClientHeight);

  QPalette windowPalette = palette();
  windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
  setPalette(windowPalette);
  setAutoFillBackground(true);

  label_ = new QLabel(ToQString(texts::kShareLabel), this);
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
  box_->setPlainText(ToQString(SampleShareText(settings_)));
  box_->moveCursor(QTextCursor::Start);
  box->HoldSample([this] { SetBoxTextColour(Qt::black); });
  box->OnOpenFolder([this] { OpenDownloadFolder(); });
  box_->viewport()->installEventFilter(this);
  // Qt emits textChanged from inside the text control's edit, where a run that clears the
  // box or lets events in would pull the document away under it. So the change is taken
  // with the text it left and handled from the event queue, in order, right after.
  connect(box_, &QPlainTextEdit::textChanged, this, [this, box] {
    if (box->Composing()) return;
    changes_.Add(FromQString(box_->toPlainText()));
    QMetaObject::invokeMethod(
        this, [this] { changes_.RunAll(); }, Qt::QueuedConnection);
  });

  // A window shortcut, so Esc closes also while the box has the focus.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  // Requests on this thread let the window's waiting events run, as the pipeline expects;
  // a text change among them, or one held back while the request waited, starts its
  // nested run there and then, not at a later point.
  SetPendingEventsHook([this] {
    changes_.RunAll();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  });
  // While a request waits for the network the window still closes and repaints; text
  // changes made meanwhile wait for the request's next dispatch point.
  SetResponsivenessHook([this] {
    if (QThread::currentThread() != thread()) return;
    ChangeQueue::Gate wait(changes_, ChangeQueue::Gate::kHold);
    QCoreApplication::processEvents();
  });

  CentreOnScreen();
  OnMainWindowCreated();
}

QtMainWindow::~QtMainWindow() {
  // An xdg-open still running ends with the window, and its end finds no window to tell.
  for (QProcess* opener : findChildren<QProcess*>()) opener->disconnect(this);
  SetResponsivenessHook({});
  SetPendingEventsHook({});
}

void QtMainWindow::ShowShareLinkError() {
  // No owner and modal for the whole application: every window of the program is disabled
  // until it is dismissed.
  QMessageBox box(QMessageBox::NoIcon, ToQString(texts::kShareLinkErrorTitle),
                  ToQString(texts::kShareLinkError), QMessageBox::Ok);
  // Qt names its standard buttons in the locale's language, from a translation the program
  // does not load: the button reads as on a Chinese Windows, whatever the locale.
  box.button(QMessageBox::Ok)->setText(ToQString(texts::kButtonOk));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtMainWindow::SetProgressCaption(const Text& caption) {
  if (QThread::currentThread() == thread()) {
    // Whatever a worker left waiting is older than this.
    captions_.Drop();
    setWindowTitle(ToQString(caption));
    return;
  }
  if (!captions_.Store(caption)) return;
  QMetaObject::invokeMethod(
      this, [this] { ApplyWaitingCaption(); }, Qt::QueuedConnection);
}

void QtMainWindow::ApplyWaitingCaption() {
  if (std::optional<Text> caption = captions_.Take()) setWindowTitle(ToQString(*caption));
}

void QtMainWindow::ClearShareText() {
  if (QThread::currentThread() == thread()) {
    box_->clear();
    return;
  }
  QMetaObject::invokeMethod(
      this, [this] { box_->clear(); }, Qt::QueuedConnection);
}

void QtMainWindow::OnMainWindowCreated() {
  // Resolved here once: the runs and the jobs take the root as it is.
  PrepareWindowDownloads(settings_, *Tally());
}

namespace {

// Qt hands a sandboxed program's folder to the desktop portal instead of xdg-open.
bool InSandbox() {
  return QFileInfo::exists(QStringLiteral("/.flatpak-info")) || qEnvironmentVariableIsSet("SNAP");
}

}  // namespace

bool QtMainWindow::OpenDownloadFolder() {
  const std::filesystem::path folder = DownloadFolderToShow(settings_.downloadRoot);
  if (folder.empty()) {
    ShowOpenFolderFailure(settings_.downloadRoot);
    return false;
  }
  const QUrl url = QUrl::fromLocalFile(QFile::decodeName(folder.c_str()));
  // Qt starts xdg-open detached and never hears whether a file manager took the folder, so
  // the program starts it the same way itself and reads its exit code. In a sandbox, or
  // without xdg-open, Qt's own way: the portal, or a browser it finds.
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty() || InSandbox()) {
    if (QDesktopServices::openUrl(url)) return true;
    ShowOpenFolderFailure(folder);
    return false;
  }
  auto* process = new QProcess(this);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  connect(process, &QProcess::finished, this,
          [this, process, folder](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status != QProcess::NormalExit || code != 0) ShowOpenFolderFailure(folder);
          });
  // A start that failed reports no finish.
  connect(process, &QProcess::errorOccurred, this,
          [this, process, folder](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            process->deleteLater();
            ShowOpenFolderFailure(folder);
          });
  process->start(opener, {QString::fromLatin1(url.toEncoded())});
  return true;
}

void QtMainWindow::ShowOpenFolderFailure(const std::filesystem::path& folder) {
  const QString path = QDir::toNativeSeparators(QFile::decodeName(folder.c_str()));
  QMessageBox box(QMessageBox::NoIcon, ToQString(texts::kShareLinkErrorTitle),
                  ToQString(texts::kOpenDownloadFolderFailed) + path, QMessageBox::Ok);
  box.button(QMessageBox::Ok)->setText(ToQString(texts::kButtonOk));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtMainWindow::OnShareTextChanged(const Text& text) {
  SharePipeline(*this, settings_, text);
}

void QtMainWindow::OnShareBoxLeftButtonDown() {
  static_cast<ShareTextBox*>(box_)->ForgetSample();
  box_->clear();
  SetBoxTextColour(Qt::black);
}

bool QtMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_->viewport() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OnShareBoxLeftButtonDown();
  }
  // The press goes on to the box: focus and caret as usual.
  return false;
}

void QtMainWindow::SetBoxTextColour(const QColor& colour) {
  QPalette boxPalette = box_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    boxPalette.setColor(group, QPalette::Text, colour);
  }
  // Hide the selection while the box lacks the focus.
  boxPalette.setColor(QPalette::Inactive, QPalette::Highlight, boxPalette.color(QPalette::Base));
  boxPalette.setColor(QPalette::Inactive, QPalette::HighlightedText, colour);
  box_->setPalette(boxPalette);
}

void QtMainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

void QtMainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitClientToFrame();
}

void QtMainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The window manager reports its frame only after it has placed the window.
  FitClientToFrame();
}

void QtMainWindow::FitClientToFrame() {
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 || frame.height() <= 0) return;
  const QSize client(kOuterWidth - frame.width(), kOuterHeight - frame.height());
  if (client == size() || client.width() <= 0 || client.height() <= 0) return;
  setFixedSize(client);
}

void QtMainWindow::CentreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  move(area.x() + (area.width() - kOuterWidth) / 2, area.y() + (area.height() - kOuterHeight) / 2);
}

}  // namespace xhs
