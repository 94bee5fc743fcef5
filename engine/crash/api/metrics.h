#pragma once

// Product metrics sent through crash reporting: each is one envelope with a single metric
// item, handed to the envelope sink when one is set, else written into the report
// database. Nothing is uploaded. While reporting is not started a metric is dropped.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kemlin::crash {

// A string attribute of a metric.
struct MetricAttribute {
  std::string key;
  std::string value;
};

// Sends a counter metric without a unit. Returns whether the envelope left the process's
// hands (sink called or file written); false when reporting is off or the write failed.
bool SendCounter(std::string_view name, std::int64_t value,
                 std::span<const MetricAttribute> attributes);

}  // namespace kemlin::crash
