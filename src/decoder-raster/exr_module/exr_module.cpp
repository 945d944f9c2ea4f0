// OpenEXR behind a small C interface, built as its own library beside the
// viewer and opened with the first OpenEXR page: linked, OpenEXR's C++
// libraries were the largest share of every start-up's relocations.

#include "exr_module.h"

#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const unsigned char* data, std::size_t size) : Imf::IStream("memory"), data_(data), size_(size) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > size_ || std::uint64_t(n) > size_ - pos_)
      throw std::runtime_error("unexpected end of the OpenEXR data");
    std::memcpy(c, data_ + pos_, std::size_t(n));
    pos_ += std::uint64_t(n);
    return pos_ < size_;
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::uint64_t pos_ = 0;
};

struct File {
  File(const unsigned char* data, std::size_t size) : stream(data, size) {}
  MemoryStream stream;
  std::unique_ptr<Imf::RgbaInputFile> file;
  QmExrInfo info{};
};

void set_error(char* error, std::size_t size, const char* text) {
  if (!error || size == 0) return;
  std::strncpy(error, text, size - 1);
  error[size - 1] = '\0';
}

}  // namespace

extern "C" {

QM_EXR_EXPORT void* qm_exr_open(const unsigned char* data, size_t size, QmExrInfo* info, char* error,
                                size_t error_size) {
  // The library sizes its chunk tables from the header before we see it;
  // absurd headers are refused there, the caller checks the real limits.
  static std::once_flag bounded;
  std::call_once(bounded, [] {
    Imf::Header::setMaxImageSize(1 << 20, 1 << 20);
    Imf::Header::setMaxTileSize(1 << 16, 1 << 16);
  });
  try {
    auto f = std::make_unique<File>(data, size);
    f->file = std::make_unique<Imf::RgbaInputFile>(f->stream, 0);
    const Imath::Box2i dw = f->file->dataWindow();
    f->info.min_x = dw.min.x;
    f->info.min_y = dw.min.y;
    f->info.width = std::int64_t(dw.max.x) - dw.min.x + 1;
    f->info.height = std::int64_t(dw.max.y) - dw.min.y + 1;
    f->info.alpha = (f->file->channels() & Imf::WRITE_A) != 0;
    *info = f->info;
    return f.release();
  } catch (const std::bad_alloc&) {
    set_error(error, error_size, "out of memory");
  } catch (const std::exception& e) {
    set_error(error, error_size, e.what());
  }
  return nullptr;
}

QM_EXR_EXPORT int qm_exr_read(void* handle, float* out, char* error, size_t error_size) {
  auto* f = static_cast<File*>(handle);
  const std::size_t w = std::size_t(f->info.width), h = std::size_t(f->info.height), n = w * h;
  const std::size_t channels = f->info.alpha ? 4 : 3;
  try {
    std::vector<Imf::Rgba> half(n);
    // The frame buffer is addressed in data-window coordinates.
    Imf::Rgba* base = half.data() - std::ptrdiff_t(f->info.min_x) - std::ptrdiff_t(f->info.min_y) * std::ptrdiff_t(w);
    f->file->setFrameBuffer(base, 1, w);
    f->file->readPixels(f->info.min_y, f->info.min_y + int(h) - 1);
    for (std::size_t i = 0; i < n; ++i) {
      const float v[4] = {float(half[i].r), float(half[i].g), float(half[i].b), float(half[i].a)};
      std::memcpy(out + i * channels, v, channels * sizeof(float));
    }
    return 1;
  } catch (const std::bad_alloc&) {
    set_error(error, error_size, "out of memory");
  } catch (const std::exception& e) {
    set_error(error, error_size, e.what());
  }
  return 0;
}

QM_EXR_EXPORT void qm_exr_close(void* handle) { delete static_cast<File*>(handle); }

}  // extern "C"
