#include "engine/render/internal/vk_diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/render/internal/gpu_context.h"

namespace kemlin::render {

bool ShowsValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                            const VkDebugUtilsMessengerCallbackDataEXT& data) {
  // Objects named "(unsynchronized)" are written on purpose without synchronisation.
  if (data.pMessageIdName != nullptr && std::strncmp(data.pMessageIdName, "SYNC-HAZARD", 11) == 0) {
    if (data.pMessage != nullptr && std::strstr(data.pMessage, "(unsynchronized)]") != nullptr) return false;
    for (std::uint32_t i = 0; i < data.objectCount && data.pObjects != nullptr; ++i) {
      const char* name = data.pObjects[i].pObjectName;
      if (name != nullptr && std::strstr(name, "(unsynchronized)") != nullptr) return false;
    }
  }
  return severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
}

VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (data == nullptr || !ShowsValidationMessage(severity, *data)) return VK_FALSE;
  PrintLine(std::string("[vulkan] ") + (data->pMessage != nullptr ? data->pMessage : ""));
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) StopAtFirstError();
  return VK_FALSE;
}

namespace {

std::atomic<bool> one_context_guard{false};

}  // namespace

void TakeOneContextGuard() {
  if (!one_context_guard.exchange(true)) return;
  static const char kMessage[] =
      "vulkan: a second VkContext was created while another is alive. The Vulkan dispatcher is process-wide: "
      "destroy the first context (renderer) before creating the next one (docs/render-kernel.md, \"One live GPU "
      "context\").\n";
  std::fwrite(kMessage, 1, sizeof(kMessage) - 1, stderr);
  std::fflush(stderr);
  std::abort();
}

void ReleaseOneContextGuard() { one_context_guard.store(false, std::memory_order_release); }

void StopAtFirstError() {
  std::fputs("GPU validation failed: stopping at the first error\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void MessageCallback::Message(krhi::MessageSeverity severity, std::string_view text) {
  if (severity == krhi::MessageSeverity::Info) return;
  PrintLine("[nvrhi] " + std::string(text));
  if (text == "Device Removed!" && DeviceLossReportArmed()) ReportDeviceLoss();
  if (severity != krhi::MessageSeverity::Warning && stop_on_error_) StopAtFirstError();
}

krhi::IMessageCallback& LibraryMessageCallback(bool stop_on_error) {
  static MessageCallback stopping(true);
  static MessageCallback printing(false);
  return stop_on_error ? static_cast<krhi::IMessageCallback&>(stopping) : printing;
}

namespace {

void Report();

struct DeviceLossState {
  VkDevice device = VK_NULL_HANDLE;
  bool fault_enabled = false;
  PFN_vkGetDeviceFaultInfoEXT get_fault_info = nullptr;
  std::atomic<void (*)()> armed{nullptr};
  std::mutex hook_lock;
  std::function<void()> hook;
};
DeviceLossState& Loss() {
  static DeviceLossState state;
  return state;
}

std::string Hex(std::uint64_t value, bool padded) {
  char text[32];
  std::snprintf(text, sizeof text, padded ? "0x%016llx" : "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

void Report() {
  DeviceLossState& state = Loss();
  PrintLine("[gpu] Vulkan device lost");
  VkDeviceFaultCountsEXT counts{VK_STRUCTURE_TYPE_DEVICE_FAULT_COUNTS_EXT};
  if (!state.fault_enabled) {
    PrintLine("[gpu] no VK_EXT_device_fault on this driver");
  } else if (state.get_fault_info == nullptr || state.get_fault_info(state.device, &counts, nullptr) < 0) {
    PrintLine("[gpu] vkGetDeviceFaultInfoEXT failed");
  } else {
    std::vector<VkDeviceFaultAddressInfoEXT> addresses(counts.addressInfoCount);
    std::vector<VkDeviceFaultVendorInfoEXT> vendors(counts.vendorInfoCount);
    counts.vendorBinarySize = 0;  // the vendor binary is never fetched
    VkDeviceFaultInfoEXT info{VK_STRUCTURE_TYPE_DEVICE_FAULT_INFO_EXT};
    info.pAddressInfos = addresses.empty() ? nullptr : addresses.data();
    info.pVendorInfos = vendors.empty() ? nullptr : vendors.data();
    if (state.get_fault_info(state.device, &counts, &info) < 0) {
      PrintLine("[gpu] vkGetDeviceFaultInfoEXT failed");
    } else {
      PrintLine(std::string("[gpu] fault: ") + info.description);
      for (const VkDeviceFaultAddressInfoEXT& address : addresses) {
        PrintLine("[gpu]   " + std::string(FaultAddressTypeText(address.addressType)) + " at " +
                  Hex(address.reportedAddress, true) + " (+-" + Hex(address.addressPrecision, false) + ")");
      }
      for (const VkDeviceFaultVendorInfoEXT& vendor : vendors) {
        PrintLine("[gpu]   vendor: " + std::string(vendor.description) + " (code " + Hex(vendor.vendorFaultCode, false) +
                  ", data " + Hex(vendor.vendorFaultData, false) + ")");
      }
    }
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(state.hook_lock);
    hook = state.hook;
  }
  if (hook) hook();
}

}  // namespace

void ArmDeviceLossReport(VkDevice device, bool fault_enabled, PFN_vkGetDeviceFaultInfoEXT get_fault_info) {
  DeviceLossState& state = Loss();
  state.device = device;
  state.fault_enabled = fault_enabled;
  state.get_fault_info = get_fault_info;
  state.armed.store(&Report);
}

void DisarmDeviceLossReport(VkDevice device) {
  DeviceLossState& state = Loss();
  if (state.device != device) return;
  state.armed.store(nullptr);
  state.device = VK_NULL_HANDLE;
}

bool DeviceLossReportArmed() { return Loss().armed.load() != nullptr; }

void ReportDeviceLoss() {
  void (*report)() = Loss().armed.exchange(nullptr);
  if (report != nullptr) report();
}

void SetDeviceLostHook(std::function<void()> hook) {
  DeviceLossState& state = Loss();
  std::lock_guard lock(state.hook_lock);
  state.hook = std::move(hook);
}

std::string_view FaultAddressTypeText(VkDeviceFaultAddressTypeEXT type) {
  switch (static_cast<int>(type)) {
    case 1: return "read of an invalid address";
    case 2: return "write to an invalid address";
    case 3: return "execute of an invalid address";
    case 4: return "instruction pointer (unknown)";
    case 5: return "instruction pointer (invalid)";
    case 6: return "instruction pointer (fault)";
    default: return "none";
  }
}

}  // namespace kemlin::render
