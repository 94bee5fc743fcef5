// Fuzzes the decoder of encoded node trees: any text either decodes or is refused with an
// error naming an offset within the text or its decoded bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/knoise/api/knoise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const kemlin::knoise::SmartNode node = kemlin::knoise::NewFromEncodedNodeTree(text, 0, &error);
  if (node) {
    const kemlin::knoise::shader::ReliefParams& params = node->Params();
    if (!error.empty() || params.warp_octaves < 1 || params.warp_octaves > 16 || params.fbm_octaves < 1 ||
        params.fbm_octaves > 16) {
      std::abort();
    }
    return 0;
  }
  if (error.find(" offset ") == std::string::npos) std::abort();
  return 0;
}
