/*
 * Maps page indices to the places their data comes from, builds books from files and entry lists,
 * and defines the natural order of names. A book takes one of two forms: with explicit sources,
 * those alone decide; without them, each source is derived from kind, location and entry name.
 * Code that changes the entries must keep infos and sources in step, since all three share the
 * page index.
 */
#include "app/book.hpp"

#include <cstring>

#include "base/replace.hpp"
#include "base/utf8.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// location joined with an entry whose '/' act as separators.
std::filesystem::path join_entry(const std::filesystem::path& location, std::string_view entry) {
  return location / std::filesystem::path(std::string(entry));
}

}  // namespace

std::optional<PageSource> Book::source(std::size_t index) const {
  if (!sources.empty()) {
    if (index < sources.size()) return sources[index];
    // No falling back to the entry name: explicit sources cover the whole book or are absent.
    return std::nullopt;
  }
  if (index >= entries.size()) return std::nullopt;
  switch (kind) {
    case BookKind::Folder:
      return FileSource{join_entry(location, entries[index])};
    case BookKind::Archive:
      return ArchiveMemberSource{location, entries[index]};
    case BookKind::Pdf:
      return PdfPageSource{location, index};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> Book::file_path(std::size_t index) const {
  auto src = source(index);
  if (!src) return std::nullopt;
  if (auto* f = std::get_if<FileSource>(&*src)) return f->path;
  return std::nullopt;
}

// A PDF page is found by its index alone, so dropping entry 1 of 3 would leave index 1 still
// showing the removed page; such books refuse. Infos and sources may be empty, hence their own
// range checks.
bool Book::remove(std::size_t index) {
  if (index >= entries.size() || kind == BookKind::Pdf) return false;
  entries.erase(entries.begin() + std::ptrdiff_t(index));
  if (index < infos.size()) infos.erase(infos.begin() + std::ptrdiff_t(index));
  if (index < sources.size()) sources.erase(sources.begin() + std::ptrdiff_t(index));
  return true;
}

// Compares exact bytes; of duplicate names the first is found.
std::optional<std::size_t> find_entry(const std::vector<std::string>& entries, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == name) return i;
  return std::nullopt;
}

Book single_file_book(const std::filesystem::path& path) {
  Book book;
  book.kind = BookKind::Folder;
  book.location = path.parent_path();
  const std::string raw = path.filename().native();
  book.entries.push_back(lossy_utf8(raw));
  // A lossy name would name another file: keep the real path.
  if (!is_valid_utf8(raw)) book.sources.push_back(FileSource{path});
  return book;
}

void push_page_name(std::vector<std::string>& names, std::uint64_t n) {
  names.push_back(replace_all_copy(tr("page.nth"), "{n}", std::to_string(n)));
}

Book book_from_entries(std::filesystem::path location, std::vector<BookEntry> entries) {
  Book book;
  book.kind = BookKind::Folder;
  book.location = std::move(location);
  // A single page that does not follow from location and name keeps the sources of every page,
  // because source() uses either all of them or none.
  bool plain = true;
  for (BookEntry& e : entries) {
    // The path is compared before the name is moved out below.
    if (auto* f = std::get_if<FileSource>(&e.source)) {
      // Only a page whose path follows from location and entry may drop its source.
      if (f->path != join_entry(book.location, e.name)) plain = false;
    } else {
      plain = false;
    }
    book.entries.push_back(std::move(e.name));
    book.infos.push_back(std::move(e.info));
    book.sources.push_back(std::move(e.source));
  }
  if (plain) {
    book.infos.clear();
    book.sources.clear();
  }
  return book;
}

// Digit runs compare by value and other characters by code point, with ASCII case ignored. "page2"
// comes before "page10", since the run "2" is shorter than "10".
std::strong_ordering natural_compare(std::string_view a, std::string_view b) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (true) {
    if (j >= b.size()) {
      if (i >= a.size()) {
        // Names that tie so far are settled by their raw bytes: "a01" comes before "a1", and "A"
        // before "a". Only identical names compare equal.
        const std::size_t n = std::min(a.size(), b.size());
        const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
        if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.size() <=> b.size();
      }
      return std::strong_ordering::greater;
    }
    if (i >= a.size()) return std::strong_ordering::less;

    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ea = i, eb = j;
      while (ea < a.size() && is_digit(a[ea])) ++ea;
      while (eb < b.size() && is_digit(b[eb])) ++eb;
      std::string_view ra = a.substr(i, ea - i), rb = b.substr(j, eb - j);
      while (!ra.empty() && ra.front() == '0') ra.remove_prefix(1);
      while (!rb.empty() && rb.front() == '0') rb.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number. Nothing is converted to an
      // integer, so long runs cannot overflow.
      if (ra.size() != rb.size()) return ra.size() <=> rb.size();
      if (int c = ra.compare(rb); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
      i = ea;
      j = eb;
      continue;
    }

    char32_t ca = next_code_point(a, i);
    char32_t cb = next_code_point(b, j);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return ca <=> cb;
  }
}

}  // namespace quillmere
