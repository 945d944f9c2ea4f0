#pragma once

// What App asks of its main window; the Qt window is one implementation,
// tests use a fake.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quillmere {

enum class ResizeEdge : std::uint8_t { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Client area in physical pixels, each side at least 1.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void request_redraw() = 0;
  virtual void set_cursor(std::uint8_t icon) = 0;
  virtual void start_system_move() = 0;
  virtual void start_system_resize(ResizeEdge edge) = 0;
  // Outer top-left corner on the virtual desktop.
  virtual std::pair<std::int32_t, std::int32_t> screen_origin() const = 0;
  virtual std::optional<std::uint64_t> native_id() const = 0;
};

}  // namespace quillmere
