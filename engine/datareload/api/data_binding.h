#pragma once

// The binding of one data file to its owning module: the built-in default verified on
// first use, the current root, and the apply function that installs new data. Include
// only from the translation unit that declares a file (it pulls in FlatBuffers).
//
//   KEMLIN_DATA_FILE(TuningData, kemlin::control::config::Tuning,
//                    "engine/control/internal/tuning.json", "engine/control/internal/tuning.fbs",
//                    kemlin::control::tuning_default, kemlin::control::tuning_schema)
//
// defines `const kemlin::control::config::Tuning* TuningData()` and registers the file.

#include "engine/datareload/api/data_file.h"

#include <flatbuffers/flatbuffers.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace kemlin::datareload {

// Root of a built-in buffer; broken built-in data aborts. (Not in a namespace
// kemlin::flatbuffers: generated code inside kemlin::* names ::flatbuffers unqualified,
// and such a namespace would capture those names.)
template <typename Root>
const Root* VerifiedRoot(std::span<const std::byte> bytes) {
  ::flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (bytes.size() < sizeof(::flatbuffers::uoffset_t) || !verifier.VerifyBuffer<Root>(nullptr)) {
    std::fprintf(stderr, "data reload: a built-in buffer does not verify\n");
    std::fflush(stderr);
    std::abort();
  }
  return ::flatbuffers::GetRoot<Root>(bytes.data());
}

// The rows of a quality root's first field; the row whose tier (first field, a byte) is
// the highest not above the one asked for, else the lowest above it.
const ::flatbuffers::Table* FindTierRowTable(const void* root, std::uint8_t tier);

template <typename Row>
const Row* FindTierRow(const void* root, std::uint8_t tier) {
  return reinterpret_cast<const Row*>(FindTierRowTable(root, tier));
}

// Whether a quality root's first field holds at least one row.
bool HasTierRows(const void* root);

template <typename Root>
class DataBinding {
 public:
  DataBinding(std::span<const std::byte> built_in, bool quality) : built_in_(built_in), quality_(quality) {}

  const Root* Current() {
    std::call_once(once_, [this] {
      root_.store(VerifiedRoot<Root>(built_in_), std::memory_order_release);
    });
    return root_.load(std::memory_order_acquire);
  }

  std::string Apply(std::span<const std::byte> bytes) {
    Current();
    if (bytes.empty()) return "empty file";
    auto copy = std::make_unique<std::vector<std::uint8_t>>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()),
        reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size());
    ::flatbuffers::Verifier verifier(copy->data(), copy->size());
    if (!verifier.VerifyBuffer<Root>(nullptr)) return "not a valid buffer of the schema";
    const Root* root = ::flatbuffers::GetRoot<Root>(copy->data());
    if (quality_ && !HasTierRows(root)) return "no tiers";
    // Kept until exit: roots handed out before a reload stay readable.
    kept_.push_back(std::move(copy));
    root_.store(root, std::memory_order_release);
    return {};
  }

 private:
  std::span<const std::byte> built_in_;
  bool quality_;
  std::once_flag once_;
  std::atomic<const Root*> root_{nullptr};
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> kept_;
};

}  // namespace kemlin::datareload

#define KEMLIN_DATAFILE_DECLARE_(Accessor, Root, json, fbs, default_bytes, schema_bytes, quality, Register) \
  namespace {                                                                                             \
  ::kemlin::datareload::DataBinding<Root>& Accessor##Binding() {                                          \
    static ::kemlin::datareload::DataBinding<Root> binding(default_bytes(), quality);                     \
    return binding;                                                                                       \
  }                                                                                                       \
  std::string Accessor##Apply(::kemlin::datareload::World&, std::span<const std::byte> bytes) {           \
    return Accessor##Binding().Apply(bytes);                                                              \
  }                                                                                                       \
  [[maybe_unused]] const bool Accessor##Registered = [] {                                                 \
    ::kemlin::datareload::Register({json, fbs, &Accessor##Apply, default_bytes().data(),                  \
                                    default_bytes().size(), schema_bytes().data(),                        \
                                    schema_bytes().size()});                                              \
    return true;                                                                                          \
  }();                                                                                                    \
  }                                                                                                       \
  const Root* Accessor() { return Accessor##Binding().Current(); }

#define KEMLIN_DATA_FILE(Accessor, Root, json, fbs, default_bytes, schema_bytes) \
  KEMLIN_DATAFILE_DECLARE_(Accessor, Root, json, fbs, default_bytes, schema_bytes, false, RegisterDataFile)

#define KEMLIN_QUALITY_FILE(Accessor, Root, json, fbs, default_bytes, schema_bytes) \
  KEMLIN_DATAFILE_DECLARE_(Accessor, Root, json, fbs, default_bytes, schema_bytes, true, RegisterQualityFile)
