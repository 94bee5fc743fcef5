#include "engine/crash/api/metrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/crash/api/crash.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::crash {
namespace {

namespace fs = std::filesystem;

struct Envelope {
  nlohmann::json header;
  nlohmann::json item_header;
  nlohmann::json item;
};

// Splits an envelope into its three lines and checks the item's announced length.
Envelope ParseEnvelope(const std::string& bytes) {
  Envelope envelope;
  const std::size_t first = bytes.find('\n');
  const std::size_t second = bytes.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos) << bytes;
  if (second == std::string::npos) return envelope;
  envelope.header = nlohmann::json::parse(bytes.substr(0, first));
  envelope.item_header = nlohmann::json::parse(bytes.substr(first + 1, second - first - 1));
  const std::size_t length = envelope.item_header.at("length").get<std::size_t>();
  EXPECT_EQ(bytes.size(), second + 1 + length + 1) << bytes;
  envelope.item = nlohmann::json::parse(bytes.substr(second + 1, length));
  return envelope;
}

class Metrics : public ::testing::Test {
 protected:
  std::vector<fs::path> Files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder_)) files.push_back(entry.path());
    return files;
  }
  testkit::TempFolder temp_{"kemlin-metrics-"};
  const fs::path folder_ = temp_.path();
};

TEST_F(Metrics, ACounterReachesTheSinkWithItsStringAttributes) {
  std::vector<std::string> sent;
  Options options;
  options.database = folder_.string();
  options.envelope_sink = [&sent](const char* bytes, std::size_t length) {
    sent.emplace_back(bytes, length);
  };
  CrashHandle handle = Init(options);
  ASSERT_TRUE(handle);

  const std::vector<MetricAttribute> attributes = {{"le", "16.67"}, {"frame.session", "a\"b\\c\n"}};
  EXPECT_TRUE(SendCounter("frames", 42, attributes));
  ASSERT_EQ(sent.size(), 1u);
  const Envelope envelope = ParseEnvelope(sent[0]);
  EXPECT_EQ(envelope.item_header.at("type"), "trace_metric");
  ASSERT_EQ(envelope.item.at("items").size(), 1u);
  const nlohmann::json& metric = envelope.item.at("items")[0];
  EXPECT_EQ(metric.at("name"), "frames");
  EXPECT_EQ(metric.at("type"), "counter");
  EXPECT_EQ(metric.at("value").get<std::int64_t>(), 42);
  EXPECT_FALSE(metric.contains("unit"));
  const nlohmann::json expected = {{"le", {{"value", "16.67"}, {"type", "string"}}},
                                   {"frame.session", {{"value", "a\"b\\c\n"}, {"type", "string"}}}};
  EXPECT_EQ(metric.at("attributes"), expected);
  EXPECT_TRUE(Files().empty()) << "a sink takes the place of the database";
}

TEST_F(Metrics, WithoutASinkTheEnvelopeIsAFileInTheDatabase) {
  Options options;
  options.database = folder_.string();
  CrashHandle handle = Init(options);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(SendCounter("frames", -3, {}));
  const std::vector<fs::path> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".envelope");
  std::stringstream bytes;
  bytes << std::ifstream(files[0], std::ios::binary).rdbuf();
  const Envelope envelope = ParseEnvelope(bytes.str());
  EXPECT_EQ(envelope.item.at("items")[0].at("value").get<std::int64_t>(), -3);
  EXPECT_TRUE(envelope.item.at("items")[0].at("attributes").empty());
}

TEST_F(Metrics, NothingIsSentWhileReportingIsOff) {
  std::vector<std::string> sent;
  {
    Options options;
    options.database = folder_.string();
    options.envelope_sink = [&sent](const char* bytes, std::size_t length) {
      sent.emplace_back(bytes, length);
    };
    CrashHandle handle = Init(options);
    ASSERT_TRUE(handle);
  }
  ASSERT_FALSE(Started());
  const std::vector<MetricAttribute> attributes = {{"le", "inf"}};
  EXPECT_FALSE(SendCounter("frames", 1, attributes));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace kemlin::crash
