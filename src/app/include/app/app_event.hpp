#pragma once

// The only way a worker reports to the UI thread.

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/load_page.hpp"
#include "decoder-raster/exif_info.hpp"

namespace quillmere {

class RendererHost;

enum class DualMode : std::uint8_t { Single = 0, DualLtr = 1, DualRtl = 2 };

struct PageSize {
  std::uint64_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PageSize&) const = default;
};

struct AppEvent {
  struct OpenPaths {
    std::vector<std::filesystem::path> paths;
  };
  struct FirstImageReady {};
  struct PageDecoded {
    std::string name;
    DecodeResult result;
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
    bool stopped = false;  // given up on while it ran: not an answer
    bool declined = false;  // read ahead, larger than the cache keeps: not decoded
  };
  struct DeleteConfirmed {
    std::filesystem::path path;
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
  };
  struct Exit {};
  struct RendererReady {
    // The built renderer, or why it could not be built.
    std::expected<std::shared_ptr<RendererHost>, std::string> result;
  };
  struct PageSizes {
    std::vector<PageSize> sizes;
    std::uint64_t generation = 0;
    bool finished = false;
  };
  struct SpreadComposed {
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
    std::optional<SharedImage> image;  // absent when composition failed
    DualMode mode = DualMode::Single;
  };
  struct SettingsChanged {};
  struct InfoReady {
    std::optional<ExifSummary> info;  // absent: no usable EXIF data
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
  };
  // A book opening's worker is done; its answer waits in the opening.
  struct BookOpened {
    std::uint64_t ticket = 0;
  };

  // The alternatives in tag order 0..10.
  using Value = std::variant<OpenPaths, FirstImageReady, PageDecoded, DeleteConfirmed, Exit, RendererReady,
                             PageSizes, SpreadComposed, SettingsChanged, InfoReady, BookOpened>;
  Value value;

  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, AppEvent>)
  AppEvent(T v) : value(std::move(v)) {}
  std::size_t tag() const { return value.index(); }
};

}  // namespace quillmere
