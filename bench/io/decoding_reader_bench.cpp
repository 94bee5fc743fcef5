// Decoding zstd through the decoding reader (threads backend, as the io module makes it)
// beside Debian's `zstd -d` on the same file in the same run. The file holds 64 frames of
// 1 MiB of decoded data each, as assets store their encoded ranges; `zstd -d` decodes the
// same frames as one stream. Both figures are decoded MB/s.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/io/reader_batches.h"
#include "engine/io/api/reader.h"
#include "libs/testkit/api/testkit.h"

extern char** environ;

namespace kemlin::io {
namespace {

constexpr int kFrames = 64;
constexpr std::size_t kFrameBytes = std::size_t{1} << 20;

struct Frame {
  std::uint64_t offset;
  std::uint32_t size;
};

// Text-like data from a fixed dictionary: compresses about as well as typical asset data.
std::vector<char> PlainData(std::size_t size) {
  static const char* const kWords[] = {"vertex ", "meshlet ", "index ",  "normal ", "rock ",
                                       "tree ",   "0.125 ",   "-3.5 ",   "page ",   "skin ",
                                       "bone ",   "collide ", "height ", "17 ",     "4096 "};
  std::vector<char> data;
  data.reserve(size);
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  while (data.size() < size) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const char* word = kWords[(state >> 33) % std::size(kWords)];
    for (const char* c = word; *c != '\0' && data.size() < size; ++c) data.push_back(*c);
  }
  return data;
}

struct Fixture {
  testkit::TempFolder dir{"kemlin-bench-"};
  std::string path;
  std::vector<Frame> frames;
  std::vector<std::vector<char>> outputs;

  Fixture() {
    path = dir.File("frames.zst");
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> plain = PlainData(kFrameBytes * kFrames);
    std::vector<char> frame(ZSTD_compressBound(kFrameBytes));
    std::uint64_t offset = 0;
    for (int f = 0; f < kFrames; ++f) {
      const std::size_t size = ZSTD_compress(frame.data(), frame.size(),
                                             plain.data() + f * kFrameBytes, kFrameBytes, 3);
      if (ZSTD_isError(size)) std::abort();
      out.write(frame.data(), static_cast<std::streamsize>(size));
      frames.push_back({offset, static_cast<std::uint32_t>(size)});
      offset += size;
    }
    outputs.assign(kFrames, std::vector<char>(kFrameBytes));
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void BM_DebianZstdDecompress(benchmark::State& state) {
  Fixture& fixture = Data();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char zstd[] = "zstd";
  char quiet[] = "-q";
  char decompress[] = "-d";
  char to_stdout[] = "-c";
  char* argv[] = {zstd, quiet, decompress, to_stdout, fixture.path.data(), nullptr};
  for (auto _ : state) {
    pid_t child = 0;
    int status = 0;
    if (posix_spawnp(&child, "zstd", &actions, nullptr, argv, environ) != 0 ||
        ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("zstd -d failed (is Debian's zstd installed?)");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  SetMegabytesPerSecond(state, std::uint64_t{kFrames} * kFrameBytes);
}

void BM_DecodingReader(benchmark::State& state) {
  Fixture& fixture = Data();
  std::string reason;
  const std::unique_ptr<Reader> reader = CreateReader({Backend::Threads, 2, 1024}, reason);
  const FileId file = reader->Open(fixture.path);
  std::vector<Request> requests(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    Request& request = requests[f];
    request.file = file;
    request.offset = fixture.frames[f].offset;
    request.size = fixture.frames[f].size;
    request.dst = fixture.outputs[f].data();
    request.tag = static_cast<std::uint64_t>(f);
    request.encoding = static_cast<std::uint8_t>(Encoding::Zstd);
    request.decoded_size = kFrameBytes;
  }
  RunReaderBatches(state, *reader, requests, "decode failed");
  reader->Close(file);
  SetMegabytesPerSecond(state, std::uint64_t{kFrames} * kFrameBytes);
}

BENCHMARK(BM_DebianZstdDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodingReader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemlin::io
