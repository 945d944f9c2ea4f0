// quillmere-crash-dialog <caption> <message>: the box a crashing process
// shows. It runs as a process of its own because the crashing one can no
// longer be trusted to run an event loop.

#include <QApplication>
#include <QMessageBox>
#include <QString>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication app(argc, argv);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
  return 0;
}
