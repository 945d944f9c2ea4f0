/*
 * Turns the paths given by the user into a book with its pages, a starting page and a stamp that
 * later tells whether the book changed on disk. build_book() chooses a road by what the path is,
 * several paths share picked_road(), and reopen_book() chooses by the shape the book already had.
 * The folder, loose and picked roads gather entries through collect_pages() and collect_folder(),
 * which call each other, and then sort them by natural order. The stamp is taken before the
 * content is read, so a change made while reading still shows afterwards. A road that fails
 * returns the text for the reader.
 */
#include "app/open_book.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/archive_access.hpp"
#include "app/formats.hpp"
#include "base/file_stamp.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "decoder-pdf/pdf.hpp"
#include "decoder-raster/decoded_image.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return lossy_utf8(p.native()); }

// std::filesystem calls "/" its own parent; here the root has none.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (!p.has_relative_path()) return std::nullopt;
  fs::path parent = p.parent_path();
  // A bare name such as "a.png" has an empty parent, which counts as none.
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Components of `path` after those of `root`, or none when path is not under root.
std::optional<std::vector<fs::path>> components_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const fs::path& r : root) {
    if (r.empty()) continue;  // a trailing separator
    // Whole components are compared, so "/books2/a.png" does not lie under "/books" although the
    // text begins alike.
    if (p == path.end() || *p != r) return std::nullopt;
    ++p;
  }
  std::vector<fs::path> rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest.push_back(*p);
  // Equal paths give an empty list, not nullopt, so a folder lies inside itself.
  return rest;
}

bool lies_inside(const fs::path& path, const fs::path& dir) { return components_below(path, dir).has_value(); }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string page_name(std::uint64_t n) {
  std::vector<std::string> one;
  push_page_name(one, n);
  return std::move(one.front());
}

void sort_entries(std::vector<BookEntry>& list) {
  // Stable, so entries that compare equal keep the order in which they were gathered.
  std::stable_sort(list.begin(), list.end(),
                   [](const BookEntry& a, const BookEntry& b) { return natural_less(a.name, b.name); });
}

fs::path join_entry(const fs::path& location, const std::string& entry) { return location / fs::path(entry); }

}  // namespace

// Appends the pages of one path, each named by its way down from root: with root "/books", the
// member "01.jpg" of "/books/c.cbz" becomes "c.cbz/01.jpg". A document or archive that cannot be
// opened is logged and skipped, so that the pages gathered from other paths remain. A path outside
// root adds nothing.
void collect_pages(const fs::path& path, const fs::path& root, std::vector<BookEntry>& list, BookStamp* seen) {
  auto below = components_below(path, root);
  if (!below) return;
  std::string rel;
  for (const fs::path& c : *below) {
    if (!rel.empty()) rel += '/';
    rel += lossy_utf8(c.native());
  }
  // When path is root itself, rel is empty and the inner name must not get a leading slash.
  auto prefixed = [&rel](const std::string& inner) { return rel.empty() ? inner : rel + "/" + inner; };

  if (is_dir(path)) {
    collect_folder(root, path, 0, list, seen);
    return;
  }
  if (is_pdf_path(path)) {
    if (seen) seen->take(path);
    auto count = pdf_page_count(path);
    if (!count) {
      log::get("Quillmere::playlist")
          .warn("PDF 를 펴지 못해 건너뜁니다", {{"path", shown(path)}, {"error", count.error().message()}});
      return;
    }
    // Names count from 1 and sources from 0: the third page is named with 3 and its source holds
    // 2.
    for (std::uint64_t n = 1; n <= *count; ++n)
      list.push_back({prefixed(page_name(n)), PdfPageSource{path, n - 1}, {}});
    return;
  }
  if (is_archive_path(path)) {
    if (seen) seen->take(path);
    auto book = archive_book(path);
    if (!book) {
      log::get("Quillmere::playlist")
          .warn("압축을 펴지 못해 건너뜁니다", {{"path", shown(path)}, {"error", book.error().text}});
      return;
    }
    for (std::size_t i = 0; i < book->entries.size(); ++i) {
      // infos may be shorter than entries; a page beyond its end gets an empty PageInfo instead of
      // a read past the end.
      PageInfo info = i < book->infos.size() ? book->infos[i] : PageInfo{};
      list.push_back({prefixed(book->entries[i]), ArchiveMemberSource{path, book->entries[i]}, std::move(info)});
    }
    return;
  }
  auto ext = path_extension(path);
  // The extension alone decides here, and the file is not opened. It has to be valid UTF-8 before
  // it is looked up among the image types.
  if (ext && is_valid_utf8(*ext) && is_supported_image(*ext)) list.push_back({rel, FileSource{path}, {}});
}

// Walks a folder depth first, naming pages from root and not from the folder at hand. The top
// folder has depth 0; a folder at MAX_FOLDER_DEPTH still gives its files, but its subfolders are
// left out. A folder that cannot be listed adds nothing and does not stop the walk above it.
void collect_folder(const fs::path& root, const fs::path& folder, int depth, std::vector<BookEntry>& list,
                    BookStamp* seen) {
  // Taken before the listing: a change while listing is seen at the next look.
  if (seen) seen->take(folder);
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    // symlink_status() looks at the link itself, so links are left out here and one that points
    // back up cannot make the walk go round.
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (depth < MAX_FOLDER_DEPTH) collect_folder(root, it->path(), depth + 1, list, seen);
    } else if (fs::is_regular_file(st)) {
      collect_pages(it->path(), root, list, seen);
    }
  }
}

// Finds the deepest folder that holds every path. It starts from the parent of the first path and
// climbs until the parent of each further path lies inside: for "/a/b/1.png" and "/a/c/2.png" it
// goes from "/a/b" to "/a". There is no result when a path has no parent or the climb runs out of
// folders.
std::optional<fs::path> common_parent(const std::vector<fs::path>& paths) {
  if (paths.empty()) return std::nullopt;
  auto candidate = parent_of(paths.front());
  if (!candidate) return std::nullopt;
  for (std::size_t i = 1; i < paths.size(); ++i) {
    auto parent = parent_of(paths[i]);
    if (!parent) return std::nullopt;
    while (!lies_inside(*parent, *candidate)) {
      candidate = parent_of(*candidate);
      if (!candidate) return std::nullopt;
    }
  }
  return candidate;
}

// A folder, archive or PDF is its own location, and any other file is located by its folder.
// Several paths have no single location.
std::optional<fs::path> book_location(const std::vector<fs::path>& paths) {
  if (paths.size() != 1) return std::nullopt;
  const fs::path& p = paths.front();
  if (is_dir(p) || is_archive_path(p) || is_pdf_path(p)) return p;
  return parent_of(p);
}

// Gives one path for each path given, in the same order; an empty path, or one that cannot be made
// absolute, stays as it was.
std::vector<fs::path> absolute_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  for (const fs::path& p : paths) {
    if (p.empty()) {
      out.push_back(p);
      continue;
    }
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) {
      out.push_back(p);
      continue;
    }
    // Works on the text alone, without following links: "/a/../b/" becomes "/b/", and the step
    // below makes it "/b".
    abs = abs.lexically_normal();
    // "dir/" normalises to "dir/"; the book is the folder itself.
    if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
    out.push_back(std::move(abs));
  }
  return out;
}

namespace {

using Opened = std::expected<OpenedBook, std::string>;

// The reader's words for a path the system would not give: the table's
// text and the system's reason, as a page that cannot be read says it.
std::string unreadable(int code) { return DecodeError::io(code).message(); }

std::optional<OpenedBook> first_open(Opened opened) {
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

Opened document_road(const fs::path& path) {
  const log::Logger app = log::get("Quillmere::app");
  Book book;
  book.kind = BookKind::Pdf;
  book.shape = BookShape::Document;
  book.location = path;
  // Stamped before the pages are counted; the stamp also supplies the system's reason when the
  // path cannot be reached.
  if (auto at = book.stamp.take(path); !at) {
    const std::string why = unreadable(at.error());
    app.warn("PDF 열기 실패", {{"path", shown(path)}, {"error", why}});
    return std::unexpected(why);
  }
  auto count = pdf_page_count(path);
  if (!count) {
    app.warn("PDF 열기 실패", {{"path", shown(path)}, {"error", count.error().log_text()}});
    return std::unexpected(count.error().message());
  }
  if (*count == 0) {
    app.warn("PDF 에 페이지가 없습니다", {{"path", shown(path)}});
    // Asked for its first page, a document without pages says so.
    return std::unexpected(PdfError::decode("page 0 of 0").message());
  }
  // Names are enough here: for a PDF book the source of a page follows from the location and the
  // index.
  for (std::uint64_t n = 1; n <= *count; ++n) push_page_name(book.entries, n);
  return OpenedBook{std::move(book), 0};
}

Opened archive_road(const fs::path& path) {
  const log::Logger app = log::get("Quillmere::app");
  BookStamp stamp;
  if (auto at = stamp.take(path); !at) {
    const std::string why = unreadable(at.error());
    app.warn("압축 파일 열기 실패", {{"path", shown(path)}, {"error", why}});
    return std::unexpected(why);
  }
  auto book = archive_book(path);
  if (!book) {
    // The archive library's code and its (Korean) text are the log's.
    app.warn("압축 파일 열기 실패", {{"path", shown(path)}, {"error", book.error().text}});
    return std::unexpected(std::string(tr("error.io")));
  }
  if (book->entries.empty()) {
    app.warn("압축 파일에 이미지 항목이 없습니다", {{"path", shown(path)}});
    return std::unexpected(std::string());
  }
  book->shape = BookShape::Archive;
  // The stamp was taken before archive_book() made the book, so it is moved in only now.
  book->stamp = std::move(stamp);
  return OpenedBook{std::move(*book), 0};
}

Opened folder_road(const fs::path& path) {
  const auto at = file_stamp(path);
  // On a second reading something else may stand at this path: a file there is reported as
  // ENOTDIR, a missing path with its own error.
  if (!at || !at->folder()) {
    const std::string why = unreadable(at ? ENOTDIR : at.error());
    log::get("Quillmere::app").warn("폴더를 열지 못했습니다", {{"path", shown(path)}, {"error", why}});
    return std::unexpected(why);
  }
  BookStamp stamp;
  std::vector<BookEntry> list;
  // The folder serves as its own root, so page names start below it. An empty folder still opens,
  // as a book without pages.
  collect_folder(path, path, 0, list, &stamp);
  sort_entries(list);
  Book book = book_from_entries(path, std::move(list));
  book.shape = BookShape::Folder;
  book.stamp = std::move(stamp);
  return OpenedBook{std::move(book), 0};
}

// A file among the pages of its folder. The file is there when first
// opened; when the folder is read again it may have gone from it.
Opened loose_road(const fs::path& path) {
  // Settled before the folder is listed, because it decides below whether a failed or empty
  // listing falls back to the file alone.
  const bool present = file_stamp(path).has_value();
  BookStamp stamp;
  // Makes a book of this file only, for when there is no parent, the folder cannot be listed or it
  // holds no pages. It moves the stamp away, so each use returns at once.
  auto alone = [&]() -> Opened {
    Book book = single_file_book(path);
    book.shape = BookShape::LooseFiles;
    stamp.take(path);
    book.stamp = std::move(stamp);
    return OpenedBook{std::move(book), 0};
  };
  const auto parent = parent_of(path);
  if (!parent) {
    if (!present) return std::unexpected(unreadable(ENOENT));
    return alone();
  }
  const auto folder = stamp.take(*parent);
  std::error_code ec;
  fs::directory_iterator it(*parent, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    if (present) return alone();
    // When the folder could be stamped but not listed, the listing has the reason; otherwise the
    // stamp does.
    return std::unexpected(unreadable(folder ? ec.value() : folder.error()));
  }
  std::vector<BookEntry> list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    if (is_archive_path(it->path())) continue;  // archives beside the file stay closed
    // Only regular files come this far, so subfolders are not entered, while a PDF beside the file
    // adds its pages.
    collect_pages(it->path(), *parent, list, &stamp);
  }
  if (list.empty() && present) return alone();
  sort_entries(list);
  Book book = book_from_entries(*parent, std::move(list));
  book.shape = BookShape::LooseFiles;
  book.stamp = std::move(stamp);
  // With the file gone, the rest of its folder is the book, and it opens at the first page.
  if (!present) return OpenedBook{std::move(book), 0};

  const std::string name = lossy_utf8(path.filename().native());
  // With sources the real path decides: two undecodable names may read alike.
  if (!book.sources.empty()) {
    for (std::size_t i = 0; i < book.sources.size(); ++i)
      if (auto* f = std::get_if<FileSource>(&book.sources[i]); f && f->path == path) return OpenedBook{std::move(book), i};
  } else if (auto found = find_entry(book.entries, name)) {
    return OpenedBook{std::move(book), *found};
  }
  if (name.empty()) return OpenedBook{std::move(book), 0};

  // The file is not among the gathered pages, for example because its extension is not a known
  // image type. It goes before the first entry that sorts after it: "page9.xyz" among "page2.png"
  // and "page10.png" gets index 1, and with no such entry it goes to the end.
  std::size_t at = book.entries.size();
  for (std::size_t i = 0; i < book.entries.size(); ++i)
    if (natural_compare(book.entries[i], name) > 0) {
      at = i;
      break;
    }
  // A name that does not lead back to the file needs its source kept.
  if (book.sources.empty() && join_entry(book.location, name) != path) {
    for (std::size_t i = 0; i < book.entries.size(); ++i) book.sources.push_back(*book.source(i));
    book.infos.assign(book.entries.size(), PageInfo{});
  }
  // Entries, sources and infos are read by the same index, so the file must go into each of them
  // at the same place.
  if (!book.sources.empty()) {
    book.sources.insert(book.sources.begin() + std::ptrdiff_t(at), FileSource{path});
    book.infos.insert(book.infos.begin() + std::ptrdiff_t(at), PageInfo{});
  }
  book.entries.insert(book.entries.begin() + std::ptrdiff_t(at), name);
  return OpenedBook{std::move(book), at};
}

// Picked paths under their deepest common folder. Read again, a picked path
// that has gone is no page: it is not there to fail.
Opened picked_road(const std::vector<fs::path>& paths, const fs::path& root, bool again) {
  // On a second reading a lost common folder is reported with the system's reason before any path
  // is tried.
  if (again)
    if (auto at = file_stamp(root); !at) return std::unexpected(unreadable(at.error()));
  BookStamp stamp;
  std::vector<BookEntry> list;
  std::optional<std::string> start_name;
  for (const fs::path& p : paths) {
    // Folders, archives and documents are taken by their listing; a picked
    // file stands for itself.
    if (!is_dir(p) && !is_archive_path(p) && !is_pdf_path(p))
      if (!stamp.take(p) && again) continue;
    const std::size_t before = list.size();
    collect_pages(p, root, list, &stamp);
    // The book opens at the naturally smallest page of the first path that gave any, not at the
    // first page of the whole book. Picking "b.png" and then "a.png" lists a, b and starts at b.
    if (!start_name && list.size() > before) {
      auto smallest = std::min_element(list.begin() + std::ptrdiff_t(before), list.end(),
                                       [](const BookEntry& a, const BookEntry& b) { return natural_less(a.name, b.name); });
      // Kept as a name, since sorting and removing duplicates below move the positions.
      start_name = smallest->name;
    }
  }
  // Read again with every picked path gone, the book has gone too.
  if (list.empty()) return std::unexpected(again ? unreadable(ENOENT) : std::string());
  sort_entries(list);
  // A file picked twice, or picked along with its folder, arrives twice under one name. unique()
  // drops only neighbours, so the sort has to come first.
  list.erase(std::unique(list.begin(), list.end(), [](const BookEntry& a, const BookEntry& b) { return a.name == b.name; }),
             list.end());
  Book book = book_from_entries(root, std::move(list));
  book.shape = BookShape::LooseFiles;
  book.stamp = std::move(stamp);
  std::size_t start = 0;
  if (start_name)
    if (auto found = find_entry(book.entries, *start_name)) start = *found;
  return OpenedBook{std::move(book), start};
}

// Writes why only on failure, and leaves it untouched when the book opened or the caller passed
// null.
std::optional<OpenedBook> first_open(Opened opened, std::string* why) {
  if (!opened && why) *why = std::move(opened.error());
  return first_open(std::move(opened));
}

}  // namespace

std::optional<OpenedBook> build_book(const fs::path& path, std::string* why) {
  // These roads stamp or check their own path, so one that cannot be reached is reported there.
  if (is_pdf_path(path)) return first_open(document_road(path), why);
  if (is_archive_path(path)) return first_open(archive_road(path), why);
  if (is_dir(path)) return first_open(folder_road(path), why);
  // A path that is not there is no book: the listing of its folder is not it.
  if (auto at = file_stamp(path); !at) {
    const std::string reason = unreadable(at.error());
    log::get("Quillmere::app").warn("열 경로가 없습니다", {{"path", shown(path)}, {"error", os_error_text(at.error())}});
    if (why) *why = reason;
    return std::nullopt;
  }
  return first_open(loose_road(path), why);
}

// Several paths open as one book under their common folder. Without such a folder the first path
// is opened alone and the others are left out. An empty list gives no book and leaves why
// untouched.
std::optional<OpenedBook> open_book_for_paths(const std::vector<fs::path>& given, std::string* why) {
  if (given.empty()) return std::nullopt;
  const std::vector<fs::path> paths = absolute_paths(given);
  if (paths.size() == 1) return build_book(paths.front(), why);
  const auto root = common_parent(paths);
  if (!root) return build_book(paths.front(), why);
  return first_open(picked_road(paths, *root, false), why);
}

// Goes by the shape the book had and not by what the path is now, so a folder replaced by a file
// fails instead of opening as a loose file. Only LooseFiles looks at more than the first path.
std::expected<OpenedBook, std::string> reopen_book(BookShape shape, const std::vector<fs::path>& given) {
  if (given.empty()) return std::unexpected(std::string());
  const std::vector<fs::path> paths = absolute_paths(given);
  switch (shape) {
    case BookShape::Document: return document_road(paths.front());
    case BookShape::Archive: return archive_road(paths.front());
    case BookShape::Folder: return folder_road(paths.front());
    case BookShape::LooseFiles: break;
  }
  if (paths.size() > 1)
    if (auto root = common_parent(paths)) return picked_road(paths, *root, true);
  // The file itself may be gone by now; loose_road() then gives the pages left in its folder.
  return loose_road(paths.front());
}

}  // namespace quillmere
