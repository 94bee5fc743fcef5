#include "engine/platform/internal/sdl_window.h"

#include "engine/log/api/log.h"
#include "engine/platform/api/startup_clock.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>

namespace kemlin::platform {
namespace {

constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
constexpr int kAxisCount = 6;
constexpr int kMaxPadButton = 31;
constexpr int kMaxMouseButton = 8;

// The primary display when SDL lists it, else the first listed; -1 when none is listed.
// SDL2 numbers displays from 0 and lists the primary first.
int PickDisplay() {
  const int count = SDL_GetNumVideoDisplays();
  return count > 0 ? 0 : -1;
}

void SetBit(std::uint64_t& word, unsigned bit, bool on) {
  if (on) {
    word |= std::uint64_t{1} << bit;
  } else {
    word &= ~(std::uint64_t{1} << bit);
  }
}

template <typename Bits>
void UpdateHeld(Bits& down, Bits& pressed, Bits& released, unsigned bit, bool is_down) {
  const Bits mask = static_cast<Bits>(Bits{1} << bit);
  if (((down & mask) != 0) == is_down) return;  // no change, no edge
  if (is_down) {
    down = static_cast<Bits>(down | mask);
    pressed = static_cast<Bits>(pressed | mask);
  } else {
    down = static_cast<Bits>(down & ~mask);
    released = static_cast<Bits>(released | mask);
  }
}

float PixelDensity(SDL_Window* window) {
  int points_w = 0;
  int points_h = 0;
  int pixels_w = 0;
  int pixels_h = 0;
  SDL_GetWindowSize(window, &points_w, &points_h);
  SDL_GetWindowSizeInPixels(window, &pixels_w, &pixels_h);
  if (points_w <= 0 || pixels_w <= 0) return 1.0F;
  return static_cast<float>(pixels_w) / static_cast<float>(points_w);
}

}  // namespace

double RefreshRateFromMode(int numerator, int denominator, float rate) {
  if (numerator >= 1 && denominator >= 1) {
    return static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  return static_cast<double>(rate);
}

PadLayout PadLayoutFromType(int controller_type) {
  switch (controller_type) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
      return PadLayout::PlayStation;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
      return PadLayout::NintendoSwitch;
    default:
      return PadLayout::Other;
  }
}

std::unique_ptr<SdlWindow> OpenWindow(const WindowSettings& settings, std::string& error) {
  // SDL2 names this hint "SDL_VIDEODRIVER"; an environment variable of that name wins.
  if (settings.dummy_driver) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_NORMAL);
  const char* const kHints[][2] = {
      {"SDL_MOUSE_RELATIVE_SYSTEM_SCALE", "0"}, {"SDL_MOUSE_RELATIVE_SPEED_SCALE", "1"},
      {"SDL_MOUSE_RELATIVE_MODE_CENTER", "1"},  {"SDL_MOUSE_RELATIVE_WARP_MOTION", "0"},
      {"SDL_WINDOWS_GAMEINPUT", "1"},           {"SDL_WINDOWS_RAW_KEYBOARD", "1"},
      {"SDL_JOYSTICK_GAMEINPUT", "1"},
  };
  for (const auto& hint : kHints) SDL_SetHintWithPriority(hint[0], hint[1], SDL_HINT_OVERRIDE);

  if (SDL_InitSubSystem(kSubsystems) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  const int display = std::max(PickDisplay(), 0);
  const Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (settings.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_Window* window = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                                        SDL_WINDOWPOS_CENTERED_DISPLAY(display), settings.width, settings.height,
                                        flags);
  if (window == nullptr) {
    error = SDL_GetError();
    SDL_QuitSubSystem(kSubsystems);
    return nullptr;
  }
  MarkMilestone(Milestone::Window);
  auto opened = std::make_unique<SdlWindow>(window, !settings.hidden);
  opened->SetRelativeMouse(settings.relative_mouse && !settings.hidden);
  KEMLIN_LOG_INFO("window: opened {} x {} on the {} driver", settings.width, settings.height,
                  SDL_GetCurrentVideoDriver());
  return opened;
}

SdlWindow::SdlWindow(SDL_Window* window, bool keep_on_primary)
    : window_(window), keep_on_primary_(keep_on_primary) {}

SdlWindow::~SdlWindow() {
  if (gamepad_ != nullptr) SDL_GameControllerClose(gamepad_);
  SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(kSubsystems);
}

void SdlWindow::Pump(InputFrame& frame) {
  // A pump reports only what happened since the last one.
  ClearPerTick(frame);
  frame.quit = false;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) Apply(event, frame);
}

void SdlWindow::Apply(const SDL_Event& event, InputFrame& frame) {
  switch (event.type) {
    case SDL_QUIT:
      frame.quit = true;
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          frame.quit = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          frame.focused = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Whatever is held now will be released while another window has the keyboard;
          // dropping it without release edges keeps keys from sticking.
          frame.focused = false;
          frame.keys_down = {};
          frame.buttons_down = 0;
          frame.pad_down = 0;
          break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          KeepOnPrimaryDisplay();
          break;
        default:
          break;
      }
      break;
    case SDL_DISPLAYEVENT:
      if (event.display.event == SDL_DISPLAYEVENT_CONNECTED ||
          event.display.event == SDL_DISPLAYEVENT_DISCONNECTED) {
        KeepOnPrimaryDisplay();
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const auto scancode = static_cast<unsigned>(event.key.keysym.scancode);
      if (event.key.repeat != 0 || scancode >= kKeyCount) break;
      const bool down = event.type == SDL_KEYDOWN;
      std::uint64_t& held = frame.keys_down[scancode / 64];
      const unsigned bit = scancode % 64;
      if (((held >> bit) & 1U) == static_cast<unsigned>(down)) break;
      SetBit(held, bit, down);
      SetBit(down ? frame.keys_pressed[scancode / 64] : frame.keys_released[scancode / 64], bit, true);
      break;
    }
    case SDL_MOUSEMOTION: {
      frame.mouse_delta[0] += static_cast<float>(event.motion.xrel);
      frame.mouse_delta[1] += static_cast<float>(event.motion.yrel);
      const float density = PixelDensity(window_);
      frame.mouse_position[0] = static_cast<float>(event.motion.x) * density;
      frame.mouse_position[1] = static_cast<float>(event.motion.y) * density;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int button = event.button.button;
      if (button == 0 || button > kMaxMouseButton) break;
      UpdateHeld(frame.buttons_down, frame.buttons_pressed, frame.buttons_released,
                 static_cast<unsigned>(button - 1), event.type == SDL_MOUSEBUTTONDOWN);
      break;
    }
    case SDL_MOUSEWHEEL:
      frame.wheel += event.wheel.preciseY;
      break;
    case SDL_CONTROLLERAXISMOTION:
      if (gamepad_ == nullptr || event.caxis.which != gamepad_id_ || event.caxis.axis >= kAxisCount) break;
      frame.axes[event.caxis.axis] = std::clamp(static_cast<float>(event.caxis.value) / 32767.0F, -1.0F, 1.0F);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (gamepad_ == nullptr || event.cbutton.which != gamepad_id_ || event.cbutton.button > kMaxPadButton) break;
      UpdateHeld(frame.pad_down, frame.pad_pressed, frame.pad_released, event.cbutton.button,
                 event.type == SDL_CONTROLLERBUTTONDOWN);
      break;
    case SDL_CONTROLLERDEVICEADDED:
      // SDL2 names the added gamepad by device index, the others by instance id.
      if (gamepad_ == nullptr) OpenGamepad(event.cdevice.which, frame);
      break;
    case SDL_CONTROLLERDEVICEREMOVED: {
      if (gamepad_ == nullptr || event.cdevice.which != gamepad_id_) break;
      const std::int32_t removed = gamepad_id_;
      CloseGamepad(frame);
      for (int i = 0; i < SDL_NumJoysticks() && gamepad_ == nullptr; ++i) {
        if (SDL_IsGameController(i) && SDL_JoystickGetDeviceInstanceID(i) != removed) OpenGamepad(i, frame);
      }
      break;
    }
    default:
      break;
  }
}

void SdlWindow::OpenGamepad(int device_index, InputFrame& frame) {
  SDL_GameController* gamepad = SDL_GameControllerOpen(device_index);
  if (gamepad == nullptr) {
    KEMLIN_LOG_WARNING("window: gamepad {} did not open: {}", device_index, SDL_GetError());
    return;
  }
  gamepad_ = gamepad;
  gamepad_id_ = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gamepad));
  frame.pad_connected = true;
  frame.pad_layout = static_cast<std::uint8_t>(PadLayoutFromType(SDL_GameControllerGetType(gamepad)));
}

void SdlWindow::CloseGamepad(InputFrame& frame) {
  SDL_GameControllerClose(gamepad_);
  gamepad_ = nullptr;
  gamepad_id_ = -1;
  // Buttons held on a pad that went away count as released, so nothing stays pressed.
  frame.pad_released |= frame.pad_down;
  frame.pad_down = 0;
  std::fill(std::begin(frame.axes), std::end(frame.axes), 0.0F);
  frame.pad_connected = false;
  frame.pad_layout = 0;
}

void SdlWindow::KeepOnPrimaryDisplay() {
  if (!keep_on_primary_) return;
  const int target = PickDisplay();
  if (target < 0 || target == SDL_GetWindowDisplayIndex(window_)) return;
  SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(target), SDL_WINDOWPOS_CENTERED_DISPLAY(target));
}

Window::Size SdlWindow::PixelSize() {
  Size size;
  SDL_GetWindowSizeInPixels(window_, &size.width, &size.height);
  return size;
}

NativeWindow SdlWindow::Native() {
  NativeWindow native;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return native;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) return native;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (std::strcmp(driver, "x11") == 0 && info.subsystem == SDL_SYSWM_X11) {
    native.kind = NativeKind::X11;
    native.display = reinterpret_cast<std::uintptr_t>(info.info.x11.display);
    native.window = static_cast<std::uintptr_t>(info.info.x11.window);
  }
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
  if (std::strcmp(driver, "wayland") == 0 && info.subsystem == SDL_SYSWM_WAYLAND) {
    native.kind = NativeKind::Wayland;
    native.display = reinterpret_cast<std::uintptr_t>(info.info.wl.display);
    native.window = reinterpret_cast<std::uintptr_t>(info.info.wl.surface);
  }
#endif
  return native;
}

void SdlWindow::SetRelativeMouse(bool on) {
  relative_mouse_requested_ = on;
  // SDL2's relative mode is global rather than per window; this is the only window.
  if (SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) != 0 && on) {
    KEMLIN_LOG_DEBUG("window: no relative mouse mode: {}", SDL_GetError());
  }
}

double SdlWindow::RefreshRate() {
  const int display = SDL_GetWindowDisplayIndex(window_);
  SDL_DisplayMode mode;
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0;
  // SDL2 reports whole hertz only, so 59.94 Hz displays read as 59 or 60.
  return RefreshRateFromMode(0, 0, static_cast<float>(mode.refresh_rate));
}

float SdlWindow::DisplayScale() { return PixelDensity(window_); }

bool SdlWindow::IsMinimized() { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }

void SdlWindow::Hide() {
  SetRelativeMouse(false);
  SDL_HideWindow(window_);
  SDL_PumpEvents();
}

}  // namespace kemlin::platform
