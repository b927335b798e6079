// The real Win32MainWindow in this process, driven as a user drives it: input goes in
// through SendInput, the system's own queue of keyboard and mouse input, and the clipboard
// is the system's. Under Wine the test runs on an X server with a window manager.
#include "app/main_window_win32.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
// After windows.h, which winsock2.h brings.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/windows/resource_ids.h"
#include "platform/pending_events.hpp"
#include "support/temp_dir.hpp"
#include "text/codepage.hpp"

// Rectangles compared and printed by the test framework, found beside RECT.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
void PrintTo(const RECT& r, std::ostream* out) {
  *out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                      static_cast<int>(utf8.size()), wide.data(),
                                                      static_cast<int>(wide.size()))));
  return wide;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// A loopback HTTP peer that records each request's first line and answers 404, or keeps
// the connection waiting until Release().
class LoopbackPeer {
 public:
  explicit LoopbackPeer(bool stall = false) : stall_(stall) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~LoopbackPeer() {
    Release();
    closesocket(listener_);
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    WSACleanup();
  }

  std::string Prefix() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<std::string> RequestLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int Accepted() const { return accepted_.load(); }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Accept() {
    for (;;) {
      const SOCKET peer = accept(listener_, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      ++accepted_;
      connections_.emplace_back([this, peer] { Serve(peer); });
    }
  }
  void Serve(SOCKET peer) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    {
      std::unique_lock lock(mutex_);
      lines_.push_back(request.substr(0, request.find("\r\n")));
      if (stall_) changed_.wait(lock, [this] { return released_; });
    }
    const std::string answer =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(peer, answer.data(), static_cast<int>(answer.size()), 0);
    shutdown(peer, SD_SEND);
    while (recv(peer, buffer, sizeof buffer, 0) > 0) {
    }
    closesocket(peer);
  }

  const bool stall_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool released_ = false;
};

// Every message box of this thread that comes up is read and then dismissed by a click
// on its button, from a timer that the box's own message loop runs.
class BoxDismisser {
 public:
  struct Seen {
    std::wstring title, text;
    std::vector<std::wstring> buttons;
    HWND owner = nullptr;
    bool mainWindowEnabled = true;
  };
  explicit BoxDismisser(HWND mainWindow) : mainWindow_(mainWindow) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 20, &BoxDismisser::OnTimer);
  }
  ~BoxDismisser() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  const std::vector<Seen>& SeenBoxes() const { return seen_; }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (current_) current_->Look();
  }
  void Look() {
    HWND box = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
          if (ClassOf(window) != L"#32770" || !IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (!box || box == handled_) return;
    handled_ = box;
    Seen seen;
    seen.title = TextOf(box);
    seen.text = TextOf(GetDlgItem(box, 0xFFFF));
    seen.owner = GetWindow(box, GW_OWNER);
    seen.mainWindowEnabled = IsWindowEnabled(mainWindow_);
    HWND button = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      if (ClassOf(child) == L"Button" && IsWindowVisible(child)) {
        seen.buttons.push_back(TextOf(child));
        button = child;
      }
    }
    seen_.push_back(seen);
    if (button) ClickAt(button, 0.5, 0.5);
  }

 public:
  // A left click through the system's input queue at a point of the window, given as
  // fractions of its width and height.
  static void ClickAt(HWND window, double x, double y) {
    RECT rect;
    GetWindowRect(window, &rect);
    const int px = rect.left + static_cast<int>((rect.right - rect.left) * x);
    const int py = rect.top + static_cast<int>((rect.bottom - rect.top) * y);
    INPUT inputs[3] = {};
    for (auto& input : inputs) input.type = INPUT_MOUSE;
    inputs[0].mi.dx = MulDiv(px, 65536, GetSystemMetrics(SM_CXSCREEN));
    inputs[0].mi.dy = MulDiv(py, 65536, GetSystemMetrics(SM_CYSCREEN));
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(3, inputs, sizeof(INPUT));
  }

 private:
  static inline BoxDismisser* current_ = nullptr;
  HWND mainWindow_;
  UINT_PTR timer_ = 0;
  HWND handled_ = nullptr;
  std::vector<Seen> seen_;
};

// Runs this thread's messages, as the program's loop does, for a while or until done.
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}
void Pump(std::chrono::milliseconds duration) {
  PumpUntil([] { return false; }, duration);
}

void Keys(std::initializer_list<WORD> held, WORD key) {
  std::vector<INPUT> inputs;
  auto add = [&](WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  for (WORD vk : held) add(vk, false);
  add(key, false);
  add(key, true);
  for (auto it = std::rbegin(held); it != std::rend(held); ++it) add(*it, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool SetClipboardText(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(GlobalLock(memory)));
  GlobalUnlock(memory);
  const bool set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  CloseClipboard();
  return set;
}

RECT RectInParent(HWND control) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// What the window tells a control to draw with: text colour, background colour and brush.
struct ControlColours {
  COLORREF text, background, brush;
};
ControlColours AskColours(HWND window, UINT message, HWND control) {
  const HDC screen = GetDC(nullptr);
  const HDC dc = CreateCompatibleDC(screen);
  const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
      window, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  LOGBRUSH description{};
  GetObjectW(brush, sizeof description, &description);
  const ControlColours colours{GetTextColor(dc), GetBkColor(dc), description.lbColor};
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return colours;
}

// The darkest and the number of non-white pixels of a control's client area as drawn.
struct Ink {
  int darkest = 255;
  int inked = 0;
  bool greyOnly = true;
};
Ink InkOf(HWND control) {
  HideCaret(control);  // the caret is drawn inverted, black on white
  RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  RECT client;
  GetClientRect(control, &client);
  const HDC source = GetDC(control);
  const HDC copy = CreateCompatibleDC(source);
  const HBITMAP bitmap = CreateCompatibleBitmap(source, client.right, client.bottom);
  const HGDIOBJ old = SelectObject(copy, bitmap);
  BitBlt(copy, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
  Ink ink;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) {
      const COLORREF pixel = GetPixel(copy, x, y);
      const int r = GetRValue(pixel), g = GetGValue(pixel), b = GetBValue(pixel);
      if (r == 255 && g == 255 && b == 255) continue;
      ++ink.inked;
      ink.darkest = std::min({ink.darkest, r, g, b});
      if (r != g || g != b) ink.greyOnly = false;
    }
  }
  SelectObject(copy, old);
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(control, source);
  ShowCaret(control);
  return ink;
}

class Win32MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<LoopbackPeer>(StallingPeer());
    settings_.shortLinkPrefixes = {peer_->Prefix()};
    settings_.downloadRoot = downloads_.Path() / "root";
    window_ = std::make_unique<Attached<Win32MainWindow>>(settings_);
    ASSERT_TRUE(window_->Handle());
    window_->SetClosedHandler([this] { ++closed_; });
    window_->Show();
    SetForegroundWindow(window_->Handle());
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == window_->Handle(); }));
    Pump(100ms);
  }
  void TearDown() override {
    window_.reset();
    Pump(50ms);
  }

  HWND Box() const { return window_->ShareBox(); }
  std::wstring BoxText() const { return TextOf(Box()); }
  // A dismissed box hands the activation back to the window; keys go to the focus then.
  bool WaitForFocus() {
    return PumpUntil([&] {
      return GetForegroundWindow() == window_->Handle() && GetFocus() == Box() &&
             IsWindowEnabled(window_->Handle());
    });
  }
  void ClickBox() {
    BoxDismisser::ClickAt(Box(), 0.3, 0.5);
    Pump(100ms);
  }
  void Paste(const std::string& utf8) {
    ASSERT_TRUE(SetClipboardText(Wide(utf8)));
    Keys({VK_CONTROL}, 'V');
  }
  std::wstring ShareTextFor(const std::string& code) const {
    return Wide("52 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? kQ7xWbN2pLmZr4T ?? " +
                settings_.shortLinkPrefixes[0] + code);
  }

  virtual bool StallingPeer() const { return false; }

  TempDir downloads_;
  std::unique_ptr<LoopbackPeer> peer_;
  Settings settings_;
  std::unique_ptr<Win32MainWindow> window_;
  std::atomic<int> closed_{0};
};

TEST_F(Win32MainWindowTest, CreatedWindowHasItsLayoutAndSample) {
  const HWND window = window_->Handle();
  EXPECT_EQ(TextOf(window), L"by：Tovrin");
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right - outer.left, 418);
  EXPECT_EQ(outer.bottom - outer.top, 117);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 418) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 117) / 2);

  const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // fixed size
  EXPECT_FALSE(exStyle & WS_EX_TOPMOST);
  EXPECT_FALSE(exStyle & WS_EX_TOOLWINDOW);  // a task-bar button: unowned, no tool window
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND),
            static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  // The client area is what the frame of these styles leaves of the outer size.
  RECT frame = {0, 0, 0, 0};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 418 - (frame.right - frame.left));
  EXPECT_EQ(client.bottom, 117 - (frame.bottom - frame.top));

  const HWND label = window_->ShareLabel();
  EXPECT_EQ(ClassOf(label), L"Static");
  EXPECT_EQ(TextOf(label), L"分享链接：");
  EXPECT_EQ(RectInParent(label), (RECT{8, 8, 64, 32}));
  const ControlColours labelColours = AskColours(window, WM_CTLCOLORSTATIC, label);
  EXPECT_EQ(labelColours.text, RGB(0, 0, 0));
  EXPECT_EQ(labelColours.brush, GetSysColor(COLOR_BTNFACE));

  const HWND box = Box();
  EXPECT_EQ(ClassOf(box), L"Edit");
  EXPECT_EQ(RectInParent(box), (RECT{8, 32, 392, 72}));
  const auto boxStyle = static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE));
  const auto boxExStyle = static_cast<DWORD>(GetWindowLongW(box, GWL_EXSTYLE));
  EXPECT_TRUE(boxStyle & ES_MULTILINE);
  EXPECT_TRUE(boxStyle & ES_WANTRETURN);
  EXPECT_TRUE(boxStyle & ES_AUTOVSCROLL);
  EXPECT_FALSE(boxStyle & ES_AUTOHSCROLL);  // long lines wrap
  EXPECT_FALSE(boxStyle & (WS_VSCROLL | WS_HSCROLL));
  EXPECT_FALSE(boxStyle & ES_NOHIDESEL);  // selection hidden while unfocused
  EXPECT_EQ(boxStyle & (ES_CENTER | ES_RIGHT), 0u);
  EXPECT_TRUE(boxExStyle & WS_EX_STATICEDGE);
  EXPECT_FALSE(boxExStyle & WS_EX_CLIENTEDGE);
  EXPECT_GE(static_cast<DWORD>(SendMessageW(box, EM_GETLIMITTEXT, 0, 0)), 0x7FFFFFFEu);

  for (HWND control : {label, box}) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_TRUE(font);
    LOGFONTW description{};
    GetObjectW(font, sizeof description, &description);
    EXPECT_EQ(description.lfHeight, -12);  // character height, not cell height
    EXPECT_EQ(description.lfWeight, FW_NORMAL);
    EXPECT_FALSE(description.lfItalic);
    EXPECT_EQ(description.lfCharSet, GB2312_CHARSET);
    EXPECT_STREQ(description.lfFaceName, L"");
    // The font the system chose for it draws characters 12 pixels high.
    const HDC dc = GetDC(control);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 12);
    EXPECT_EQ(metrics.tmCharSet, GB2312_CHARSET);
  }

  // Grey on white at creation, as drawn and as the window tells the box.
  const ControlColours boxColours = AskColours(window, WM_CTLCOLOREDIT, box);
  EXPECT_EQ(boxColours.text, RGB(192, 192, 192));
  EXPECT_EQ(boxColours.background, RGB(255, 255, 255));
  EXPECT_EQ(boxColours.brush, RGB(255, 255, 255));
  const Ink ink = InkOf(box);
  EXPECT_GT(ink.inked, 100);
  EXPECT_TRUE(ink.greyOnly);
  EXPECT_EQ(ink.darkest, 192);

  const std::wstring sample = BoxText();
  const std::wregex form(
      Wide("^例：\\d+ 【[^】]+ - [^】]+ \\| [^】]+】 \\?\\? \\S+ \\?\\? ") +
      Wide(std::regex_replace(settings_.shortLinkPrefixes[0], std::regex("\\."), "\\.")) +
      L"[A-Za-z0-9]{6}$");
  EXPECT_TRUE(std::regex_match(sample, form));
  DWORD start = 1, end = 1;
  SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(GetFocus(), box);

  // The sample holds the link's prefix, yet placing it ran nothing; creation made the root.
  BoxDismisser dismisser(window);
  Pump(300ms);
  EXPECT_EQ(peer_->Accepted(), 0);
  EXPECT_TRUE(dismisser.SeenBoxes().empty());
  EXPECT_EQ(TextOf(window), L"by：Tovrin");
  EXPECT_TRUE(fs::is_directory(downloads_.Path() / "root"));
}

TEST_F(Win32MainWindowTest, ClickClearsTheBoxAndTurnsItBlackForGood) {
  BoxDismisser dismisser(window_->Handle());
  ClickBox();
  EXPECT_EQ(BoxText(), L"");
  EXPECT_EQ(AskColours(window_->Handle(), WM_CTLCOLOREDIT, Box()).text, RGB(0, 0, 0));
  EXPECT_EQ(GetFocus(), Box());
  Keys({}, 'W');
  ASSERT_TRUE(PumpUntil([&] { return dismisser.SeenBoxes().size() == 1; }));
  EXPECT_EQ(BoxText(), L"w");
  const Ink ink = InkOf(Box());
  EXPECT_GT(ink.inked, 10);
  EXPECT_LT(ink.darkest, 64);

  // Also text the user put there is cleared by the next press, and stays black.
  ClickBox();
  EXPECT_EQ(BoxText(), L"");
  EXPECT_EQ(AskColours(window_->Handle(), WM_CTLCOLOREDIT, Box()).text, RGB(0, 0, 0));
  Pump(100ms);
  EXPECT_EQ(dismisser.SeenBoxes().size(), 1u);
  EXPECT_EQ(TextOf(window_->Handle()), L"by：Tovrin");
  EXPECT_EQ(peer_->Accepted(), 0);
}

TEST_F(Win32MainWindowTest, EnterInsertsALineBreak) {
  BoxDismisser dismisser(window_->Handle());
  ClickBox();
  Keys({}, VK_RETURN);
  // A line break alone is no text to run: no box.
  ASSERT_TRUE(PumpUntil([&] { return BoxText() == L"\r\n"; }));
  Pump(300ms);
  EXPECT_TRUE(dismisser.SeenBoxes().empty());
  EXPECT_EQ(BoxText(), L"\r\n");
  EXPECT_EQ(closed_, 0);
  EXPECT_TRUE(IsWindowVisible(window_->Handle()));
}

TEST_F(Win32MainWindowTest, TextWithoutTheLinkShowsTheErrorBoxAndKeepsTheText) {
  BoxDismisser dismisser(window_->Handle());
  ClickBox();
  Paste("复制这段话打开小红书");
  ASSERT_TRUE(PumpUntil([&] { return dismisser.SeenBoxes().size() == 1; }));
  const auto& seen = dismisser.SeenBoxes()[0];
  EXPECT_EQ(seen.title, L"信息：");
  EXPECT_EQ(seen.text, L"分享链接错误");
  EXPECT_EQ(seen.buttons.size(), 1u);
  EXPECT_EQ(seen.owner, nullptr);
  EXPECT_FALSE(seen.mainWindowEnabled);  // task-modal: the thread's windows are disabled
  EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(window_->Handle()); }));
  EXPECT_EQ(BoxText(), Wide("复制这段话打开小红书"));

  // Typing a link by hand meets the box at every keystroke before the prefix is whole.
  ClickBox();
  for (WORD key : {'H', 'T'}) {
    const size_t before = dismisser.SeenBoxes().size();
    ASSERT_TRUE(WaitForFocus());
    Keys({}, key);
    EXPECT_TRUE(PumpUntil([&] { return dismisser.SeenBoxes().size() == before + 1; }));
  }
  EXPECT_EQ(BoxText(), L"ht");
  Pump(100ms);
  EXPECT_EQ(dismisser.SeenBoxes().size(), 3u);
  EXPECT_EQ(peer_->Accepted(), 0);
  EXPECT_EQ(TextOf(window_->Handle()), L"by：Tovrin");
}

// The grey sample is a hint: what the user puts in replaces it whole, and only that runs.
TEST_F(Win32MainWindowTest, PasteOverTheSampleReplacesIt) {
  ASSERT_TRUE(SetClipboardText(ShareTextFor("PaStE1")));
  Keys({VK_CONTROL}, 'V');
  ASSERT_TRUE(PumpUntil([&] { return !peer_->RequestLines().empty(); }));
  EXPECT_EQ(peer_->RequestLines()[0], "GET /PaStE1 HTTP/1.1");
  EXPECT_TRUE(PumpUntil([&] { return BoxText().empty(); }));  // the run ends by clearing
  EXPECT_EQ(AskColours(window_->Handle(), WM_CTLCOLOREDIT, Box()).text, RGB(0, 0, 0));
}

// The web page's share text, with the emoji the box turns into "?", and the addresses of notes
// opened from a profile and from a search: each note page is asked for directly.
TEST_F(Win32MainWindowTest, WebShareTextAndNoteAddressesAreAskedForDirectly) {
  const std::string host = peer_->Prefix().substr(0, peer_->Prefix().size() - 1);
  settings_.noteAddressHosts = {host.substr(std::string("http://").size())};
  window_.reset();
  window_ = std::make_unique<Attached<Win32MainWindow>>(settings_);
  window_->Show();
  SetForegroundWindow(window_->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == window_->Handle(); }));
  const std::string web =
      "/discovery/item/WeB001?source=webshare&xhsshare=pc_web&xsec_token=AB&"
      "xsec_source=pc_share";
  const std::string profile = "/user/profile/5f1a2b3c/PrO002?xsec_token=CD&xsec_source=pc_user";
  const std::string search = "/search_result/SeA003?xsec_token=EF";
  ASSERT_TRUE(SetClipboardText(
      Wide("6 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活兴趣社区】 😆 kQ7xWbN2pLmZr4T 😆 " +
           host + web + "\r\n" + host + profile + "#comments\r\n" + host + search)));
  ClickBox();
  Keys({VK_CONTROL}, 'V');
  ASSERT_TRUE(PumpUntil([&] { return peer_->RequestLines().size() == 3; }, 15000ms));
  EXPECT_EQ(peer_->RequestLines(),
            (std::vector<std::string>{"GET " + web + " HTTP/1.1", "GET " + profile + " HTTP/1.1",
                                      "GET " + search + " HTTP/1.1"}));
}

TEST_F(Win32MainWindowTest, TypingOverTheSampleReplacesIt) {
  BoxDismisser dismisser(window_->Handle());
  Keys({VK_SHIFT}, 'X');
  ASSERT_TRUE(PumpUntil([&] { return dismisser.SeenBoxes().size() == 1; }));
  EXPECT_EQ(BoxText(), L"X");
  EXPECT_EQ(AskColours(window_->Handle(), WM_CTLCOLOREDIT, Box()).text, RGB(0, 0, 0));
  EXPECT_EQ(peer_->Accepted(), 0);
}

TEST_F(Win32MainWindowTest, EscAltF4AndTheSystemMenuCloseTheWindow) {
  Keys({}, VK_ESCAPE);
  EXPECT_TRUE(PumpUntil([&] { return closed_ == 1; }));
  ClickBox();
  Keys({}, VK_ESCAPE);  // also from the box, where Esc is no character
  EXPECT_TRUE(PumpUntil([&] { return closed_ == 2; }));
  EXPECT_EQ(BoxText(), L"");
  Keys({VK_MENU}, VK_F4);
  EXPECT_TRUE(PumpUntil([&] { return closed_ == 3; }));
  SendMessageW(window_->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(closed_, 4);
}

TEST_F(Win32MainWindowTest, CallsFromAWorkerAreCarriedOutOnTheWindowThread) {
  std::thread worker([&] {
    window_->SetProgressCaption(Utf8ToCp936("下载完成"));
    window_->ClearShareText();
  });
  worker.join();
  // The window's thread was blocked in join: nothing may have changed yet.
  EXPECT_EQ(TextOf(window_->Handle()), L"by：Tovrin");
  EXPECT_FALSE(BoxText().empty());
  Pump(50ms);
  EXPECT_EQ(TextOf(window_->Handle()), L"下载完成");
  EXPECT_TRUE(BoxText().empty());
  EXPECT_EQ(peer_->Accepted(), 0);
}

// 20,000 captions from a worker post one message, not 20,000 (a thread's queue holds 10,000):
// the window ends on the last, and a caption set on its own thread overrides one a worker
// left waiting.
TEST_F(Win32MainWindowTest, CaptionsFromWorkersEndOnTheLast) {
  std::thread worker([&] {
    for (int i = 1; i <= 20000; ++i) {
      window_->SetProgressCaption(Utf8ToCp936("正在下载：" + std::to_string(i) + "/20000"));
    }
    window_->SetProgressCaption(Utf8ToCp936("下载完成"));
  });
  worker.join();
  MSG message;
  int posted = 0;
  while (PeekMessageW(&message, window_->Handle(), WM_APP, 0xBFFF, PM_REMOVE)) {
    ++posted;
    DispatchMessageW(&message);
  }
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(TextOf(window_->Handle()), L"下载完成");

  std::thread late([&] { window_->SetProgressCaption(Utf8ToCp936("正在下载：1/2")); });
  late.join();
  window_->SetProgressCaption(Utf8ToCp936("开始下载图片：0/5"));
  Pump(50ms);
  EXPECT_EQ(TextOf(window_->Handle()), L"开始下载图片：0/5");
}

// A request's dispatch point runs what waits, a text change's run included; where it only
// keeps the window responsive, the run waits for the next dispatch point.
TEST_F(Win32MainWindowTest, ChangesRunAtDispatchPointsOnly) {
  BoxDismisser dismisser(window_->Handle());
  ClickBox();
  Keys({}, 'A');
  Sleep(50);
  KeepWindowResponsive();
  EXPECT_EQ(BoxText(), L"a");  // the key reached the box
  EXPECT_TRUE(dismisser.SeenBoxes().empty());
  ProcessPendingEvents();
  EXPECT_EQ(dismisser.SeenBoxes().size(), 1u);

  ASSERT_TRUE(WaitForFocus());
  Keys({}, VK_ESCAPE);
  Sleep(50);
  KeepWindowResponsive();
  EXPECT_EQ(closed_, 1);
}

TEST_F(Win32MainWindowTest, ANewScreenDensityScalesTheLayout) {
  RECT outer;
  GetWindowRect(window_->Handle(), &outer);
  RECT suggested = {outer.left, outer.top, outer.left + 627, outer.top + 175};
  SendMessageW(window_->Handle(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(window_->Handle(), &outer);
  EXPECT_EQ(outer, suggested);
  EXPECT_EQ(RectInParent(window_->ShareLabel()), (RECT{12, 12, 96, 48}));
  EXPECT_EQ(RectInParent(Box()), (RECT{12, 48, 588, 108}));
  LOGFONTW description{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Box(), WM_GETFONT, 0, 0)), sizeof description,
             &description);
  EXPECT_EQ(description.lfHeight, -18);
}

// A menu item as the user sees it: its text ("" for a separator) and whether it can be chosen.
struct Item {
  std::wstring text;
  bool enabled = false;
  bool operator==(const Item&) const = default;
};
void PrintTo(const Item& item, std::ostream* out) {
  *out << "(" << Cp936ToUtf8(WideToCp936(item.text)) << (item.enabled ? "" : ", grey") << ")";
}
std::vector<Item> ItemsOf(HMENU menu) {
  std::vector<Item> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    wchar_t text[128] = {};
    if (!(state & MF_SEPARATOR))
      GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    // A separator is never chosen, whatever its state says.
    items.push_back({text, !(state & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))});
  }
  return items;
}

// The popup menus that come up on this thread: read, then dismissed or an item taken with the
// keyboard (Up from nothing selected lands on the last item), from a timer that the menu's own
// loop runs.
class MenuReader {
 public:
  explicit MenuReader(bool takeLast) : takeLast_(takeLast) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 50, &MenuReader::OnTimer);
  }
  ~MenuReader() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  const std::vector<std::vector<Item>>& Seen() const { return seen_; }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (current_) current_->Look();
  }
  void Look() {
    HWND popup = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
          if (ClassOf(window) != L"#32768" || !IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&popup));
    if (!popup || popup == handled_) return;
    handled_ = popup;
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    seen_.push_back(ItemsOf(menu));
    if (takeLast_) {
      Keys({}, VK_UP);
      Keys({}, VK_RETURN);
    } else {
      EndMenu();
    }
  }

  static inline MenuReader* current_ = nullptr;
  const bool takeLast_;
  UINT_PTR timer_ = 0;
  HWND handled_ = nullptr;
  std::vector<std::vector<Item>> seen_;
};

void RightClickAt(HWND window, double x, double y) {
  RECT rect;
  GetWindowRect(window, &rect);
  INPUT inputs[3] = {};
  for (auto& input : inputs) input.type = INPUT_MOUSE;
  inputs[0].mi.dx = MulDiv(rect.left + static_cast<int>((rect.right - rect.left) * x), 65536,
                           GetSystemMetrics(SM_CXSCREEN));
  inputs[0].mi.dy = MulDiv(rect.top + static_cast<int>((rect.bottom - rect.top) * y), 65536,
                           GetSystemMetrics(SM_CYSCREEN));
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
  inputs[2].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
  SendInput(3, inputs, sizeof(INPUT));
}

// Explorer's windows on a folder of this name (Wine's explorer.exe titles them so), closed once
// seen: what the shell did with the folder it was handed.
int CloseExplorerWindowsOn(const std::wstring& name) {
  struct Search {
    std::wstring name;
    int closed = 0;
  } search{name};
  EnumWindows(
      [](HWND window, LPARAM context) {
        auto& search = *reinterpret_cast<Search*>(context);
        const std::wstring type = ClassOf(window);
        if ((type == L"ExplorerWClass" || type == L"CabinetWClass") && IsWindowVisible(window) &&
            TextOf(window) == search.name) {
          PostMessageW(window, WM_CLOSE, 0, 0);
          ++search.closed;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.closed;
}

// Explorer came up on the folder and has gone again, so no window of it takes the focus later.
bool ExplorerOpenedAndClosed(const std::wstring& name) {
  return PumpUntil([&] { return CloseExplorerWindowsOn(name) > 0; }, 15000ms) &&
         PumpUntil([&] { return CloseExplorerWindowsOn(name) == 0; }, 15000ms);
}

const std::wstring kOpenFolder = L"打开下载文件夹";

// The system menu (Alt+Space) ends in 打开下载文件夹 after a separator; choosing it makes the
// missing root and hands it to the shell, which opens it in Explorer.
TEST_F(Win32MainWindowTest, TheSystemMenuOpensTheDownloadFolder) {
  const HMENU system = GetSystemMenu(window_->Handle(), FALSE);
  ASSERT_TRUE(system);
  const std::vector<Item> items = ItemsOf(system);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items.back(), (Item{kOpenFolder, true}));
  EXPECT_EQ(items[items.size() - 2].text, L"");
  EXPECT_EQ(GetMenuItemID(system, static_cast<int>(items.size() - 1)),
            static_cast<UINT>(XHS_OPEN_FOLDER_COMMAND));
  EXPECT_NE(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));

  const fs::path root = downloads_.Path() / "root";
  fs::remove_all(root);
  SendMessageW(window_->Handle(), WM_SYSCOMMAND, XHS_OPEN_FOLDER_COMMAND, 0);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(ExplorerOpenedAndClosed(L"root"));
  // The shell's own answer: more than 32 is success.
  EXPECT_TRUE(window_->OpenDownloadFolder());
  EXPECT_TRUE(ExplorerOpenedAndClosed(L"root"));
  EXPECT_EQ(TextOf(window_->Handle()), L"by：Tovrin");
}

// A right click leaves the text and shows the edit control's items, enabled by the selection,
// the clipboard and the undo state, then 打开下载文件夹, which opens the root.
TEST_F(Win32MainWindowTest, TheBoxsMenuHoldsTheEditItemsAndOpensTheFolder) {
  const std::wstring sample = BoxText();
  ASSERT_TRUE(SetClipboardText(L"剪贴板"));
  {
    MenuReader reader(false);
    RightClickAt(Box(), 0.3, 0.5);
    ASSERT_TRUE(PumpUntil([&] { return reader.Seen().size() == 1; }));
    Pump(100ms);
    EXPECT_EQ(reader.Seen()[0], (std::vector<Item>{{L"撤消(&U)", false},
                                                   {L"", false},
                                                   {L"剪切(&T)", false},
                                                   {L"复制(&C)", false},
                                                   {L"粘贴(&P)", true},
                                                   {L"删除(&D)", false},
                                                   {L"", false},
                                                   {L"全选(&A)", true},
                                                   {L"", false},
                                                   {kOpenFolder, true}}));
  }
  EXPECT_EQ(BoxText(), sample);
  EXPECT_EQ(AskColours(window_->Handle(), WM_CTLCOLOREDIT, Box()).text, RGB(192, 192, 192));

  // Typed text to undo, all of it selected, nothing on the clipboard.
  BoxDismisser dismisser(window_->Handle());
  ClickBox();
  ASSERT_TRUE(WaitForFocus());
  Keys({}, 'A');
  ASSERT_TRUE(PumpUntil([&] { return dismisser.SeenBoxes().size() == 1; }));
  ASSERT_TRUE(WaitForFocus());
  SendMessageW(Box(), EM_SETSEL, 0, -1);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  const fs::path root = downloads_.Path() / "root";
  fs::remove_all(root);
  {
    MenuReader reader(true);
    RightClickAt(Box(), 0.3, 0.5);
    ASSERT_TRUE(PumpUntil([&] { return reader.Seen().size() == 1; }));
    EXPECT_EQ(reader.Seen()[0], (std::vector<Item>{{L"撤消(&U)", true},
                                                   {L"", false},
                                                   {L"剪切(&T)", true},
                                                   {L"复制(&C)", true},
                                                   {L"粘贴(&P)", false},
                                                   {L"删除(&D)", true},
                                                   {L"", false},
                                                   {L"全选(&A)", false},
                                                   {L"", false},
                                                   {kOpenFolder, true}}));
    EXPECT_TRUE(PumpUntil([&] { return fs::is_directory(root); }));
  }
  EXPECT_TRUE(ExplorerOpenedAndClosed(L"root"));
  EXPECT_EQ(BoxText(), L"a");
  EXPECT_EQ(dismisser.SeenBoxes().size(), 1u);
  EXPECT_EQ(peer_->Accepted(), 0);
}

// What a box that says the folder could not be shown holds.
void ExpectOpenFolderFailure(const BoxDismisser& dismisser, const fs::path& folder) {
  ASSERT_EQ(dismisser.SeenBoxes().size(), 1u);
  const auto& seen = dismisser.SeenBoxes()[0];
  EXPECT_EQ(seen.title, L"信息：");
  EXPECT_EQ(seen.text,
            L"无法打开下载文件夹：" + folder.lexically_normal().make_preferred().wstring());
  EXPECT_EQ(seen.buttons.size(), 1u);
  EXPECT_EQ(seen.owner, nullptr);
  EXPECT_FALSE(seen.mainWindowEnabled);
}

// Where neither the root nor the folder that should hold it can be a folder, the shell is not
// asked and the box names the root.
TEST_F(Win32MainWindowTest, NoFolderToShowIsNamedInABox) {
  const fs::path root = downloads_.Path() / "root";
  fs::remove_all(downloads_.Path());
  std::ofstream(downloads_.Path()) << "not a folder";
  {
    BoxDismisser dismisser(window_->Handle());
    EXPECT_FALSE(window_->OpenDownloadFolder());
    ExpectOpenFolderFailure(dismisser, root);
  }
  fs::remove(downloads_.Path());
  fs::create_directory(downloads_.Path());
  EXPECT_EQ(CloseExplorerWindowsOn(L"root"), 0);
}

// What the shell answers for a folder it cannot show: Windows documents a value of 32 or
// less as its failure, 0 when it ran out of memory, SE_ERR_* for the others.
INT_PTR shellAnswer = 0;
HINSTANCE WINAPI AnsweringShell(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT) {
  return reinterpret_cast<HINSTANCE>(shellAnswer);
}

// The shell refused the folder: the box names it. More than 32 is the shell's success.
TEST_F(Win32MainWindowTest, AFolderTheShellRefusesIsNamedInABox) {
  const fs::path root = downloads_.Path() / "root";
  window_->UseShell(&AnsweringShell);
  for (const INT_PTR answer : {INT_PTR{0}, INT_PTR{SE_ERR_FNF}, INT_PTR{SE_ERR_ACCESSDENIED},
                               INT_PTR{SE_ERR_NOASSOC}, INT_PTR{32}}) {
    SCOPED_TRACE(answer);
    shellAnswer = answer;
    BoxDismisser dismisser(window_->Handle());
    EXPECT_FALSE(window_->OpenDownloadFolder());
    ExpectOpenFolderFailure(dismisser, root);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(window_->Handle()); }));
  }
  shellAnswer = 33;
  BoxDismisser dismisser(window_->Handle());
  EXPECT_TRUE(window_->OpenDownloadFolder());
  Pump(100ms);
  EXPECT_TRUE(dismisser.SeenBoxes().empty());
}

class Win32MainWindowStalledTest : public Win32MainWindowTest {
  bool StallingPeer() const override { return true; }
};

// While a request waits for its answer the window answers the system, takes input and
// closes; a change made meanwhile starts its run only after the wait.
TEST_F(Win32MainWindowStalledTest, TheWindowClosesWhileARequestWaits) {
  ClickBox();
  const std::string text = std::string("笔记 ") + settings_.shortLinkPrefixes[0] + "StAlL1";
  // The window's thread is inside the request from the paste on; a second thread watches
  // and acts as the user and the system do meanwhile.
  std::atomic<bool> answered{false};
  std::atomic<int> acceptedAtClose{-1};
  std::wstring boxAtClose;
  std::thread user([&] {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (peer_->RequestLines().empty() && std::chrono::steady_clock::now() < until) Sleep(10);
    // How the system tells a hung window: a sent message left unanswered.
    DWORD_PTR result = 0;
    answered =
        SendMessageTimeoutW(window_->Handle(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, &result) != 0;
    Keys({}, 'Z');
    Sleep(300);
    Keys({}, VK_ESCAPE);
    while (closed_ == 0 && std::chrono::steady_clock::now() < until) Sleep(10);
    acceptedAtClose = peer_->Accepted();
    boxAtClose = BoxText();
    peer_->Release();
  });
  Paste(text);
  EXPECT_TRUE(PumpUntil([&] { return peer_->RequestLines().size() >= 2; }, 15000ms));
  user.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(closed_, 1);
  // The key reached the box, and its change's run waited for the request to end.
  EXPECT_EQ(boxAtClose, Wide(text + "z"));
  EXPECT_EQ(acceptedAtClose, 1);
  ASSERT_GE(peer_->RequestLines().size(), 2u);
  EXPECT_EQ(peer_->RequestLines()[1], "GET /StAlL1z HTTP/1.1");
}

}  // namespace
}  // namespace xhs::test
