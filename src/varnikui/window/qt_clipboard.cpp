// The document clipboard hooks on the system clipboard.
#include <QClipboard>
#include <QGuiApplication>

#include <cstring>

#include "core/alloc.hpp"
#include "window/qt_window.hpp"

namespace varnikui {

int clipboard_get_text(void*, char** text, size_t* length) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    const QString value = QGuiApplication::clipboard()->text();
    if (value.isEmpty()) return 0;
    const QByteArray bytes = value.toUtf8();
    auto* copy = static_cast<char*>(ui_malloc(static_cast<size_t>(bytes.size()) + 1));
    if (!copy) return 0;
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    *text = copy;
    *length = static_cast<size_t>(bytes.size());
    return 1;
}

int clipboard_set_text(void*, const char* text, size_t length) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || (!text && length)) return 0;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text, static_cast<qsizetype>(length)));
    return 1;
}

}  // namespace varnikui
