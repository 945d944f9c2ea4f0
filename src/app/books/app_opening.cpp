// Books read on a worker, taken in on the UI thread when they come.

#include "app/app.hpp"

namespace quillmere {

namespace {
constexpr auto BOOK_TOAST = std::chrono::milliseconds(1200);
}  // namespace

void App::on_book_opened(std::uint64_t ticket) {
  if (auto answer = book_opening.take(ticket)) take_book_opening(std::move(*answer));
}

void App::settle_book_opening() {
  if (auto answer = book_opening.wait()) take_book_opening(std::move(*answer));
}

void App::take_book_opening(BookOpening::Answer answer) {
  BookOpenOutcome& out = answer.outcome;
  switch (answer.kind) {
    case BookOpenKind::Open:
      if (out.opened) install_book(out.paths, std::move(out.opened->book), out.opened->start);
      else note_unopened(out.paths, std::move(out.failure));
      break;
    case BookOpenKind::Switch:
      if (out.opened) {
        install_book(out.paths, std::move(out.opened->book), out.opened->start);
        show_toast(out.name, BOOK_TOAST, clock.now());
      } else if (!out.failure.empty()) {
        show_toast(out.failure, BOOK_TOAST, clock.now());
      }
      break;
    case BookOpenKind::Reread:
      finish_reread(std::move(out));
      break;
  }
  // The loading caption ends with the wait.
  set_caption(caption_text());
  request_redraw();
}

}  // namespace quillmere
