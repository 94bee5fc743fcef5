#include "libs/krhi/api/frame_graph.h"

#include <stdexcept>

namespace krhi {

FrameGraph::FrameGraph() = default;
FrameGraph::~FrameGraph() = default;

FrameGraph::PassId FrameGraph::AddPass(std::string name, PassFunction execute) {
  passes_.push_back(PassNode{.name = std::move(name), .execute = std::move(execute)});
  return static_cast<PassId>(passes_.size() - 1);
}

void FrameGraph::SetSideEffect(PassId pass) {
  passes_.at(pass).side_effect = true;
}

FrameGraph::NodeId FrameGraph::AddResource(PassId pass, std::string name,
                                           std::unique_ptr<Entry> entry, bool imported) {
  const auto resource = static_cast<std::uint32_t>(resources_.size());
  resources_.push_back(
      Resource{.name = std::move(name), .entry = std::move(entry), .imported = imported});
  nodes_.push_back(ResourceNode{.resource = resource, .version = 0, .producer = pass});
  const auto node = static_cast<NodeId>(nodes_.size() - 1);
  if (pass != kNoPass) passes_.at(pass).creates.push_back(node);
  return node;
}

FrameGraph::NodeId FrameGraph::Read(PassId pass, NodeId node, std::uint32_t state) {
  PassNode& p = passes_.at(pass);
  nodes_.at(node);
  for (Access& access : p.reads) {
    if (access.node != node) continue;
    // A read first seen without a state (a write's implicit read) takes the declared one.
    if (access.state == kNoState) access.state = state;
    return node;
  }
  p.reads.push_back({node, state});
  return node;
}

FrameGraph::NodeId FrameGraph::Write(PassId pass, NodeId node, std::uint32_t state) {
  PassNode& p = passes_.at(pass);
  const std::uint32_t resource = nodes_.at(node).resource;
  Resource& r = resources_[resource];
  if (r.imported) p.side_effect = true;
  // A resource the pass itself created is written in place, without a new version.
  for (NodeId created : p.creates) {
    if (created == node) {
      p.writes.push_back({node, state});
      return node;
    }
  }
  // Writing a version also reads it: the contents before the pass stay visible to it.
  Read(pass, node, kNoState);
  r.version += 1;
  nodes_.push_back(ResourceNode{.resource = resource, .version = r.version, .producer = pass});
  const auto next = static_cast<NodeId>(nodes_.size() - 1);
  p.writes.push_back({next, state});
  return next;
}

void FrameGraph::Compile() {
  for (PassNode& pass : passes_) {
    pass.ref_count = static_cast<std::uint32_t>(pass.writes.size() + pass.creates.size());
    pass.make.clear();
    pass.destroy.clear();
    // A created node that the pass also lists as written is counted once.
    for (const Access& write : pass.writes) {
      for (NodeId created : pass.creates) {
        if (created == write.node) --pass.ref_count;
      }
    }
  }
  for (ResourceNode& node : nodes_) node.ref_count = 0;
  for (const PassNode& pass : passes_) {
    for (const Access& read : pass.reads) ++nodes_[read.node].ref_count;
  }
  std::vector<NodeId> unread;
  for (NodeId n = 0; n < nodes_.size(); ++n) {
    if (nodes_[n].ref_count == 0) unread.push_back(n);
  }
  while (!unread.empty()) {
    const NodeId n = unread.back();
    unread.pop_back();
    const PassId producer = nodes_[n].producer;
    if (producer == kNoPass) continue;
    PassNode& pass = passes_[producer];
    if (pass.side_effect || pass.ref_count == 0) continue;
    if (--pass.ref_count > 0) continue;
    for (const Access& read : pass.reads) {
      if (--nodes_[read.node].ref_count == 0) unread.push_back(read.node);
    }
  }

  for (Resource& resource : resources_) {
    resource.first = kNoPass;
    resource.last = kNoPass;
  }
  const auto touch = [this](PassId pass, NodeId node) {
    Resource& resource = resources_[nodes_[node].resource];
    if (resource.first == kNoPass) resource.first = pass;
    resource.last = pass;
  };
  for (PassId p = 0; p < passes_.size(); ++p) {
    const PassNode& pass = passes_[p];
    if (pass.ref_count == 0 && !pass.side_effect) continue;
    for (NodeId node : pass.creates) touch(p, node);
    for (const Access& read : pass.reads) touch(p, read.node);
    for (const Access& write : pass.writes) touch(p, write.node);
  }
  for (std::uint32_t r = 0; r < resources_.size(); ++r) {
    const Resource& resource = resources_[r];
    if (resource.imported || resource.first == kNoPass) continue;
    passes_[resource.first].make.push_back(r);
    passes_[resource.last].destroy.push_back(r);
  }
}

void FrameGraph::Execute(void* context, void* allocator) {
  for (PassNode& pass : passes_) {
    if (pass.ref_count == 0 && !pass.side_effect) continue;
    for (std::uint32_t r : pass.make) resources_[r].entry->Make(allocator);
    for (const Access& read : pass.reads) {
      if (read.state != kNoState)
        resources_[nodes_[read.node].resource].entry->PreRead(read.state, context);
    }
    for (const Access& write : pass.writes) {
      if (write.state != kNoState)
        resources_[nodes_[write.node].resource].entry->PreWrite(write.state, context);
    }
    if (pass.execute) pass.execute(context);
    for (std::uint32_t r : pass.destroy) resources_[r].entry->Destroy(allocator);
  }
}

FrameGraph::PassInfo FrameGraph::Pass(PassId pass) const {
  const PassNode& p = passes_.at(pass);
  return {p.name, p.ref_count, p.side_effect, p.ref_count == 0 && !p.side_effect};
}

std::span<const FrameGraph::Access> FrameGraph::Reads(PassId pass) const {
  return passes_.at(pass).reads;
}
std::span<const FrameGraph::Access> FrameGraph::Writes(PassId pass) const {
  return passes_.at(pass).writes;
}
std::span<const std::uint32_t> FrameGraph::Creates(PassId pass) const {
  return passes_.at(pass).make;
}
std::span<const std::uint32_t> FrameGraph::Destroys(PassId pass) const {
  return passes_.at(pass).destroy;
}

std::uint32_t FrameGraph::ResourceOf(NodeId node) const {
  return nodes_.at(node).resource;
}
std::uint32_t FrameGraph::VersionOf(NodeId node) const {
  return nodes_.at(node).version;
}
std::string_view FrameGraph::ResourceName(std::uint32_t resource) const {
  return resources_.at(resource).name;
}
bool FrameGraph::Imported(std::uint32_t resource) const {
  return resources_.at(resource).imported;
}
std::string FrameGraph::ResourceText(std::uint32_t resource) const {
  return resources_.at(resource).entry->Text();
}

}  // namespace krhi
