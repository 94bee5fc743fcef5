#include "engine/commands/internal/log_state.h"

#include <cstring>
#include <string_view>

namespace kemlin::commands {
namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Take(std::size_t n, const std::uint8_t*& at) {
    if (bytes_.size() - pos_ < n) return false;
    at = bytes_.data() + pos_;
    pos_ += n;
    return true;
  }
  bool U16(std::uint16_t& v) { return Uint(2, v); }
  bool U32(std::uint32_t& v) { return Uint(4, v); }
  bool U64(std::uint64_t& v) { return Uint(8, v); }
  bool AtEnd() const { return pos_ == bytes_.size(); }
  std::size_t Left() const { return bytes_.size() - pos_; }

 private:
  template <class T>
  bool Uint(std::size_t n, T& v) {
    const std::uint8_t* at = nullptr;
    if (!Take(n, at)) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) v = static_cast<T>(v | static_cast<T>(static_cast<T>(at[i]) << (8 * i)));
    return true;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Smallest encoded record: empty name length, tick, aux, issuer, payload.
constexpr std::size_t kMinRecordBytes = 2 + 4 + 2 + 16 + kPayloadBytes;

}  // namespace

std::vector<std::uint8_t> EncodeLogState(const CommandLog& log) {
  std::vector<std::uint8_t> out;
  PutU32(out, log.tick);
  PutU32(out, static_cast<std::uint32_t>(log.pending.size()));
  for (const CommandRecord& record : log.pending) {
    const std::string& name = record.type < log.names.size() ? log.names[record.type] : log.names[0];
    PutU16(out, static_cast<std::uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    PutU32(out, record.tick);
    PutU16(out, record.aux);
    PutU64(out, record.issuer.hi);
    PutU64(out, record.issuer.lo);
    out.insert(out.end(), record.payload, record.payload + kPayloadBytes);
  }
  return out;
}

std::string DecodeLogState(std::span<const std::uint8_t> bytes, const CommandLog& log,
                           std::uint32_t& tick, std::vector<CommandRecord>& pending) {
  Reader in(bytes);
  std::uint32_t saved_tick = 0;
  std::uint32_t count = 0;
  if (!in.U32(saved_tick) || !in.U32(count)) return "command log state: truncated header";
  if (count > in.Left() / kMinRecordBytes) return "command log state: record count past the end";
  std::vector<CommandRecord> records;
  records.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t name_length = 0;
    const std::uint8_t* name_bytes = nullptr;
    CommandRecord record;
    const std::uint8_t* payload = nullptr;
    if (!in.U16(name_length) || !in.Take(name_length, name_bytes) || !in.U32(record.tick) ||
        !in.U16(record.aux) || !in.U64(record.issuer.hi) || !in.U64(record.issuer.lo) ||
        !in.Take(kPayloadBytes, payload)) {
      return "command log state: truncated record";
    }
    const std::string_view name(reinterpret_cast<const char*>(name_bytes), name_length);
    record.type = FindType(log, name);
    if (record.type == 0) {
      return "command log state: command type \"" + std::string(name) + "\" is not registered";
    }
    if (record.issuer.IsNone()) return "command log state: record without issuer";
    const std::uint16_t size = log.payload_sizes[record.type];
    for (std::size_t b = size; b < kPayloadBytes; ++b) {
      if (payload[b] != 0) return "command log state: payload longer than its type's";
    }
    std::memcpy(record.payload, payload, kPayloadBytes);
    records.push_back(record);
  }
  if (!in.AtEnd()) return "command log state: bytes after the last record";
  tick = saved_tick;
  pending = std::move(records);
  return {};
}

}  // namespace kemlin::commands
