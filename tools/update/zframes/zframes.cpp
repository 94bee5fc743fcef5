#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <map>

#include "tools/update/bsdiff/bsdiff.h"
#include "tools/update/zframes/zframes.h"

namespace kemlin::update::zframes {

namespace {

constexpr std::uint64_t kMaxCount = 0x400000;
constexpr std::uint64_t kMaxContent = std::uint64_t{1} << 30;
// Counts come from the patch: a large one must not reserve memory before its entries are read.
constexpr std::uint64_t kMaxReserve = 65536;

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest sha256(std::string_view bytes) {
  Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

struct Reader {
  std::string_view data;
  std::size_t at = 0;

  // Unsigned LEB128 of at most 10 bytes; a 10th byte may only carry the top bit.
  bool varint(std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
      if (at >= data.size()) return false;
      const auto byte = static_cast<unsigned char>(data[at++]);
      if (i == 9 && byte > 1) return false;
      value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool count(std::uint64_t& value) { return varint(value) && value <= kMaxCount; }
};

struct Segment {
  std::uint64_t kind;
  std::uint64_t size;
};

}  // namespace

std::variant<std::string, Error> Apply(std::string_view old, std::string_view patch, Encoder& enc) {
  if (patch.size() < 4 || patch.substr(0, 4) != "KZF1") return makeError("zframes: not a patch");
  Reader reader{patch, 4};
  std::uint64_t level = 0;
  if (!reader.varint(level) || level < 1 || level > 22) return makeError("zframes: corrupt level");

  // Old frames decode with one thread, a 1 GiB window and at most 1 GiB of output.
  bsdiff::DecodeOptions frameOptions;
  std::string oldContent;
  std::map<Digest, std::string_view> oldFrames;
  std::uint64_t covered = 0;
  std::uint64_t oldCount = 0;
  bool corrupt = !reader.count(oldCount);
  for (std::uint64_t i = 0; !corrupt && i < oldCount; ++i) {
    std::uint64_t kind = 0;
    std::uint64_t size = 0;
    if (!reader.varint(kind) || !reader.varint(size)) {
      corrupt = true;
      break;
    }
    if (size > old.size() - covered) return makeError("zframes: old layout does not fit the file");
    const std::string_view bytes = old.substr(covered, size);
    if (kind == 0) {
      oldContent.append(bytes);
    } else if (kind == 1) {
      auto decoded = bsdiff::decodeAll(bytes, frameOptions);
      if (auto* error = std::get_if<Error>(&decoded))
        return makeError("zframes: old frame: " + error->message);
      const std::string& content = std::get<std::string>(decoded);
      oldFrames.emplace(sha256(content), bytes);  // the first frame with this content wins
      oldContent.append(content);
    } else {
      return makeError("zframes: corrupt old layout");
    }
    covered += size;
  }
  if (!corrupt && covered != old.size())
    return makeError("zframes: old layout does not cover the file");
  std::uint64_t newCount = 0;
  if (!reader.count(newCount) || corrupt) return makeError("zframes: corrupt header");
  std::vector<Segment> segments;
  segments.reserve(std::min(newCount, kMaxReserve));
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < newCount; ++i) {
    Segment segment{};
    if (!reader.varint(segment.kind) || !reader.varint(segment.size))
      return makeError("zframes: corrupt header");
    if (segment.kind > 2 || segment.size > kMaxContent || segment.size > kMaxContent - total) {
      return makeError("zframes: corrupt new layout");
    }
    total += segment.size;
    segments.push_back(segment);
  }

  bsdiff::DecodeOptions contentOptions;
  contentOptions.prefix = oldContent;
  contentOptions.expectedSize = total;
  auto decoded = bsdiff::decodeAll(patch.substr(reader.at), contentOptions);
  if (auto* error = std::get_if<Error>(&decoded))
    return makeError("zframes: content: " + error->message);
  const std::string& content = std::get<std::string>(decoded);
  if (content.size() != total) return makeError("zframes: content does not match the new layout");

  std::vector<std::string_view> outputs(segments.size());
  std::vector<std::string_view> queued;
  std::vector<std::size_t> queuedAt;
  std::size_t at = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view bytes = std::string_view(content).substr(at, segments[i].size);
    at += segments[i].size;
    if (segments[i].kind == 0) {
      outputs[i] = bytes;
    } else if (segments[i].kind == 1) {
      queued.push_back(bytes);
      queuedAt.push_back(i);
    } else {
      const auto found = oldFrames.find(sha256(bytes));
      if (found == oldFrames.end())
        return makeError("zframes: copied frame is not in the old file");
      outputs[i] = found->second;
    }
  }
  auto encoded = enc.EncodeAll(static_cast<int>(level), queued);
  if (auto* error = std::get_if<Error>(&encoded)) return *error;
  const std::vector<std::string>& frames = std::get<std::vector<std::string>>(encoded);
  for (std::size_t k = 0; k < frames.size(); ++k) outputs[queuedAt[k]] = frames[k];
  std::size_t size = 0;
  for (const std::string_view output : outputs) size += output.size();
  std::string result;
  result.reserve(size);
  for (const std::string_view output : outputs) result.append(output);
  return result;
}

}  // namespace kemlin::update::zframes
