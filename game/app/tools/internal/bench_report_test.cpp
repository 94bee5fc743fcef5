#include "game/app/tools/internal/bench_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libs/testkit/api/testkit.h"
#include "engine/text/api/text_file.h"
#include "game/app/tools/internal/gpu_pass_stats.h"

namespace kemlin::app::tools {
namespace {

using Json = nlohmann::ordered_json;

TEST(BenchReportTest, RoundingAndNumberText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{16.6666667, "16.667"}, {0.0625, "0.063"}, {-0.0625, "-0.063"},
                        {25.0, "25.0"},          {0.0004, "0.0"},    {2.0, "2.0"}};
  for (const Case& c : cases) EXPECT_EQ(Json(RoundMs(c.value)).dump(), c.text) << c.value;

  BenchReport report;
  report.counters = {{"three", 3.0}, {"big", 1234567.25}};
  report.frame_ms.mean = 16.6666667;
  report.samples["frame_ms"] = {0.0625, 25.0};
  const Json document = BenchReportJson(report);
  EXPECT_EQ(document["counters"]["three"].dump(), "3.0");
  EXPECT_EQ(document["counters"]["big"].dump(), "1234567.25");
  EXPECT_EQ(document["frame_ms"]["mean"].dump(), "16.667");
  EXPECT_EQ(document["samples"]["frame_ms"].dump(), "[0.063,25.0]");
}

TEST(BenchReportTest, EmptyRecordHasEveryMemberInOrder) {
  BenchReport report;
  report.samples["frame_ms"] = {};
  report.samples["frame_cpu_ms"] = {};
  report.env.os = "linux";
  const std::string text = FormatJsonDocument(BenchReportJson(report));
  const Json parsed = Json::parse(text);
  const std::vector<std::string> keys = {
      "schema",           "gpu",          "mesh_shaders",       "latency",         "env",
      "startup_ms",       "warmup_ms",    "frame_ms",           "long_frames",     "tick_ms",
      "startup_cpu_ms",   "frame_cpu_ms", "tick_cpu_ms",        "tick_thread_cpu_ms", "total_cpu_ms",
      "render_build_ms",  "render_record_ms", "render_submit_ms", "gpu_idle_ms",   "render_wait_ms",
      "input_latency_ms", "passes",       "systems",            "segments",        "counters",
      "samples"};
  std::vector<std::string> got;
  for (const auto& item : parsed.items()) got.push_back(item.key());
  EXPECT_EQ(got, keys);
  EXPECT_EQ(parsed["schema"], 2);
  std::vector<std::string> env_keys;
  for (const auto& item : parsed["env"].items()) env_keys.push_back(item.key());
  EXPECT_EQ(env_keys, (std::vector<std::string>{"scenario", "api", "quality", "width", "height", "seed", "threads",
                                                 "pipelined", "commit", "os"}));
  std::vector<std::string> summary_keys;
  for (const auto& item : parsed["tick_ms"].items()) summary_keys.push_back(item.key());
  EXPECT_EQ(summary_keys,
            (std::vector<std::string>{"count", "mean", "p50", "p90", "p95", "p99", "low1", "max", "hitches"}));
  EXPECT_EQ(parsed["long_frames"].dump(), R"({"threshold_ms":25.0,"count":0,"worst":[]})");
  EXPECT_EQ(parsed["samples"].dump(), R"({"frame_cpu_ms":[],"frame_ms":[]})");
  EXPECT_EQ(parsed["passes"].dump(), "{}");
  EXPECT_EQ(parsed["systems"].dump(), "{}");
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(0, 15), "{\n  \"schema\": 2");
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\"worst\": []"), std::string::npos);
}

TEST(BenchReportTest, NamedMapsInByteOrder) {
  BenchReport report;
  report.counters["b"] = 1;
  report.counters["Z"] = 2;
  report.counters["a"] = 3;
  const Json document = BenchReportJson(report);
  std::string order;
  for (const auto& item : document["counters"].items()) order += item.key();
  EXPECT_EQ(order, "Zab");
}

TEST(BenchReportTest, FileIsReplacedWholeOrLeftAlone) {
  testkit::TempFolder folder;
  const std::string path = folder.File("out.json");
  BenchReport first;
  first.gpu = "first";
  ASSERT_TRUE(WriteBenchReport(path, first));
  BenchReport second;
  second.gpu = "second";
  ASSERT_TRUE(WriteBenchReport(path, second));
  const auto text = text::ReadTextFile(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(Json::parse(*text)["gpu"], "second");
  EXPECT_EQ(*text, FormatJsonDocument(BenchReportJson(second)));

  const std::string missing = folder.File("no/such/folder/out.json");
  EXPECT_FALSE(WriteBenchReport(missing, second));
  EXPECT_FALSE(std::filesystem::exists(missing));
  // A path that is a folder cannot be written; the folder stays.
  EXPECT_FALSE(WriteBenchReport(folder.path().string(), second));
  EXPECT_TRUE(std::filesystem::is_directory(folder.path().string()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), {}), 1) << "no temporary left";
}

TEST(GpuPassStatsTest, CollectsFromTheFirstMeasuredFrame) {
  GpuPassStats stats;
  for (std::uint32_t frame = 0; frame < 5; ++frame) stats.AddPassTime("early", frame, 1.0);
  stats.AddPassTime("shadow", 6, 2.0);
  stats.AddPassTime("shadow", 5, 1.0);
  stats.AddPassTime("shadow", 6, 3.0);  // replaces
  stats.AddPassTime(kFramePass, 7, 9.0);
  stats.AddPassTime(kFramePass, 5, 8.0);
  BenchReport report;
  report.samples["gpu_frame_ms"] = {1, 2, 3};
  stats.AddPassResults(report);
  EXPECT_EQ(report.passes.count("early"), 0u);
  EXPECT_EQ(report.passes.count("(frame)"), 0u);
  ASSERT_EQ(report.passes.count("shadow"), 1u);
  EXPECT_EQ(report.passes["shadow"].count, 2u);
  EXPECT_EQ(report.passes["shadow"].max, 3.0);
  EXPECT_EQ(report.samples["gpu_frame_ms"], (std::vector<double>{8.0, 9.0}));
  EXPECT_TRUE(report.counters.empty()) << "no pipeline statistics arrived";

  GpuPassStats none;
  BenchReport untouched;
  none.AddPassResults(untouched);
  EXPECT_EQ(untouched.samples.count("gpu_frame_ms"), 0u);
}

TEST(GpuPassStatsTest, PipelineAndShaderTotals) {
  GpuPassStats stats;
  PipelineStats p;
  p.vertex_invocations = 10;
  p.triangles = 4;
  stats.AddPipelineStats("P", 4, p);  // before the first kept frame
  stats.AddPipelineStats("P", 5, p);
  stats.AddPipelineStats("Q", 5, PipelineStats{});
  stats.AddPipelineStats("P", 6, p);
  stats.AddShaderStats("P", "vertex=A;fragment=B;pixel=C;junk;mesh=", 5, p);
  stats.AddShaderStats("P", "vertex=A", 6, p);
  stats.AddShaderStats("P", "vertex=A", 3, p);
  BenchReport report;
  stats.AddPassResults(report);
  EXPECT_EQ(report.counters["shader/P/A/vertex_invocations"], 20.0);
  EXPECT_EQ(report.counters.count("shader/P/B/fragment_invocations"), 0u);
  EXPECT_EQ(report.counters["pass/P/vertex_invocations"], 20.0);
  EXPECT_EQ(report.counters["pass/P/triangles"], 8.0);
  EXPECT_EQ(report.counters.count("pass/P/vertices"), 0u);
  EXPECT_EQ(report.counters.count("pass/Q/triangles"), 0u);
  for (const char* name : kPipelineStatNames) EXPECT_EQ(report.counters.count(name), 1u) << name;
  EXPECT_EQ(report.counters["vertex_invocations"], 20.0);
  EXPECT_EQ(report.counters["mesh_primitives"], 0.0);
  ASSERT_EQ(stats.frame_stats.size(), 2u);
  EXPECT_EQ(stats.frame_stats.at(5).vertex_invocations, 10u);
  EXPECT_TRUE(stats.has_pipeline_stats);
}

}  // namespace
}  // namespace kemlin::app::tools
