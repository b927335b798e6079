// Renders the main window with its sample text into a PNG, for the README.
#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>

#include "app/main_window_qt.hpp"
#include "platform/files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_shot OUT.png\n");
    return 2;
  }
  QApplication application(argc, argv);
  // Keep the download folder the window makes at creation out of the build tree.
  QTemporaryDir downloads;
  xhs::Settings settings;
  settings.downloadRoot = downloads.path().toStdString();
  xhs::Attached<xhs::QtMainWindow> window(settings);
  window.show();
  QApplication::processEvents();
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "window_shot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
