// Each test here runs in a process of its own (see CMakeLists.txt): loading
// the library is final for the process.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "decoder-pdf/pdf.hpp"
#include "pdf_fixture.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

std::filesystem::path env_dir() {
  const char* dir = std::getenv("QUILLMERE_PDFIUM_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

std::string load_text(const std::string& detail) { return fmt::format("{}: {}", tr("error.pdfLoad"), detail); }

TEST(PdfLoad, FromExecutableFolder) {
  ASSERT_EQ(std::getenv("QUILLMERE_PDFIUM_DIR"), nullptr);
  ASSERT_TRUE(pdf_state().has_value()) << pdf_state().error().message();
  EXPECT_TRUE(pdf_available());
}

TEST(PdfLoad, MissingLibrary) {
  // The folder is empty, yet vendor/pdfium beside this binary holds a
  // working library: the variable's folder is the only one tried.
  const std::filesystem::path dir = env_dir();
  ASSERT_FALSE(dir.empty());
  const std::filesystem::path library = dir / "libpdfium.so";
  std::filesystem::remove(library);

  EXPECT_FALSE(pdf_available());
  auto first = pdf_state();
  ASSERT_FALSE(first.has_value());
  const std::string text = first.error().message();
  const std::string prefix = load_text(library.string() + ": dlopen failed (");
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_EQ(text.back(), ')');

  // Installing the library now changes nothing for this process.
  std::filesystem::copy_file(QUILLMERE_TEST_PDFIUM_LIBRARY, library);
  auto second = pdf_state();
  std::filesystem::remove(library);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), text);
  EXPECT_FALSE(pdf_available());
}

TEST(PdfLoad, MissingEntryPoint) {
  auto state = pdf_state();
  ASSERT_FALSE(state.has_value());
  // The library was unloaded again.
  const std::filesystem::path library = env_dir() / "libpdfium.so";
  EXPECT_EQ(state.error().message(), load_text(library.string() + ": \"FPDF_GetPageSizeByIndexF\\0\": dlsym failed"));
  EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(PdfLoad, NegativePageCount) {
  test::TempDir dir;
  test::write_file(dir / "one.pdf", test::make_pdf({{}}));
  EXPECT_EQ(pdf_page_count(dir / "one.pdf").value(), 0u);
  auto image = render_pdf_page(dir / "one.pdf", 0, DecodeTarget::full());
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message(), fmt::format("{}: page 0 of 0", tr("error.pdfDecode")));
}

TEST(PdfLoad, BrokenLockIsAnError) {
  test::TempDir dir;
  test::write_file(dir / "one.pdf", test::make_pdf({{}}));
#if defined(__SANITIZE_ADDRESS__)
  // A broken lock leaves the cached document open on purpose (the library
  // may be half changed), so its allocations are not leak-checked.
  __lsan_disable();
#endif
  ASSERT_EQ(pdf_page_count(dir / "one.pdf").value(), 1u);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif

  auto mutex = pdf_state();
  ASSERT_TRUE(mutex.has_value());
  try {
    auto lock = mutex->get().lock();
    ASSERT_TRUE(lock.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex->get().broken());

  // Every later use gets an error value, on this thread and on others.
  auto count = pdf_page_count(dir / "one.pdf");
  ASSERT_FALSE(count.has_value());
  EXPECT_TRUE(std::holds_alternative<PdfError::LockBroken>(count.error().value));
  std::optional<std::string> other_thread;
  std::thread([&] {
    auto image = render_pdf_page(dir / "one.pdf", 0, DecodeTarget::full());
    if (!image) other_thread = image.error().message();
  }).join();
  EXPECT_EQ(other_thread, PdfError::lock_broken().message());
  EXPECT_FALSE(pdf_page_size(dir / "one.pdf", 0).has_value());
}

}  // namespace
}  // namespace quillmere
