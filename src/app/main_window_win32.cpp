#include "app/main_window_win32.hpp"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/windows/resource_ids.h"
#include "notes/download_jobs.hpp"
#include "notes/share_pipeline.hpp"
#include "platform/pending_events.hpp"
#include "text/codepage.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

constexpr wchar_t kWindowClass[] = L"XhsSaverMainWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP;
constexpr int kLabelId = 1;
constexpr int kBoxId = 2;

// Posted to the window's thread: a text change to run, a caption or a clear from a worker.
constexpr UINT kChangeMessage = WM_APP + 1;
constexpr UINT kCaptionMessage = WM_APP + 2;
constexpr UINT kClearMessage = WM_APP + 3;
#ifndef WM_DPICHANGED
constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
  const HMODULE handle = GetModuleHandleW(module);
  const FARPROC address = handle ? GetProcAddress(handle, name) : nullptr;
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// GetDpiForWindow exists from Windows 10 on; before it the system's density holds.
int WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow =
      SystemFunction<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
  if (getDpiForWindow && window) {
    if (const UINT dpi = getDpiForWindow(window)) return static_cast<int>(dpi);
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int Scale(int pixels, int dpi) {
  return MulDiv(pixels, dpi, USER_DEFAULT_SCREEN_DPI);
}

ATOM RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  static const ATOM atom = [instance, procedure] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(XHS_ICON), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                   GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(XHS_ICON), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass);
  }();
  return atom;
}

}  // namespace

Win32MainWindow::Win32MainWindow(Key key, Settings settings)
    : ShareWindow(key),
      settings_(std::move(settings)),
      threadId_(GetCurrentThreadId()),
      changes_([this](const Text& text) { OnShareTextChanged(text); },
               [this] { PostMessageW(window_, kChangeMessage, 0, 0); }) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterWindowClass(instance, &Win32MainWindow::WindowProc);

  // Requests on this thread let the window's waiting messages run, as the pipeline expects.
  SetPendingEventsHook([this] {
    if (GetCurrentThreadId() == threadId_) DispatchWaiting(ChangeQueue::Gate::kRun);
  });
  SetResponsivenessHook([this] {
    if (GetCurrentThreadId() == threadId_) DispatchWaiting(ChangeQueue::Gate::kHold);
  });

  // Placed and sized for its screen's density while it is created (WM_CREATE).
  CreateWindowExW(0, kWindowClass, Cp936ToWide(texts::kWindowTitle.cp936).c_str(), kWindowStyle, 0,
                  0, kOuterWidth, kOuterHeight, nullptr, nullptr, instance, this);
}

Win32MainWindow::~Win32MainWindow() {
  SetPendingEventsHook({});
  SetResponsivenessHook({});
  destroying_ = true;
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
  if (font_) DeleteObject(font_);
}

void Win32MainWindow::Show(int showCommand) {
  if (!window_) return;
  ShowWindow(window_, showCommand);
  UpdateWindow(window_);
}

int Win32MainWindow::RunMessageLoop() {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

void Win32MainWindow::ShowShareLinkError() {
  // Changes waiting meanwhile run once the box is gone, not inside its loop.
  ChangeQueue::Gate gate(changes_, ChangeQueue::Gate::kHold);
  // Owned by no window and modal for the whole task: every window of the thread is
  // disabled until it is dismissed.
  MessageBoxW(nullptr, Cp936ToWide(texts::kShareLinkError.cp936).c_str(),
              Cp936ToWide(texts::kShareLinkErrorTitle.cp936).c_str(), MB_OK | MB_TASKMODAL);
  // Typing goes on in the box: where the box's end left no window active (Wine under an
  // X window manager does), the window takes the activation back.
  if (window_ && GetForegroundWindow() == nullptr) SetForegroundWindow(window_);
}

void Win32MainWindow::SetProgressCaption(const Text& caption) {
  if (GetCurrentThreadId() == threadId_) {
    // Whatever a worker left waiting is older than this.
    captions_.Drop();
    SetWindowTextW(window_, Cp936ToWide(caption).c_str());
    return;
  }
  if (captions_.Store(caption) && !PostMessageW(window_, kCaptionMessage, 0, 0)) {
    captions_.PostFailed();
  }
}

void Win32MainWindow::ApplyWaitingCaption() {
  if (std::optional<Text> caption = captions_.Take()) {
    SetWindowTextW(window_, Cp936ToWide(*caption).c_str());
  }
}

void Win32MainWindow::ClearShareText() {
  if (GetCurrentThreadId() != threadId_) {
    PostMessageW(window_, kClearMessage, 0, 0);
    return;
  }
  // A multi-line edit control reports no change for text set by the program.
  box_.SetText(L"");
  QueueChange();
}

void Win32MainWindow::OnMainWindowCreated() {
  // Resolved here once: the runs and the jobs take the root as it is.
  PrepareWindowDownloads(settings_, *Tally());
}

bool Win32MainWindow::OpenDownloadFolder() {
  const std::filesystem::path folder = DownloadFolderToShow(settings_.downloadRoot);
  if (folder.empty()) {
    ShowOpenFolderFailure(settings_.downloadRoot);
    return false;
  }
  // The shell may hand the folder to an extension that wants COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const ShellExecuteFunction shellExecute = shellExecute_ ? shellExecute_ : &ShellExecuteW;
  const auto result = reinterpret_cast<INT_PTR>(
      shellExecute(window_, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  // The shell's own answer: 32 or less is a failure.
  if (result > 32) return true;
  ShowOpenFolderFailure(folder);
  return false;
}

void Win32MainWindow::ShowOpenFolderFailure(const std::filesystem::path& folder) {
  ChangeQueue::Gate gate(changes_, ChangeQueue::Gate::kHold);
  const std::wstring text = Cp936ToWide(texts::kOpenDownloadFolderFailed.cp936) +
                            folder.lexically_normal().make_preferred().wstring();
  MessageBoxW(nullptr, text.c_str(), Cp936ToWide(texts::kShareLinkErrorTitle.cp936).c_str(),
              MB_OK | MB_TASKMODAL);
  if (window_ && GetForegroundWindow() == nullptr) SetForegroundWindow(window_);
}

void Win32MainWindow::OnShareTextChanged(const Text& text) {
  SharePipeline(*this, settings_, text);
}

void Win32MainWindow::OnShareBoxLeftButtonDown() {
  box_.Empty();
  // The program emptied the box, but the change is the user's.
  QueueChange();
}

void Win32MainWindow::CreateControls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  label_ = CreateWindowExW(
      0, L"STATIC", Cp936ToWide(texts::kShareLabel.cp936).c_str(), kLabelStyle, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), instance, nullptr);
  box_.Create(window_, kBoxId, Cp936ToWide(SampleShareText(settings_)).c_str(),
              [this] { OnShareBoxLeftButtonDown(); });
  box_.OnOpenFolder([this] { OpenDownloadFolder(); });
  // The system menu (Alt+Space) offers the folder too; the window's layout stays as it is.
  if (const HMENU system = GetSystemMenu(window_, FALSE)) {
    AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(system, MF_STRING, XHS_OPEN_FOLDER_COMMAND,
                Cp936ToWide(texts::kOpenDownloadFolder.cp936).c_str());
  }
}

void Win32MainWindow::Layout(int dpi) {
  auto place = [dpi](HWND control, const RECT& rect) {
    if (!control) return;
    MoveWindow(control, Scale(rect.left, dpi), Scale(rect.top, dpi),
               Scale(rect.right - rect.left, dpi), Scale(rect.bottom - rect.top, dpi), TRUE);
  };
  place(label_, kLabelRect);
  place(box_.Handle(), kBoxRect);

  // 12 pixels of character height (not of the cell), regular, GB2312; no face name, so
  // the system picks its default face for that character set.
  LOGFONTW description{};
  description.lfHeight = -Scale(kFontHeight, dpi);
  description.lfWeight = FW_NORMAL;
  description.lfCharSet = GB2312_CHARSET;
  const HFONT font = CreateFontIndirectW(&description);
  if (!font) return;
  for (HWND control : {label_, box_.Handle()}) {
    if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (font_) DeleteObject(font_);
  font_ = font;
}

void Win32MainWindow::QueueChange() {
  changes_.Add(WideToCp936(WindowText(box_.Handle())));
  PostMessageW(window_, kChangeMessage, 0, 0);
}

void Win32MainWindow::Close() {
  if (closed_) {
    closed_();
    return;
  }
  DestroyWindow(window_);
}

void Win32MainWindow::DispatchWaiting(ChangeQueue::Gate::Changes changes) {
  ChangeQueue::Gate gate(changes_, changes);
  // Held text changes stay in the thread's queue for the next dispatch point.
  const bool holdChanges = changes == ChangeQueue::Gate::kHold;
  const auto next = [holdChanges](MSG& message) {
    if (!holdChanges) return PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE;
    return PeekMessageW(&message, nullptr, 0, kChangeMessage - 1, PM_REMOVE) ||
           PeekMessageW(&message, nullptr, kChangeMessage + 1, 0xFFFFFFFF, PM_REMOVE);
  };
  MSG message;
  while (next(message)) {
    if (message.message == WM_QUIT) {
      // Put back for the message loop, which ends on it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK Win32MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<Win32MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT Win32MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      CreateControls();
      const int dpi = WindowDpi(window_);
      const int width = Scale(kOuterWidth, dpi);
      const int height = Scale(kOuterHeight, dpi);
      // Centred on the primary screen.
      SetWindowPos(window_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout(WindowDpi(window_));
      OnMainWindowCreated();
      return 0;
    }
    case WM_DPICHANGED: {
      Layout(HIWORD(wParam));
      const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left, suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && box_.Handle()) SetFocus(box_.Handle());
      return 0;
    case WM_SETFOCUS:
      if (box_.Handle()) SetFocus(box_.Handle());
      return 0;
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lParam) == box_.Handle() && HIWORD(wParam) == EN_CHANGE &&
          !box_.SettingText()) {
        QueueChange();
      }
      return 0;
    case WM_CTLCOLOREDIT:
      if (reinterpret_cast<HWND>(lParam) != box_.Handle()) break;
      return box_.Colours(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) != label_) break;
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_KEYDOWN:
      if (wParam != VK_ESCAPE) break;
      SendMessageW(window_, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are the system's own.
      if ((wParam & 0xFFF0) != XHS_OPEN_FOLDER_COMMAND) break;
      OpenDownloadFolder();
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      if (!closed_ && !destroying_) PostQuitMessage(0);
      return 0;
    case kChangeMessage:
      changes_.RunOldest();
      return 0;
    case kCaptionMessage:
      ApplyWaitingCaption();
      return 0;
    case kClearMessage:
      // A caption whose message could not be posted comes along at the latest here.
      ApplyWaitingCaption();
      ClearShareText();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace xhs
