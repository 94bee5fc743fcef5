#include "engine/render/internal/vk_diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace kemlin::render
