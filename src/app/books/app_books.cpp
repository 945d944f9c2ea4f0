// Installing books, moving between pages and switching to sibling books.

#include <algorithm>

#include "app/app.hpp"
#include "app/formats.hpp"
#include "app/open_book.hpp"
#include "app/sibling_books.hpp"
#include "base/file_stamp.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/replace.hpp"
#include "base/utf8.hpp"
#include "decoder-raster/decoded_image.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr auto CHANGED_TOAST = std::chrono::milliseconds(3000);

}  // namespace

std::optional<BookCandidate> next_book_candidate(fs::directory_iterator& it) {
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::directory_entry& entry = *it;
    const fs::file_status own = entry.symlink_status(ec);
    if (ec || fs::is_symlink(own)) continue;
    const fs::path& path = entry.path();
    const bool wanted = fs::is_directory(own) || (fs::is_regular_file(own) && (is_archive_path(path) || is_pdf_path(path)));
    if (!wanted) continue;
    BookCandidate c{lossy_utf8(path.filename().native()), path};
    it.increment(ec);
    if (ec) it = fs::directory_iterator();
    return c;
  }
  return std::nullopt;
}

void App::open_paths(const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  // Superseded: the reread's answer will not come.
  rereading_book = false;
  book_opening.start(
      BookOpenKind::Open,
      [paths] {
        BookOpenOutcome out;
        out.paths = paths;
        out.opened = open_book_for_paths(paths, &out.failure);
        return out;
      },
      proxy, opening_spawner, clock.now());
  set_caption(caption_text());
}

void App::read_start_book() {
  if (start_book_read || deferred_paths.empty()) return;
  start_book_read = true;
  start_book = open_book_for_paths(deferred_paths, &start_book_failure);
}

void App::note_unopened(const std::vector<fs::path>& paths, std::string reason) {
  if (paths.empty()) return;
  fs::path p = paths.front();
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  const std::string name = lossy_utf8(p.filename().native());
  if (book) {
    // The open book stays; what could not be opened says why all the same.
    std::string text = (name.empty() ? lossy_utf8(paths.front().native()) : name) + " \u2014 " +
                       std::string(tr("caption.cantOpen"));
    if (!reason.empty()) text += ": " + reason;
    show_toast(text, CHANGED_TOAST, clock.now());
    return;
  }
  unopened_book = name.empty() ? lossy_utf8(paths.front().native()) : name;
  // A path that is not there says so in the system's words.
  unopened_reason = std::move(reason);
  if (unopened_reason.empty())
    if (auto at = file_stamp(paths.front()); !at) unopened_reason = DecodeError::io(at.error()).message();
  overlay_cache.reset();
  set_caption(caption_text());
  request_redraw();
}

void App::clear_shown_picture() {
  image.reset();
  image_size.reset();
  image_full_size.reset();
  image_natural_size.reset();
  decoded_scale = 1.0f;
  anim_frame = 0;
  anim_canvas.reset();
  next_frame_at.reset();
  preview_shown = false;
  provisional_page.reset();
  page_loads.drop_refit();
  single_page_fallback.reset();
}

void App::forget_book_pages() {
  page_loads.new_generation();
  // Rows of the old listing's page are no page of the new either.
  drop_growing_page();
  growing_next.reset();
  composed_spread.reset();
  page_on_screen.reset();
  provisional_page.reset();  // a preview or rows of the old listing are no page of the new
  failed_page.reset();
  page_sizes.clear();
  reset_size_probe();
  webtoon_failures.clear();
  info_text_cache.clear();
  info_cache.clear();
  info_pending.clear();
  if (renderer) {
    renderer->retain_images({});
    renderer->preload_images({});
  }
}

void App::install_book(const std::vector<fs::path>& paths, Book new_book, std::uint64_t start) {
  remember_start_book();
  add_recent_file(paths);
  unopened_book.reset();
  unopened_reason.clear();
  opened_paths = absolute_paths(paths);
  start = resume_index(new_book.entries, start);
  book = std::move(new_book);
  webtoon_anchor = 0;
  webtoon_offset = 0;
  forget_book_pages();
  if (book->page_count() == 0) {
    // Nothing to go to: the old book's picture must not stand for the new one.
    current = 0;
    clear_shown_picture();
    set_caption(caption_text());
    request_redraw();
    return;
  }
  go_to(start);
}

bool App::reread_changed_book(Instant now) {
  // While the new listing is read, nothing of the old one is asked for.
  if (rereading_book) return true;
  // An opening already under way replaces this book; it is not superseded.
  if (book_opening.pending()) return false;
  if (!book || !book->stamp.changed()) return false;
  // Nothing kept of the old file may stand for the new one: the engines drop
  // what they parsed of an archive with its last hold.
  book->archive_hold.reset();
  // Read on a worker like any opening, by the same road as the first time (a
  // folder that has gone is no file among its parent's pages); finish_reread
  // takes the answer.
  const std::vector<fs::path> paths = opened_paths;
  const BookShape shape = book->shape;
  rereading_book = book_opening.start(
      BookOpenKind::Reread,
      [paths, shape] {
        BookOpenOutcome out;
        out.paths = paths;
        auto opened = reopen_book(shape, paths);
        if (opened)
          out.opened = std::move(*opened);
        else
          out.failure = std::move(opened.error());
        return out;
      },
      proxy, opening_spawner, now);
  return rereading_book;
}

void App::finish_reread(BookOpenOutcome outcome) {
  rereading_book = false;
  if (!book) return;
  const Instant now = clock.now();
  const log::Logger app = log::get("Quillmere::app");
  const std::uint64_t index = current;
  const std::string name = index < book->entries.size() ? book->entries[index] : std::string();
  fs::path named = book->location;
  while (named.has_relative_path() && named.filename().empty()) named = named.parent_path();  // "books/" names books
  const std::string shown_name = lossy_utf8(named.filename().native());
  std::optional<OpenedBook>& opened = outcome.opened;
  if (!opened || opened->book.page_count() == 0) {
    // Gone or no longer readable: said once, as for a book that cannot be
    // opened, instead of by every page in turn.
    const std::string why = opened ? std::string() : outcome.failure;
    app.warn("열어 둔 책이 사라졌거나 읽을 수 없습니다",
             {{"path", lossy_utf8(book->location.native())}, {"error", why}});
    const fs::path location = named;
    opened_paths.clear();
    forget_book_pages();
    book.reset();
    current = 0;
    clear_shown_picture();
    // The card gives the system's reason for a book that has gone; what an
    // engine said of one still there is for the log.
    note_unopened({location}, std::move(outcome.failure));
    request_redraw();
    return;
  }
  Book fresh = std::move(opened->book);
  const std::uint64_t count = fresh.page_count();
  std::uint64_t at = std::min<std::uint64_t>(index, count - 1);
  if (auto found = find_entry(fresh.entries, name)) at = *found;
  app.info("열어 둔 책이 바뀌어 다시 엽니다", {{"path", lossy_utf8(fresh.location.native())},
                                                 {"pages", count}, {"index", at}});
  book = std::move(fresh);
  forget_book_pages();
  current = at;
  webtoon_anchor = at;
  webtoon_offset = 0;
  go_to(at);
  show_toast(replace_all_copy(tr("toast.bookChanged"), "{name}", shown_name), CHANGED_TOAST, now);
}

void App::go_to(std::uint64_t target) {
  // A book rewritten under the viewer is read again at the current page
  // before any page of the old listing is asked for.
  if (reread_changed_book(clock.now())) return;
  const std::uint64_t h = current;
  // A page that failed to open leaves the book when it is left, unless its
  // decode is still running (a slow page that only timed out) or its old
  // picture is still on screen.
  if (book && failed_page == h && target != h && page_on_screen != h && book->page_count() >= 2 &&
      !page_loads.loading(h) && book->remove(h)) {
    log::get("Quillmere::app").info("열지 못한 항목을 목록에서 뺍니다", {{"index", h}});
    forget_book_pages();
    if (target > h) --target;
    const std::uint64_t count = book->page_count();
    target = std::min<std::uint64_t>(target, count == 0 ? 0 : count - 1);
  }
  if (!book || target >= book->page_count()) return;
  if (webtoon) {
    current = target;
    webtoon_anchor = target;
    webtoon_offset = 0;
  } else {
    current = spread_start(target);
    page_loads.drop_refit();
    single_page_fallback.reset();
    failed_page.reset();
    show_current(true);
  }
  request_redraw();
}

BookOpenOutcome find_sibling_book(const fs::path& location, bool forward, bool open_at_last) {
  BookOpenOutcome none;
  const fs::path parent = location.parent_path();
  if (parent.empty() || parent == location) return none;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return none;
  std::vector<BookCandidate> candidates;
  while (auto c = next_book_candidate(it)) candidates.push_back(std::move(*c));
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const BookCandidate& a, const BookCandidate& b) { return natural_less(a.name, b.name); });

  const std::string cur = lossy_utf8(location.filename().native());
  const auto bound = std::lower_bound(candidates.begin(), candidates.end(), cur,
                                      [](const BookCandidate& c, const std::string& name) { return natural_less(c.name, name); });
  const std::size_t v = static_cast<std::size_t>(bound - candidates.begin());
  const bool exact = v < candidates.size() && candidates[v].name == cur;

  std::vector<const BookCandidate*> order;
  if (forward) {
    for (std::size_t i = v + (exact ? 1 : 0); i < candidates.size(); ++i) order.push_back(&candidates[i]);
  } else {
    for (std::size_t i = v; i-- > 0;) order.push_back(&candidates[i]);
  }
  for (const BookCandidate* c : order) {
    auto opened = build_book(c->path);
    if (!opened || opened->book.page_count() == 0) continue;
    opened->start = open_at_last ? opened->book.page_count() - 1 : 0;
    BookOpenOutcome found;
    found.opened = std::move(opened);
    found.paths = {c->path};
    found.name = c->name;
    return found;
  }
  return none;
}

bool App::switch_book(bool forward, bool open_at_last, std::string none_toast) {
  if (!book) return false;
  const std::optional<fs::path> location = book_location(opened_paths);
  if (!location) return false;
  const fs::path parent = location->parent_path();
  if (parent.empty() || parent == *location) return false;
  // One opening at a time: a held key does not start the search again and
  // again, and a book the user named is not replaced by a sibling.
  if (book_opening.pending()) return true;
  return book_opening.start(
      BookOpenKind::Switch,
      [location = *location, forward, open_at_last, none_toast = std::move(none_toast)] {
        BookOpenOutcome out = find_sibling_book(location, forward, open_at_last);
        if (!out.opened) out.failure = none_toast;
        return out;
      },
      proxy, opening_spawner, clock.now());
}

}  // namespace quillmere
