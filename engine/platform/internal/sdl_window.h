#pragma once

// The window on SDL. Only the platform module and its tests include this header; the
// rest of the program sees kemlin::platform::Window.

#include "engine/platform/api/window.h"

#include <memory>
#include <string>

union SDL_Event;
struct SDL_Window;
struct _SDL_GameController;

namespace kemlin::platform {

class SdlWindow final : public Window {
 public:
  SdlWindow(SDL_Window* window, bool keep_on_primary);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void Pump(InputFrame& frame) override;
  Size PixelSize() override;
  NativeWindow Native() override;
  void SetRelativeMouse(bool on) override;
  double RefreshRate() override;
  float DisplayScale() override;
  bool IsMinimized() override;
  void Hide() override;

  // One event, as Pump applies it; Pump has cleared the per-pump fields before.
  void Apply(const SDL_Event& event, InputFrame& frame);
  bool keep_on_primary() const { return keep_on_primary_; }
  bool has_gamepad() const { return gamepad_ != nullptr; }
  SDL_Window* sdl_window() const { return window_; }
  // The relative mouse mode last asked for; drivers without one (dummy) refuse it.
  bool relative_mouse_requested() const { return relative_mouse_requested_; }

 private:
  void KeepOnPrimaryDisplay();
  void OpenGamepad(int device_index, InputFrame& frame);
  void CloseGamepad(InputFrame& frame);

  SDL_Window* window_ = nullptr;
  bool keep_on_primary_ = true;
  _SDL_GameController* gamepad_ = nullptr;
  std::int32_t gamepad_id_ = -1;  // joystick instance id of the open gamepad
  bool relative_mouse_requested_ = false;
};

// Opens the window the settings describe; on failure fills `error` with the window
// system's message (possibly empty) and returns null.
std::unique_ptr<SdlWindow> OpenWindow(const WindowSettings& settings, std::string& error);

// A display mode's refresh rate: the exact rational rate when the window system gives one,
// else its rounded rate.
double RefreshRateFromMode(int numerator, int denominator, float rate);

// The layout a gamepad's buttons follow, from SDL's controller type.
PadLayout PadLayoutFromType(int controller_type);

}  // namespace kemlin::platform
