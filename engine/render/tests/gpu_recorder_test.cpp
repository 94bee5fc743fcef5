#include <gtest/gtest.h>

#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/graph_driver.h"

namespace kemlin::render::testing {
namespace {

TEST(GpuRecorder, Print) {
  GraphDriver d;
  const std::uint32_t p7 = d.kernel.AddComputePipeline("k");
  pass::Declaration decl;
  decl.side_effect = 1;
  pass::BufferCreate b;
  b.name = "B";
  b.byte_size = 64;
  pass::BufferLists::Append(decl.buffers, b);
  pass::TextureCreate t;
  t.name = "X";
  t.width = 8;
  t.height = 8;
  pass::TextureLists::Append(decl.textures, t);
  d.Declare("P", decl, [p7](pass::Recorder& r) {
    r.WriteBuffer("B");
    r.Dispatch(p7, {}, 1, 1, 1);
    r.ReadTexture("X");
    r.Dispatch(p7, {}, 1, 1, 1);
    r.ClearBuffer("B", 5);
  });
  auto f = d.RunGpu();
  for (auto& l : f.commands) std::printf("%s\n", l.c_str());
  for (auto& l : f.calls) std::printf("call %s\n", l.c_str());
}

}  // namespace
}  // namespace kemlin::render::testing
