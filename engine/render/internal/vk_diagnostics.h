#pragma once

// What the Vulkan context reports when something goes wrong: the validation messenger's
// callback and the stop at the first validation error.

#include <vulkan/vulkan_core.h>

#include <functional>
#include <string_view>

#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

// Drops synchronisation hazards on objects named "(unsynchronized)" and anything below a
// warning; prints the rest as "[vulkan] <text>"; stops at the first error.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

// Whether a validation message is printed at all (the filter of OnValidationMessage).
bool ShowsValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                            const VkDebugUtilsMessengerCallbackDataEXT& data);

[[noreturn]] void StopAtFirstError();

// The one-live-context rule: the Vulkan entry points are process-wide. Taking the guard
// while it is held writes why and aborts the process; releasing lets the next context in.
void TakeOneContextGuard();
void ReleaseOneContextGuard();

// The rendering library's messages: info ignored, the rest printed as "[nvrhi] <text>";
// "Device Removed!" runs the device-loss report; with `stop_on_error` an error or fatal
// message stops the program. Two instances live for the whole run.
class MessageCallback final : public krhi::IMessageCallback {
 public:
  explicit MessageCallback(bool stop_on_error) : stop_on_error_(stop_on_error) {}
  void Message(krhi::MessageSeverity severity, std::string_view text) override;

 private:
  bool stop_on_error_;
};
krhi::IMessageCallback& LibraryMessageCallback(bool stop_on_error);

// The process-wide device-loss report. Armed by device creation with the device, whether
// VK_EXT_device_fault's deviceFault is on and its entry point; disarmed by the first report
// or by the teardown of that device.
void ArmDeviceLossReport(VkDevice device, bool fault_enabled, PFN_vkGetDeviceFaultInfoEXT get_fault_info);
void DisarmDeviceLossReport(VkDevice device);
bool DeviceLossReportArmed();
// Prints "[gpu] Vulkan device lost" and what the fault extension knows, then calls the
// renderer's device-lost hook. Runs at most once per arming, whichever thread comes first.
void ReportDeviceLoss();
// The renderer's hook (marks the device lost, prints breadcrumbs); empty clears it.
void SetDeviceLostHook(std::function<void()> hook);
// The text of a fault address type ("read of an invalid address" ... "none").
std::string_view FaultAddressTypeText(VkDeviceFaultAddressTypeEXT type);

}  // namespace kemlin::render
