#include "engine/datareload/api/data_binding.h"

namespace kemlin::datareload {
namespace {

// The first field of a table sits at vtable slot 4.
constexpr ::flatbuffers::voffset_t kFirstField = 4;

using Rows = ::flatbuffers::Vector<::flatbuffers::Offset<::flatbuffers::Table>>;

const Rows* TierRows(const void* root) {
  return reinterpret_cast<const ::flatbuffers::Table*>(root)->GetPointer<const Rows*>(kFirstField);
}

}  // namespace

bool HasTierRows(const void* root) {
  const Rows* rows = TierRows(root);
  return rows != nullptr && rows->size() > 0;
}

const ::flatbuffers::Table* FindTierRowTable(const void* root, std::uint8_t tier) {
  const Rows* rows = TierRows(root);
  if (rows == nullptr || rows->size() == 0) {
    std::fprintf(stderr, "data reload: a quality table has no rows\n");
    std::fflush(stderr);
    std::abort();
  }
  const ::flatbuffers::Table* best = nullptr;
  const ::flatbuffers::Table* above = nullptr;
  int best_tier = -1;
  int above_tier = 256;
  for (const ::flatbuffers::Table* row : *rows) {
    const int row_tier = row->GetField<std::uint8_t>(kFirstField, 0);
    if (row_tier <= tier && row_tier > best_tier) {
      best = row;
      best_tier = row_tier;
    } else if (row_tier > tier && row_tier < above_tier) {
      above = row;
      above_tier = row_tier;
    }
  }
  return best != nullptr ? best : above;
}

}  // namespace kemlin::datareload
