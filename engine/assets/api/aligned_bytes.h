#pragma once

// FlatBuffers' generated accessors and its verifier load scalars in place, so the buffer
// they read must be aligned for the widest scalar (the verifier checks alignment relative
// to the buffer's start, then loads at the absolute address). Bytes from outside (a file
// read at an offset, a network payload) may lie anywhere: this copies them into storage
// that is aligned, and borrows them as they are when they already are.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace kemlin::assets {

class AlignedBytes {
 public:
  explicit AlignedBytes(std::span<const std::byte> bytes) : size_(bytes.size()) {
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint64_t) == 0) {
      data_ = reinterpret_cast<const std::uint8_t*>(bytes.data());
      return;
    }
    copy_ = std::make_unique<std::uint64_t[]>((bytes.size() + 7) / 8);
    std::memcpy(copy_.get(), bytes.data(), bytes.size());
    data_ = reinterpret_cast<const std::uint8_t*>(copy_.get());
  }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint64_t[]> copy_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kemlin::assets
