/*
 * Builds small PDF files as strings and puts them on disk for the tests. Both builders collect
 * object bodies in a vector whose position gives the object number, then append them to the output
 * while noting byte offsets for the xref table. A test usually creates a TempDir, writes a
 * builder's result into it and passes that path to the decoder.
 */
#pragma once

// Minimal PDF files written by the tests themselves.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

namespace quillmere::test {

struct PdfPage {
  float width;
  float height;
  std::string content;  // page content stream, empty for a blank page
  // Degrees, written as is to /Rotate; PDF expects a multiple of 90.
  int rotate;
  // The defaults let a test write {} for a blank Letter page, in points.
  PdfPage(float w = 612, float h = 792, std::string c = {}, int r = 0)
      : width(w), height(h), content(std::move(c)), rotate(r) {}
};

inline std::string make_pdf(const std::vector<PdfPage>& pages) {
  std::vector<std::string> objects;
  std::string kids;
  // Objects 1 and 2 are the catalog and page tree, so page i is object 3 + 2i and its content 4 +
  // 2i: the second page is 5, drawn by 6. The push order below must match.
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& p = pages[i];
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {} /Contents {} 0 R >>",
                                  p.width, p.height, p.rotate, 4 + 2 * i));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", p.content.size(), p.content));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at its "N 0 obj"; the first is 9, the
    // header's length.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  // One more than the objects, as entry 0 heads the free list.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Ten digits and the space before the newline keep each entry at the 20 bytes PDF requires.
  for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

// One page whose drawing never ends in practice: its content is one stream
// of full-page fills listed `repeats` times over (a few hundred KiB of file
// for billions of operations).
inline std::string make_endless_pdf(std::size_t repeats = 200000) {
  std::string fills;
  for (int i = 0; i < 4000; ++i) fills += "0 0 612 792 re f\n";
  std::string refs;
  refs.reserve(repeats * 6);
  // Every reference names the same stream, so the 4000 fills are stored once but drawn `repeats`
  // times.
  for (std::size_t i = 0; i < repeats; ++i) refs += "4 0 R ";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + refs + "] >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", fills.size(), fills),
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh folder for one test, removed with it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp replaces the X's in place, hence a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmere-pdf-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace quillmere::test
