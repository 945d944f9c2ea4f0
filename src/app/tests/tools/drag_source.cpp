// Another program that drags a file: a small window that, pressed, starts a
// drag of the file named on its command line through the X drag-and-drop
// protocol, offering a copy or a move. Its window is named "drag source". It
// prints "ready" once shown, "pressed" as the drag starts and "dropped
// ACTION" when it ends, and runs until it is ended.
//   drag_source FILE

#include <cstdio>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

class Source final : public QWidget {
 public:
  explicit Source(QString file) : file_(std::move(file)) {
    setWindowTitle("drag source");
    resize(160, 120);
  }

 protected:
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(0, this, [] {
      std::printf("ready\n");
      std::fflush(stdout);
    });
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    std::printf("pressed\n");
    std::fflush(stdout);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file_)});
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    const char* name = done == Qt::CopyAction ? "copy" : done == Qt::MoveAction ? "move" : "none";
    std::printf("dropped %s\n", name);
    std::fflush(stdout);
    // Left running: the target reads the dropped data from us after the
    // drop. The caller ends it.
  }

 private:
  QString file_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  Source source(QString::fromLocal8Bit(argv[1]));
  source.move(40, 40);
  source.show();
  return app.exec();
}
