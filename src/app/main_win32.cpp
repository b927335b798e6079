#include <windows.h>

#include <cstdio>

#include "app/main_window_win32.hpp"

namespace {

// Closing ends the process at once. Detached jobs may still be fetching or writing;
// neither static destructors nor DLL detach handlers may run under them, so the process
// is terminated rather than exited. Files are written under temporary names and renamed,
// so nothing half-written is left under a final name.
[[noreturn]] void EndProgram(int code) {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace

// A Windows-subsystem program: no console, and the command line is not read.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
  static xhs::Win32MainWindow* const window = new xhs::Win32MainWindow;
  if (!window->Handle()) return 1;
  // Also from inside a request's message dispatch, where the loop would not return yet.
  window->SetClosedHandler([] { EndProgram(0); });
  window->Show(showCommand);
  EndProgram(xhs::Win32MainWindow::RunMessageLoop());
}
