#include "engine/render/pass/api/trace_recorder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/render/pass/api/recorder.h"

namespace kemlin::render::pass {
namespace {

std::mutex& TraceMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Binding {
  ResourceName name;
  std::int32_t mip = -1;  // -1: all mips, or a buffer
};

class TraceRecorder final : public Recorder {
 public:
  TraceRecorder(const Declaration& declaration, std::string_view pass_name,
                SeenResources::State* seen, CommandTrace* trace)
      : reads_(AccessLists::Entries(declaration.reads)),
        writes_(AccessLists::Entries(declaration.writes)),
        textures_(TextureLists::Entries(declaration.textures)),
        buffers_(BufferLists::Entries(declaration.buffers)),
        pass_name_(pass_name),
        seen_(seen),
        trace_(trace) {}

  ViewHandle ReadTextureMip(ResourceName name, std::uint32_t mip) override {
    const std::uint32_t handle = MipHandle(name, mip);
    if (handle != 0 && UsageOf(name) == Usage::kWrite)
      read_bindings_.push_back({name, static_cast<std::int32_t>(mip)});
    return {handle, 0};
  }
  ViewHandle ReadBuffer(ResourceName name) override { return ReadWhole(name); }
  ViewHandle ReadTexture(ResourceName name) override { return ReadWhole(name); }
  ViewHandle WriteTextureMip(ResourceName name, std::uint32_t mip) override {
    const std::uint32_t handle = MipHandle(name, mip);
    if (handle != 0) {
      AddWritten(name);
      write_bindings_.push_back({name, static_cast<std::int32_t>(mip)});
    }
    return {handle, 0};
  }
  ViewHandle WriteBuffer(ResourceName name) override { return WriteWhole(name); }
  ViewHandle WriteTexture(ResourceName name) override { return WriteWhole(name); }

  TextureSize TextureExtent(ResourceName name) override {
    const TextureCreate* t = CreatedTexture(name);
    if (t == nullptr) return {};
    return {t->width, t->height, t->depth == 0 ? 1u : t->depth};
  }
  std::uint32_t TextureMipCount(ResourceName name) override {
    const TextureCreate* t = CreatedTexture(name);
    return t == nullptr ? 0 : t->mip_levels;
  }
  std::uint64_t BufferSize(ResourceName name) override {
    const BufferCreate* b = CreatedBuffer(name);
    return b == nullptr ? 0 : b->byte_size;
  }
  bool BufferIsNew(ResourceName name) override {
    const BufferCreate* b = CreatedBuffer(name);
    return IsNew(name, b != nullptr && b->persistent != 1);
  }
  bool TextureIsNew(ResourceName name) override {
    const TextureCreate* t = CreatedTexture(name);
    return IsNew(name, t != nullptr && t->persistent != 1);
  }

  void Dispatch(std::uint32_t pipeline, Bytes parameters, std::uint32_t x, std::uint32_t y,
                std::uint32_t z) override {
    Barrier();
    FlushReads();
    Line("dispatch pipeline " + Num(pipeline) + Params(parameters) + Num(x) + "x" + Num(y) + "x" +
         Num(z));
  }
  void DispatchIndirect(std::uint32_t pipeline, Bytes parameters, ResourceName arguments,
                        std::uint64_t offset) override {
    if (Position(arguments) == 0) return;
    Barrier();
    FlushReads();
    Line("dispatch pipeline " + Num(pipeline) + Params(parameters) + "indirect " +
         std::string(arguments) + "+" + Num(offset));
  }
  void DispatchBound(std::uint32_t pipeline, std::span<const ResourceName> reads,
                     std::span<const ResourceName> writes, Bytes parameters, std::uint32_t x,
                     std::uint32_t y, std::uint32_t z) override {
    const auto known = [this](ResourceName n) { return Position(n) != 0; };
    if (!std::all_of(reads.begin(), reads.end(), known) ||
        !std::all_of(writes.begin(), writes.end(), known))
      return;
    Barrier();
    std::string text = "bound dispatch pipeline " + Num(pipeline) + Params(parameters) + Num(x) +
                       "x" + Num(y) + "x" + Num(z) + ":";
    for (ResourceName n : reads) text += " " + std::string(n);
    text += " ->";
    for (ResourceName n : writes) text += " " + std::string(n);
    Line(text);
  }
  void Draw(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
            std::uint32_t vertices, std::uint32_t instances) override {
    if (vertices == 0 || instances == 0) return;
    DrawLine(pipeline, parameters, targets, Num(vertices) + " vertices x " + Num(instances));
  }
  void DrawIndirect(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                    ResourceName arguments, std::uint64_t offset) override {
    if (Position(arguments) == 0) return;
    DrawLine(pipeline, parameters, targets,
             "indirect " + std::string(arguments) + "+" + Num(offset));
  }
  void DrawMeshIndirect(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                        ResourceName arguments, std::uint64_t offset) override {
    if (Position(arguments) == 0) return;
    DrawLine(pipeline, parameters, targets,
             "mesh indirect " + std::string(arguments) + "+" + Num(offset));
  }
  void DrawMesh(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                std::uint32_t groups) override {
    if (groups == 0) return;
    DrawLine(pipeline, parameters, targets, "mesh " + Num(groups) + " groups");
  }
  void SceneView(const SceneViewRequest& request) override {
    if (Position(request.albedo) == 0 || Position(request.normal) == 0 ||
        Position(request.emissive) == 0)
      return;
    Barrier();
    Line("scene view -> " + std::string(request.albedo) + ", " + std::string(request.normal) +
         ", " + std::string(request.emissive));
    AddWritten(request.albedo);
    AddWritten(request.normal);
    AddWritten(request.emissive);
  }
  void UploadTexture(ResourceName name, Bytes data, std::uint32_t row_pitch,
                     std::uint32_t mip) override {
    if (Position(name) == 0 || data.empty()) return;
    Barrier();
    Line("upload " + Num(data.size()) + " bytes (" + Num(row_pitch) + " per row) to " +
         std::string(name) + " mip " + Num(mip));
  }
  void UploadBuffer(ResourceName name, Bytes data, std::uint64_t offset) override {
    if (Position(name) == 0 || data.empty()) return;
    Barrier();
    Line("upload " + Num(data.size()) + " bytes to " + std::string(name) + " at " + Num(offset));
  }
  Bytes ReadbackBuffer(ResourceName name, std::uint64_t offset, std::uint64_t size) override {
    if (size == 0 || Position(name) == 0) return {};
    Barrier();
    Line("readback " + Num(size) + " bytes of " + std::string(name) + " at " + Num(offset));
    return {};
  }
  TexturePixels ReadbackTexture(ResourceName name) override {
    if (Position(name) == 0) return {};
    Barrier();
    Line("readback " + std::string(name));
    return {};
  }
  void ClearBuffer(ResourceName name, std::uint32_t value) override {
    if (Position(name) == 0) return;
    AddWritten(name);
    write_bindings_.push_back({name, -1});
    Barrier();
    Line("clear " + std::string(name) + " to " + Num(value));
  }
  void ClearTextureUint(ResourceName name, std::uint32_t value) override {
    if (Position(name) == 0) return;
    Barrier();
    Line("clear " + std::string(name) + " to " + Num(value));
  }
  void ClearTextureFloat(ResourceName name, float r, float g, float b, float a) override {
    if (Position(name) == 0) return;
    Barrier();
    std::array<char, 160> colour{};
    std::snprintf(colour.data(), colour.size(), " to (%g, %g, %g, %g)", static_cast<double>(r),
                  static_cast<double>(g), static_cast<double>(b), static_cast<double>(a));
    Line("clear " + std::string(name) + colour.data());
  }
  void CopyTexture(ResourceName source, TextureRegion source_region, ResourceName destination,
                   TextureRegion destination_region) override {
    const bool any = source_region.mip != 0 || source_region.firstRow != 0 ||
                     source_region.rowCount != 0 || destination_region.mip != 0 ||
                     destination_region.firstRow != 0 || destination_region.rowCount != 0;
    CopyLine(source, destination,
             any ? " [" + Region(source_region) + " -> " + Region(destination_region) + "]"
                 : std::string());
  }
  void CopyBuffer(ResourceName source, ResourceName destination, std::uint64_t size,
                  std::uint64_t source_offset, std::uint64_t destination_offset) override {
    if (size == 0) return;
    CopyLine(source, destination,
             " [" + Num(size) + " bytes, " + Num(source_offset) + " -> " +
                 Num(destination_offset) + "]");
  }
  NativeCommandList NativeCommands() override {
    Barrier();
    Line("native commands");
    return {};
  }
  void ResetState() override {}
  NativeTextureInfo NativeTexture(ResourceName) override { return {}; }

 private:
  static std::string Num(std::uint64_t value) { return std::to_string(value); }
  static std::string Params(Bytes parameters) {
    return " [" + Num(parameters.size()) + " bytes] ";
  }
  static std::string Region(const TextureRegion& r) {
    return "mip " + Num(r.mip) + " rows " + Num(r.firstRow) + "+" +
           (r.rowCount == 0 ? std::string("all") : Num(r.rowCount));
  }

  // 1 + the index of the first entry named so among reads, writes, texture and buffer
  // creations; 0 when the pass did not declare the name.
  std::uint32_t Position(ResourceName name) const {
    std::uint32_t index = 1;
    for (const ResourceAccess& e : reads_) {
      if (e.name == name) return index;
      ++index;
    }
    for (const ResourceAccess& e : writes_) {
      if (e.name == name) return index;
      ++index;
    }
    for (const TextureCreate& e : textures_) {
      if (e.name == name) return index;
      ++index;
    }
    for (const BufferCreate& e : buffers_) {
      if (e.name == name) return index;
      ++index;
    }
    return 0;
  }
  std::uint32_t MipHandle(ResourceName name, std::uint32_t mip) const {
    const std::uint32_t position = Position(name);
    if (position == 0) return 0;
    if (const TextureCreate* t = CreatedTexture(name)) {
      const std::uint32_t count = t->mip_levels == 0 ? 1 : t->mip_levels;
      return mip <= 65534 && mip < count ? position + (mip + 1) * 65536 : 0;
    }
    return mip < 65535 ? position + (mip + 1) * 65536 : 0;
  }
  Usage UsageOf(ResourceName name) const {
    for (const ResourceAccess& e : reads_)
      if (e.name == name) return e.usage;
    for (const ResourceAccess& e : writes_)
      if (e.name == name) return e.usage;
    for (const TextureCreate& e : textures_)
      if (e.name == name) return e.usage;
    for (const BufferCreate& e : buffers_)
      if (e.name == name) return e.usage;
    return Usage::kRead;
  }
  const TextureCreate* CreatedTexture(ResourceName name) const {
    for (const TextureCreate& e : textures_)
      if (e.name == name) return &e;
    return nullptr;
  }
  const BufferCreate* CreatedBuffer(ResourceName name) const {
    for (const BufferCreate& e : buffers_)
      if (e.name == name) return &e;
    return nullptr;
  }

  ViewHandle ReadWhole(ResourceName name) {
    const std::uint32_t position = Position(name);
    if (position != 0 && UsageOf(name) == Usage::kWrite) read_bindings_.push_back({name, -1});
    return {position, 0};
  }
  ViewHandle WriteWhole(ResourceName name) {
    const std::uint32_t position = Position(name);
    if (position != 0) {
      AddWritten(name);
      write_bindings_.push_back({name, -1});
    }
    return {position, 0};
  }
  void AddWritten(ResourceName name) {
    if (std::find(written_.begin(), written_.end(), name) == written_.end())
      written_.push_back(name);
  }

  // A transient the pass creates is new every frame; anything else when this pass has not
  // seen the name lately.
  bool IsNew(ResourceName name, bool transient) {
    if (Position(name) == 0) return false;
    bool fresh = transient;
    if (!fresh && seen_ != nullptr) fresh = seen_->Note(pass_name_, name, nullptr);
    if (fresh) Line("new " + std::string(name));
    return fresh;
  }

  void Line(const std::string& text) {
    if (trace_ == nullptr) return;
    std::string line;
    line.reserve(pass_name_.size() + 2 + text.size());
    line.append(pass_name_).append(": ").append(text);
    const std::lock_guard lock(TraceMutex());
    trace_->lines.push_back(std::move(line));
  }

  // The first operation of a pass needs no barrier; later ones wait for everything written.
  void Barrier() {
    if (!recorded_) {
      recorded_ = true;
      return;
    }
    if (written_.empty()) return;
    std::string text = "barrier";
    for (ResourceName n : written_) text.append(" ").append(n);
    Line(text);
  }

  // Writable resources the next dispatch or draw only reads.
  void FlushReads() {
    for (std::size_t i = 0; i < read_bindings_.size(); ++i) {
      const Binding& r = read_bindings_[i];
      // A read of all mips meets any write of the name.
      const bool written =
          std::any_of(write_bindings_.begin(), write_bindings_.end(), [&](const Binding& w) {
            return w.name == r.name && (w.mip == -1 || w.mip == r.mip || r.mip == -1);
          });
      if (written) continue;
      const bool repeated =
          std::any_of(read_bindings_.begin(), read_bindings_.begin() + static_cast<long>(i),
                      [&](const Binding& e) { return e.name == r.name && e.mip == r.mip; });
      if (repeated) continue;
      std::string text = "read " + std::string(r.name);
      if (r.mip != -1) text += " mip " + Num(static_cast<std::uint32_t>(r.mip));
      Line(text);
    }
    read_bindings_.clear();
    write_bindings_.clear();
  }

  void DrawLine(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                const std::string& workload) {
    if (Position(targets.color) == 0) return;
    if (!targets.depth.empty() && Position(targets.depth) == 0) return;
    Barrier();
    FlushReads();
    std::string target(targets.color);
    if (!targets.depth.empty()) target.append(" + ").append(targets.depth);
    if (targets.width != 0 && targets.height != 0) {
      target += " scissor (" + std::to_string(targets.x) + ", " + std::to_string(targets.y) +
                ") " + Num(targets.width) + "x" + Num(targets.height);
    }
    Line("draw pipeline " + Num(pipeline) + Params(parameters) + workload + " to " + target);
  }

  void CopyLine(ResourceName source, ResourceName destination, const std::string& detail) {
    if (Position(source) == 0 || Position(destination) == 0) return;
    Barrier();
    Line("copy " + std::string(source) + " -> " + std::string(destination) + detail);
  }

  std::span<const ResourceAccess> reads_;
  std::span<const ResourceAccess> writes_;
  std::span<const TextureCreate> textures_;
  std::span<const BufferCreate> buffers_;
  std::string_view pass_name_;
  SeenResources::State* seen_;
  CommandTrace* trace_;
  std::vector<ResourceName> written_;
  bool recorded_ = false;
  std::vector<Binding> read_bindings_;
  std::vector<Binding> write_bindings_;
};

}  // namespace

void RecordTrace(const Declaration& declaration, std::string_view pass_name,
                 SeenResources::State* seen, CommandTrace* trace, const RecordCallback& callback) {
  TraceRecorder recorder(declaration, pass_name, seen, trace);
  if (callback) callback(recorder);
}

}  // namespace kemlin::render::pass
