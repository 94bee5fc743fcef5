// Transparency-log proofs: Merkle audit paths, checkpoints and signed entry timestamps.
#include <nlohmann/json.hpp>

#include "libs/ksigstore/internal/checks.h"
#include "libs/ksigstore/internal/util.h"

namespace ksigstore {

namespace {

std::string nodeHash(const std::string& left, const std::string& right) {
  return sha256(std::string(1, '\x01') + left + right);
}

// Lines ending in "\n"; the text must end with one.
std::optional<std::vector<std::string_view>> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string merkleLeafHash(std::string_view leaf) { return sha256(std::string(1, '\x00') + std::string(leaf)); }

bool merkleInclusion(std::int64_t index, std::int64_t size, const std::string& leafHash,
                     const std::vector<std::string>& path, const std::string& root) {
  if (index < 0 || size <= 0 || index >= size || root.size() != 32) return false;
  auto fn = static_cast<std::uint64_t>(index);
  auto sn = static_cast<std::uint64_t>(size - 1);
  std::string r = leafHash;
  for (const std::string& p : path) {
    if (p.size() != 32 || sn == 0) return false;
    if ((fn & 1) != 0 || fn == sn) {
      r = nodeHash(p, r);
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      r = nodeHash(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  return sn == 0 && r == root;
}

Result<Checkpoint> verifyCheckpoint(std::string_view note, const TransparencyLog& log) {
  const std::size_t split = note.find("\n\n");
  if (split == std::string_view::npos) return Error{"checkpoint: no signature block"};
  const std::string_view body = note.substr(0, split + 1);
  const auto bodyLines = lines(body);
  const auto signatureLines = lines(note.substr(split + 2));
  if (!bodyLines || bodyLines->size() < 3 || !signatureLines || signatureLines->empty()) {
    return Error{"checkpoint: malformed note"};
  }
  Checkpoint checkpoint;
  checkpoint.origin = std::string((*bodyLines)[0]);
  const auto size = parseInt64((*bodyLines)[1]);
  const auto root = base64Decode((*bodyLines)[2]);
  if (checkpoint.origin.empty() || !size || *size < 0 || !root || root->size() != 32) {
    return Error{"checkpoint: malformed note"};
  }
  checkpoint.treeSize = *size;
  checkpoint.rootHash = *root;

  const Pkey key = publicKeyFromDer(log.publicKeyDer);
  const std::string_view hint = std::string_view(log.logId).substr(0, 4);
  constexpr std::string_view kDash = "\xE2\x80\x94 ";
  for (const std::string_view line : *signatureLines) {
    if (line.substr(0, kDash.size()) != kDash) return Error{"checkpoint: malformed signature line"};
    const std::size_t space = line.rfind(' ');
    if (space < kDash.size()) return Error{"checkpoint: malformed signature line"};
    const auto signature = base64Decode(line.substr(space + 1));
    if (!signature || signature->size() <= 4) return Error{"checkpoint: malformed signature line"};
    if (hint.size() == 4 && signature->compare(0, 4, hint) == 0 &&
        verifySignature(key.get(), body, std::string_view(*signature).substr(4))) {
      return checkpoint;
    }
  }
  return Error{"checkpoint: no valid signature by the log's key"};
}

std::string signedEntryTimestampPayload(const TransparencyLogEntry& entry) {
  // Canonical JSON: members in order, no white space.
  const nlohmann::json payload{{"body", base64Encode(entry.canonicalizedBody)},
                               {"integratedTime", entry.integratedTime},
                               {"logID", hex(entry.logId)},
                               {"logIndex", entry.logIndex}};
  return payload.dump();
}

}  // namespace ksigstore
