/*
 * Checks the natural order of page names and how a Book leads from a page index to its source and
 * file. Small builders make a folder, an archive, a PDF and a mixed book, and the tests look up,
 * remove and name pages in them. One test writes a real file to the temporary folder, and the page
 * name test switches the global language and sets it back.
 */
#include "app/book.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(NaturalCompare, Order) {
  // Each pair: the first sorts strictly before the second.
  const std::pair<std::string_view, std::string_view> less[] = {
      {"page2", "page10"},
      {"a1b2", "a1b10"},
      {"img007", "img7"},  // equal as numbers, then bytes
      {"File.png", "file.png"},
      {"z", "\xC3\xA9"},  // é after every ASCII letter
      {"Z", "\xC3\xA9"},
      {"", "0"},
      {"999999999999999999999999999999", "1000000000000000000000000000000"},  // 30 vs 31 digits
      {"99999999999999999999999999999", "100000000000000000000000000000"},    // 29 vs 30
      {"a01", "a1"},
      {"9", "_"},  // underscore after digits...
      {"_", "A"},  // ...and before letters of either case
      {"_", "a"},
      {"x\xFF", "x\xFF" "a"},
      {"page", "page1"},
  };
  // Both directions are checked, since sorting needs the comparison to change sign when its
  // arguments are swapped.
  for (auto [a, b] : less) {
    EXPECT_TRUE(natural_compare(a, b) < 0) << a << " < " << b;
    EXPECT_TRUE(natural_compare(b, a) > 0) << b << " > " << a;
  }
  EXPECT_TRUE(natural_compare("same", "same") == 0);
  // Invalid bytes compare as U+FFFD but the byte tie-break still separates them.
  EXPECT_TRUE(natural_compare("\xFF", "\xFE") != 0);
  // A name that really contains U+FFFD reads the same as one with a bad byte, yet the two must not
  // count as equal.
  EXPECT_TRUE(natural_compare("\xEF\xBF\xBD", "\xFF") != 0);
}

TEST(NaturalCompare, StableSortKeepsGatheredOrder) {
  struct Item {
    std::string name;
    int gathered;
  };
  std::vector<Item> items = {{"b10", 0}, {"a", 1}, {"b2", 2}, {"a", 3}, {"B2", 4}, {"a", 5}};
  std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return natural_less(x.name, y.name); });
  std::vector<int> order;
  for (const Item& i : items) order.push_back(i.gathered);
  // The three "a" items are equal and stay as gathered: 1, 3, 5. "B2" and "b2" differ only in
  // case, so their bytes decide and B (0x42) comes before b (0x62): 4, 2. "b10" comes last,
  // because 10 is greater than 2.
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 4, 2, 0}));
}

// Has no sources, so its pages must be worked out from the location and the entry names.
Book folder_book() {
  Book b;
  b.kind = BookKind::Folder;
  b.location = "/books/f";
  b.entries = {"a.png", "sub/b.png"};
  return b;
}

// Carries infos without sources, which remove() must keep in step with the entries.
Book playlist_archive_book() {
  Book b;
  b.kind = BookKind::Archive;
  b.location = "/books/c.cbz";
  b.entries = {"ch1/01.jpg", "ch1/02.jpg"};
  b.infos = {{"2024-01-02 03:04:05", 10}, {"", 20}};
  return b;
}

Book pdf_book() {
  Book b;
  b.kind = BookKind::Pdf;
  b.location = "/books/d.pdf";
  for (int n = 1; n <= 3; ++n) push_page_name(b.entries, n);
  return b;
}

// Pages from three kinds of place cannot be worked out from one location, so this book keeps a
// source for each page.
Book mixed_book() {
  return book_from_entries("/books", {
                                         {"x.png", FileSource{"/books/x.png"}, {}},
                                         {"c.cbz/01.jpg", ArchiveMemberSource{"/books/c.cbz", "01.jpg"}, {"t", 5}},
                                         {"d.pdf/Page 1", PdfPageSource{"/books/d.pdf", 0}, {}},
                                     });
}

TEST(Book, SourcesAndFilePaths) {
  const Book folder = folder_book(), archive = playlist_archive_book(), pdf = pdf_book(), mixed = mixed_book();
  struct Case {
    const Book* book;
    std::size_t index;
    std::optional<PageSource> source;
    std::optional<fs::path> file;
  };
  // Only pages that are files of their own have a file path; archive members and PDF pages have
  // none. An index equal to the page count, such as 2 for the folder or 3 for the PDF, gives
  // neither source nor path.
  const Case cases[] = {
      {&folder, 0, FileSource{"/books/f/a.png"}, fs::path("/books/f/a.png")},
      {&folder, 1, FileSource{"/books/f/sub/b.png"}, fs::path("/books/f/sub/b.png")},
      {&folder, 2, std::nullopt, std::nullopt},
      {&archive, 1, ArchiveMemberSource{"/books/c.cbz", "ch1/02.jpg"}, std::nullopt},
      {&pdf, 2, PdfPageSource{"/books/d.pdf", 2}, std::nullopt},
      {&pdf, 3, std::nullopt, std::nullopt},
      {&mixed, 0, FileSource{"/books/x.png"}, fs::path("/books/x.png")},
      {&mixed, 1, ArchiveMemberSource{"/books/c.cbz", "01.jpg"}, std::nullopt},
      {&mixed, 2, PdfPageSource{"/books/d.pdf", 0}, std::nullopt},
      {&mixed, 3, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.book->source(c.index), c.source) << c.book->location << " #" << c.index;
    EXPECT_EQ(c.book->file_path(c.index), c.file) << c.book->location << " #" << c.index;
  }
  EXPECT_EQ(mixed.sources.size(), 3u);
  EXPECT_EQ(mixed.infos[1], (PageInfo{"t", 5}));
}

TEST(Book, Remove) {
  Book mixed = mixed_book();
  EXPECT_FALSE(mixed.remove(3));
  EXPECT_TRUE(mixed.remove(1));
  EXPECT_EQ(mixed.entries, (std::vector<std::string>{"x.png", "d.pdf/Page 1"}));
  // The PDF page moved from index 2 to 1, and its source has to move with its name.
  EXPECT_EQ(mixed.source(1), PageSource(PdfPageSource{"/books/d.pdf", 0}));
  EXPECT_EQ(mixed.infos.size(), 2u);

  Book archive = playlist_archive_book();
  EXPECT_TRUE(archive.remove(0));
  EXPECT_EQ(archive.infos, (std::vector<PageInfo>{{"", 20}}));

  Book pdf = pdf_book();
  // A page inside a PDF cannot be removed, and the refusal leaves the book as it was.
  EXPECT_FALSE(pdf.remove(0));
  EXPECT_EQ(pdf.page_count(), 3u);

  Book single = single_file_book("/books/f/only.png");
  EXPECT_TRUE(single.remove(0));
  EXPECT_EQ(single.page_count(), 0u);
  // Removing the last page leaves an empty book, where index 0 is already out of range.
  EXPECT_FALSE(single.remove(0));
}

TEST(Book, PlainFolderEntriesDropTheirSources) {
  Book b = book_from_entries("/books", {{"a.png", FileSource{"/books/a.png"}, {}},
                                        {"sub/b.png", FileSource{"/books/sub/b.png"}, {}}});
  // Each source equals the location joined with the entry name, so storing it would add nothing;
  // source() works it out again.
  EXPECT_TRUE(b.sources.empty());
  EXPECT_TRUE(b.infos.empty());
  EXPECT_EQ(b.source(1), PageSource(FileSource{"/books/sub/b.png"}));
}

TEST(Book, NonUtf8NamesStillOpen) {
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("quillmere_playlist_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The byte 0xFF never occurs in valid UTF-8, so the name shown differs from the name on disk.
  const fs::path file = dir / std::string("bad\xFF.png");
  std::ofstream(file) << "x";

  Book single = single_file_book(file);
  EXPECT_EQ(single.entries[0], "bad\xEF\xBF\xBD.png");
  ASSERT_TRUE(single.file_path(0));
  EXPECT_TRUE(fs::exists(*single.file_path(0)));

  Book gathered = book_from_entries(dir, {{"bad\xEF\xBF\xBD.png", FileSource{file}, {}}});
  // Joining the folder with the shown name would lead to a file that does not exist, so the source
  // must be kept.
  ASSERT_FALSE(gathered.sources.empty());
  EXPECT_TRUE(fs::exists(*gathered.file_path(0)));
  fs::remove_all(dir);
}

TEST(Book, SingleFileWithoutFolder) {
  Book b = single_file_book("lonely.jpg");
  // A bare name has no folder to serve as location, but the page must still lead to the file.
  EXPECT_TRUE(b.location.empty());
  EXPECT_EQ(b.source(0), PageSource(FileSource{"lonely.jpg"}));
  EXPECT_EQ(find_entry(b.entries, "lonely.jpg"), 0u);
  EXPECT_EQ(find_entry(b.entries, "Lonely.jpg"), std::nullopt);
}

TEST(Book, PdfPageNames) {
  // Page names follow the current language, which is global, so the test sets it first and does
  // not rely on what ran before.
  set_current_language(0);
  EXPECT_EQ(pdf_book().entries, (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
  set_current_language(4);
  std::vector<std::string> names;
  push_page_name(names, 12);
  // Set back before the check, so that later tests find language 0.
  set_current_language(0);
  EXPECT_EQ(names, (std::vector<std::string>{"12쪽"}));
}

}  // namespace
}  // namespace quillmere
