#pragma once

// The book: the ordered pages being viewed and where each page's bytes come from.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/book_stamp.hpp"

namespace boxhaven {
class ArchiveHold;
}

namespace quillmere {

enum class BookKind : std::uint8_t { Folder = 0, Archive = 1, Pdf = 2 };

struct FileSource {
  std::filesystem::path path;
  bool operator==(const FileSource&) const = default;
};
struct ArchiveMemberSource {
  std::filesystem::path archive;  // native bytes, never rebuilt from display text
  std::string member;             // as listed, '\' turned into '/'
  bool operator==(const ArchiveMemberSource&) const = default;
};
struct PdfPageSource {
  std::filesystem::path path;
  std::uint64_t page = 0;  // counted from 0
  bool operator==(const PdfPageSource&) const = default;
};

using PageSource = std::variant<FileSource, ArchiveMemberSource, PdfPageSource>;

struct PageInfo {
  std::string modified;  // as the archive listing gives it, possibly empty
  std::uint64_t size = 0;
  bool operator==(const PageInfo&) const = default;
};

struct BookEntry {
  std::string name;
  PageSource source;
  PageInfo info;
};

// The road a book was opened by, and is opened again by when it changes on
// disk: a folder tree, an archive, a document, or loose files (a file among
// its folder's pages, or picked paths).
enum class BookShape : std::uint8_t { Folder = 0, Archive = 1, Document = 2, LooseFiles = 3 };

struct Book {
  BookKind kind = BookKind::Folder;
  std::filesystem::path location;
  std::vector<std::string> entries;  // display text, one per page
  std::vector<PageInfo> infos;       // empty or one per entry
  std::vector<PageSource> sources;   // empty or one per entry
  // An archive book keeps its engines' parsed directory and decoded pages
  // alive through this; they go with the last copy of the book.
  std::shared_ptr<boxhaven::ArchiveHold> archive_hold;
  BookShape shape = BookShape::LooseFiles;
  // Everything the listing was read from, as it was before it was read.
  BookStamp stamp;

  std::size_t page_count() const { return entries.size(); }
  std::optional<PageSource> source(std::size_t index) const;
  std::optional<std::filesystem::path> file_path(std::size_t index) const;
  bool remove(std::size_t index);
};

std::optional<std::size_t> find_entry(const std::vector<std::string>& entries, std::string_view name);

Book single_file_book(const std::filesystem::path& path);

// Appends "page.nth" in the current language with {n} filled in.
void push_page_name(std::vector<std::string>& names, std::uint64_t n);

Book book_from_entries(std::filesystem::path location, std::vector<BookEntry> entries);

// Natural order: digit runs compare as numbers, A-Z fold to a-z, ties broken
// byte-wise. Use with a stable sort.
std::strong_ordering natural_compare(std::string_view a, std::string_view b);

inline bool natural_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

}  // namespace quillmere
