/*
 * Checks the table that maps file extensions to formats, and the queries built on it. Lookups by
 * extension, path tests, image support and the grouping of formats for file association are each
 * run against small tables of inputs. Expectations that depend on an optional backend are asked of
 * backend_available.
 */
#include "app/formats.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Formats, FormatForExtension) {
  // Leading dots are dropped however many there are, and A-Z folds to lower case, so "..Jpg" still
  // finds the jpg row.
  const std::pair<std::string_view, std::string_view> found[] = {
      {"jpg", "jpg"}, {"JPG", "jpg"}, {".jpg", "jpg"}, {"..Jpg", "jpg"}, {"SVGZ", "svgz"}, {"cbr", "cbr"}};
  for (auto [in, ext] : found) {
    const FormatRow* row = format_for_extension(in);
    ASSERT_NE(row, nullptr) << in;
    EXPECT_EQ(row->extension, ext);
  }
  // The match is exact after that: a trailing space is not trimmed, and "jpe" does not count as
  // the start of "jpeg".
  for (std::string_view in : {"", ".", "jpg ", "jpe", "\xC3\x89XR" /* ÉXR: only A-Z fold */, "zip"})
    EXPECT_EQ(format_for_extension(in), nullptr) << in;
  EXPECT_EQ(format_for_extension("JPEG")->display_name, "JPEG");
}

TEST(Formats, PathQueries) {
  // Only the last extension of the last path component counts, so "x.tar.gz" is an archive while
  // "x.zip.txt" and "dir.pdf/x.png" are not what their middles suggest. A name such as ".pdf" has
  // no extension.
  const std::tuple<const char*, bool, bool> cases[] = {
      // path, is_pdf_path, is_archive_path
      {"Report.PDF", true, false},   {".pdf", false, false},       {"pdf", false, false},
      {"dir.pdf/x.png", false, false}, {"x.tar.gz", false, true},  {"Book.CBZ", false, true},
      {"part.001", false, true},     {"disk.img", false, true},    {"x.zip.txt", false, false},
      {"x.pdf", true, false},        {"..", false, false},         {"a/b.EGG", false, true},
  };
  for (auto [path, pdf, archive] : cases) {
    EXPECT_EQ(is_pdf_path(path), pdf) << path;
    EXPECT_EQ(is_archive_path(path), archive) << path;
  }
}

TEST(Formats, SupportedImages) {
  for (std::string_view ext : {"png", "svgz", "jxl", "exr", "qoi", "ico"}) EXPECT_TRUE(is_supported_image(ext)) << ext;
  for (std::string_view ext : {"cbz", "pdf", "cbr", "txt", ""}) EXPECT_FALSE(is_supported_image(ext)) << ext;
  EXPECT_EQ(is_supported_image("heic"), backend_available(BackendKind::Magick));
}

TEST(Formats, AssociationGroups) {
  auto names = [](const std::vector<FormatGroup>& groups) {
    std::vector<std::string_view> out;
    for (const FormatGroup& g : groups) {
      EXPECT_FALSE(g.empty());
      out.push_back(g.front()->display_name);
    }
    return out;
  };
  auto all = association_groups_for(true, true);
  EXPECT_EQ(names(all), (std::vector<std::string_view>{"JPEG", "PNG", "GIF", "WebP", "TIFF", "BMP", "TGA", "Photoshop",
                                                       "JPEG 2000", "DirectDraw Surface", "PCX", "PDF", "ZIP", "RAR"}));
  ASSERT_EQ(all[0].size(), 3u);
  EXPECT_EQ(all[0][2]->extension, "jfif");
  EXPECT_EQ(all[4].size(), 2u);
  // Of the 14 groups above, four go without the first backend and one without the second.
  EXPECT_EQ(association_groups_for(false, true).size(), 10u);
  EXPECT_EQ(association_groups_for(true, false).size(), 13u);
  EXPECT_EQ(association_groups().size(),
            association_groups_for(backend_available(BackendKind::Magick), backend_available(BackendKind::Pdf)).size());
}

}  // namespace
}  // namespace quillmere
