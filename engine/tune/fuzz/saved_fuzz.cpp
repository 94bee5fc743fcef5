// Fuzzes the saved tunables file: whatever a file holds, saving a value into it either
// refuses (leaving the file as it was) or leaves one JSON object that holds the value;
// and every line of the input is tried as a value text for each kind of tunable member,
// and as a "path=value" entry.

#include "libs/testkit/api/testkit.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "engine/tune/internal/registry.h"
#include "engine/tune/tests/test_world.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kemlin;

constexpr const char* kKey = "kemlin.tunetest.Look.steps";
constexpr const char* kPaths[] = {"kemlin.tunetest.Look.scale", "kemlin.tunetest.Look.steps",
                                  "kemlin.tunetest.Look.small", "kemlin.tunetest.Look.invert",
                                  "kemlin.tunetest.Look.fine",  "kemlin.tunetest.Look.label",
                                  "data.vfx.draw.quality"};

struct Fixture {
  Fixture() { log::Init(log::Options{nullptr, false}); }
  tunetest::TestWorld t;
  tune::RegistryImpl registry{t.world};
  testkit::TempFolder folder{"kemlin-tune-fuzz-"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string file = fixture.folder.Write("tunables.local.json", text);

  if (fixture.registry.SaveValue(file, kKey, "5").empty()) {
    const nlohmann::json saved =
        nlohmann::json::parse(kemlin::text::ReadTextFile(file).value_or(""), nullptr, false, false);
    if (!saved.is_object() || !saved.contains(kKey) || saved[kKey] != "5") std::abort();
  } else if (kemlin::text::ReadTextFile(file) != text) {
    std::abort();  // refused, yet changed
  }

  std::string_view rest = text;
  for (int line = 0; line < 4 && !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    const std::string_view value = rest.substr(0, end);
    for (const char* path : kPaths) {
      fixture.registry.Set(path, value, tune::ValueSource::Panel);
    }
    // As a saved entry or --set= value: "path=value".
    if (const std::size_t equals = value.find('='); equals != std::string_view::npos) {
      fixture.registry.Set(value.substr(0, equals), value.substr(equals + 1), tune::ValueSource::CommandLine);
    }
    fixture.registry.Flush();
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  fixture.registry.ListTunables();
  fixture.folder.Write("tunables.local.json", text);
  fixture.registry.Save(file);
  for (const char* path : kPaths) fixture.registry.Reset(path);
  fixture.registry.Flush();
  return 0;
}
