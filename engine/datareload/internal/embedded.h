#pragma once

// The scalar values of a built-in default buffer as data components, outside a source
// checkout. Positions of every member in the buffer are found once; collecting tuned
// values only copies bytes to those positions.

#include "engine/datareload/internal/data_fields.h"

#include <flatbuffers/idl.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kemlin::datareload {

class EmbeddedTunables {
 public:
  // Nothing, with error set, when the binary schema does not load or names no root table
  // ("not a binary schema") or the default holds 3 bytes or fewer ("no data").
  static std::unique_ptr<EmbeddedTunables> Create(DataComponentWorld& world, const std::string& json_path,
                                                  std::span<const std::byte> schema,
                                                  std::span<const std::byte> default_buffer, bool* changed,
                                                  std::string& error);

  // A copy of the buffer with the components' current values written in; empty when
  // it equals the buffer.
  std::vector<std::uint8_t> Collect() const;

  const std::vector<std::uint8_t>& buffer() const { return buffer_; }
  // The data the module accepted; the next Collect compares with it.
  void set_buffer(std::vector<std::uint8_t> buffer) { buffer_ = std::move(buffer); }

 private:
  struct Node {
    std::uint64_t component = 0;
    std::int32_t size = 0;
    std::vector<DataMember> members;
    std::vector<std::vector<std::int64_t>> instances;  // per place: a position per member, or -1
  };
  struct Items {
    std::vector<const std::uint8_t*> elements;
    bool tables = false;
  };

  EmbeddedTunables(DataComponentWorld& world, std::string json_path, bool* changed);
  void Visit(const std::string& path, const flatbuffers::StructDef& definition, const std::uint8_t* data,
             bool table, const Items* items);
  const std::uint8_t* FieldAddress(const flatbuffers::FieldDef& field, const std::uint8_t* data, bool table) const;

  DataComponentWorld& world_;
  std::string json_path_;
  bool* changed_;
  std::unique_ptr<flatbuffers::Parser> parser_;
  std::vector<std::uint8_t> buffer_;
  std::map<std::string, Node> nodes_;
};

}  // namespace kemlin::datareload
