/*
 * Checks the generated text table and its lookup functions against expectations written out by
 * hand. One test walks the whole table, comparing keys with a fixed list and the placeholders of
 * each translation with those of column 0. The others go through lookup_text and language_index,
 * covering exact English texts, the fallback for unknown keys, where returned views point, and how
 * tags map to columns. The language is passed explicitly throughout, so no test reads or changes
 * CURRENT_LANGUAGE.
 */
#include "text-table/text_table.hpp"

#include <algorithm>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// The expected keys in table order. A key added in the middle of texts.tsv needs the same position
// here and a higher TEXT_ROWS, and it shifts the rows after it, including the fixed indices 52 and
// 53 used further down.
constexpr std::string_view KEYS[] = {
    "app.name", "app.description", "ctx.openFile", "ctx.openFolder", "ctx.recent", "ctx.reveal",
    "ctx.view", "ctx.delete", "ctx.about", "ctx.settings", "ctx.quit", "menu.fitWindow",
    "menu.fitOriginal", "menu.fitWidth", "menu.fitHeight", "menu.dualLtr", "menu.dualRtl",
    "menu.coverAlone", "menu.smartPairs", "menu.webtoon", "info.fileName", "info.fileSize",
    "info.modified", "exif.taken", "exif.camera", "exif.lens", "exif.exposure", "exif.focal",
    "exif.flash", "exif.flashOn", "exif.flashOff", "exif.gps", "info.image", "info.bytes",
    "caption.cantOpen", "caption.loading", "fail.cantOpenImage", "toast.lastBook", "toast.firstBook",
    "toast.bookSelection", "toast.firstImage", "toast.recentMissing", "toast.resumeMissing",
    "toast.resumeItemMissing", "toast.minimapOff", "toast.logFailed", "toast.softwareGpu",
    "toast.lastImage", "error.timeout", "error.decoderCrashed", "error.unknownCause", "page.nth",
    "error.io", "error.decode", "error.tooLarge", "error.pixelCount", "error.jxlDecode",
    "error.pdfLoad", "error.pdfPassword", "error.pdfDecode", "error.pdfNotImage",
    "error.pdfInArchive", "error.svgParse", "error.svgBadSize", "error.svgAlloc", "error.magickLoad",
    "error.magickRead", "error.magickExport", "error.archiveNotImage", "error.nestedArchive",
    "delete.title", "delete.body", "delete.failed", "dialog.images", "dialog.allFiles",
    "shortcut.prevPage", "shortcut.nextPage", "shortcut.firstPage", "shortcut.lastPage",
    "shortcut.zoomIn", "shortcut.zoomOut", "shortcut.rotate", "shortcut.info", "shortcut.fullscreen",
    "shortcut.delete", "shortcut.prevBook", "shortcut.nextBook", "shortcut.open",
    "shortcut.openFolder", "settings.title", "settings.reset", "nav.general", "nav.view",
    "nav.assoc", "nav.about", "about.version", "about.author", "about.authorName", "about.homepage",
    "about.licenses", "nav.shortcut", "view.fit", "view.mode", "view.coverAlone", "view.smartPairs",
    "view.scrollbar", "view.infoExif", "view.fitUpscale", "view.minimap", "view.wheelPages",
    "view.sideArrows", "view.endOfList", "general.escQuits", "general.confirmDelete",
    "general.alwaysOnTop", "general.resumeLast", "general.logFile", "general.language",
    "lang.system", "shortcut.press", "shortcut.cantUse", "shortcut.inUse", "assoc.selectAll",
    "assoc.openDefaultApps", "assoc.notApplied", "assoc.blockedHint", "assoc.blockedNote",
    "assoc.windowsOnly", "mode.single", "mode.dualLtr", "mode.dualRtl", "mode.webtoon", "end.wrap",
    "end.stop", "end.nextBook", "assoc.image", "assoc.icon", "assoc.svgz", "assoc.comic",
    "assoc.document", "assoc.file", "edit.undo", "edit.cut", "edit.copy", "edit.paste",
    "edit.delete", "edit.selectAll", "assoc.chooserTitle", "dialog.ok", "dialog.cancel",
    "dialog.yes", "dialog.no", "toast.bookChanged", "settings.notSaved", "settings.damaged", "settings.noHome"};

// Keeps KEYS[i] in bounds when the loop below runs i up to TEXT_ROWS.
static_assert(std::size(KEYS) == TEXT_ROWS);

// Collects the {name} markers of a text. A multiset ignores their order, which translations may
// change, but still counts repeats: "{got} bytes, expected {want}" gives {got} and {want}, and a
// second {got} would make the sets differ. Only lower-case letters between braces match, so {N} or
// {} is not collected.
std::multiset<std::string> placeholders(std::string_view text) {
  static const std::regex re(R"(\{[a-z]+\})");
  std::multiset<std::string> out;
  // The regex iterators point into this string, so it has to outlive the loop.
  std::string s(text);
  // A default-constructed iterator marks the end; a text without markers equals it at once and
  // yields an empty set.
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(TextTable, KeysInOrderAndEveryRowComplete) {
  for (std::size_t i = 0; i < TEXT_ROWS; ++i) {
    const TextRow& row = TEXT_TABLE[i];
    // ASSERT stops at the first wrong key, because one inserted or missing row would shift all
    // later ones. The checks per language use EXPECT, so one run reports every bad translation.
    ASSERT_EQ(row.key, KEYS[i]) << "row " << i;
    auto want = placeholders(row.texts[0]);
    for (std::size_t lang = 0; lang < LANGUAGE_COUNT; ++lang) {
      // An empty text would make lookup_text show the raw key to the user.
      EXPECT_FALSE(row.texts[lang].empty()) << row.key << " in " << LANGUAGE_CODES[lang];
      EXPECT_EQ(placeholders(row.texts[lang]), want) << row.key << " in " << LANGUAGE_CODES[lang];
    }
  }
}

TEST(TextTable, GivenEnglishTexts) {
  // Texts are compared with their markers still in place, since lookup_text takes no values to
  // fill in. The quotes in shortcut.inUse also exercise the escaping done by the generator's
  // literal().
  const std::pair<std::string_view, std::string_view> given[] = {
      {"app.name", "Quillmere"},
      {"app.description", "Quillmere Image Viewer"},
      {"info.bytes", "{n} bytes"},
      {"caption.cantOpen", "Cannot open"},
      {"fail.cantOpenImage", "Cannot open the image"},
      {"toast.recentMissing", "Not found, removed from recent: {name}"},
      {"toast.resumeMissing", "Last opened item not found: {name}"},
      {"toast.resumeItemMissing", "Last page not found, opening the first: {name}"},
      {"error.timeout", "Timed out"},
      {"error.decoderCrashed", "The decoder crashed: {what}"},
      {"error.unknownCause", "unknown cause"},
      {"page.nth", "Page {n}"},
      {"error.io", "Cannot read the file"},
      {"error.decode", "Cannot decode the image"},
      {"error.tooLarge", "The image exceeds the size limit"},
      {"error.pixelCount", "Pixel count mismatch: {got} bytes, expected {want}"},
      {"error.jxlDecode", "Cannot decode the JPEG XL image"},
      {"error.pdfLoad", "PDF support is unavailable"},
      {"error.pdfPassword", "This PDF is password-protected"},
      {"error.pdfDecode", "Cannot open the PDF page"},
      {"error.pdfNotImage", "A PDF is not opened as an image"},
      {"error.pdfInArchive", "PDFs inside archives are not opened"},
      {"error.svgParse", "Cannot parse the SVG"},
      {"error.svgBadSize", "The SVG size is invalid"},
      {"error.svgAlloc", "Could not allocate the raster buffer"},
      {"error.magickLoad", "Could not load ImageMagick"},
      {"error.magickRead", "ImageMagick could not open the image"},
      {"error.magickExport", "Could not read the pixels"},
      {"error.archiveNotImage", "An archive is not opened as an image"},
      {"error.nestedArchive", "Archives inside archives are not opened"},
      {"delete.body", "Move {name} to the Trash?"},
      {"delete.failed", "Could not move it to the Trash"},
      {"shortcut.inUse", "Already used by \"{what}\"."},
      {"assoc.image", "{name} Image"},
      {"assoc.comic", "Comic Book Archive ({name})"},
      {"assoc.document", "{name} Document"},
      {"assoc.file", "{ext} File"},
  };
  for (auto [key, text] : given) EXPECT_EQ(lookup_text(key, 0), text) << key;
  // Column 4 is "ko", the one language in which the application name is written differently.
  for (std::size_t lang = 0; lang < LANGUAGE_COUNT; ++lang)
    EXPECT_EQ(lookup_text("app.name", lang), lang == 4 ? "퀼미어" : "Quillmere") << LANGUAGE_CODES[lang];
}

TEST(TextTable, LookupFallsBackToTheKey) {
  EXPECT_EQ(lookup_text("error.io", 0), "Cannot read the file");
  // Shows that column 4 has its own text and is not served from the English column.
  EXPECT_NE(lookup_text("error.io", 4), lookup_text("error.io", 0));
  EXPECT_EQ(lookup_text("error.io", 4), TEXT_TABLE[52].texts[4]);
  EXPECT_EQ(lookup_text("page.nth", 0), "Page {n}");

  std::string_view unknown;
  {
    std::string asked = "Error.io";  // differs by case only
    unknown = lookup_text(asked, 0);
    // Overwrites the characters at the same length before the string dies, so a view into the
    // caller's buffer would show eight x's instead of "Error.io".
    asked.assign(asked.size(), 'x');
  }
  EXPECT_EQ(unknown, "Error.io");  // a copy of its own, not a view of the caller's text
  EXPECT_EQ(lookup_text("no.such.key", 7), "no.such.key");
  // Equal pointers mean that an unknown key has one stored copy, shared by all languages and by
  // repeated lookups.
  EXPECT_EQ(lookup_text("no.such.key", 7).data(), lookup_text("no.such.key", 3).data());
}

TEST(TextTable, KnownKeysReturnTableStorage) {
  std::string_view a = lookup_text("error.decode", 2);
  // Compares addresses, not characters: a known key must return a view into TEXT_TABLE itself,
  // which lasts as long as the process.
  EXPECT_EQ(a.data(), TEXT_TABLE[53].texts[2].data());
}

TEST(TextTable, LanguageIndex) {
  // Covers region tags that select a script (zh-TW to zh-Hant, 6), underscores and an encoding
  // suffix (ru_RU.UTF-8), a bare language with two regional columns (pt to pt-BR, 13), and aliases
  // (nn to nb, in to id). Unknown and empty tags give 0, which is also the English column.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"ko-KR", 4}, {"zh-TW", 6}, {"zh_CN", 5}, {"pt", 13}, {"pt-PT", 14}, {"th-TH", 0},
      {"", 0},      {"ru_RU.UTF-8", 21}, {"nn", 10}, {"in", 18}, {"EN", 0}, {"hi", 20},
  };
  for (auto [tag, want] : cases) EXPECT_EQ(language_index(tag), want) << "tag '" << tag << "'";
  // Each code must find its own column, so "pt-PT" has to give 14 and not stop at 13, where plain
  // "pt" leads.
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) EXPECT_EQ(language_index(LANGUAGE_CODES[i]), i);
}

}  // namespace
}  // namespace quillmere
