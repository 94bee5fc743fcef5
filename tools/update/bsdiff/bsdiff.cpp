#include "tools/update/bsdiff/bsdiff.h"

#include <cstdint>
#include <cstring>

namespace kemlin::update::bsdiff {

namespace {

constexpr std::size_t kHeader = 32;

std::uint64_t u64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

std::variant<std::string, Error> Apply(std::string_view old, std::string_view patch) {
  if (patch.size() < kHeader || patch.substr(0, 8) != "KBSDIF01")
    return makeError("bsdiff: not a patch");
  const std::uint64_t newSize = u64(patch, 8);
  const std::uint64_t controlLength = u64(patch, 16);
  const std::uint64_t diffLength = u64(patch, 24);
  const std::uint64_t body = patch.size() - kHeader;
  if (newSize > kMaxOutput || controlLength > body || diffLength > body - controlLength) {
    return makeError("bsdiff: corrupt header");
  }
  const std::string_view streams[] = {
      patch.substr(kHeader, controlLength),
      patch.substr(kHeader + controlLength, diffLength),
      patch.substr(kHeader + controlLength + diffLength),
  };
  std::string decoded[3];
  for (int i = 0; i < 3; ++i) {
    auto stream = decodeAll(streams[i], DecodeOptions{});
    if (auto* error = std::get_if<Error>(&stream)) {
      return makeError("bsdiff: stream " + std::to_string(i) + ": " + error->message);
    }
    decoded[i] = std::get<std::string>(std::move(stream));
  }
  const std::string& control = decoded[0];
  const std::string& diff = decoded[1];
  const std::string& extra = decoded[2];

  // Every produced byte comes from the diff or the extra data, so a header size beyond both
  // cannot complete: the buffer never needs to be larger than what they hold.
  std::string result(std::min<std::uint64_t>(newSize, diff.size() + extra.size()), '\0');
  std::uint64_t p = 0;
  std::uint64_t q = 0;  // the signed old position, kept in two's complement so moves wrap
  std::size_t controlAt = 0;
  std::size_t diffAt = 0;
  std::size_t extraAt = 0;
  const auto* oldBytes = reinterpret_cast<const unsigned char*>(old.data());
  auto* out = reinterpret_cast<unsigned char*>(result.data());
  const auto* diffBytes = reinterpret_cast<const unsigned char*>(diff.data());
  while (p < newSize) {
    if (control.size() - controlAt < 24) return makeError("bsdiff: control: unexpected EOF");
    const std::uint64_t x = u64(control, controlAt);
    const std::uint64_t y = u64(control, controlAt + 8);
    const std::uint64_t z = u64(control, controlAt + 16);
    controlAt += 24;
    // Negative lengths have their top bit set and fail the unsigned comparisons.
    if (static_cast<std::int64_t>(x) < 0 || static_cast<std::int64_t>(y) < 0 || x > newSize - p ||
        x > diff.size() - diffAt) {
      return makeError("bsdiff: corrupt control");
    }
    unsigned char* to = out + p;
    const unsigned char* from = diffBytes + diffAt;
    // A negative old position reads as a huge unsigned one, so one comparison covers both ends.
    if (q < old.size() && x <= old.size() - q) {
      const unsigned char* source = oldBytes + q;
      for (std::uint64_t j = 0; j < x; ++j) to[j] = static_cast<unsigned char>(from[j] + source[j]);
    } else {
      for (std::uint64_t j = 0; j < x; ++j) {
        const std::uint64_t at = q + j;
        to[j] = static_cast<unsigned char>(from[j] + (at < old.size() ? oldBytes[at] : 0));
      }
    }
    diffAt += x;
    p += x;
    if (y > newSize - p || y > extra.size() - extraAt) return makeError("bsdiff: corrupt control");
    std::memcpy(out + p, extra.data() + extraAt, y);
    extraAt += y;
    p += y;
    q += x + z;
  }
  result.resize(newSize);
  return result;
}

}  // namespace kemlin::update::bsdiff
