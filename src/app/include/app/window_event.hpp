#pragma once

// Main-window events as App receives them, whatever the window library.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace quillmere {

struct WindowEvent {
  struct Resized {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
  };
  struct Moved {};
  struct CloseRequested {};
  struct FileDropped {
    std::filesystem::path path;
  };
  struct FocusLost {};
  struct FocusGained {};
  struct Keyboard {
    std::uint32_t key = 0;       // physical key code of the window library
    std::string text;
    bool pressed = true;
    bool repeat = false;
    bool synthetic = false;
  };
  struct ModifiersChanged {
    std::uint32_t state = 0;
    std::uint8_t pressed = 0;
  };
  struct CursorMoved {
    double x = 0;
    double y = 0;
  };
  struct CursorLeft {};
  struct Wheel {
    double dx = 0;
    double dy = 0;
    bool pixels = false;  // a touchpad's pixel deltas rather than notches
  };
  struct MouseButton {
    std::uint8_t button = 0;  // 0 left, 1 right, 2 middle
    bool pressed = true;
  };
  struct ScaleFactorChanged {
    double scale = 1;
  };
  struct RedrawRequested {};

  using Value = std::variant<Resized, Moved, CloseRequested, FileDropped, FocusLost, FocusGained, Keyboard,
                             ModifiersChanged, CursorMoved, CursorLeft, Wheel, MouseButton, ScaleFactorChanged,
                             RedrawRequested>;
  Value value;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, WindowEvent>)
  WindowEvent(T v) : value(std::move(v)) {}
};

// What the handler may do to the loop that runs it.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  virtual void exit() = 0;
};

}  // namespace quillmere
