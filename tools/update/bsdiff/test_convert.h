#pragma once
// Tests and benchmarks only: Debian's BSDIFF40 patches re-encoded as "kbsdiff1" (zstd streams,
// two's-complement triples), and the pieces to make such patches by hand.
#include <bzlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::update::bsdiff::testing {

struct Triple {
  std::int64_t x, y, z;
};

inline std::string zstdFrame(std::string_view data, int level = 3) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) std::abort();
  out.resize(n);
  return out;
}

inline void put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline std::string controlBytes(const std::vector<Triple>& triples) {
  std::string out;
  for (const Triple& t : triples) {
    put64(out, static_cast<std::uint64_t>(t.x));
    put64(out, static_cast<std::uint64_t>(t.y));
    put64(out, static_cast<std::uint64_t>(t.z));
  }
  return out;
}

inline std::string bunzip(std::string_view data) {
  std::string out(std::size_t{64} << 20, '\0');
  auto size = static_cast<unsigned int>(out.size());
  const int status = BZ2_bzBuffToBuffDecompress(out.data(), &size, const_cast<char*>(data.data()),
                                                static_cast<unsigned int>(data.size()), 0, 0);
  if (status != BZ_OK) std::abort();
  out.resize(size);
  return out;
}

// bsdiff's sign-and-magnitude numbers.
inline std::int64_t offtin(std::string_view bytes, std::size_t at) {
  std::uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i)
    magnitude =
        magnitude << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  const bool negative = (magnitude >> 63) != 0;
  magnitude &= ~(std::uint64_t{1} << 63);
  return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

// Re-encodes a BSDIFF40 patch of Debian's bsdiff as "kbsdiff1": zstd streams, two's-complement
// triples; the diff stream is split into two frames so multi-frame streams are covered too.
inline std::string convert(std::string_view bsdiff40) {
  if (bsdiff40.substr(0, 8) != "BSDIFF40") std::abort();
  const auto controlLength = static_cast<std::size_t>(offtin(bsdiff40, 8));
  const auto diffLength = static_cast<std::size_t>(offtin(bsdiff40, 16));
  const auto newSize = static_cast<std::uint64_t>(offtin(bsdiff40, 24));
  const std::string control = bunzip(bsdiff40.substr(32, controlLength));
  const std::string diff = bunzip(bsdiff40.substr(32 + controlLength, diffLength));
  const std::string extra = bunzip(bsdiff40.substr(32 + controlLength + diffLength));
  std::vector<Triple> triples;
  for (std::size_t at = 0; at + 24 <= control.size(); at += 24) {
    triples.push_back({offtin(control, at), offtin(control, at + 8), offtin(control, at + 16)});
  }
  const std::string c = zstdFrame(controlBytes(triples));
  const std::string d =
      zstdFrame(diff.substr(0, diff.size() / 2)) + zstdFrame(diff.substr(diff.size() / 2), 19);
  std::string out = "KBSDIF01";
  put64(out, newSize);
  put64(out, c.size());
  put64(out, d.size());
  return out + c + d + zstdFrame(extra);
}

}  // namespace kemlin::update::bsdiff::testing
