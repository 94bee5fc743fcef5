#pragma once
// The frame-graph core: passes in creation order (the execution order), versioned resource
// nodes, reads and writes carrying a 32-bit resource state, imports, side effects; compile
// counts references, culls passes whose results nothing reads and finds each transient's
// first and last user; execute creates a transient just before its first pass and destroys
// it right after its last.
//
// A resource type T offers `typename T::Desc`, `void create(const Desc&, void* allocator)`,
// `void destroy(const Desc&, void* allocator)` and may offer
// `void preRead(const Desc&, std::uint32_t state, void* context)`, `preWrite` alike and
// `static std::string toString(const Desc&)`.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krhi {

class FrameGraph {
 public:
  static constexpr std::uint32_t kNoState = 0xFFFFFFFFu;
  using NodeId = std::uint32_t;
  using PassId = std::uint32_t;
  using PassFunction = std::function<void(void* context)>;

  struct Access {
    NodeId node = 0;
    std::uint32_t state = kNoState;
  };

  // What a compiled graph tells about each pass.
  struct PassInfo {
    std::string_view name;
    std::uint32_t ref_count = 0;
    bool side_effect = false;
    bool culled = false;
  };

  FrameGraph();
  ~FrameGraph();
  FrameGraph(const FrameGraph&) = delete;
  FrameGraph& operator=(const FrameGraph&) = delete;

  PassId AddPass(std::string name, PassFunction execute);
  void SetSideEffect(PassId pass);

  template <class T>
  NodeId Create(PassId pass, std::string name, typename T::Desc desc) {
    return AddResource(pass, std::move(name), std::make_unique<Model<T>>(std::move(desc), T{}),
                       false);
  }
  template <class T>
  NodeId Import(std::string name, typename T::Desc desc, T resource) {
    return AddResource(kNoPass, std::move(name),
                       std::make_unique<Model<T>>(std::move(desc), std::move(resource)), true);
  }

  NodeId Read(PassId pass, NodeId node, std::uint32_t state = kNoState);
  // Returns the node of the resource's next version; writing an import keeps the pass.
  NodeId Write(PassId pass, NodeId node, std::uint32_t state = kNoState);

  void Compile();
  void Execute(void* context, void* allocator);

  std::size_t PassCount() const { return passes_.size(); }
  PassInfo Pass(PassId pass) const;
  std::span<const Access> Reads(PassId pass) const;
  std::span<const Access> Writes(PassId pass) const;
  // Transients first made in / last used by this pass (resource indexes, not node ids).
  std::span<const std::uint32_t> Creates(PassId pass) const;
  std::span<const std::uint32_t> Destroys(PassId pass) const;

  std::uint32_t ResourceOf(NodeId node) const;
  std::uint32_t VersionOf(NodeId node) const;
  std::string_view ResourceName(std::uint32_t resource) const;
  bool Imported(std::uint32_t resource) const;
  std::string ResourceText(std::uint32_t resource) const;
  template <class T>
  T& Get(NodeId node) {
    return static_cast<Model<T>&>(*resources_[ResourceOf(node)].entry).resource;
  }
  template <class T>
  const typename T::Desc& Describe(NodeId node) const {
    return DescribeResource<T>(ResourceOf(node));
  }
  std::size_t ResourceCount() const { return resources_.size(); }
  template <class T>
  const typename T::Desc& DescribeResource(std::uint32_t resource) const {
    return static_cast<const Model<T>&>(*resources_.at(resource).entry).desc;
  }

 private:
  static constexpr PassId kNoPass = 0xFFFFFFFFu;

  struct Entry {
    virtual ~Entry() = default;
    virtual void Make(void* allocator) = 0;
    virtual void Destroy(void* allocator) = 0;
    virtual void PreRead(std::uint32_t state, void* context) = 0;
    virtual void PreWrite(std::uint32_t state, void* context) = 0;
    virtual std::string Text() const = 0;
  };
  template <class T>
  struct Model final : Entry {
    Model(typename T::Desc d, T r) : desc(std::move(d)), resource(std::move(r)) {}
    void Make(void* allocator) override { resource.create(desc, allocator); }
    void Destroy(void* allocator) override { resource.destroy(desc, allocator); }
    void PreRead(std::uint32_t state, void* context) override {
      if constexpr (requires { resource.preRead(desc, state, context); })
        resource.preRead(desc, state, context);
    }
    void PreWrite(std::uint32_t state, void* context) override {
      if constexpr (requires { resource.preWrite(desc, state, context); })
        resource.preWrite(desc, state, context);
    }
    std::string Text() const override {
      if constexpr (requires { T::toString(desc); }) {
        return T::toString(desc);
      } else {
        return {};
      }
    }
    typename T::Desc desc;
    T resource;
  };

  struct PassNode {
    std::string name;
    PassFunction execute;
    std::vector<NodeId> creates;
    std::vector<Access> reads;
    std::vector<Access> writes;
    std::vector<std::uint32_t> make;
    std::vector<std::uint32_t> destroy;
    std::uint32_t ref_count = 0;
    bool side_effect = false;
  };
  struct ResourceNode {
    std::uint32_t resource = 0;
    std::uint32_t version = 0;
    PassId producer = kNoPass;
    std::uint32_t ref_count = 0;
  };
  struct Resource {
    std::string name;
    std::unique_ptr<Entry> entry;
    bool imported = false;
    std::uint32_t version = 0;
    PassId first = kNoPass;
    PassId last = kNoPass;
  };

  NodeId AddResource(PassId pass, std::string name, std::unique_ptr<Entry> entry, bool imported);

  std::vector<PassNode> passes_;
  std::vector<ResourceNode> nodes_;
  std::vector<Resource> resources_;
};

}  // namespace krhi
