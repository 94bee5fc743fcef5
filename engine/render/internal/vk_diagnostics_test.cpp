#include "engine/render/internal/vk_diagnostics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace kemlin::render {
namespace {

TEST(VkDiagnosticsTest, ValidationMessagesAreFiltered) {
  const auto warning = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  const auto error = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  const auto info = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;
  VkDebugUtilsObjectNameInfoEXT crumbs{};
  crumbs.pObjectName = "GPU breadcrumbs (unsynchronized)";
  VkDebugUtilsObjectNameInfoEXT plain{};
  plain.pObjectName = "frame constants";
  VkDebugUtilsObjectNameInfoEXT unnamed{};
  struct Case {
    const char* name;
    VkDebugUtilsMessageSeverityFlagBitsEXT severity;
    const char* id;
    const char* text;
    std::vector<VkDebugUtilsObjectNameInfoEXT> objects;
    bool shown;
  };
  const Case cases[] = {
      {"a warning", warning, "VUID-x", "text", {}, true},
      {"an error", error, nullptr, "text", {}, true},
      {"info is dropped", info, "VUID-x", "text", {}, false},
      {"a hazard on an unsynchronized object", error, "SYNC-HAZARD-WRITE-AFTER-WRITE", "x", {plain, crumbs}, false},
      {"a hazard naming it in the text", warning, "SYNC-HAZARD-READ", "[buffer (unsynchronized)] x", {}, false},
      {"a hazard on other objects", error, "SYNC-HAZARD-READ", "x", {plain, unnamed}, true},
      {"no hazard: the name does not excuse", error, "VUID-y", "x", {crumbs}, true},
  };
  for (const Case& c : cases) {
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.pMessageIdName = c.id;
    data.pMessage = c.text;
    data.objectCount = static_cast<std::uint32_t>(c.objects.size());
    data.pObjects = c.objects.data();
    EXPECT_EQ(ShowsValidationMessage(c.severity, data), c.shown) << c.name;
  }
}

TEST(VkDiagnosticsTest, ErrorsStopAndWarningsGoOn) {
  VkDebugUtilsMessengerCallbackDataEXT data{};
  data.pMessage = "something odd";
  testing::internal::CaptureStderr();
  EXPECT_EQ(OnValidationMessage(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, 0, &data, nullptr), VK_FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vulkan] something odd\n");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OnValidationMessage(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 0, &data, nullptr),
               "\\[vulkan\\] something odd\nGPU validation failed: stopping at the first error");
}


// A driver's fault report with one address and one vendor record.
VkResult FakeFaultInfo(VkDevice, VkDeviceFaultCountsEXT* counts, VkDeviceFaultInfoEXT* info) {
  if (info == nullptr) {
    counts->addressInfoCount = 2;
    counts->vendorInfoCount = 1;
    counts->vendorBinarySize = 4096;
    return VK_SUCCESS;
  }
  if (counts->vendorBinarySize != 0) return VK_ERROR_UNKNOWN;  // never asked for the binary
  std::strcpy(info->description, "page fault");
  info->pAddressInfos[0] = {VK_DEVICE_FAULT_ADDRESS_TYPE_READ_INVALID_EXT, 0x1234, 0xff};
  info->pAddressInfos[1] = {VK_DEVICE_FAULT_ADDRESS_TYPE_NONE_EXT, 0, 0};
  std::strcpy(info->pVendorInfos[0].description, "shader trap");
  info->pVendorInfos[0].vendorFaultCode = 0x2a;
  info->pVendorInfos[0].vendorFaultData = 0x10;
  return VK_INCOMPLETE;  // counts as success
}

VkResult FailingFaultInfo(VkDevice, VkDeviceFaultCountsEXT*, VkDeviceFaultInfoEXT*) { return VK_ERROR_UNKNOWN; }

std::string Captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST(DeviceLossReport, PrintsWhatTheFaultExtensionKnowsOnce) {
  int hooked = 0;
  SetDeviceLostHook([&] { ++hooked; });
  const VkDevice device = reinterpret_cast<VkDevice>(std::uintptr_t{0x42});
  ArmDeviceLossReport(device, true, &FakeFaultInfo);
  EXPECT_EQ(Captured(&ReportDeviceLoss),
            "[gpu] Vulkan device lost\n"
            "[gpu] fault: page fault\n"
            "[gpu]   read of an invalid address at 0x0000000000001234 (+-0xff)\n"
            "[gpu]   none at 0x0000000000000000 (+-0x0)\n"
            "[gpu]   vendor: shader trap (code 0x2a, data 0x10)\n");
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(Captured(&ReportDeviceLoss), "");  // disarmed by the first report
  EXPECT_EQ(hooked, 1);

  ArmDeviceLossReport(device, false, &FakeFaultInfo);
  EXPECT_EQ(Captured(&ReportDeviceLoss), "[gpu] Vulkan device lost\n[gpu] no VK_EXT_device_fault on this driver\n");
  ArmDeviceLossReport(device, true, &FailingFaultInfo);
  EXPECT_EQ(Captured(&ReportDeviceLoss), "[gpu] Vulkan device lost\n[gpu] vkGetDeviceFaultInfoEXT failed\n");
  EXPECT_EQ(hooked, 3);

  // The teardown of another device leaves the report armed; its own device's disarms it.
  ArmDeviceLossReport(device, false, nullptr);
  DisarmDeviceLossReport(reinterpret_cast<VkDevice>(std::uintptr_t{0x43}));
  EXPECT_TRUE(DeviceLossReportArmed());
  DisarmDeviceLossReport(device);
  EXPECT_FALSE(DeviceLossReportArmed());
  SetDeviceLostHook({});
}

TEST(LibraryMessageCallback, PrintsWarningsAndErrorsAndReportsTheRemovedDevice) {
  krhi::IMessageCallback& printing = LibraryMessageCallback(false);
  EXPECT_EQ(Captured([&] { printing.Message(krhi::MessageSeverity::Info, "made a buffer"); }), "");
  EXPECT_EQ(Captured([&] { printing.Message(krhi::MessageSeverity::Warning, "slow path"); }), "[nvrhi] slow path\n");
  EXPECT_EQ(Captured([&] { printing.Message(krhi::MessageSeverity::Error, "bad state"); }), "[nvrhi] bad state\n");
  ArmDeviceLossReport(VK_NULL_HANDLE, false, nullptr);
  EXPECT_EQ(Captured([&] { printing.Message(krhi::MessageSeverity::Error, "Device Removed!"); }),
            "[nvrhi] Device Removed!\n[gpu] Vulkan device lost\n[gpu] no VK_EXT_device_fault on this driver\n");
  // A warning never stops, even with validation on.
  EXPECT_EQ(Captured([] { LibraryMessageCallback(true).Message(krhi::MessageSeverity::Warning, "w"); }), "[nvrhi] w\n");
}

TEST(LibraryMessageCallbackDeathTest, StopsAtTheFirstErrorWithValidation) {
  EXPECT_DEATH(LibraryMessageCallback(true).Message(krhi::MessageSeverity::Error, "broken"),
               "\\[nvrhi\\] broken\nGPU validation failed: stopping at the first error");
}

}  // namespace
}  // namespace kemlin::render
