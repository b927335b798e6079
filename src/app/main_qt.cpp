#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/main_window_qt.hpp"

namespace {

// Closing ends the process at once. Detached jobs may still be fetching or writing;
// running static destructors under them would pull the lock and the curl state away,
// so no destructor runs. Their files are written under temporary names and renamed,
// so nothing half-written is left under a final name.
[[noreturn]] void EndProgram(int code) {
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace

int main(int, char** argv) {
  // Qt would abort with a core dump; one line says what is missing instead.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs("xhs-saver: no display to open the window on (DISPLAY is not set)\n", stderr);
    return 1;
  }
  // The program has no command line: Qt is shown the program's name and nothing else, so
  // no option of Qt's own (-platform, -style ...) changes what it does.
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
#ifdef XHS_APP_ID
  // On Wayland the desktop finds the menu entry, with its name and icon, by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral(XHS_APP_ID));
#endif
  xhs::Attached<xhs::QtMainWindow> window;
  // Also from inside a request's event processing, where the loop would not return yet.
  QObject::connect(&window, &xhs::QtMainWindow::Closed, [] { EndProgram(0); });
  window.show();
  EndProgram(application.exec());
}
