#include "app/load_page.hpp"

#include <chrono>
#include <mutex>

#include "app/archive_access.hpp"
#include "app/clock.hpp"
#include "app/formats.hpp"
#include "base/log.hpp"
#include "base/regular_file.hpp"
#include "base/replace.hpp"
#include "base/utf8.hpp"
#include "decoder-jxl/jxl.hpp"
#include "decoder-magick/magick.hpp"
#include "decoder-pdf/pdf.hpp"
#include "decoder-raster/raster.hpp"
#include "decoder-svg/svg.hpp"
#include "text-table/text_table.hpp"
#include "core/crash_reporter.hpp"
#include "page_decoders.hpp"
#include "vlib/except.hpp"

namespace quillmere {

namespace {

std::mutex hooks_mutex;
MagickDecoder magick_decoder;          // guarded by hooks_mutex
std::function<void()> decode_hook;     // guarded by hooks_mutex

// `name` is a member's name; a file's is its path's.
DecodeResult decode_by_kind(BackendKind kind, const std::filesystem::path* file, std::vector<std::uint8_t>* bytes,
                            std::string_view name, bool still_only, DecodeTarget target, GrowingImage* growing) {
  const bool member = bytes != nullptr;
  switch (kind) {
    case BackendKind::ComicArchive:
      return std::unexpected(std::string(tr(member ? "error.nestedArchive" : "error.archiveNotImage")));
    case BackendKind::Pdf:
      return std::unexpected(std::string(tr(member ? "error.pdfInArchive" : "error.pdfNotImage")));
    case BackendKind::Magick:
      return member ? decode_magick_bytes(*bytes, name) : decode_magick_file(*file);
    case BackendKind::Svg: {
      auto r = member ? render_svg(*bytes, target) : render_svg_file(*file, target);
      if (!r) return std::unexpected(r.error().message());
      return std::move(*r);
    }
    case BackendKind::JpegXl: {
      if (member) return jxl_decode_page(*bytes, growing);
      auto data = read_regular_file(*file, JXL_FILE_LIMIT);
      if (!data) return std::unexpected(DecodeError::file_read(data.error()).message());
      return jxl_decode_page(*data, growing);
    }
    case BackendKind::Raster:
      break;
  }
  // Raster, with ImageMagick as the second chance.
  // Lent, not copied: ImageMagick may need the same bytes next. A member's
  // name hints at its format as a file's extension does.
  auto raster = member ? decode_raster(NamedBytes{*bytes, name}, target, still_only, growing)
                       : decode_raster(*file, target, still_only, growing);
  if (raster) return std::move(*raster);
  const std::string primary = raster.error().message();
  // What the error means decides: data proven wrong, an image over the
  // limits and a format whose library failed to load are final, as
  // ImageMagick's coder would meet the same or link that library.
  if (!raster.error().second_chance()) return std::unexpected(primary);
  auto second = member ? decode_magick_bytes(*bytes, name) : decode_magick_file(*file);
  const log::Logger formats = log::get("Quillmere::formats");
  if (second) {
    formats.debug("1차 디코더 실패 — ImageMagick 이 대신 열었다", {{"error", primary}});
    return second;
  }
  formats.debug("ImageMagick 도 실패", {{"error", second.error()}});
  return std::unexpected(primary);
}

DecodeResult load_unguarded(const PageSource& source, bool still_only, DecodeTarget target, const DecodeStop& stop,
                            GrowingImage* growing) {
  {
    std::function<void()> hook;
    {
      std::lock_guard lock(hooks_mutex);
      hook = decode_hook;
    }
    if (hook) hook();
  }
  if (const auto* file = std::get_if<FileSource>(&source)) {
    const BackendKind kind = [&] {
      auto ext = path_extension(file->path);
      if (ext && is_valid_utf8(*ext))
        if (const FormatRow* row = format_for_extension(*ext)) return row->kind;
      return BackendKind::Raster;
    }();
    return decode_by_kind(kind, &file->path, nullptr, {}, still_only, target, growing);
  }
  if (const auto* member = std::get_if<ArchiveMemberSource>(&source)) {
    std::vector<std::uint8_t> bytes;
    {
      // The engine gets the archive path's own bytes.
      const boxhaven::BackendRegistry registry = new_backend_registry();
      const std::string& native = member->archive.native();
      auto read = boxhaven::find_backend(registry, native).read_entry_until(native, member->member, std::nullopt, stop);
      if (!read) {
        // The archive library's code and (Korean) message are for the log.
        log::get("Quillmere::app").debug("압축 항목을 읽지 못했습니다", {{"error", archive_io_error(read.error()).text}});
        return std::unexpected(std::string(tr("error.io")));
      }
      bytes = std::move(*read);
    }
    // Never shown: the caller drops a stopped page's answer.
    if (stop && stop->load(std::memory_order_acquire)) return std::unexpected(std::string("stopped"));
    const std::size_t dot = member->member.rfind('.');
    std::string ext = dot == std::string::npos ? member->member : member->member.substr(dot + 1);
    const FormatRow* row = format_for_extension(ext);
    return decode_by_kind(row ? row->kind : BackendKind::Raster, nullptr, &bytes, member->member, still_only, target,
                          growing);
  }
  const auto& page = std::get<PdfPageSource>(source);
  const auto index = static_cast<std::uint32_t>(std::min<std::uint64_t>(page.page, UINT32_MAX));
  // The PDF lock is held only to open and size the page; the drawing runs
  // bounded in the render helper, and ends at once when the page is given up.
  RenderBounds bounds;
  bounds.stop = stop.get();
  auto image = render_pdf_page(page.path, index, target, bounds);
  if (!image) {
    if (image.error().log_text() != image.error().message())
      log::get("Quillmere::app").debug("PDF 페이지를 열지 못했습니다", {{"error", image.error().log_text()}});
    return std::unexpected(image.error().message());
  }
  return std::move(*image);
}

}  // namespace

void set_magick_decoder(MagickDecoder decoder) {
  std::lock_guard lock(hooks_mutex);
  magick_decoder = std::move(decoder);
}

void set_decode_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(hooks_mutex);
  decode_hook = std::move(hook);
}

bool magick_signature_allowed(std::span<const std::uint8_t> head) { return magick_may_open(head); }

DecodeResult decode_magick_bytes(std::span<const std::uint8_t> bytes, std::string_view name) {
  // Only formats we mean to open reach ImageMagick: by their content, or,
  // for a format without a signature, by the coder the page's name says.
  const std::optional<std::string_view> coder = magick_coder_for(bytes, name);
  if (!coder) return std::unexpected(MagickError::read("unsupported format").message());
  MagickDecoder decoder;
  {
    std::lock_guard lock(hooks_mutex);
    decoder = magick_decoder;
  }
  if (!decoder) decoder = magick_decode_page;
  return decoder(bytes, *coder);
}

DecodeResult decode_magick_file(const std::filesystem::path& path) {
  auto bytes = read_magick_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  return decode_magick_bytes(*bytes, path.filename().native());
}

DecodeResult load_page(const PageSource& source, const std::string& name, bool still_only, DecodeTarget target,
                       const DecodeStop& stop, GrowingImage* growing) {
  const Stopwatch decoding;  // a figure for the log, not App's time
  vlib::except_note("decode " + name);
  vlib::refresh_module_table();

  auto guarded = vlib::except_guarded([&] { return load_unguarded(source, still_only, target, stop, growing); });
  if (!guarded) {
    const std::string what = guarded.error().panic_text.value_or(std::string(tr("error.unknownCause")));
    std::string text = replace_all_copy(tr("error.decoderCrashed"), "{what}", what);
    report_handled(text + " (" + guarded.error().location + ")");
    return std::unexpected(std::move(text));
  }
  DecodeResult result = std::move(*guarded);
  if (result) {
    const auto ms = decoding.elapsed_ms();
    log::get("Quillmere::app")
        .info("디코딩 완료", {{"title", name}, {"w", result->width}, {"h", result->height}, {"ms", ms.count()}});
  }
  return result;
}

}  // namespace quillmere
