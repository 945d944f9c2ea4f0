// Page renders that never end: abandoned within their bounds, without
// holding up what else the decoder is asked meanwhile.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "decoder-pdf/pdf.hpp"
#include "base/replace.hpp"
#include "pdf_fixture.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::make_pdf;
using test::TempDir;
using test::write_file;

// Generous: only a decoder that waits for the endless page would reach it.
constexpr auto ANSWER_WAIT = 60s;

TEST(PdfBoundedRender, EndlessPageTimesOutAndItsHelperGoes) {
  TempDir dir;
  write_file(dir / "endless.pdf", test::make_endless_pdf());
  const std::size_t before = pdf_render_helpers_running();
  RenderBounds bounds;
  bounds.time = 300ms;
  auto image = render_pdf_page(dir / "endless.pdf", 0, DecodeTarget::fit(200, 200), bounds);
  ASSERT_FALSE(image.has_value());
  EXPECT_TRUE(std::holds_alternative<PdfError::TimedOut>(image.error().value));
  EXPECT_EQ(image.error().message(), std::string(tr("error.timeout")));
  EXPECT_LE(pdf_render_helpers_running(), before);
  // The next page of the same document opens at once.
  write_file(dir / "plain.pdf", make_pdf({{}}));
  EXPECT_TRUE(render_pdf_page(dir / "plain.pdf", 0, DecodeTarget::fit(50, 50)).has_value());
}

TEST(PdfBoundedRender, OtherDocumentsAnswerWhileAPageRenders) {
  TempDir dir;
  write_file(dir / "endless.pdf", test::make_endless_pdf());
  write_file(dir / "other.pdf", make_pdf({{}, {}, {}}));
  std::atomic<bool> stop{false};
  RenderBounds bounds;
  bounds.time = std::chrono::hours(1);
  bounds.stop = &stop;
  auto endless = std::async(std::launch::async, [&] {
    return render_pdf_page(dir / "endless.pdf", 0, DecodeTarget::fit(400, 400), bounds);
  });
  // Counting, sizing and drawing another document: none waits for the page.
  auto other = std::async(std::launch::async, [&] {
    auto count = pdf_page_count(dir / "other.pdf");
    auto size = pdf_page_size(dir / "other.pdf", 2);
    auto image = render_pdf_page(dir / "other.pdf", 1, DecodeTarget::fit(60, 80));
    return count && *count == 3 && size && image && image->width == 60;
  });
  ASSERT_EQ(other.wait_for(ANSWER_WAIT), std::future_status::ready);
  EXPECT_TRUE(other.get());
  EXPECT_EQ(endless.wait_for(0s), std::future_status::timeout);
  // Given up by its caller: it ends at once, and says so to nobody.
  stop = true;
  ASSERT_EQ(endless.wait_for(ANSWER_WAIT), std::future_status::ready);
  auto result = endless.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<PdfError::Stopped>(result.error().value));
}

TEST(PdfBoundedRender, FailureTextsAreTheTablesWords) {
  EXPECT_EQ(PdfError::refused(3).message(), std::string(tr("error.pdfDecode")));
  EXPECT_NE(PdfError::refused(3).log_text().find("FPDF error 3"), std::string::npos);
  EXPECT_EQ(PdfError::out_of_memory().message(), std::string(tr("error.tooLarge")));
  EXPECT_EQ(PdfError::crashed("Segmentation fault").message(),
            replace_all_copy(tr("error.decoderCrashed"), "{what}", "Segmentation fault"));
}

}  // namespace
}  // namespace quillmere
