#include "engine/platform/api/window.h"

namespace kemlin::platform {
namespace {

class NullWindowBackend final : public Window {
 public:
  void Pump(InputFrame& frame) override {
    ClearPerTick(frame);
    frame.quit = false;
  }
  Size PixelSize() override { return {}; }
  NativeWindow Native() override { return {}; }
  void SetRelativeMouse(bool) override {}
  double RefreshRate() override { return 0.0; }
  float DisplayScale() override { return 1.0f; }
  bool IsMinimized() override { return false; }
  void Hide() override {}
};

}  // namespace

Window& NullWindow() {
  static NullWindowBackend window;
  return window;
}

}  // namespace kemlin::platform
