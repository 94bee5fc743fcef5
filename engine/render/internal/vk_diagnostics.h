#pragma once

// What the Vulkan context reports when something goes wrong: the validation messenger's
// callback and the stop at the first validation error.

#include <vulkan/vulkan_core.h>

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

}  // namespace kemlin::render
