#include "app/main_window_qt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "notes/fake_service.hpp"
#include "platform/pending_events.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const std::vector<std::string> kThreePictureCaptions = {
    "开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3", "正在下载：3/3", "下载完成"};

// The window shows the latest caption a worker wrote and may skip those it overtook: what it
// showed is the first and the last of all, and the others in their order.
testing::AssertionResult ShownInOrder(const std::vector<std::string>& shown,
                                      const std::vector<std::string>& all) {
  if (shown.empty() || shown.front() != all.front() || shown.back() != all.back()) {
    return testing::AssertionFailure() << testing::PrintToString(shown);
  }
  std::size_t next = 0;
  for (const std::string& caption : shown) {
    while (next < all.size() && all[next] != caption) ++next;
    if (next == all.size()) return testing::AssertionFailure() << testing::PrintToString(shown);
    ++next;
  }
  return testing::AssertionSuccess();
}

QApplication& App() {
  static int argc = 1;
  static char name[] = "main_window_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Set in the child that runs the window on an X server.
constexpr const char* kOnXFlag = "XHS_MAIN_WINDOW_ON_X";

const char* const kShareLead =
    "52 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? kQ7xWbN2pLmZr4T ?? ";
const char* const kPictureNames[] = {"p1!nd_dft_wlteh_jpg_3", "p2!nd_dft_wlteh_jpg_3",
                                     "p3!nd_dft_wlteh_jpg_3"};
const std::string kVideoKey = "pre_post/1040g2t031vid0e5k7";

// Dismisses every message box that comes up, keeping what it showed.
class BoxDismisser {
 public:
  struct Seen {
    QString title, text;
    QString okText;  // the OK button's, empty without one
    int buttons = 0;
    bool hasParent = true;
    Qt::WindowModality modality = Qt::NonModal;
  };
  BoxDismisser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      QAbstractButton* okButton = box->button(QMessageBox::Ok);
      seen_.push_back({box->windowTitle(), box->text(), okButton ? okButton->text() : QString(),
                       static_cast<int>(box->buttons().size()), box->parentWidget() != nullptr,
                       box->windowModality()});
      if (onSeen_) onSeen_();
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        QTest::mouseClick(ok, Qt::LeftButton);
      } else {
        box->reject();
      }
    });
    timer_.start(10);
  }
  const std::vector<Seen>& SeenBoxes() const { return seen_; }
  // Runs as each box is seen, before it is dismissed.
  void OnSeen(std::function<void()> onSeen) { onSeen_ = std::move(onSeen); }

 private:
  std::function<void()> onSeen_;
  QTimer timer_;
  std::vector<Seen> seen_;
};

class QtMainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { App(); }

  void SetUp() override {
    ASSERT_TRUE(service_.Running());
    for (int i = 0; i < 3; ++i) {
      pictures_.push_back(PictureBytes(i, 30000 + 101 * i));
      service_.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
    }
    video_ = PictureBytes(7, 200000);
    service_.AddMediaFile(kVideoKey, video_);
    service_.AddNote("AbC123", "note_pictures.html");
    service_.AddNote("ViD456", "note_video.html");

    window_ = std::make_unique<Attached<QtMainWindow>>(settings_);
    QObject::connect(window_.get(), &QWidget::windowTitleChanged,
                     [this](const QString& title) { captions_.push_back(title.toStdString()); });
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  void TearDown() override {
    window_.reset();
    QCoreApplication::processEvents();
  }

  QPlainTextEdit* Box() const { return window_->ShareBox(); }
  QString ShareTextFor(const std::string& code) const {
    return QString::fromStdString(kShareLead + settings_.shortLinkPrefixes[0] + code);
  }
  // What a user does: click into the box, then paste with the keyboard.
  void ClickAndPaste(const QString& text) {
    QTest::mouseClick(Box()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(Box(), Qt::Key_V, Qt::ControlModifier);
  }
  bool WaitForCaption(const QString& caption) {
    return QTest::qWaitFor([&] { return window_->windowTitle() == caption; }, 20000);
  }
  std::set<std::string> Entries(const fs::path& folder) const {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  QColor BoxTextColour() const { return Box()->palette().color(QPalette::Text); }

  TempDir downloads_;
  FakeService service_;
  Settings settings_ = service_.MakeSettings(downloads_.Path());
  fs::path root_ = DownloadRootIn(downloads_.Path());
  std::unique_ptr<QtMainWindow> window_;
  std::vector<std::string> captions_;
  std::vector<std::string> pictures_;
  std::string video_;
};

TEST_F(QtMainWindowTest, CreatedWindowHasItsLayoutAndSample) {
  QtMainWindow& window = *window_;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("by：Tovrin"));
  // Without a frame from the platform the client size stands for the outer 418 x 117.
  const QSize frame = window.frameGeometry().size() - window.size();
  if (frame.isNull()) {
    EXPECT_EQ(window.size(),
              QSize(QtMainWindow::kDefaultClientWidth, QtMainWindow::kDefaultClientHeight));
  } else {
    EXPECT_EQ(window.frameGeometry().size(), QSize(418, 117));
  }
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window.frameGeometry().topLeft(),
            QPoint((screen.width() - 418) / 2, (screen.height() - 117) / 2));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window.windowType(), Qt::Window);  // a task-bar entry, not a tool window
  EXPECT_EQ(window.palette().color(QPalette::Window), window.palette().color(QPalette::Button));

  QLabel* label = window.ShareLabel();
  EXPECT_EQ(label->geometry(), QRect(8, 8, 56, 24));
  EXPECT_EQ(label->text(), QStringLiteral("分享链接："));
  EXPECT_EQ(label->font().pixelSize(), 12);
  EXPECT_EQ(label->font().weight(), QFont::Normal);

  QPlainTextEdit* box = Box();
  EXPECT_EQ(box->geometry(), QRect(8, 32, 384, 40));
  EXPECT_EQ(box->font().pixelSize(), 12);
  EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(box->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(box->lineWidth(), 1);
  EXPECT_EQ(box->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(BoxTextColour(), QColor(192, 192, 192));
  EXPECT_EQ(box->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(Qt::white));
  EXPECT_EQ(box->textCursor().position(), 0);
  EXPECT_FALSE(box->textCursor().hasSelection());

  const QRegularExpression sample(
      QStringLiteral("^例：\\d+ 【[^】]+ - [^】]+ \\| [^】]+】 \\?\\? \\S+ \\?\\? ") +
      QRegularExpression::escape(QString::fromStdString(settings_.shortLinkPrefixes[0])) +
      QStringLiteral("[A-Za-z0-9]{6}$"));
  EXPECT_TRUE(sample.match(box->toPlainText()).hasMatch()) << box->toPlainText().toStdString();

  // The sample holds the prefix, yet placing it ran nothing; creation made the root.
  QTest::qWait(50);
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_TRUE(captions_.empty());
  EXPECT_TRUE(fs::is_directory(root_));
}

TEST_F(QtMainWindowTest, EnterInsertsALineBreak) {
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton);
  BoxDismisser dismisser;
  QTest::keyClick(Box(), Qt::Key_Return);
  QTest::qWait(50);
  EXPECT_EQ(Box()->toPlainText(), QStringLiteral("\n"));
  EXPECT_TRUE(window_->isVisible());
  // A box of blanks is as good as empty: no box, no caption, no request.
  EXPECT_TRUE(dismisser.SeenBoxes().empty());
  EXPECT_TRUE(captions_.empty());
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(QtMainWindowTest, ClickClearsTheBoxAndTurnsItBlackForGood) {
  BoxDismisser dismisser;
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton, {}, QPoint(30, 10));
  EXPECT_EQ(Box()->toPlainText(), QString());
  EXPECT_EQ(BoxTextColour(), QColor(Qt::black));
  EXPECT_TRUE(Box()->hasFocus());
  QTest::qWait(50);
  EXPECT_TRUE(captions_.empty());
  EXPECT_TRUE(dismisser.SeenBoxes().empty());

  // Also text the user put there is cleared by the next press.
  Box()->blockSignals(true);
  Box()->setPlainText(QStringLiteral("自己的文字"));
  Box()->blockSignals(false);
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton, {}, QPoint(30, 10));
  EXPECT_EQ(Box()->toPlainText(), QString());
  EXPECT_EQ(BoxTextColour(), QColor(Qt::black));
  QTest::qWait(50);
  EXPECT_TRUE(dismisser.SeenBoxes().empty());
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(QtMainWindowTest, PastedShareTextRunsTheWholeRoad) {
  ClickAndPaste(ShareTextFor("AbC123"));
  ASSERT_TRUE(WaitForCaption(QStringLiteral("下载完成")));
  EXPECT_TRUE(ShownInOrder(captions_, kThreePictureCaptions));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("下载完成"));
  EXPECT_EQ(Box()->toPlainText(), QString());

  const fs::path batch = root_ / FixedBatchName();
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    names.insert(Md5OfText(service_.MediaPrefix() + "img/" + kPictureNames[i]) + ".webp");
  }
  names.insert("笔记.txt");
  ASSERT_TRUE(WaitUntil([&] { return Entries(batch) == names; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        ReadFile(batch / (Md5OfText(service_.MediaPrefix() + "img/" + kPictureNames[i]) + ".webp")),
        pictures_[i]);
  }
}

// The web page's share text, with the emoji the box turns into "?", and the addresses of notes
// opened from a profile and from a search: each note page is asked for directly.
TEST_F(QtMainWindowTest, WebShareTextAndNoteAddressesRunTheWholeRoad) {
  const std::string host = "http://" + settings_.noteAddressHosts[0];
  const std::string web =
      "/discovery/item/WeB001?source=webshare&xhsshare=pc_web&xsec_token=AB&"
      "xsec_source=pc_share";
  const std::string profile = "/user/profile/5f1a2b3c/PrO002?xsec_token=CD&xsec_source=pc_user";
  const std::string search = "/search_result/SeA003?xsec_token=EF";
  for (const std::string& target : {web, profile, search}) {
    service_.AddNoteAt(target, "note_pictures.html");
  }
  ClickAndPaste(QString::fromStdString(
      "6 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活兴趣社区】 😆 kQ7xWbN2pLmZr4T 😆 " + host +
      web + "\n" + host + profile + "#comments\n" + host + search));
  ASSERT_TRUE(WaitForCaption(QStringLiteral("下载完成")));
  std::vector<std::string> asked;
  for (const std::string& request : service_.Requests()) {
    asked.push_back(request.substr(0, request.find(' ', 4)));
  }
  EXPECT_THAT(asked, ElementsAre("GET " + web, "GET " + profile, "GET " + search));
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    names.insert(Md5OfText(service_.MediaPrefix() + "img/" + kPictureNames[i]) + ".webp");
  }
  names.insert("笔记.txt");
  std::size_t folders = 0;
  for (const auto& folder : fs::directory_iterator(root_)) {
    ++folders;
    EXPECT_EQ(Entries(folder.path()), names) << folder.path();
  }
  EXPECT_EQ(folders, 3u);
}

// A paste handled while a request waits runs its own pipeline; the interrupted run then
// goes on with its own text.
TEST_F(QtMainWindowTest, PasteDuringARequestRunsANestedRun) {
  service_.AddNote("SlOw11", "note_pictures.html", /*slowly=*/true);
  bool pasted = false;
  QTimer during;
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (pasted || service_.Requests().empty()) return;
    pasted = true;
    ClickAndPaste(ShareTextFor("ViD456"));
  });
  ClickAndPaste(ShareTextFor("SlOw11"));
  during.start(5);
  // The nested paste's note is read first: its folder is the second's, the outer note's the
  // next one.
  const fs::path videoBatch = root_ / FixedBatchName();
  const fs::path pictureBatch = root_ / (FixedBatchName() + "(2)");
  const std::set<std::string> video = {Md5OfText(kVideoKey) + ".mp4", "笔记.txt"};
  std::set<std::string> names = {"笔记.txt"};
  for (const char* name : kPictureNames) {
    names.insert(Md5OfText(service_.MediaPrefix() + "img/" + name) + ".webp");
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Entries(videoBatch) == video && Entries(pictureBatch) == names; }, 20000));
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(WaitForCaption(QStringLiteral("下载完成")));
  ASSERT_FALSE(captions_.empty());
  EXPECT_EQ(captions_.front(), "开始下载视频");
  EXPECT_EQ(std::count(captions_.begin(), captions_.end(), "开始下载图片：0/3"), 1);
  // One verdict over both pastes: none while the outer one still read its page.
  EXPECT_EQ(std::count(captions_.begin(), captions_.end(), "下载完成"), 1);
  EXPECT_EQ(captions_.back(), "下载完成");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Box()->toPlainText().isEmpty(); }, 5000));
}

TEST_F(QtMainWindowTest, VideoJobFinishesTheCaptionAndClearsFromItsThread) {
  ClickAndPaste(ShareTextFor("ViD456"));
  ASSERT_TRUE(WaitForCaption(QStringLiteral("下载完成")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Box()->toPlainText().isEmpty(); }, 5000));
  // Between the two, the video's progress, if the window had time to show it.
  std::vector<std::string> shown;
  for (const std::string& caption : captions_) {
    if (!caption.starts_with("正在下载视频：")) shown.push_back(caption);
  }
  EXPECT_THAT(shown, ElementsAre("开始下载视频", "下载完成"));
  const fs::path file = root_ / FixedBatchName() / (Md5OfText(kVideoKey) + ".mp4");
  EXPECT_EQ(ReadFile(file), video_);
}

TEST_F(QtMainWindowTest, TextWithoutPrefixShowsTheErrorBoxAndKeepsTheText) {
  BoxDismisser dismisser;
  const QString text = QStringLiteral("复制这段话打开小红书");
  ClickAndPaste(text);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 1; }, 5000));
  const auto& seen = dismisser.SeenBoxes()[0];
  EXPECT_EQ(seen.text, QStringLiteral("分享链接错误"));
  EXPECT_EQ(seen.title, QStringLiteral("信息："));
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.okText, QStringLiteral("确定"));
  EXPECT_FALSE(seen.hasParent);
  EXPECT_EQ(seen.modality, Qt::ApplicationModal);
  EXPECT_EQ(Box()->toPlainText(), text);
  EXPECT_TRUE(captions_.empty());

  // Typing a link by hand meets the box at every keystroke before the prefix is whole.
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton);
  QTest::keyClicks(Box(), QStringLiteral("ht"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 3; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(dismisser.SeenBoxes().size(), 3u);
  EXPECT_EQ(Box()->toPlainText(), QStringLiteral("ht"));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(QtMainWindowTest, AChangeAtARequestsDispatchPointRunsThereAndThen) {
  BoxDismisser dismisser;
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton);
  QTest::qWait(20);
  // A keystroke waiting when a request reaches its last dispatch point.
  QTimer::singleShot(0, [this] { QTest::keyClick(Box(), Qt::Key_A); });
  ProcessPendingEvents();
  EXPECT_EQ(dismisser.SeenBoxes().size(), 1u);
}

TEST_F(QtMainWindowTest, AnInputMethodsCompositionIsNoChangeUntilCommitted) {
  BoxDismisser dismisser;
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton);
  QTest::keyClick(Box(), Qt::Key_A);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 1; }, 5000));
  for (const char* preedit : {"n", "ni", "nih"}) {
    QInputMethodEvent composing(QString::fromLatin1(preedit), {});
    QCoreApplication::sendEvent(Box(), &composing);
  }
  QTest::qWait(50);
  EXPECT_EQ(dismisser.SeenBoxes().size(), 1u);
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你"));
  QCoreApplication::sendEvent(Box(), &commit);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 2; }, 5000));
  EXPECT_EQ(Box()->toPlainText(), QStringLiteral("a你"));
}

TEST_F(QtMainWindowTest, PasteFromAnEmptyClipboardChangesNothing) {
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton);
  // What an X clipboard whose owner offers nothing hands over: data without formats.
  QGuiApplication::clipboard()->setMimeData(new QMimeData);
  QTest::keyClick(Box(), Qt::Key_V, Qt::ControlModifier);
  QTest::qWait(50);
  EXPECT_EQ(Box()->toPlainText(), QString());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(QtMainWindowTest, CallsFromAWorkerAreCarriedOutOnTheWindowThread) {
  std::thread worker([&] {
    window_->SetProgressCaption(Cp936("下载完成"));
    window_->ClearShareText();
  });
  worker.join();
  // The window thread was blocked in join: nothing may have changed yet.
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("by：Tovrin"));
  EXPECT_FALSE(Box()->toPlainText().isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("下载完成"));
  EXPECT_TRUE(Box()->toPlainText().isEmpty());
  EXPECT_TRUE(service_.Requests().empty());
}

// A flood of captions from workers costs the window one queued call: it shows the last of
// them, and a caption set on the window's thread overrides one a worker left waiting.
TEST_F(QtMainWindowTest, CaptionsFromWorkersEndOnTheLast) {
  std::thread worker([&] {
    for (int i = 1; i <= 20000; ++i) {
      window_->SetProgressCaption(Cp936("正在下载：" + std::to_string(i) + "/20000"));
    }
    window_->SetProgressCaption(Cp936("下载完成"));
  });
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_THAT(captions_, ElementsAre("下载完成"));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("下载完成"));

  std::thread late([&] { window_->SetProgressCaption(Cp936("正在下载：1/2")); });
  late.join();
  window_->SetProgressCaption(Cp936("开始下载图片：0/5"));
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("开始下载图片：0/5"));
  EXPECT_THAT(captions_, ElementsAre("下载完成", "开始下载图片：0/5"));
}

// Right after start the grey sample is a placeholder: a paste or a typed key replaces
// all of it and turns the text black, and the run sees only what the user entered.
TEST_F(QtMainWindowTest, PasteIntoTheGreyBoxRunsOnlyThePastedText) {
  ASSERT_TRUE(Box()->hasFocus());
  QGuiApplication::clipboard()->setText(ShareTextFor("AbC123"));
  QTest::keyClick(Box(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Box()->toPlainText(), ShareTextFor("AbC123"));
  EXPECT_EQ(BoxTextColour(), QColor(Qt::black));
  ASSERT_TRUE(WaitForCaption(QStringLiteral("下载完成")));
  EXPECT_TRUE(ShownInOrder(captions_, kThreePictureCaptions));
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /AbC123 HTTP/1.1");
  EXPECT_EQ(Box()->toPlainText(), QString());
}

TEST_F(QtMainWindowTest, TypingIntoTheGreyBoxReplacesTheSample) {
  BoxDismisser dismisser;
  QTest::keyClick(Box(), Qt::Key_Right);  // moving the caret leaves the sample as it is
  QTest::keyClick(Box(), Qt::Key_A, Qt::ControlModifier);
  QTest::qWait(50);
  EXPECT_EQ(BoxTextColour(), QColor(192, 192, 192));
  EXPECT_TRUE(dismisser.SeenBoxes().empty());

  QTest::keyClick(Box(), Qt::Key_H);
  EXPECT_EQ(Box()->toPlainText(), QStringLiteral("h"));
  EXPECT_EQ(BoxTextColour(), QColor(Qt::black));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 1; }, 5000));
  // From then on the box is an ordinary one.
  QTest::keyClick(Box(), Qt::Key_T);
  EXPECT_EQ(Box()->toPlainText(), QStringLiteral("ht"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 2; }, 5000));
  EXPECT_TRUE(service_.Requests().empty());
}

// While a request waits for a silent host, the window handles its events: it repaints,
// Esc closes it, and a text change made meanwhile starts its run only at the request's
// next dispatch point, here the first header line of the late answer.
TEST_F(QtMainWindowTest, WhileARequestWaitsTheWindowLivesAndChangesWait) {
  service_.AddNote("StAl01", "note_pictures.html");
  service_.StallShortLink("StAl01", std::chrono::milliseconds(1500));
  BoxDismisser dismisser;
  QSignalSpy closed(window_.get(), &QtMainWindow::Closed);
  int paints = 0;
  std::size_t requestsAtTheBox = 0;
  struct PaintCounter : QObject {
    int* count;
    explicit PaintCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*count;
      return false;
    }
  } counter(&paints);
  Box()->viewport()->installEventFilter(&counter);

  bool typed = false, escaped = false;
  int paintsBeforeTyping = 0;
  QTimer during;
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (service_.Requests().empty() || !captions_.empty()) return;
    if (!typed) {
      typed = true;
      paintsBeforeTyping = paints;
      QTest::keyClick(Box(), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(Box(), Qt::Key_X);
      return;
    }
    if (!escaped && paints > paintsBeforeTyping) {
      escaped = true;
      EXPECT_TRUE(dismisser.SeenBoxes().empty()) << "the change ran during the wait";
      EXPECT_EQ(service_.Requests().size(), 1u);
      QTest::keyClick(Box(), Qt::Key_Escape);
      EXPECT_EQ(closed.count(), 1);
    }
  });
  dismisser.OnSeen([&] { requestsAtTheBox = service_.Requests().size(); });
  ClickAndPaste(ShareTextFor("StAl01"));
  during.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 1; }, 20000));
  EXPECT_TRUE(typed);
  EXPECT_TRUE(escaped) << "no repaint while the request waited";
  EXPECT_EQ(closed.count(), 1);
  // The nested run came before the interrupted one asked for its note page.
  EXPECT_EQ(requestsAtTheBox, 1u);
  ASSERT_TRUE(WaitForCaption(QStringLiteral("下载完成")));
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].substr(0, requests[1].find(' ', 4)),
            "GET /discovery/item/StAl01?xsec_source=app_share");
}

// A stand-in for the desktop's file manager: xdg-open first on PATH, recording what it was asked
// to open. With no portal (the program is no Flatpak or Snap) Qt opens folders through it. One
// for the process: Qt looks for it once and keeps the path it found.
class StandInFileManager {
 public:
  static StandInFileManager& Get() {
    static StandInFileManager manager;
    fs::remove(manager.Record());
    manager.ExitWith(0);
    return manager;
  }

 private:
  StandInFileManager() {
    const fs::path script = bin_.Path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << Record().string()
                          << ".part' && mv '" << Record().string() << ".part' '"
                          << Record().string() << "'\nexit $(cat '" << ExitCodeFile().string()
                          << "' 2>/dev/null || echo 0)\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin_.Path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }

 public:
  fs::path Record() const { return bin_.Path() / "opened"; }
  // From now on it exits with code, as xdg-open does where no file manager takes the folder
  // (3: no tool for it, 4: the tool failed).
  void ExitWith(int code) { std::ofstream(ExitCodeFile()) << code << "\n"; }
  // The arguments of its one start, once it has written them.
  std::optional<std::string> Opened() const {
    if (!QTest::qWaitFor([&] { return fs::exists(Record()); }, 10000)) return std::nullopt;
    std::ifstream file(Record());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  fs::path ExitCodeFile() const { return bin_.Path() / "exit-code"; }
  TempDir bin_;
};

std::string FileUrl(const fs::path& folder) {
  return QUrl::fromLocalFile(QFile::decodeName(folder.c_str())).toEncoded().toStdString();
}

// A right press leaves the text; the box's menu is Qt's own plus 打开下载文件夹, which opens the
// root in the file manager, made first when it had gone.
TEST_F(QtMainWindowTest, DISABLED_OnXTheBoxsMenuOpensTheDownloadFolder) {
  if (!std::getenv(kOnXFlag)) GTEST_SKIP() << "runs only on the X server of the test below";
  StandInFileManager& fileManager = StandInFileManager::Get();
  fs::remove_all(root_);
  const QString sample = Box()->toPlainText();
  QTest::mousePress(Box()->viewport(), Qt::RightButton, {}, QPoint(30, 10));
  QTest::mouseRelease(Box()->viewport(), Qt::RightButton, {}, QPoint(30, 10));
  EXPECT_EQ(Box()->toPlainText(), sample);
  EXPECT_EQ(BoxTextColour(), QColor(192, 192, 192));

  QGuiApplication::clipboard()->setText(QStringLiteral("剪贴板"));
  const QPoint at(30, 10);
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, Box()->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(Box()->viewport(), &request);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(menu);
  std::map<std::string, bool> standard;
  std::map<std::string, std::string> labels;
  for (QAction* action : menu->actions()) {
    if (!action->objectName().isEmpty()) {
      standard[action->objectName().toStdString()] = action->isEnabled();
      // What Qt puts after the tab is the platform's shortcut, kept as it is.
      labels[action->objectName().toStdString()] =
          action->text().section(QLatin1Char('\t'), 0, 0).toStdString();
    }
  }
  // The labels of the Windows box.
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"edit-undo", "撤消(&U)"},
                                                        {"edit-redo", "重做(&R)"},
                                                        {"edit-cut", "剪切(&T)"},
                                                        {"edit-copy", "复制(&C)"},
                                                        {"edit-paste", "粘贴(&P)"},
                                                        {"edit-delete", "删除(&D)"},
                                                        {"select-all", "全选(&A)"}}));
  // Enabled as the text control enables them: no selection, text on the clipboard.
  EXPECT_EQ(standard, (std::map<std::string, bool>{{"edit-undo", false},
                                                   {"edit-redo", false},
                                                   {"edit-cut", false},
                                                   {"edit-copy", false},
                                                   {"edit-paste", true},
                                                   {"edit-delete", false},
                                                   {"select-all", true}}));
  QAction* open = menu->actions().back();
  EXPECT_EQ(open->text(), QStringLiteral("打开下载文件夹"));
  EXPECT_TRUE(open->isEnabled());
  EXPECT_TRUE(menu->actions()[menu->actions().size() - 2]->isSeparator());
  open->trigger();
  menu->close();

  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_EQ(fileManager.Opened(), FileUrl(root_) + "\n");
  EXPECT_EQ(Box()->toPlainText(), sample);
  EXPECT_TRUE(service_.Requests().empty());
}

// Where a file of the root's name stands, no folder can be made: the folder holding it is
// shown, so the user sees what is in the way.
TEST_F(QtMainWindowTest, DISABLED_OnXAFileInTheRootsPlaceOpensTheFolderHoldingIt) {
  if (!std::getenv(kOnXFlag)) GTEST_SKIP() << "runs only on the X server of the test below";
  StandInFileManager& fileManager = StandInFileManager::Get();
  fs::remove_all(root_);
  std::ofstream(root_) << "not a folder";
  EXPECT_TRUE(window_->OpenDownloadFolder());
  EXPECT_EQ(fileManager.Opened(), FileUrl(root_.parent_path()) + "\n");
  EXPECT_TRUE(fs::is_regular_file(root_));
}

QString NativePath(const fs::path& folder) {
  return QDir::toNativeSeparators(QFile::decodeName(folder.c_str()));
}

// What a box that says the folder could not be shown holds.
void ExpectOpenFolderFailure(const BoxDismisser& dismisser, const fs::path& folder) {
  ASSERT_EQ(dismisser.SeenBoxes().size(), 1u);
  const BoxDismisser::Seen& seen = dismisser.SeenBoxes()[0];
  EXPECT_EQ(seen.title, QStringLiteral("信息："));
  EXPECT_EQ(seen.text, QStringLiteral("无法打开下载文件夹：") + NativePath(folder));
  EXPECT_EQ(seen.okText, QStringLiteral("确定"));
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.modality, Qt::ApplicationModal);
}

// xdg-open ran but no file manager took the folder: its exit code says so, later, and a box
// names the folder.
TEST_F(QtMainWindowTest, DISABLED_OnXAFileManagerThatFailsIsNamedInABox) {
  if (!std::getenv(kOnXFlag)) GTEST_SKIP() << "runs only on the X server of the test below";
  StandInFileManager& fileManager = StandInFileManager::Get();
  fileManager.ExitWith(4);
  BoxDismisser dismisser;
  EXPECT_TRUE(window_->OpenDownloadFolder());
  EXPECT_EQ(fileManager.Opened(), FileUrl(root_) + "\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dismisser.SeenBoxes().empty(); }, 10000));
  ExpectOpenFolderFailure(dismisser, root_);
  fileManager.ExitWith(0);
}

// Without xdg-open (nor a browser) on the PATH Qt finds nothing to open the folder with.
TEST_F(QtMainWindowTest, DISABLED_OnXWithoutXdgOpenABoxSaysSo) {
  if (!std::getenv(kOnXFlag)) GTEST_SKIP() << "runs only on the X server of the test below";
  const TempDir emptyBin;
  const ScopedEnvironment path({{"PATH", emptyBin.Path().string()}});
  BoxDismisser dismisser;
  EXPECT_FALSE(window_->OpenDownloadFolder());
  ExpectOpenFolderFailure(dismisser, root_);
  EXPECT_TRUE(fs::is_directory(root_));
}

// Where neither the root nor the folder that should hold it can be a folder, nothing is
// handed on and the box names the root.
TEST_F(QtMainWindowTest, NoFolderToShowIsNamedInABox) {
  fs::remove_all(downloads_.Path());
  std::ofstream(downloads_.Path()) << "not a folder";
  BoxDismisser dismisser;
  EXPECT_FALSE(window_->OpenDownloadFolder());
  ExpectOpenFolderFailure(dismisser, root_);
  fs::remove(downloads_.Path());
  fs::create_directory(downloads_.Path());
}

// Qt names the box's standard button by the locale, in the locale's language where a Qt
// translation is loaded: in the C locale, as on any desktop that is not Chinese, it still
// reads 确定, as does the menu above.
TEST_F(QtMainWindowTest, DISABLED_OnXTheBoxReadsChineseInTheCLocale) {
  if (!std::getenv(kOnXFlag)) GTEST_SKIP() << "runs only on the X server of the test below";
  ASSERT_EQ(QLocale::system().language(), QLocale::C) << QLocale::system().name().toStdString();
  BoxDismisser dismisser;
  ClickAndPaste(QStringLiteral("没有链接的文字"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dismisser.SeenBoxes().size() == 1; }, 5000));
  EXPECT_EQ(dismisser.SeenBoxes()[0].okText, QStringLiteral("确定"));
  EXPECT_EQ(dismisser.SeenBoxes()[0].buttons, 1);
}

// Qt's offscreen platform has no desktop services: the tests above run in a child of this
// test on the xcb platform, on an Xvfb of their own, where Qt opens folders as on a desktop,
// and in the C locale.
TEST(QtMainWindowOnX, OpeningTheDownloadFolder) {
  if (RunTool({"sh", "-c", "command -v Xvfb"}).code != 0) {
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps installs it)";
  }
  const XServer xvfb = StartXvfb("1024x768x24");
  ASSERT_FALSE(xvfb.display.empty());
  const ToolRun inner = RunTool(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=QtMainWindowTest.DISABLED_OnX*",
       "--gtest_also_run_disabled_tests", "--gtest_brief=1"},
      {"DISPLAY=" + xvfb.display, "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=", "LC_ALL=C", "LANG=C",
       "LANGUAGE=", std::string(kOnXFlag) + "=1"},
      Capture::kStdoutAndStderr);
  Stop(xvfb.pid);
  EXPECT_EQ(inner.code, 0) << inner.out;
  EXPECT_NE(inner.out.find("[  PASSED  ] 5 tests."), std::string::npos) << inner.out;
}

TEST_F(QtMainWindowTest, EscClosesTheWindow) {
  QSignalSpy closed(window_.get(), &QtMainWindow::Closed);
  QTest::mouseClick(Box()->viewport(), Qt::LeftButton);
  QTest::keyClick(Box(), Qt::Key_Escape);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window_->isVisible());
}

}  // namespace
}  // namespace xhs::test
