#include "engine/platform/internal/sdl_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace kemlin::platform {
namespace {

// Windows on SDL's display-less driver; input arrives as events the tests push, and
// gamepads are SDL's virtual joysticks, so the real event and gamepad paths run.
class SdlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL drops gamepad input while none of its windows has focus, and a hidden window
    // never gets it; the tests stand in for a focused window.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    WindowSettings settings;
    settings.dummy_driver = true;
    settings.hidden = true;
    settings.width = 640;
    settings.height = 480;
    std::string error;
    window_ = OpenWindow(settings, error);
    ASSERT_NE(window_, nullptr) << error;
    window_->Pump(frame_);  // drains what window creation queued
  }

  void TearDown() override {
    window_.reset();
    for (const int index : virtual_pads_) SDL_JoystickDetachVirtual(index);
  }

  static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

  static SDL_Event Key(bool down, SDL_Scancode scancode, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    return event;
  }

  static SDL_Event Button(bool down, int button) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = static_cast<Uint8>(button);
    return event;
  }

  static SDL_Event WindowEvent(SDL_WindowEventID id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = static_cast<Uint8>(id);
    return event;
  }

  // Attaches a virtual gamepad and returns SDL's joystick handle used to move it.
  SDL_Joystick* AttachPad(Uint16 vendor, Uint16 product) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = "test pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    virtual_pads_.push_back(index);
    return SDL_JoystickOpen(index);
  }

  static bool Held(const KeySet& keys, SDL_Scancode scancode) { return KeyBit(keys, scancode); }

  std::unique_ptr<SdlWindow> window_;
  InputFrame frame_;
  std::vector<int> virtual_pads_;
};

TEST_F(SdlWindowTest, HiddenWindowOnTheDummyDriver) {
  EXPECT_FALSE(window_->keep_on_primary());
  const Window::Size size = window_->PixelSize();
  EXPECT_EQ(size.width, 640);
  EXPECT_EQ(size.height, 480);
  EXPECT_EQ(window_->Native().kind, NativeKind::None);
  EXPECT_EQ(window_->Native().window, 0U);
  EXPECT_EQ(window_->RefreshRate(), 0.0);  // the dummy display reports no rate
  EXPECT_EQ(window_->DisplayScale(), 1.0F);
  EXPECT_FALSE(window_->IsMinimized());
  EXPECT_FALSE(window_->relative_mouse_requested());  // hidden: never at creation
  window_->SetRelativeMouse(true);
  EXPECT_TRUE(window_->relative_mouse_requested());
  window_->Hide();
  EXPECT_FALSE(window_->relative_mouse_requested());
}

TEST_F(SdlWindowTest, KeysKeepTheirEdges) {
  // Repeats and second downs add nothing; a tap within one pump shows both edges.
  for (const SDL_Event& event : {Key(true, SDL_SCANCODE_W), Key(true, SDL_SCANCODE_W, true), Key(true, SDL_SCANCODE_W),
                                 Key(true, SDL_SCANCODE_SPACE), Key(false, SDL_SCANCODE_SPACE),
                                 Key(false, SDL_SCANCODE_A), Key(true, static_cast<SDL_Scancode>(512))}) {
    Push(event);
  }
  window_->Pump(frame_);
  EXPECT_TRUE(Held(frame_.keys_down, SDL_SCANCODE_W));
  EXPECT_TRUE(Held(frame_.keys_pressed, SDL_SCANCODE_W));
  EXPECT_FALSE(Held(frame_.keys_released, SDL_SCANCODE_W));
  EXPECT_FALSE(Held(frame_.keys_down, SDL_SCANCODE_SPACE));
  EXPECT_TRUE(Held(frame_.keys_pressed, SDL_SCANCODE_SPACE));
  EXPECT_TRUE(Held(frame_.keys_released, SDL_SCANCODE_SPACE));
  EXPECT_FALSE(Held(frame_.keys_released, SDL_SCANCODE_A));  // never held: no edge
  int set_bits = 0;
  for (const std::uint64_t word : frame_.keys_pressed) set_bits += __builtin_popcountll(word);
  EXPECT_EQ(set_bits, 2);

  // The next pump clears the edges and keeps what is held.
  Push(Key(true, SDL_SCANCODE_W));
  window_->Pump(frame_);
  EXPECT_TRUE(Held(frame_.keys_down, SDL_SCANCODE_W));
  EXPECT_FALSE(Held(frame_.keys_pressed, SDL_SCANCODE_W));
  EXPECT_FALSE(Held(frame_.keys_pressed, SDL_SCANCODE_SPACE));

  // Losing focus drops held keys and buttons without release edges.
  Push(Button(true, 1));
  window_->Pump(frame_);
  ASSERT_EQ(frame_.buttons_down, 1);
  Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
  window_->Pump(frame_);
  EXPECT_FALSE(frame_.focused);
  EXPECT_FALSE(Held(frame_.keys_down, SDL_SCANCODE_W));
  EXPECT_FALSE(Held(frame_.keys_released, SDL_SCANCODE_W));
  EXPECT_EQ(frame_.buttons_down, 0);
  EXPECT_EQ(frame_.buttons_released, 0);
  Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
  window_->Pump(frame_);
  EXPECT_TRUE(frame_.focused);
}

TEST_F(SdlWindowTest, MouseMotionButtonsAndWheel) {
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 100;
  motion.motion.y = 50;
  motion.motion.xrel = 3;
  motion.motion.yrel = -2;
  Push(motion);
  motion.motion.x = 110;
  motion.motion.xrel = 10;
  Push(motion);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseY = 1.5F;
  Push(wheel);
  wheel.wheel.preciseY = -0.25F;
  Push(wheel);
  for (const SDL_Event& event : {Button(true, 1), Button(true, 3), Button(true, 3), Button(false, 1), Button(true, 0),
                                 Button(true, 9), Button(true, 8)}) {
    Push(event);
  }
  window_->Pump(frame_);
  EXPECT_EQ(frame_.mouse_delta[0], 13.0F);
  EXPECT_EQ(frame_.mouse_delta[1], -4.0F);
  EXPECT_EQ(frame_.mouse_position[0], 110.0F);  // the dummy window has one pixel per point
  EXPECT_EQ(frame_.mouse_position[1], 50.0F);
  EXPECT_EQ(frame_.wheel, 1.25F);
  EXPECT_EQ(frame_.buttons_down, 0b1000'0100);
  EXPECT_EQ(frame_.buttons_pressed, 0b1000'0101);
  EXPECT_EQ(frame_.buttons_released, 0b0000'0001);

  window_->Pump(frame_);
  EXPECT_EQ(frame_.mouse_delta[0], 0.0F);
  EXPECT_EQ(frame_.wheel, 0.0F);
  EXPECT_EQ(frame_.mouse_position[0], 110.0F);
  EXPECT_EQ(frame_.buttons_down, 0b1000'0100);
  EXPECT_EQ(frame_.buttons_pressed, 0);
}

TEST_F(SdlWindowTest, QuitRequests) {
  for (const SDL_Event& event : {SDL_Event{SDL_QUIT}, WindowEvent(SDL_WINDOWEVENT_CLOSE)}) {
    Push(event);
    window_->Pump(frame_);
    EXPECT_TRUE(frame_.quit);
    window_->Pump(frame_);
    EXPECT_FALSE(frame_.quit);
  }
}

TEST_F(SdlWindowTest, OnlyTheFirstGamepadCounts) {
  SDL_Joystick* first = AttachPad(0x054C, 0x09CC);    // a PlayStation 4 pad
  SDL_Joystick* second = AttachPad(0x057E, 0x2009);  // a Switch Pro pad
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  window_->Pump(frame_);
  ASSERT_TRUE(frame_.pad_connected);
  EXPECT_EQ(frame_.pad_layout, static_cast<std::uint8_t>(PadLayout::PlayStation));

  SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_LEFTY, 20000);
  window_->Pump(frame_);
  EXPECT_EQ(frame_.axes[SDL_CONTROLLER_AXIS_LEFTX], -1.0F);
  EXPECT_EQ(frame_.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT], 1.0F);
  EXPECT_EQ(frame_.axes[SDL_CONTROLLER_AXIS_LEFTY], 0.0F);
  EXPECT_EQ(frame_.pad_down, 1U << SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(frame_.pad_pressed, 1U << SDL_CONTROLLER_BUTTON_A);

  // Pulling the open pad reports its held button released in the same frame and moves
  // to the other pad.
  SDL_JoystickClose(first);
  SDL_JoystickDetachVirtual(virtual_pads_.front());
  virtual_pads_.erase(virtual_pads_.begin());
  window_->Pump(frame_);
  EXPECT_EQ(frame_.pad_released, 1U << SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(frame_.pad_down, 0U);
  EXPECT_EQ(frame_.axes[SDL_CONTROLLER_AXIS_LEFTX], 0.0F);
  EXPECT_TRUE(frame_.pad_connected);
  EXPECT_EQ(frame_.pad_layout, static_cast<std::uint8_t>(PadLayout::NintendoSwitch));

  SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_B, SDL_RELEASED);
  SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_X, SDL_PRESSED);
  window_->Pump(frame_);
  EXPECT_EQ(frame_.pad_pressed, 1U << SDL_CONTROLLER_BUTTON_X);
  SDL_JoystickClose(second);
}

TEST(SdlWindow, FullscreenWindowStaysOnThePrimaryDisplay) {
  WindowSettings settings;
  settings.dummy_driver = true;
  std::string error;
  const std::unique_ptr<SdlWindow> window = OpenWindow(settings, error);
  ASSERT_NE(window, nullptr) << error;
  EXPECT_TRUE(window->keep_on_primary());
  EXPECT_TRUE(window->relative_mouse_requested());
  SDL_Event event{};
  event.type = SDL_DISPLAYEVENT;
  event.display.event = SDL_DISPLAYEVENT_CONNECTED;
  event.display.display = 1;
  ASSERT_EQ(SDL_PushEvent(&event), 1);
  InputFrame frame;
  window->Pump(frame);
  EXPECT_EQ(SDL_GetWindowDisplayIndex(window->sdl_window()), 0);
  EXPECT_GT(window->PixelSize().width, 0);
}

TEST(SdlWindow, FailureGivesTheDriversMessage) {
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
  std::string error;
  const std::unique_ptr<SdlWindow> window = OpenWindow(WindowSettings{}, error);
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  EXPECT_EQ(window, nullptr);
  EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0U);
}

TEST(SdlWindow, RefreshRateAndPadLayouts) {
  EXPECT_DOUBLE_EQ(RefreshRateFromMode(60000, 1001, 60.0F), 60000.0 / 1001.0);
  EXPECT_NEAR(RefreshRateFromMode(60000, 1001, 60.0F), 59.94005994, 1e-8);
  EXPECT_EQ(RefreshRateFromMode(0, 1001, 59.94F), static_cast<double>(59.94F));
  EXPECT_EQ(RefreshRateFromMode(144, 0, 144.0F), 144.0);
  EXPECT_EQ(RefreshRateFromMode(0, 0, 0.0F), 0.0);

  struct Layout {
    int type;
    PadLayout layout;
  };
  for (const Layout& l : {Layout{SDL_CONTROLLER_TYPE_PS3, PadLayout::PlayStation},
                          Layout{SDL_CONTROLLER_TYPE_PS5, PadLayout::PlayStation},
                          Layout{SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, PadLayout::NintendoSwitch},
                          Layout{SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, PadLayout::NintendoSwitch},
                          Layout{SDL_CONTROLLER_TYPE_XBOXONE, PadLayout::Other},
                          Layout{SDL_CONTROLLER_TYPE_UNKNOWN, PadLayout::Other}}) {
    EXPECT_EQ(PadLayoutFromType(l.type), l.layout) << l.type;
  }
}

}  // namespace
}  // namespace kemlin::platform
