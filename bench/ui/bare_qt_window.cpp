// The toolkit's own floor for the start-up rows of vs_peers_loaded.sh: a
// window that paints one colour and nothing else, full screen like feh -F.
//   bench_bare_qt_window [R G B]
#include <cstdlib>

#include <QGuiApplication>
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
  QGuiApplication app(argc, argv);
  Bare window(colour);
  // Without a window manager the full-screen state alone keeps the default size.
  window.setGeometry(window.screen()->geometry());
  window.showFullScreen();
  return app.exec();
}
