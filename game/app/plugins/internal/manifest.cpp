#include "game/app/plugins/api/manifest.h"

#include "engine/assets/api/aligned_bytes.h"
#include "game/app/plugins/api/product.h"
#include "game/app/plugins/internal/manifest_generated.h"

#include <cstring>

namespace kemlin::plugin {
namespace {

std::vector<std::string> Copy(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  out.reserve(list->size());
  for (const flatbuffers::String* text : *list) out.emplace_back(text->string_view());
  return out;
}

}  // namespace

bool CheckManifestBuffer(const std::uint8_t* bytes, std::size_t length) {
  if (bytes == nullptr || length < 12) return false;
  // The verifier asserts rather than refuses past its size limit.
  if (length >= FLATBUFFERS_MAX_BUFFER_SIZE) return false;
  if (std::memcmp(bytes + 4, schema::ManifestIdentifier(), 4) != 0) return false;
  std::int32_t root = 0;
  std::memcpy(&root, bytes, sizeof root);  // little-endian, as the buffer is
  if (root <= 0 || static_cast<std::size_t>(root) > length - 1) return false;
  // The verifier checks alignment from the buffer's start but loads at the address, so a
  // buffer from outside that lies off alignment is checked in an aligned copy.
  const assets::AlignedBytes aligned({reinterpret_cast<const std::byte*>(bytes), length});
  // The verifier's defaults: depth 64, 1,000,000 tables, alignment checked.
  flatbuffers::Verifier verifier(aligned.data(), aligned.size());
  return schema::VerifyManifestBuffer(verifier);
}

bool CheckManifestBuffer(std::span<const std::byte> bytes) {
  return CheckManifestBuffer(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

WiringInput ReadWiringInput(const Product& product) {
  WiringInput input;
  if (!CheckManifestBuffer(product.manifest)) return input;
  const schema::Manifest* manifest = schema::GetManifest(product.manifest.data());
  input.host_provides = Copy(manifest->host_provides());
  input.plugins.reserve(manifest->plugins()->size());
  for (const schema::Plugin* plugin : *manifest->plugins()) {
    WiringPlugin& out = input.plugins.emplace_back();
    out.label = plugin->label()->str();
    out.module = plugin->module_()->str();
    out.provides = Copy(plugin->provides());
    out.requires_ = Copy(plugin->requires_());
    out.optional = Copy(plugin->optional());
  }
  return input;
}

namespace {

void AppendDeclarations(std::vector<OptionDeclaration>& out,
                        const flatbuffers::Vector<flatbuffers::Offset<schema::Option>>* list,
                        std::string_view declarer) {
  if (list == nullptr) return;
  for (const schema::Option* option : *list) {
    OptionDeclaration& row = out.emplace_back();
    row.name = option->name()->str();
    if (option->value() != nullptr) row.value = option->value()->str();
    row.help = option->help()->str();
    row.repeatable = option->repeatable();
    row.declarer = std::string(declarer);
  }
}

}  // namespace

std::vector<OptionDeclaration> ReadOptionDeclarations(const Product& product) {
  std::vector<OptionDeclaration> rows;
  if (!CheckManifestBuffer(product.manifest)) return rows;
  const schema::Manifest* manifest = schema::GetManifest(product.manifest.data());
  AppendDeclarations(rows, manifest->options(), "host");
  for (const schema::Plugin* entry : *manifest->plugins())
    if (entry->config() != nullptr) AppendDeclarations(rows, entry->config()->options(), entry->label()->string_view());
  return rows;
}

}  // namespace kemlin::plugin
