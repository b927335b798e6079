// The start-up baseline: the least a Qt Widgets program does to show a window; with an
// argument, the window also shows that text in a label (the price of the font system).
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(412, 88);
  if (argc > 1) (new QLabel(QString::fromLocal8Bit(argv[1]), &window))->move(8, 8);
  window.show();
  return application.exec();
}
