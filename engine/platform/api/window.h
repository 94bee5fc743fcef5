#pragma once

// The one game window, behind an interface that hides the window system from the rest of
// the program. Everything here runs on the main thread.

#include "engine/platform/api/input.h"

#include <cstdint>
#include <string>

namespace kemlin::platform {

// Written by the host's start-up in windowed runs only; without it no window opens.
struct WindowSettings {
  std::string title = "Kemlin";
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  bool relative_mouse = true;  // ignored when hidden
  bool dummy_driver = false;   // the window system's display-less driver
  bool hidden = false;         // never shown or focused, instead of fullscreen
};

enum class NativeKind : std::uint32_t { None = 0, Win32 = 1, X11 = 2, Wayland = 3 };

struct NativeWindow {
  NativeKind kind = NativeKind::None;
  std::uintptr_t display = 0;  // module instance, X11 display or Wayland display
  std::uintptr_t window = 0;   // window handle, X11 window number or Wayland surface
};

class Window {
 public:
  virtual ~Window() = default;
  // Clears the frame's per-pump fields, then applies every waiting window-system event.
  virtual void Pump(InputFrame& frame) = 0;
  struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  // Both 0 when the window system fails.
  virtual Size PixelSize() = 0;
  virtual NativeWindow Native() = 0;
  virtual void SetRelativeMouse(bool on) = 0;
  // Hz of the display showing the window; 0 when the display reports no mode.
  virtual double RefreshRate() = 0;
  virtual float DisplayScale() = 0;
  virtual bool IsMinimized() = 0;
  // Makes the window disappear at once while the program tears down.
  virtual void Hide() = 0;
};

// The window of a run that has none: its pumps apply no events (they only clear the
// per-pump fields, as every pump does), it has no size, display or native handle, and it
// ignores mouse and visibility requests. One per process, never published as Service.
Window& NullWindow();

// The window singleton; set only when the window opened.
struct Service {
  Window* window = nullptr;  // not owning
};

}  // namespace kemlin::platform
