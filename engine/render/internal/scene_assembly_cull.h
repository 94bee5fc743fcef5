#pragma once

// The assembly instances' per-frame cull and expansion as recorded before the scene draws:
// the constants, the cleared argument and counter words, and the four dispatches with the
// state changes that order them. The renderer makes the buffers and pipelines and hands
// them in; it records this only while an assembly instance is live.

#include <cstdint>

#include "engine/render/internal/scene_layout.h"
#include "engine/render/internal/scene_material_pass.h"
#include "engine/render/shaders/scene_blocks.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

struct AssemblyCullResources {
  krhi::DescriptorTableHandle table;
  krhi::ComputePipelineHandle cull, clamp, parts, finalize;  // a missing one skips its dispatch
  krhi::BufferHandle expansion;  // "assembly expansion" constants
  krhi::BufferHandle args;       // "assembly args": parts dispatch at byte 0, task dispatch at 16
  krhi::BufferHandle counters;   // "assembly counters"
  krhi::BufferHandle visible;    // "assembly visible"
  krhi::BufferHandle instances;           // the scene's "instances"
  krhi::BufferHandle instance_materials;  // the scene's "instance materials"
  krhi::BufferHandle tasks;               // the scene's "meshlet tasks"
};

// Bindless indices the shaders reach the buffers through (0 for a buffer not live): read
// indices of the three assembly tables, write indices of the rest.
struct AssemblyCullIndices {
  std::uint32_t assemblies = 0;
  std::uint32_t parts = 0;
  std::uint32_t instances = 0;
  std::uint32_t visible = 0;
  std::uint32_t args = 0;
  std::uint32_t counters = 0;
  std::uint32_t draws = 0;
  std::uint32_t draw_materials = 0;
  std::uint32_t tasks = 0;
};

// The expansion constants: instances and tasks written above the ordinary ones (from the
// instance and static task capacities, up to the extra instance and dynamic task
// capacities), the cull over `instance_slots` (the high-water count of instance slots),
// the visible list as long as the assembly-instance capacity.
blocks::AssemblyConstants AssemblyCullConstants(const SceneLayout& layout, const AssemblyCullIndices& indices,
                                                std::uint32_t instance_slots, float lod_error_pixels,
                                                float part_pixels);

// Records the chain on `list`: constants and zeroed words, cull over the instance slots,
// clamp, parts (indirect, skipped without "assembly args"), finalize, each pushing
// {frame constants, "assembly expansion"}; afterwards the task dispatch is readable as
// indirect arguments and the scene buffers as shader input.
void RecordAssemblyCull(krhi::ICommandList& list, const AssemblyCullResources& resources,
                        const blocks::AssemblyConstants& constants, std::uint32_t frame_constants,
                        std::uint32_t expansion_index, const Breadcrumb& breadcrumb);

}  // namespace kemlin::render
