// Fuzzes what a data file's reload does with new text: compiling it against the file's
// schema, and reading it into the file's tunable data components, then writing those
// values back into the text.

#include "engine/text/api/text_file.h"
#include "engine/datareload/internal/compile.h"
#include "engine/datareload/internal/tunables.h"
#include "engine/datareload/tests/fake_data_world.h"
#include "engine/log/api/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace kemlin::datareload;

struct Schema {
  std::string root;  // the checkout
  std::string dir;
  std::string text;
};

const Schema& LoadSchema() {
  static const Schema schema = [] {
    Schema s;
    const char* root = std::getenv("KEMLIN_SOURCE_DIR");
    if (root == nullptr) {
      std::fprintf(stderr, "data reload fuzz: KEMLIN_SOURCE_DIR must name the checkout\n");
      std::abort();
    }
    s.root = root;
    s.dir = s.root + "/engine/datareload/tests/testdata";
    s.text = kemlin::text::ReadTextFile(s.dir + "/species.fbs").value_or("");
    if (s.text.empty()) std::abort();
    return s;
  }();
  return schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (kemlin::log::Init(kemlin::log::Options{nullptr, false}), true);
  (void)quiet;
  const Schema& schema = LoadSchema();
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string error;
  CompileData(schema.text, schema.dir, text, error, schema.root);

  test::FakeDataWorld world;
  bool changed = false;
  auto tunables = DataTunables::Create(world, "engine/life/internal/species.json", schema.text, schema.dir,
                                       schema.root, text, &changed,
                                       [](const kemlin::tune::MemberValues&) { return std::string(); }, error);
  if (tunables == nullptr) return 0;
  const std::string effective = tunables->Effective();
  tunables->Sync(effective);
  return 0;
}
