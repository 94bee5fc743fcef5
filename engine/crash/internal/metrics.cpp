// Metrics as envelopes: one header line, then one "trace_metric" item holding the metric.

#include "engine/crash/api/metrics.h"

#include <time.h>

#include <string>

#include "engine/crash/api/crash.h"
#include "engine/crash/internal/report.h"
#include "engine/crash/internal/signal_text.h"

namespace kemlin::crash {
namespace {

void AppendJsonString(internal::FixedText& out, std::string_view text) {
  out.AppendChar('"');
  out.AppendJsonEscaped(text);
  out.AppendChar('"');
}

void AppendNowSeconds(internal::FixedText& out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out.AppendDecimal(static_cast<std::uint64_t>(now.tv_sec));
  out.AppendChar('.');
  const long millis = now.tv_nsec / 1000000;
  const char digits[3] = {static_cast<char>('0' + millis / 100),
                          static_cast<char>('0' + millis / 10 % 10),
                          static_cast<char>('0' + millis % 10)};
  out.Append(std::string_view(digits, 3));
}

}  // namespace

bool SendCounter(std::string_view name, std::int64_t value,
                 std::span<const MetricAttribute> attributes) {
  if (!Started()) return false;
  // An escaped character takes at most six bytes ("\u001f").
  std::size_t capacity = 512 + 6 * name.size();
  for (const MetricAttribute& attribute : attributes)
    capacity += 64 + 6 * (attribute.key.size() + attribute.value.size());
  std::string buffer(capacity, '\0');
  internal::FixedText item(buffer.data(), buffer.size());
  item.Append("{\"items\":[{\"timestamp\":");
  AppendNowSeconds(item);
  item.Append(",\"name\":");
  AppendJsonString(item, name);
  item.Append(",\"type\":\"counter\",\"value\":");
  item.AppendSigned(value);
  item.Append(",\"attributes\":{");
  bool first = true;
  for (const MetricAttribute& attribute : attributes) {
    if (!first) item.AppendChar(',');
    first = false;
    AppendJsonString(item, attribute.key);
    item.Append(":{\"value\":");
    AppendJsonString(item, attribute.value);
    item.Append(",\"type\":\"string\"}");
  }
  item.Append("}}]}");
  if (item.overflowed()) return false;

  std::string envelope = "{}\n{\"type\":\"trace_metric\",\"item_count\":1,\"length\":";
  envelope += std::to_string(item.size());
  envelope += "}\n";
  envelope += item.View();
  envelope += '\n';
  return internal::SendEnvelope(envelope);
}

}  // namespace kemlin::crash
