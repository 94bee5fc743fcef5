#pragma once

// How a log statement's arguments travel to the backend: the call site copies them, in
// order, into the calling thread's queue (plain values by their bytes, strings by their
// characters) and names the decoder that turns those bytes back into format arguments.
// Included by log.h; call sites use the KEMLIN_LOG_* macros, never this directly.

#include <fmt/core.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace kemlin::log::detail {

// Where a decoded statement is formatted; defined by the backend.
struct FormatTarget;
void FormatInto(FormatTarget& target, fmt::string_view format, fmt::format_args args);

using Decoder = void (*)(const unsigned char* bytes, fmt::string_view format, FormatTarget& target);

// A plain value travels as its bytes and comes back as the same type, so it formats
// exactly as it would have at the call.
template <typename T>
struct ValueArg {
  using Value = T;
  static std::size_t Size(const T&) { return sizeof(T); }
  static unsigned char* Write(unsigned char* out, const T& value) {
    std::memcpy(out, &value, sizeof(T));
    return out + sizeof(T);
  }
  static Value Read(const unsigned char*& in) {
    T value;
    std::memcpy(&value, in, sizeof(T));
    in += sizeof(T);
    return value;
  }
};

// A sized string travels as its length and characters and comes back as a view of the
// copy, which lives until the record has been formatted.
struct StringArg {
  using Value = fmt::string_view;
  template <typename Text>
  static std::size_t Size(const Text& text) {
    return sizeof(std::size_t) + text.size();
  }
  template <typename Text>
  static unsigned char* Write(unsigned char* out, const Text& text) {
    const std::size_t size = text.size();
    std::memcpy(out, &size, sizeof size);
    if (size != 0) std::memcpy(out + sizeof size, text.data(), size);
    return out + sizeof size + size;
  }
  static Value Read(const unsigned char*& in) {
    std::size_t size = 0;
    std::memcpy(&size, in, sizeof size);
    const char* text = reinterpret_cast<const char*>(in + sizeof size);
    in += sizeof size + size;
    return {text, size};
  }
};

// A C string travels with its terminator and comes back as a C string, keeping fmt's
// treatment of it. A null pointer never gets here (see Encodable).
struct CStringArg {
  using Value = const char*;
  static std::size_t Size(const char* text) { return sizeof(std::size_t) + std::strlen(text) + 1; }
  static unsigned char* Write(unsigned char* out, const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    std::memcpy(out, &size, sizeof size);
    std::memcpy(out + sizeof size, text, size);
    return out + sizeof size + size;
  }
  static Value Read(const unsigned char*& in) {
    std::size_t size = 0;
    std::memcpy(&size, in, sizeof size);
    const char* text = reinterpret_cast<const char*>(in + sizeof size);
    in += sizeof size + size;
    return text;
  }
};

struct PointerArg {
  using Value = const void*;
  static std::size_t Size(const void*) { return sizeof(const void*); }
  static unsigned char* Write(unsigned char* out, const void* pointer) {
    std::memcpy(out, &pointer, sizeof pointer);
    return out + sizeof pointer;
  }
  static Value Read(const unsigned char*& in) {
    const void* pointer = nullptr;
    std::memcpy(&pointer, in, sizeof pointer);
    in += sizeof pointer;
    return pointer;
  }
};

// Types without a way here (enums, paths, types with their own formatter) are formatted
// at the call instead; see Write.
struct NoArg {};

template <typename T>
struct ArgFor {
  using Type = NoArg;
};
template <typename T>
  requires std::is_arithmetic_v<T>
struct ArgFor<T> {
  using Type = ValueArg<T>;
};
template <>
struct ArgFor<std::string> {
  using Type = StringArg;
};
template <>
struct ArgFor<std::string_view> {
  using Type = StringArg;
};
template <>
struct ArgFor<fmt::string_view> {
  using Type = StringArg;
};
template <>
struct ArgFor<const char*> {
  using Type = CStringArg;
};
template <>
struct ArgFor<char*> {
  using Type = CStringArg;
};
template <std::size_t N>
struct ArgFor<char[N]> {
  using Type = CStringArg;
};
template <>
struct ArgFor<void*> {
  using Type = PointerArg;
};
template <>
struct ArgFor<const void*> {
  using Type = PointerArg;
};

template <typename T>
using ArgOf = typename ArgFor<std::remove_cvref_t<T>>::Type;

template <typename... Args>
inline constexpr bool kAllStorable = (!std::is_same_v<ArgOf<Args>, NoArg> && ...);

// fmt refuses a null C string at the call; such a statement takes the formatting path so
// it keeps doing so.
template <typename T>
bool Encodable(const T& value) {
  if constexpr (std::is_same_v<ArgOf<T>, CStringArg> && std::is_pointer_v<std::remove_cvref_t<T>>) {
    return value != nullptr;
  } else {
    return true;
  }
}

template <typename... Stored>
void Decode(const unsigned char* bytes, fmt::string_view format, FormatTarget& target) {
  // Braced initialisation reads the arguments left to right, in the order they were written.
  static_cast<void>(bytes);
  std::tuple<typename Stored::Value...> values{Stored::Read(bytes)...};
  std::apply([&](auto&... value) { FormatInto(target, format, fmt::make_format_args(value...)); }, values);
}

}  // namespace kemlin::log::detail
