#pragma once

// The recording device set up as the scene's compute chains need it: the bindless table,
// compute pipelines from the core shaders, named buffers and textures, an open list, and
// what the chains recorded (work lines, written bytes, breadcrumb marks).

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/scene_material_pass.h"
#include "engine/render/shaders/shader_list.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::test {

class SceneRecording : public ::testing::Test {
 protected:
  SceneRecording() {
    krhi::BindingLayoutDesc global;
    global.max_descriptors = 64;
    layout = device->CreateBindingLayout(global);
    table = device->CreateDescriptorTable(layout);
    list = device->CreateCommandList({});
    list->Open();
  }
  ~SceneRecording() override { EXPECT_EQ(device->ErrorCount(), 0u); }

  // A compute pipeline, shown in `Lines` by `name`.
  krhi::ComputePipelineHandle Pipeline(const ShaderBlobs& blobs, std::string name) {
    krhi::ShaderDesc shader;
    shader.type = krhi::ShaderType::Compute;
    krhi::ComputePipelineDesc desc;
    desc.cs = device->CreateShader(shader, blobs.spirv);
    desc.layout = layout;
    krhi::ComputePipelineHandle pipeline = device->CreateComputePipeline(desc);
    pipeline_names["computePipeline#" + std::to_string(pipeline->Id())] = std::move(name);
    return pipeline;
  }
  krhi::BufferHandle Buffer(std::string name, std::uint64_t bytes, std::uint32_t stride, bool indirect) {
    krhi::BufferDesc desc;
    desc.byte_size = bytes;
    desc.struct_stride = stride;
    desc.can_have_uavs = true;
    desc.is_draw_indirect_args = indirect;
    desc.debug_name = std::move(name);
    return device->CreateBuffer(desc);
  }
  krhi::BufferHandle Constants(std::string name) {
    krhi::BufferDesc desc;
    desc.byte_size = 256;
    desc.is_constant_buffer = true;
    desc.debug_name = std::move(name);
    return device->CreateBuffer(desc);
  }
  krhi::TextureHandle Texture(std::string name, std::uint32_t width, std::uint32_t height) {
    krhi::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = krhi::Format::RGBA16_FLOAT;
    desc.is_uav = true;
    desc.debug_name = std::move(name);
    return device->CreateTexture(desc);
  }
  // The material chain's pipelines, constants and an HDR scene colour of width x height.
  void MaterialResources(MaterialPassResources& m, std::uint32_t width, std::uint32_t height) {
    m.table = table;
    m.count = Pipeline(shaders::material_count(), "material_count");
    m.offsets = Pipeline(shaders::material_offsets(), "material_offsets");
    m.scatter = Pipeline(shaders::material_scatter(), "material_scatter");
    m.rate = Pipeline(shaders::material_rate(), "material_rate");
    m.classify_constants = Constants("material classify");
    m.rate_constants = Constants("material rate");
    m.scene_colour = Texture("HDR", width, height);
  }
  Breadcrumb Marks() {
    return [this](std::string_view label, std::int64_t value) {
      marks.push_back(std::string(label) + " " + std::to_string(value));
    };
  }
  // The list's lines other than its opening; pipelines by name, pushes as their two
  // indices.
  std::vector<std::string> Recorded() const {
    std::vector<std::string> lines;
    for (const krhi::Command& c : device->Commands(*list)) {
      if (c.op == krhi::Op::Open) continue;
      if (c.op == krhi::Op::SetPushConstants && c.data.size() == sizeof(PassPush)) {
        PassPush push;
        std::memcpy(&push, c.data.data(), sizeof push);
        lines.push_back("push " + std::to_string(push.frame) + " " + std::to_string(push.frame_zero) + " " +
                        std::to_string(push.pass) + " " + std::to_string(push.pass_zero));
        continue;
      }
      std::string line = WithoutNumbers(krhi::CommandText(c));
      for (const auto& [id, name] : pipeline_names) {
        const std::size_t at = line.find(id + " ");
        if (at != std::string::npos) line.replace(at, id.size(), name);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  // Objects by name alone ("buffer#12 'x'" becomes "'x'"): their numbers follow the
  // fixture's creation order.
  static std::string WithoutNumbers(std::string line) {
    for (const std::string kind : {"buffer#", "texture#", "descriptorTable#"}) {
      for (std::size_t at = line.find(kind); at != std::string::npos; at = line.find(kind, at)) {
        std::size_t end = at + kind.size();
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        if (end < line.size() && line[end] == ' ') ++end;
        line.erase(at, end - at);
      }
    }
    return line;
  }
  // The bytes of the one write into the buffer named `name`.
  std::vector<std::byte> WrittenBytes(std::string_view name) const {
    std::vector<std::byte> out;
    int writes = 0;
    for (const krhi::Command& c : device->Commands(*list)) {
      if (c.op == krhi::Op::WriteBuffer && !c.objects.empty() && c.objects[0].name == name) {
        out = c.data;
        ++writes;
      }
    }
    EXPECT_EQ(writes, 1) << name;
    return out;
  }

  std::shared_ptr<krhi::RecordingDevice> device = krhi::CreateRecordingDevice();
  krhi::BindingLayoutHandle layout;
  krhi::DescriptorTableHandle table;
  krhi::CommandListHandle list;
  std::vector<std::string> marks;
  std::map<std::string, std::string> pipeline_names;
};

}  // namespace kemlin::render::test
