#include <windows.h>

#include "app/main_window_win32.hpp"

namespace {

// Closing ends the process at once. Detached jobs may still be fetching or writing, in
// WinHttp or a file, holding locks nobody will release: ExitProcess (and so a return from
// WinMain) would run DLL detach code that may wait on such a lock, so the process is
// terminated, which runs none and does not return. Nothing is flushed first: the program
// keeps no stream, and a flush would take the lock of every one. Files are written under
// hidden temporary names and renamed, so nothing half-written is left under a final name;
// the next start removes what a terminated writer left.
[[noreturn]] void EndProgram(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // only if termination was refused
}

}  // namespace

// A Windows-subsystem program: no console, and the command line is not read.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
  static xhs::Win32MainWindow* const window = new xhs::Attached<xhs::Win32MainWindow>;
  if (!window->Handle()) return 1;
  // Also from inside a request's message dispatch, where the loop would not return yet.
  window->SetClosedHandler([] { EndProgram(0); });
  window->Show(showCommand);
  EndProgram(xhs::Win32MainWindow::RunMessageLoop());
}
