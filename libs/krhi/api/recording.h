#pragma once

// The recording device: a complete krhi backend without a GPU. It creates every object
// with its description and deterministic memory requirements, records every command-list
// call as data, and "executes" lists at once: writes, copies and clears land in buffer and
// texture contents the caller can read (staging textures map), queries complete immediately. Tests of the renderer's
// bookkeeping run on it and compare the recorded text.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/krhi/api/krhi.h"

namespace krhi {

enum class Op : std::uint8_t {
  Open,
  Close,
  ClearState,
  Barrier,
  UavBarrier,
  ClearTextureFloat,
  ClearTextureUInt,
  ClearDepthStencil,
  CopyTexture,
  WriteTexture,
  WriteBuffer,
  ClearBufferUInt,
  CopyBuffer,
  SetPushConstants,
  SetComputeState,
  Dispatch,
  DispatchIndirect,
  SetGraphicsState,
  Draw,
  DrawIndexed,
  DrawIndirect,
  SetMeshletState,
  DispatchMesh,
  DispatchMeshIndirect,
  BuildBlas,
  BuildTlas,
  BeginTimerQuery,
  EndTimerQuery,
  BeginMarker,
  EndMarker,
  AliasBegin,
  AliasEnd,
  Native,
};
std::string_view OpName(Op op);

// One recorded call. Objects are named by kind, number and debug name at record time.
struct ObjectRef {
  ObjectType type = ObjectType::Buffer;
  std::uint64_t id = 0;
  std::string name;
};
struct Command {
  Op op = Op::Open;
  std::vector<ObjectRef> objects;
  std::vector<std::uint64_t> values;
  ResourceStates before = ResourceStates::Unknown;
  ResourceStates after = ResourceStates::Unknown;
  std::vector<std::byte> data;  // bytes written or pushed
  std::string label;            // marker names, subresources, native command names
  // A native command: called with the backend's command buffer when the list is translated.
  std::function<void(std::uint64_t)> native;
};
// One stable line: "dispatch 8 4 1", "barrier buffer#3 'scene' 0x1000->0x80".
std::string CommandText(const Command& command);

struct RecordingDeviceDesc {
  std::array<bool, static_cast<std::size_t>(Feature::Count)> features{};
  std::vector<Format> unsupported_formats;
  IMessageCallback* message_callback = nullptr;  // not owned; errors are also counted
};

class RecordingDevice : public IDevice {
 public:
  // The commands a list recorded since it was last opened.
  virtual const std::vector<Command>& Commands(const ICommandList& list) const = 0;
  // Those commands, one line each.
  virtual std::string CommandsText(const ICommandList& list) const = 0;
  // Every submission in order: "submit graphics 1" then its lists' lines, indented; a queue
  // wait is the line "wait <queue> for <queue> <submission>".
  virtual std::string ExecutedText() const = 0;
  // The live objects in creation order, one line each with their description.
  virtual std::string ObjectsText() const = 0;
  // A buffer's contents as executed writes, copies and clears (and maps) left them.
  virtual std::span<const std::byte> BufferContents(const BufferHandle& buffer) const = 0;
  // One subresource as executed writes, copies and clears left it: rows of whole blocks,
  // packed; zeros before anything touched it; empty past the texture's subresources.
  virtual std::span<const std::byte> TextureContents(const TextureHandle& texture, std::uint32_t mip,
                                                     std::uint32_t slice) const = 0;
  virtual std::vector<DescriptorItem> DescriptorEntries(const DescriptorTableHandle& table) const = 0;
  virtual std::uint32_t ErrorCount() const = 0;
  virtual std::uint64_t LiveObjectCount() const = 0;
  virtual std::uint64_t PipelinesCreated() const = 0;
  // While held, set event queries do not complete: the GPU is "behind". Waiting on one is
  // then a caller's error the device cannot honour, so it completes the wait anyway.
  virtual void HoldEventQueries(bool hold) = 0;
};

std::shared_ptr<RecordingDevice> CreateRecordingDevice(const RecordingDeviceDesc& desc = {});

// The deterministic memory requirements the recording device reports.
MemoryRequirements RecordedBufferRequirements(const BufferDesc& desc);
MemoryRequirements RecordedTextureRequirements(const TextureDesc& desc);
MemoryRequirements RecordedAccelStructRequirements(const AccelStructDesc& desc);

}  // namespace krhi
