// Sending the current file to the trash and taking its page out of the book.

#include "app/app.hpp"
#include "base/log.hpp"
#include "base/replace.hpp"
#include "platform/shell.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// Long enough to read a sentence and the system's reason.
constexpr auto FAILURE_TOAST = std::chrono::milliseconds(4000);

}  // namespace

void App::show_action_failure(std::string_view key, std::string_view reason, Instant now) {
  std::string text(tr(key));
  if (!reason.empty()) text += ": " + std::string(reason);
  show_toast(text, FAILURE_TOAST, now);
}

void App::delete_current(Instant) {
  if (!book || *modal_open > 0) return;
  const std::optional<std::filesystem::path> path = book->file_path(current);
  if (!path) {
    log::get("Quillmere::app").info("묶음 안의 항목은 지우지 않습니다");
    return;
  }
  const std::string name = current < book->entries.size() ? book->entries[current] : std::string();
  if (settings.confirm_delete) {
    confirm_delete(current, *path, replace_all_copy(tr("delete.body"), "{name}", name));
    return;
  }
  delete_file(current, *path);
}

void App::delete_file(std::uint64_t index, const std::filesystem::path& path) {
  // The page itself is fine: the caption stays, the failure speaks for itself.
  if (auto moved = move_to_recycle_bin(path.native()); !moved) {
    show_action_failure("delete.failed", moved.error(), clock.now());
    return;
  }
  log::get("Quillmere::app").info("휴지통으로 보냈습니다", {{"path", path.native()}});
  if (!book || !book->remove(index)) return;
  // Our own change of the folder is no reason to read it again.
  book->stamp.retake(path);
  forget_book_pages();
  if (book->page_count() > 0) {
    go_to(std::min<std::uint64_t>(book->page_count() - 1, index));
    return;
  }
  book.reset();
  opened_paths.clear();
  current = 0;
  clear_shown_picture();
  set_caption(caption_text());
  request_redraw();
}

}  // namespace quillmere
