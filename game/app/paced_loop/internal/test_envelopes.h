#pragma once

// Crash reporting started into a test's own folder with an envelope sink, and the counter
// metrics the sink received, read back from their envelopes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/crash/api/crash.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::app::test {

struct SentCounter {
  std::string name;
  std::int64_t value = 0;
  std::string le;
  std::string session;
  std::int64_t sent_at = 0;  // the test's clock when it was sent
};

class EnvelopeCapture {
 public:
  // `now` stamps each metric with the test's own time.
  explicit EnvelopeCapture(std::function<std::int64_t()> now = [] { return 0; })
      : now_(std::move(now)) {
    crash::Options options;
    options.database = folder_.path().string();
    options.envelope_sink = [this](const char* bytes, std::size_t length) {
      Take(std::string(bytes, length));
    };
    handle_ = crash::Init(options);
    EXPECT_TRUE(handle_) << "crash reporting was started already";
  }
  ~EnvelopeCapture() {
    handle_ = crash::CrashHandle();
  }
  EnvelopeCapture(const EnvelopeCapture&) = delete;
  EnvelopeCapture& operator=(const EnvelopeCapture&) = delete;

  std::vector<SentCounter> counters;

 private:
  void Take(const std::string& envelope) {
    // Header line, item header line, item.
    const std::size_t first = envelope.find('\n');
    const std::size_t second = envelope.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << envelope;
    const nlohmann::json item = nlohmann::json::parse(envelope.substr(second + 1));
    for (const nlohmann::json& metric : item.at("items")) {
      SentCounter counter;
      EXPECT_EQ(metric.at("type"), "counter");
      counter.name = metric.at("name").get<std::string>();
      counter.value = metric.at("value").get<std::int64_t>();
      const nlohmann::json& attributes = metric.at("attributes");
      EXPECT_EQ(attributes.size(), 2u) << attributes.dump();
      counter.le = attributes.at("le").at("value").get<std::string>();
      counter.session = attributes.at("frame.session").at("value").get<std::string>();
      EXPECT_EQ(attributes.at("le").at("type"), "string");
      EXPECT_EQ(attributes.at("frame.session").at("type"), "string");
      counter.sent_at = now_();
      counters.push_back(counter);
    }
  }

  std::function<std::int64_t()> now_;
  testkit::TempFolder folder_{"kemlin-paced-"};
  crash::CrashHandle handle_;
};

}  // namespace kemlin::app::test
