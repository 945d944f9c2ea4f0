// The message box: icon and body, an optional checkbox and link line, and
// OK or Yes/No, placed over its owner.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "vlib/dialog.hpp"

#include "base/desktop_opener.hpp"
#include "base/log.hpp"
#include "base/replace.hpp"

namespace vlib {
namespace {

std::mutex g_driver_mutex;
std::function<void(QDialog&)> g_driver;

QStyle::StandardPixmap icon_pixmap(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QStyle::SP_MessageBoxInformation;
    case MessageIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case MessageIcon::Error: return QStyle::SP_MessageBoxCritical;
    case MessageIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case MessageIcon::None: break;
  }
  return QStyle::SP_CustomBase;
}

QWindow* usable_owner(QWindow* owner) {
  if (!owner || !owner->isVisible() || (owner->windowStates() & Qt::WindowMinimized)) return nullptr;
  return owner;
}

// Centred on the owner, then kept inside its screen's available area.
void place_over(QDialog& dialog, QWindow* owner) {
  const QRect o = owner->frameGeometry();
  const QSize size = dialog.frameGeometry().size();
  int x = o.x() + (o.width() - size.width()) / 2;
  int y = o.y() + (o.height() - size.height()) / 2;
  if (QScreen* screen = owner->screen()) {
    const QRect work = screen->availableGeometry();
    x = std::max(std::min(x, work.x() + work.width() - size.width()), work.x());
    y = std::max(std::min(y, work.y() + work.height() - size.height()), work.y());
  }
  dialog.move(x, y);
}

// Text an outside server may have written can hold a run longer than any
// line (an address, a hash): such a run gets a break chance between its
// characters, so it wraps instead of widening the box. Runs are taken
// between the line-break chances the text already has, so words, and
// scripts written without spaces, are left as they are.
constexpr int LONGEST_WHOLE_RUN = 30;

std::vector<qsizetype> boundaries(QTextBoundaryFinder::BoundaryType type, const QString& text) {
  QTextBoundaryFinder finder(type, text);
  std::vector<qsizetype> at{0};
  while (finder.toNextBoundary() > 0) at.push_back(finder.position());
  return at;
}

QString breakable(const QString& text) {
  const std::vector<qsizetype> lines = boundaries(QTextBoundaryFinder::Line, text);
  const std::vector<qsizetype> graphemes = boundaries(QTextBoundaryFinder::Grapheme, text);
  QString out;
  out.reserve(text.size());
  auto g = graphemes.begin();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const qsizetype from = lines[i], to = lines[i + 1];
    while (g != graphemes.end() && *g < from) ++g;
    auto end = g;
    while (end != graphemes.end() && *end < to) ++end;
    if (end - g <= LONGEST_WHOLE_RUN) {
      out += text.mid(from, to - from);
      continue;
    }
    for (auto c = g; c != end; ++c) {
      const qsizetype next = c + 1 == end ? to : *(c + 1);
      out += text.mid(*c, next - *c);
      if (next != to) out += QChar(0x200B);
    }
  }
  return out;
}

QString breakable(const std::string& text) { return breakable(QString::fromStdString(text)); }

// A check box whose text wraps: the box itself has none, a label beside it
// carries the text and toggles the box when clicked.
class ClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> on_click;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (on_click && rect().contains(e->position().toPoint())) on_click();
  }
};

// The screen the box opens on: its owner's, else the primary one.
// What a window manager's frame may add to the box's width.
constexpr int FRAME_ALLOWANCE = 32;

QRect available_area(QWindow* owner) {
  QScreen* screen = owner ? owner->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// The texts' area: as large as its texts want, growing wider before it
// grows past the room the screen leaves, and scrolling beyond that.
class TextsArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize room;  // invalid until the box knows its screen

  QSize sizeHint() const override {
    QWidget* texts = widget();
    if (!texts || !room.isValid()) return QScrollArea::sizeHint();
    const QSize hint = texts->sizeHint();
    const auto height_at = [&](int w) { return texts->hasHeightForWidth() ? texts->heightForWidth(w) : hint.height(); };
    int width = std::min(hint.width(), room.width());
    // Texts taller than wide read better at a line of about eighty characters.
    if (height_at(width) > width) width = std::max(width, std::min(room.width(), 80 * fontMetrics().averageCharWidth()));
    while (height_at(width) > room.height() && width < room.width()) width = std::min(room.width(), width + width / 2 + 1);
    const bool scrolls = height_at(width) > room.height();
    if (scrolls) width = std::min(room.width(), width + verticalScrollBar()->sizeHint().width());
    return QSize(width, std::min(height_at(width), room.height()));
  }
};

class MessageDialog : public QDialog {
 public:
  MessageDialog(const MessageOptions& o, QWindow* owner) : ok_only_(o.ok_only), owner_(owner) {
    setObjectName("vlib-message");
    setWindowTitle(QString::fromStdString(o.title));
    if (o.topmost) setWindowFlag(Qt::WindowStaysOnTopHint, true);

    auto* outer = new QVBoxLayout(this);
    // The texts scroll when they are taller than the screen allows (a
    // server's long note): the buttons stay in view below them.
    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    if (o.icon != MessageIcon::None) {
      auto* icon = new QLabel(this);
      icon->setObjectName("vlib-message-icon");
      const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
      icon->setPixmap(style()->standardIcon(icon_pixmap(o.icon), nullptr, this).pixmap(side, side));
      icon->setAlignment(Qt::AlignTop);
      row->addWidget(icon);
    }
    auto* body = new QLabel(breakable(message_body(o.heading, o.text)), this);
    body->setObjectName("vlib-message-body");
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(body, 1);
    column->addLayout(row);

    if (o.checkbox) {
      auto* line = new QHBoxLayout();
      checkbox_ = new QCheckBox(this);
      checkbox_->setObjectName("vlib-message-checkbox");
      checkbox_->setAccessibleName(QString::fromStdString(*o.checkbox));
      auto* label = new ClickLabel(breakable(*o.checkbox), this);
      label->setObjectName("vlib-message-checkbox-text");
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setBuddy(checkbox_);
      label->on_click = [box = checkbox_] { box->click(); };
      line->addWidget(checkbox_, 0, Qt::AlignTop);
      line->addWidget(label, 1);
      column->addLayout(line);
    }
    if (o.link && ensure_syslink_registered()) {
      url_ = o.link->url;
      auto* link = new QLabel(QString::fromStdString(link_control_text(breakable(o.link->text).toStdString())), this);
      link->setObjectName("vlib-message-link");
      link->setWordWrap(true);
      link->setTextFormat(Qt::RichText);
      link->setOpenExternalLinks(false);
      link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
      // The anchor's href is only there to make Qt report the click.
      connect(link, &QLabel::linkActivated, this, [this](const QString&) {
        if (!url_.empty()) open_url_as_user(url_);
      });
      column->addWidget(link);
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName("vlib-message-buttons");
    if (o.ok_only) {
      default_button_ = buttons->addButton(QDialogButtonBox::Ok);
    } else {
      QPushButton* yes = buttons->addButton(QDialogButtonBox::Yes);
      QPushButton* no = buttons->addButton(QDialogButtonBox::No);
      if (o.yes_text) yes->setText(QString::fromStdString(*o.yes_text));
      if (o.no_text) no->setText(QString::fromStdString(*o.no_text));
      default_button_ = o.default_second ? no : yes;
    }
    // The focused auto-default button is the default, so focus goes there.
    default_button_->setDefault(true);
    default_button_->setFocus(Qt::OtherFocusReason);
    connect(buttons, &QDialogButtonBox::clicked, this, [this, buttons](QAbstractButton* b) {
      const auto role = buttons->standardButton(b);
      if (role == QDialogButtonBox::Ok || role == QDialogButtonBox::Yes) accept();
      else reject();
    });
    auto* scroll = new TextsArea(this);
    texts_ = scroll;
    scroll->setObjectName("vlib-message-texts");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(texts);
    scroll->viewport()->setAutoFillBackground(false);
    texts->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    outer->addWidget(buttons);
  }

  MessageResult result() const {
    return MessageResult{ok_only_ || this->QDialog::result() == QDialog::Accepted,
                         checkbox_ && checkbox_->isChecked()};
  }

  void present(bool set_foreground) {
    // Never wider than the screen, its frame included: the texts wrap instead.
    if (const QRect area = available_area(usable_owner(owner_)); area.isValid()) {
      setMaximumWidth(std::max(200, area.width() - FRAME_ALLOWANCE));
      // Two thirds of the height: the buttons and the margins have the rest.
      const QMargins m = layout()->contentsMargins();
      texts_->room = QSize(std::max(200, area.width() - FRAME_ALLOWANCE - m.left() - m.right()),
                           std::max(100, area.height() * 2 / 3));
      texts_->updateGeometry();  // the layout asks its hint again
    }
    adjustSize();
    if (const QRect area = available_area(usable_owner(owner_)); area.isValid() && height() > area.height() - FRAME_ALLOWANCE)
      resize(width(), std::max(120, area.height() - FRAME_ALLOWANCE));
    // Of fixed size, as a message box is: a window manager then draws no
    // resize handle under the buttons.
    setFixedSize(size());
    if (QWindow* owner = usable_owner(owner_)) {
      winId();
      if (windowHandle()) windowHandle()->setTransientParent(owner);
      place_over(*this, owner);
    }
    if (set_foreground) {
      raise();
      activateWindow();
    }
  }

 private:
  bool ok_only_;
  QPointer<QWindow> owner_;
  QCheckBox* checkbox_ = nullptr;
  QPushButton* default_button_ = nullptr;
  TextsArea* texts_ = nullptr;
  std::string url_;
};

void run_driver(QDialog& dialog) {
  std::function<void(QDialog&)> driver;
  {
    std::lock_guard lock(g_driver_mutex);
    driver = g_driver;
  }
  if (!driver) return;
  QPointer<QDialog> guard(&dialog);
  QTimer::singleShot(0, &dialog, [guard, driver] {
    if (guard) driver(*guard);
  });
}

VLibError show_failed(std::string_view why) {
  return VLibError("show_failed", "다이얼로그를 띄우지 못했습니다: " + std::string(why));
}

}  // namespace

std::string message_body(std::string_view heading, std::string_view text) {
  const bool has_heading = !is_blank(heading);
  if (has_heading && !is_blank(text)) return std::string(heading) + "\n\n" + std::string(text);
  if (has_heading) return std::string(heading);
  return std::string(text);
}

std::string link_control_text(std::string_view link_text) {
  std::string escaped(link_text);
  quillmere::replace_all(escaped, "&", "&amp;");
  quillmere::replace_all(escaped, "<", "&lt;");
  quillmere::replace_all(escaped, ">", "&gt;");
  quillmere::replace_all(escaped, "\"", "&quot;");
  return "<a href=\"#\">" + escaped + "</a>";
}

void install_qt_url_opener() {
  set_url_opener([](const std::string& url) -> std::expected<void, std::string> {
    const std::string refused = fmt::format("데스크톱이 브라우저를 시작하지 못했습니다: {}", url);
    // Started by us, from any thread: the desktop's own call would count a
    // browser that never starts as opened. Its end is only logged.
    auto started = quillmere::start_desktop_opener(url, [refused](const quillmere::OpenerFailure& f) {
      quillmere::log::get("vlib::dialog").warn("주소를 열지 못했습니다: " + refused, {{"error", f.text}});
    });
    if (!started) {
      dialog_trace(started.error().text);
      return std::unexpected(refused);
    }
    return {};
  });
}

std::expected<MessageResult, VLibError> show_message(const MessageOptions& options) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return std::unexpected(show_failed("QApplication 이 없습니다"));
  if (!has_url_opener()) install_qt_url_opener();

  if (QThread::currentThread() == app->thread()) {
    MessageDialog dialog(options, options.owner);
    dialog.present(options.set_foreground);
    run_driver(dialog);
    dialog.exec();
    return dialog.result();
  }

  // Off the UI thread: the box opens window-modal there without a nested
  // loop, and only this thread waits for it.
  auto done = std::make_shared<std::promise<MessageResult>>();
  std::future<MessageResult> result = done->get_future();
  const MessageOptions copy = options;
  const bool posted = QMetaObject::invokeMethod(
      app,
      [copy, done] {
        auto* dialog = new MessageDialog(copy, copy.owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done, answered](int) {
          if (*answered) return;
          *answered = true;
          done->set_value(dialog->result());
        });
        // Closed by the application's end rather than by the user: No.
        QObject::connect(dialog, &QObject::destroyed, [done, answered, ok = copy.ok_only] {
          if (*answered) return;
          *answered = true;
          done->set_value(MessageResult{ok, false});
        });
        dialog->present(copy.set_foreground);
        dialog->open();
        run_driver(*dialog);
      },
      Qt::QueuedConnection);
  if (!posted) return std::unexpected(show_failed("UI 스레드에 보내지 못했습니다"));
  try {
    return result.get();
  } catch (const std::future_error&) {
    // The application ended before the box could open.
    return std::unexpected(show_failed("UI 스레드가 끝났습니다"));
  }
}

namespace testing {
void set_message_driver(std::function<void(QDialog&)> driver) {
  std::lock_guard lock(g_driver_mutex);
  g_driver = std::move(driver);
}
}  // namespace testing

}  // namespace vlib
