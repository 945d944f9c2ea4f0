#pragma once

// Turning the paths a user opens into one book and a start page.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/book.hpp"

namespace quillmere {

struct OpenedBook {
  Book book;
  std::size_t start = 0;
};

// Paths are made absolute first, so "quillmere a.jpg" opens a.jpg's folder.
// Both may wait on the disk and on the libraries' locks: run them on a
// worker (book_opening.hpp). When no book comes of it, `why` (when given)
// receives the user's text for the reason, or stays empty when there is none
// to tell.
std::optional<OpenedBook> open_book_for_paths(const std::vector<std::filesystem::path>& paths,
                                              std::string* why = nullptr);

// The book of one path: a PDF document, an archive, a folder, or a file
// shown among its folder's pages; a path that is not there gives none.
std::optional<OpenedBook> build_book(const std::filesystem::path& path, std::string* why = nullptr);

// The book of `paths` read again by the road that first opened it (a folder
// stays a folder, an archive an archive, loose files are listed as before).
// A book that is no longer there gives the system's reason, never the
// listing of its parent or of a sibling.
std::expected<OpenedBook, std::string> reopen_book(BookShape shape, const std::vector<std::filesystem::path>& paths);

// Appends the pages one path contributes, named relative to root; `seen`
// takes every archive, document and folder listed for them.
void collect_pages(const std::filesystem::path& path, const std::filesystem::path& root, std::vector<BookEntry>& list,
                   BookStamp* seen = nullptr);

inline constexpr int MAX_FOLDER_DEPTH = 16;
// Every page under a folder, down to MAX_FOLDER_DEPTH levels; links are skipped.
void collect_folder(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                    std::vector<BookEntry>& list, BookStamp* seen = nullptr);

// The deepest folder holding every path (at worst "/"); none when a path has no parent.
std::optional<std::filesystem::path> common_parent(const std::vector<std::filesystem::path>& paths);

// The folder, archive or document a single opened path stands for; none for several paths.
std::optional<std::filesystem::path> book_location(const std::vector<std::filesystem::path>& paths);

// Every path made absolute against the current folder, lexically; an empty
// path, or one that cannot be made absolute, is kept as it is.
std::vector<std::filesystem::path> absolute_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace quillmere
