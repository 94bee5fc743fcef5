#include "engine/render/api/vk_timeline_fence.h"

#include <vulkan/vulkan_core.h>

#include <type_traits>

namespace kemlin::render {

struct VkTimelineFence::Impl {
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore semaphore = VK_NULL_HANDLE;
  PFN_vkCreateSemaphore vkCreateSemaphore = nullptr;
  PFN_vkDestroySemaphore vkDestroySemaphore = nullptr;
  PFN_vkQueueSubmit vkQueueSubmit = nullptr;
  PFN_vkGetSemaphoreCounterValue vkGetSemaphoreCounterValue = nullptr;
  PFN_vkWaitSemaphores vkWaitSemaphores = nullptr;
  std::uint64_t last_signalled = 0;
};

namespace {
constexpr std::uint64_t kWaitNanoseconds = 1'000'000'000;
}  // namespace

std::unique_ptr<VkTimelineFence> VkTimelineFence::Create(const NativeHandles& handles) {
  if (handles.api != 2 || handles.device == 0 || handles.queue == 0 || handles.get_instance_proc_addr == nullptr) {
    return nullptr;
  }
  auto get_instance = reinterpret_cast<PFN_vkGetInstanceProcAddr>(handles.get_instance_proc_addr);
  auto get_device = reinterpret_cast<PFN_vkGetDeviceProcAddr>(
      get_instance(reinterpret_cast<VkInstance>(handles.instance), "vkGetDeviceProcAddr"));
  if (get_device == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->device = reinterpret_cast<VkDevice>(handles.device);
  impl->queue = reinterpret_cast<VkQueue>(handles.queue);
  auto load = [&](const char* name, auto& out) {
    out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(get_device(impl->device, name));
    return out != nullptr;
  };
  if (!load("vkCreateSemaphore", impl->vkCreateSemaphore) || !load("vkDestroySemaphore", impl->vkDestroySemaphore) ||
      !load("vkQueueSubmit", impl->vkQueueSubmit) ||
      !load("vkGetSemaphoreCounterValue", impl->vkGetSemaphoreCounterValue) ||
      !load("vkWaitSemaphores", impl->vkWaitSemaphores)) {
    return nullptr;
  }
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  type.initialValue = 0;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  info.pNext = &type;
  if (impl->vkCreateSemaphore(impl->device, &info, nullptr, &impl->semaphore) != VK_SUCCESS) return nullptr;
  return std::unique_ptr<VkTimelineFence>(new VkTimelineFence(std::move(impl)));
}

VkTimelineFence::VkTimelineFence(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VkTimelineFence::~VkTimelineFence() {
  if (impl_->last_signalled != 0) {
    VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &impl_->semaphore;
    wait.pValues = &impl_->last_signalled;
    impl_->vkWaitSemaphores(impl_->device, &wait, kWaitNanoseconds);
  }
  impl_->vkDestroySemaphore(impl_->device, impl_->semaphore, nullptr);
}

void VkTimelineFence::Signal(std::uint64_t value) {
  VkTimelineSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  timeline.signalSemaphoreValueCount = 1;
  timeline.pSignalSemaphoreValues = &value;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.pNext = &timeline;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &impl_->semaphore;
  if (impl_->vkQueueSubmit(impl_->queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS) impl_->last_signalled = value;
}

bool VkTimelineFence::Wait(std::uint64_t value) {
  std::uint64_t reached = 0;
  if (impl_->vkGetSemaphoreCounterValue(impl_->device, impl_->semaphore, &reached) != VK_SUCCESS) return false;
  if (reached >= value) return false;
  VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wait.semaphoreCount = 1;
  wait.pSemaphores = &impl_->semaphore;
  wait.pValues = &value;
  impl_->vkWaitSemaphores(impl_->device, &wait, kWaitNanoseconds);
  return true;
}

std::uint64_t VkTimelineFence::LastSignalled() const { return impl_->last_signalled; }

}  // namespace kemlin::render
