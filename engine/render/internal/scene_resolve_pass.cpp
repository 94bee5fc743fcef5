#include "engine/render/internal/scene_resolve_pass.h"

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/readbacks.h"
#include "engine/render/internal/scene_census.h"
#include "engine/render/internal/scene_resolvers.h"

namespace kemlin::render {
namespace {

static_assert(sizeof(VirtualTextureDesc) == sizeof(blocks::VtContext));

krhi::ITexture* Bound(const graph::PassResources& bound, std::string_view name) {
  return graph::FindTexture(&bound, name);
}

blocks::uvec2 Handle(std::uint64_t index) {
  return {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
}

}  // namespace

VisibilityInputs GatherVisibilityInputs(const graph::PassResources& bound, const TextureIndex& index,
                                        std::uint32_t material_tiles_read) {
  const auto read = [&](krhi::ITexture* texture) -> std::uint64_t {
    return texture != nullptr && index ? index(texture, false) : 0;
  };
  const auto write = [&](krhi::ITexture* texture) -> std::uint64_t {
    return texture != nullptr && index ? index(texture, true) : 0;
  };
  VisibilityInputs in;
  krhi::ITexture* visibility = Bound(bound, "Visibility");
  in.vis_buffer = read(visibility);
  if (visibility != nullptr) {
    in.width = visibility->Desc().width;
    in.height = visibility->Desc().height;
  }
  in.hdr_out = write(Bound(bound, "HDR"));
  if (krhi::ITexture* ao = Bound(bound, "AmbientOcclusion"); ao != nullptr) {
    in.ambient_occlusion = read(ao);
    in.ao_width = ao->Desc().width;
    in.ao_height = ao->Desc().height;
  }
  in.contact_shadows = read(Bound(bound, "ContactShadows"));
  in.indirect_diffuse = read(Bound(bound, "IndirectDiffuse"));
  in.reflections = read(Bound(bound, "Reflections"));

  // The shaders write these groups whole: one target of a group alone is left unbound.
  krhi::ITexture* subsurface_diffuse = Bound(bound, "SubsurfaceDiffuse");
  krhi::ITexture* subsurface_params = Bound(bound, "SubsurfaceParams");
  if (subsurface_diffuse != nullptr && subsurface_params != nullptr) {
    in.subsurface_diffuse = write(subsurface_diffuse);
    in.subsurface_params = write(subsurface_params);
  }
  krhi::ITexture* diffuse_albedo = Bound(bound, "RayGuideDiffuseAlbedo");
  krhi::ITexture* specular_albedo = Bound(bound, "RayGuideSpecularAlbedo");
  krhi::ITexture* normal_roughness = Bound(bound, "RayGuideNormalRoughness");
  if (diffuse_albedo != nullptr && specular_albedo != nullptr && normal_roughness != nullptr) {
    in.guide_diffuse_albedo = write(diffuse_albedo);
    in.guide_specular_albedo = write(specular_albedo);
    in.guide_normal_roughness = write(normal_roughness);
  }
  in.ray_indirect_diffuse = write(Bound(bound, "RayIndirectDiffuse"));
  krhi::ITexture* motion = Bound(bound, "SurfaceMotion");
  krhi::ITexture* reactive = Bound(bound, "ReactiveMask");
  if (motion != nullptr && reactive != nullptr) {
    in.surface_motion = write(motion);
    in.reactive_mask = write(reactive);
  }
  in.material_tiles = material_tiles_read;
  return in;
}

blocks::Scene ResolveSceneBlock(const blocks::Scene& cached, const VisibilityInputs& inputs,
                                const VirtualTextureDesc& virtual_textures) {
  blocks::Scene b = cached;
  b.material_tiles = Handle(inputs.material_tiles);
  b.ambient_occlusion = Handle(inputs.ambient_occlusion);
  b.ao_size = {inputs.ao_width, inputs.ao_height};
  b.contact_shadows = Handle(inputs.contact_shadows);
  b.indirect_diffuse = Handle(inputs.indirect_diffuse);
  b.reflections = Handle(inputs.reflections);
  b.subsurface_diffuse = Handle(inputs.subsurface_diffuse);
  b.subsurface_params = Handle(inputs.subsurface_params);
  b.guide_diffuse_albedo = Handle(inputs.guide_diffuse_albedo);
  b.guide_specular_albedo = Handle(inputs.guide_specular_albedo);
  b.guide_normal_roughness = Handle(inputs.guide_normal_roughness);
  b.ray_indirect_diffuse = Handle(inputs.ray_indirect_diffuse);
  std::memcpy(&b.virtual_textures, &virtual_textures, sizeof b.virtual_textures);
  return b;
}

std::uint32_t SceneResolvePass::EnsureTiles(GpuResources& resources, std::uint32_t current, std::uint32_t width,
                                            std::uint32_t height) {
  const bool live = static_cast<bool>(resources.Buffer(current));
  if (!tiles_.Ensure(live, width, height)) return current;
  if (live) resources.ReleaseBuffer(current, nullptr);
  BufferDesc desc;
  desc.byte_size = MaterialTilesBytes(MaterialGridFor(width, height).Tiles());
  desc.stride = 4;
  desc.writable = true;
  desc.indirect_arguments = true;
  desc.name = "material tiles";
  return resources.CreateBuffer(desc);
}

void SceneResolvePass::Record(krhi::ICommandList& list, const SceneResolveResources& resources,
                              const SceneResolveFrame& frame, const VisibilityInputs& inputs,
                              const VisibilityResolvers& resolvers, const Breadcrumb& breadcrumb) {
  const MaterialPassResources& material = resources.material;
  tiles_.BuildWorkLists(list, material, frame.material, breadcrumb);

  if (frame.has_geometry && resources.resolve) {
    const blocks::Scene block = ResolveSceneBlock(frame.scene, inputs, frame.virtual_textures);
    if (resources.scene_resolve) list.WriteBuffer(resources.scene_resolve, std::as_bytes(std::span(&block, 1)), 0);
    if (breadcrumb) breadcrumb("material resolve", -1);
    RequireSceneBuffer(list, resources.feedback, 1);
    const bool guides = inputs.guide_diffuse_albedo != 0 && resources.resolve_guides;
    BindSceneCompute(list, material.table, guides ? resources.resolve_guides : resources.resolve, material.tiles,
                     frame.material.frame_constants, frame.scene_resolve_index);
    // Without a tiles buffer there are no arguments to dispatch from.
    if (material.tiles) list.DispatchIndirect(0);
    RequireSceneBuffer(list, resources.feedback, 0);
  }

  PassContext context;
  context.list = &list;
  context.visibility = inputs;
  resolvers.Run(context, breadcrumb);

  tiles_.ApplyRate(list, material, frame.material, breadcrumb);

  if (frame.readbacks != nullptr && material.count && material.offsets && material.scatter) {
    ReadbackCensus(*frame.readbacks, frame.world, frame.tiles_buffer, frame.material.frame_index,
                   frame.material.width, frame.material.height);
  }
}

}  // namespace kemlin::render
