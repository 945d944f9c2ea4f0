// The toolkit's own floor for the start-up rows of vs_peers_loaded.sh: a
// window that paints one colour and nothing else.
//   bench_bare_qt_window [R G B [W H]]
// With W and H it is a plain window of that size centred on the screen, as
// the viewer's own first window is (what the small-picture row compares
// with); without, full screen like feh -F. Built twice: over the GUI
// library alone, and over the widgets library as well
// (bench_bare_qt_widgets_window, BARE_WIDGETS), the floor of a program that
// offers menus and dialogs, as the viewer does.
#include <cstdlib>

#ifdef BARE_WIDGETS
#include <QApplication>
using BareApplication = QApplication;
#else
#include <QGuiApplication>
using BareApplication = QGuiApplication;
#endif
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

namespace {

class Bare : public QRasterWindow {
 public:
  explicit Bare(QColor colour) : colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), colour_); }

 private:
  QColor colour_;
};

}  // namespace

int main(int argc, char** argv) {
  const QColor colour = argc > 3 ? QColor(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])) : QColor(Qt::red);
  const int width = argc > 5 ? std::atoi(argv[4]) : 0, height = argc > 5 ? std::atoi(argv[5]) : 0;
  BareApplication app(argc, argv);
  Bare window(colour);
  const QRect screen = window.screen()->geometry();
  if (width > 0 && height > 0) {
    window.setGeometry(QRect(screen.center() - QPoint(width / 2, height / 2), QSize(width, height)));
    window.show();
  } else {
    // Without a window manager the full-screen state alone keeps the default size.
    window.setGeometry(screen);
    window.showFullScreen();
  }
  return app.exec();
}
