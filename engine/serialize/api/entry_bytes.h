#pragma once

// The bytes of one StateEntry: a byte vector that keeps up to 24 bytes inside itself and
// goes to the heap only beyond that. A snapshot holds one entry per value and most values
// are a few bytes (an identity is 16), so a heap block per entry cost saving and parsing
// more than encoding the values did.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace kemlin::serialize {

// Copies `count` bytes between buffers that do not overlap. Up to 32 bytes go as two
// fixed-size moves that may overlap each other: most values are a few bytes, and a library
// call for each cost more than the bytes did.
inline void CopyFewBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
  if (count >= 16) {
    if (count > 32) {
      std::memcpy(to, from, count);
      return;
    }
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// Whether `count` bytes at `a` and at `b` are equal; up to 32 bytes are compared as two
// fixed-size loads each, for the reason CopyFewBytes copies them so.
inline bool SameFewBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) noexcept {
  const auto differs = [&](std::size_t at, auto word) {
    decltype(word) x;
    decltype(word) y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x != y;
  };
  if (count >= 16) {
    if (count > 32) return std::memcmp(a, b, count) == 0;
    return !differs(0, std::uint64_t{}) && !differs(8, std::uint64_t{}) && !differs(count - 16, std::uint64_t{}) &&
           !differs(count - 8, std::uint64_t{});
  }
  if (count >= 8) return !differs(0, std::uint64_t{}) && !differs(count - 8, std::uint64_t{});
  if (count >= 4) return !differs(0, std::uint32_t{}) && !differs(count - 4, std::uint32_t{});
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

class EntryBytes {
 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::uint8_t&;
  using const_reference = const std::uint8_t&;
  using pointer = std::uint8_t*;
  using const_pointer = const std::uint8_t*;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  static constexpr std::size_t kInline = 24;

  EntryBytes() noexcept {}
  EntryBytes(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
  // Implicit, as a byte vector was: `entry.bytes = some_vector` keeps working.
  EntryBytes(const std::vector<std::uint8_t>& bytes) { assign(bytes.data(), bytes.data() + bytes.size()); }
  EntryBytes(const EntryBytes& other) { assign(other.begin(), other.end()); }
  EntryBytes(EntryBytes&& other) noexcept { Steal(other); }
  ~EntryBytes() { Release(); }

  EntryBytes& operator=(const EntryBytes& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  EntryBytes& operator=(EntryBytes&& other) noexcept {
    if (this != &other) {
      Release();
      Steal(other);
    }
    return *this;
  }
  EntryBytes& operator=(const std::vector<std::uint8_t>& bytes) {
    assign(bytes.data(), bytes.data() + bytes.size());
    return *this;
  }
  EntryBytes& operator=(std::initializer_list<std::uint8_t> bytes) {
    assign(bytes.begin(), bytes.end());
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::uint8_t* data() noexcept { return OnHeap() ? heap_ : inline_; }
  const std::uint8_t* data() const noexcept { return OnHeap() ? heap_ : inline_; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint8_t& front() noexcept { return data()[0]; }
  std::uint8_t& back() noexcept { return data()[size_ - 1]; }

  // Keeps the capacity, like a vector's clear.
  void clear() noexcept { size_ = 0; }
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > UINT32_MAX) throw std::length_error("serialize: entry bytes over 4 GiB");
    auto* grown = new std::uint8_t[capacity];
    const std::uint32_t size = size_;
    if (size != 0) std::memcpy(grown, data(), size);
    Release();
    heap_ = grown;
    capacity_ = static_cast<std::uint32_t>(capacity);
    size_ = size;
  }
  // New bytes are zero, as a vector's are.
  void resize(std::size_t size) {
    if (size > capacity_) reserve(std::max(size, std::size_t{capacity_} * 2));
    if (size > size_) std::memset(data() + size_, 0, size - size_);
    size_ = static_cast<std::uint32_t>(size);
  }
  void push_back(std::uint8_t byte) {
    if (size_ == capacity_) reserve(std::size_t{capacity_} * 2);
    data()[size_++] = byte;
  }
  template <class It>
  void assign(It first, It last) {
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    if (count > capacity_) {
      clear();
      reserve(count);
    }
    std::copy(first, last, data());
    size_ = static_cast<std::uint32_t>(count);
  }
  void assign(const std::uint8_t* bytes, std::size_t count) {
    if (count > capacity_) {
      clear();
      reserve(count);
    }
    CopyFewBytes(data(), bytes, count);
    size_ = static_cast<std::uint32_t>(count);
  }

  std::vector<std::uint8_t> ToVector() const { return {begin(), end()}; }

  friend bool operator==(const EntryBytes& a, const EntryBytes& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }
  friend bool operator==(const EntryBytes& a, const std::vector<std::uint8_t>& b) noexcept {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  bool OnHeap() const noexcept { return capacity_ > kInline; }
  void Release() noexcept {
    if (OnHeap()) delete[] heap_;
    capacity_ = kInline;
    size_ = 0;
  }
  // Takes the other's bytes, leaving it empty; `this` holds nothing beforehand.
  void Steal(EntryBytes& other) noexcept {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.OnHeap()) {
      heap_ = other.heap_;
    } else {
      // The whole inline room: a fixed-size copy the compiler inlines, where a copy of
      // `size_` bytes would be a library call on every move.
      std::memcpy(inline_, other.inline_, kInline);
    }
    other.capacity_ = kInline;
    other.size_ = 0;
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInline;
  union {
    std::uint8_t* heap_ = nullptr;  // initialised only so compilers see no unset read
    std::uint8_t inline_[kInline];
  };
};

}  // namespace kemlin::serialize
