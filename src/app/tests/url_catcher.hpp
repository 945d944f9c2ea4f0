#pragma once

// Takes the addresses the desktop would have opened, for one URL scheme.

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  explicit UrlCatcher(QString scheme) : scheme_(std::move(scheme)) { QDesktopServices::setUrlHandler(scheme_, this, "open"); }
  ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(scheme_); }
  QList<QUrl> urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls.push_back(url); }

 private:
  QString scheme_;
};
