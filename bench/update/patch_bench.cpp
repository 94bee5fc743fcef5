// The launcher's patch appliers beside Debian's tools on the same data, in the same run:
// "kbsdiff1" apply beside `bspatch` of the pair's BSDIFF40 twin; "zframes1" apply beside
// `zstd -d --patch-from` of the same content stream plus `zstd` re-compressing the changed
// frames; whole-buffer zstd decoding beside `zstd -d`. Figures are MB/s of the result.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/update/run_tool.h"
#include "libs/testkit/api/testkit.h"
#include "tools/update/bsdiff/bsdiff.h"
#include "tools/update/bsdiff/test_convert.h"
#include "tools/update/zframes/zframes.h"

extern char** environ;

namespace kemlin::update {
namespace {

using bench::runTool;

constexpr std::size_t kProgramBytes = std::size_t{8} << 20;
constexpr std::size_t kFrames = 64;
constexpr std::size_t kFrameContent = std::size_t{512} << 10;
constexpr int kLevel = 9;
constexpr std::size_t kChanged[] = {3, 17, 40, 41};
constexpr std::size_t kTextBytes = std::size_t{64} << 20;

std::string text(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"vertex ", "meshlet ", "index ", "rock ",
                                       "0.125 ",  "tree ",    "4096 "};
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) out += kWords[random() % 7];
  out.resize(size);
  return out;
}

std::string frame(std::string_view content) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size()));
  ZSTD_freeCCtx(context);
  return out;
}

std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

struct Fixture {
  testkit::TempFolder scratch{"kemlin-bench-"};
  std::filesystem::path dir = scratch.path();
  // A real program's first bytes and an edited copy: Debian's bsdiff patch and its kbsdiff1 twin.
  std::string program, programEdited, kbsdiffPatch;
  // A file of zstd frames, a copy with four frames changed, and the "zframes1" patch between them.
  std::string framed, framedEdited, zframesPatch;
  std::vector<std::string> changedFiles;
  // Text and its zstd stream.
  std::string textStream;

  std::string file(const char* name) const { return (dir / name).string(); }

  Fixture() {
    program = testkit::ReadFileBytes("/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1")
                  .substr(0, kProgramBytes);
    if (program.size() != kProgramBytes) std::abort();
    programEdited = program;
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) programEdited[random() % programEdited.size()] ^= 0x5A;
    for (int i = 0; i < 3; ++i)
      programEdited.insert(random() % programEdited.size(), text(4096, i));
    programEdited.erase(5000000, 20000);
    scratch.Write("program", program);
    scratch.Write("program.new", programEdited);
    runTool({"bsdiff", file("program"), file("program.new"), file("program.bsdiff")});
    kbsdiffPatch = bsdiff::testing::convert(testkit::ReadFileBytes(file("program.bsdiff")));

    std::string oldContent, newContent, oldLayout, newLayout;
    oldLayout = varint(kFrames);
    newLayout = varint(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const std::string content = text(kFrameContent, 100 + static_cast<unsigned>(i));
      std::string changed = content;
      const bool edited =
          std::find(std::begin(kChanged), std::end(kChanged), i) != std::end(kChanged);
      if (edited) {
        changed.replace(1000, 40, text(40, 999));
        changedFiles.push_back(scratch.Write("changed" + std::to_string(i), changed));
      }
      const std::string oldFrame = frame(content);
      framed += oldFrame;
      framedEdited += edited ? frame(changed) : oldFrame;
      oldContent += content;
      newContent += changed;
      oldLayout += varint(1) + varint(oldFrame.size());
      newLayout += varint(edited ? 1 : 2) + varint(changed.size());
    }
    scratch.Write("content.old", oldContent);
    scratch.Write("content.new", newContent);
    runTool({"zstd", "-q", "-f", "-19", "--patch-from=" + file("content.old"), file("content.new"),
             "-o", file("content.zst")});
    zframesPatch = "KZF1" + varint(kLevel) + oldLayout + newLayout +
                   testkit::ReadFileBytes(file("content.zst"));

    scratch.Write("text", text(kTextBytes, 7));
    runTool({"zstd", "-q", "-f", "-3", file("text"), "-o", file("text.zst")});
    textStream = testkit::ReadFileBytes(file("text.zst"));
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_Bspatch(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state)
    runTool({"bspatch", f.file("program"), f.file("program.out"), f.file("program.bsdiff")});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.programEdited.size()));
}

void BM_KbsdiffApply(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto result = bsdiff::Apply(f.program, f.kbsdiffPatch);
    if (!std::holds_alternative<std::string>(result) ||
        std::get<std::string>(result) != f.programEdited)
      std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.programEdited.size()));
}

void BM_ZstdPatchFromAndRecompress(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<std::string> compress{
      "zstd", "-q", "-f", "-c", "--single-thread", "-" + std::to_string(kLevel)};
  compress.insert(compress.end(), f.changedFiles.begin(), f.changedFiles.end());
  for (auto _ : state) {
    runTool({"zstd", "-q", "-d", "-f", "-c", "--patch-from=" + f.file("content.old"),
             f.file("content.zst")});
    runTool(compress);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.framedEdited.size()));
}

void BM_ZframesApply(benchmark::State& state) {
  const Fixture& f = fixture();
  auto encoder = std::get<std::shared_ptr<zframes::Encoder>>(zframes::NewEncoder(0));
  for (auto _ : state) {
    auto result = zframes::Apply(f.framed, f.zframesPatch, *encoder);
    if (!std::holds_alternative<std::string>(result) ||
        std::get<std::string>(result) != f.framedEdited)
      std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.framedEdited.size()));
}

void BM_ZstdDecompress(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) runTool({"zstd", "-q", "-d", "-c", f.file("text.zst")});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

void BM_Decompress(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto result = bsdiff::Decompress(f.textStream);
    if (!std::holds_alternative<std::string>(result) ||
        std::get<std::string>(result).size() != kTextBytes)
      std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

BENCHMARK(BM_Bspatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KbsdiffApply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdPatchFromAndRecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZframesApply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemlin::update
