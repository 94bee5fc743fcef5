#include "game/app/replay/api/replay.h"

#include "game/app/replay/internal/names.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kemlin::app {
namespace {

using json = nlohmann::json;

// A refusal of the file; its text is the whole message.
struct Refused {
  std::string message;
};

[[noreturn]] void Refuse(std::string message) { throw Refused{std::move(message)}; }

const json::array_t& Array(const json& value) { return value.get_ref<const json::array_t&>(); }
const json::object_t& Object(const json& value) { return value.get_ref<const json::object_t&>(); }

// Any JSON number as the 64-bit field it fills: integers wrap as the library converts
// them; a floating number outside the field's range is refused rather than converted,
// which would be undefined.
std::uint64_t U64(const json& value) {
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (!(v > -9223372036854775808.0 && v < 18446744073709551616.0)) Refuse(value.dump() + " is out of range");
    return v < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) : static_cast<std::uint64_t>(v);
  }
  return value.get<std::uint64_t>();  // the library's type error for anything else
}

std::uint32_t U32(const json& value) { return static_cast<std::uint32_t>(U64(value)); }

float F32(const json& value) {
  const double v = value.get<double>();
  if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
    Refuse(value.dump() + " is out of range");
  }
  return static_cast<float>(v);
}

const json* Member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::uint64_t HexNumber(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

InputSpan ReadSpan(const json& element) {
  if (!element.is_object()) Refuse("input span is not an object");
  InputSpan span;
  if (const json* ticks = Member(element, "ticks")) {
    span.ticks = U32(*ticks);
    if (span.ticks == 0) Refuse("input span with 0 ticks");
  }
  if (const json* keys = Member(element, "keys")) {
    for (const json& key : Array(*keys)) {
      std::int32_t code = -1;
      if (key.is_string()) {
        code = KeyCodeOfName(key.get_ref<const std::string&>());
      } else if (key.is_number_unsigned() && key.get<std::uint64_t>() < platform::kKeyCount) {
        code = static_cast<std::int32_t>(key.get<std::uint64_t>());
      }
      if (code < 0) Refuse("unknown key " + key.dump());
      span.keys.push_back(static_cast<std::uint16_t>(code));
    }
    std::sort(span.keys.begin(), span.keys.end());
    span.keys.erase(std::unique(span.keys.begin(), span.keys.end()), span.keys.end());
  }
  if (const json* buttons = Member(element, "buttons")) {
    for (const json& button : Array(*buttons)) {
      const auto* name = button.is_string() ? &button.get_ref<const std::string&>() : nullptr;
      const auto* found = name ? std::find(std::begin(kButtonNames), std::end(kButtonNames), *name) : std::end(kButtonNames);
      if (found == std::end(kButtonNames)) Refuse("unknown mouse button " + button.dump());
      span.buttons |= static_cast<std::uint8_t>(1u << (found - std::begin(kButtonNames)));
    }
  }
  if (const json* mouse = Member(element, "mouse")) {
    if (!mouse->is_array() || mouse->size() != 2) Refuse("\"mouse\" is not [dx, dy]");
    span.mouse_dx = F32((*mouse)[0]);
    span.mouse_dy = F32((*mouse)[1]);
  }
  if (const json* wheel = Member(element, "wheel")) span.wheel = F32(*wheel);
  if (const json* pad = Member(element, "pad")) {
    Object(*pad);
    PadState state;
    if (const json* axes = Member(*pad, "axes")) {
      if (!axes->is_array() || axes->size() != 6) Refuse("\"pad.axes\" needs 6 values");
      for (std::size_t i = 0; i < 6; ++i) state.axes[i] = F32((*axes)[i]);
    }
    if (const json* buttons = Member(*pad, "buttons")) state.buttons = U32(*buttons);
    span.pad = state;
  }
  return span;
}

json WriteSpan(const InputSpan& span) {
  json object = json::object();
  object["ticks"] = span.ticks;
  if (!span.keys.empty()) {
    json keys = json::array();
    for (std::uint16_t code : span.keys) {
      const auto* named = std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                                       [code](const KeyName& k) { return k.code == code; });
      if (named != std::end(kKeyNames)) {
        keys.push_back(std::string(named->name));
      } else {
        keys.push_back(code);
      }
    }
    object["keys"] = std::move(keys);
  }
  if ((span.buttons & 0x1f) != 0) {
    json buttons = json::array();
    for (std::size_t bit = 0; bit < std::size(kButtonNames); ++bit) {
      if ((span.buttons >> bit) & 1u) buttons.push_back(std::string(kButtonNames[bit]));
    }
    object["buttons"] = std::move(buttons);
  }
  if (span.mouse_dx != 0.0f || span.mouse_dy != 0.0f) {
    object["mouse"] = json::array({static_cast<double>(span.mouse_dx), static_cast<double>(span.mouse_dy)});
  }
  if (span.wheel != 0.0f) object["wheel"] = static_cast<double>(span.wheel);
  if (span.pad) {
    json axes = json::array();
    for (float axis : span.pad->axes) axes.push_back(static_cast<double>(axis));
    object["pad"] = json{{"axes", std::move(axes)}, {"buttons", span.pad->buttons}};
  }
  return object;
}

constexpr std::string_view kGauges[] = {"entities", "tables", "heap_mb", "rss_mb"};

Replay Read(const json& root) {
  Replay replay;
  if (const json* version = Member(root, "version")) {
    // As an integer: a floating number by its whole part (in range, unlike a cast).
    const bool one = version->is_number_float() ? std::trunc(version->get<double>()) == 1.0
                                                : version->get<std::int64_t>() == 1;
    if (!one) Refuse(fmt::format("version {} (this build reads {})", version->dump(), 1));
  }
  if (const json* v = Member(root, "name")) replay.name = v->get<std::string>();
  if (const json* v = Member(root, "seed")) replay.seed = U64(*v);
  if (const json* v = Member(root, "quality")) replay.quality = v->get<std::string>();
  if (const json* v = Member(root, "features")) replay.features = v->get<std::string>();
  if (const json* v = Member(root, "camera")) {
    if (!v->is_array() || v->size() != 5) Refuse("\"camera\" is not [x, y, z, yaw, pitch]");
    replay.camera = ReplayCamera{(*v)[0].get<double>(), (*v)[1].get<double>(), (*v)[2].get<double>(),
                                 (*v)[3].get<double>(), (*v)[4].get<double>()};
  }
  if (const json* v = Member(root, "set")) {
    if (!v->is_object()) Refuse("\"set\" is not an object");
    replay.set_json = v->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (const json* v = Member(root, "segments")) {
    for (const json& element : Array(*v)) {
      ReplaySegment segment;
      segment.name = element.at("name").get<std::string>();
      if (const json* tick = Member(element, "tick")) segment.tick = U64(*tick);
      replay.segments.push_back(std::move(segment));
    }
    for (std::size_t i = 1; i < replay.segments.size(); ++i) {
      if (replay.segments[i].tick <= replay.segments[i - 1].tick) Refuse("segments are not in tick order");
    }
  }
  if (const json* v = Member(root, "explore")) {
    if (!v->is_object()) Refuse("\"explore\" is not {\"seed\": ..., \"ticks\": ...}");
    ExploreSpec explore;
    explore.seed = U64(v->at("seed"));
    explore.ticks = U64(v->at("ticks"));
    if (explore.ticks == 0) Refuse("\"explore\" with 0 ticks");
    if (explore.ticks > kMaxExploreTicks) Refuse(fmt::format("\"explore\" with more than {} ticks", kMaxExploreTicks));
    replay.explore = explore;
  }
  const json* input = Member(root, "input");
  if (input == nullptr && replay.explore) {
    replay.input = ExploreSpans(replay.explore->seed, replay.explore->ticks);
  } else {
    if (input == nullptr || !input->is_array()) Refuse("no \"input\" array");
    replay.input.reserve(input->size());
    for (const json& element : *input) replay.input.push_back(ReadSpan(element));
  }
  if (const json* v = Member(root, "tune")) {
    for (const json& element : Array(*v)) {
      replay.tune.push_back({U64(element.at("tick")), element.at("path").get<std::string>(),
                             element.at("value").get<std::string>()});
    }
    for (std::size_t i = 1; i < replay.tune.size(); ++i) {
      if (replay.tune[i].tick < replay.tune[i - 1].tick) Refuse("\"tune\" is not in tick order");
    }
  }
  if (const json* v = Member(root, "data")) {
    for (const json& element : Array(*v)) {
      DataEvent event;
      event.tick = U64(element.at("tick"));
      event.path = element.at("path").get<std::string>();
      if (!DecodeHex(element.at("hex").get<std::string>(), event.bytes)) Refuse("\"data\" hex is not hex");
      replay.data.push_back(std::move(event));
    }
    for (std::size_t i = 1; i < replay.data.size(); ++i) {
      if (replay.data[i].tick < replay.data[i - 1].tick) Refuse("\"data\" is not in tick order");
    }
  }
  if (const json* v = Member(root, "snapshot")) {
    if (!DecodeHex(v->get<std::string>(), replay.snapshot)) Refuse("\"snapshot\" is not hex");
  }
  if (const json* v = Member(root, "soak")) {
    if (!v->is_object()) Refuse("\"soak\" is not an object");
    SoakSpec soak;
    if (const json* from = Member(*v, "from")) soak.from = U64(*from);
    if (const json* every = Member(*v, "every")) soak.every = U64(*every);
    if (soak.from == 0 || soak.every == 0) Refuse("soak: \"from\" and \"every\" start at 1");
    if (const json* limits = Member(*v, "max_per_minute")) {
      if (!limits->is_object()) Refuse("soak: \"max_per_minute\" is not {gauge: number}");
      for (auto it = limits->begin(); it != limits->end(); ++it) {
        if (std::find(std::begin(kGauges), std::end(kGauges), it.key()) == std::end(kGauges)) {
          Refuse("soak: no gauge " + it.key());
        }
        if (!it.value().is_number()) Refuse("soak: the max for " + it.key() + " is not a number");
        soak.limits.push_back({it.key(), it.value().get<double>()});
      }
    }
    replay.soak = std::move(soak);
  }
  if (const json* v = Member(root, "stuck")) {
    if (!v->is_object()) Refuse("\"stuck\" is not an object");
    StuckSpec stuck;
    if (const json* query = Member(*v, "query")) stuck.query = query->get<std::string>();
    if (const json* every = Member(*v, "every")) stuck.every = U64(*every);
    if (const json* min_m = Member(*v, "min_m")) stuck.min_m = min_m->get<double>();
    if (stuck.every == 0) Refuse("stuck: \"every\" starts at 1");
    if (stuck.query.empty()) Refuse("stuck: \"query\" is empty");
    replay.stuck = std::move(stuck);
  }
  if (const json* v = Member(root, "expect")) {
    kecs::result<std::vector<expect::Expectation>> list = expect::ParseExpectations(v->dump());
    if (!list) Refuse(list.error());
    replay.expectations = std::move(list.value());
  }
  if (const json* v = Member(root, "checkpoint_ticks")) replay.checkpoint_ticks = U32(*v);
  if (const json* v = Member(root, "checkpoints")) {
    for (const json& element : Array(*v)) {
      Checkpoint checkpoint;
      checkpoint.tick = U64(element.at("tick"));
      const std::string hash = element.at("hash").get<std::string>();
      if (hash.size() != 16 || !std::all_of(hash.begin(), hash.end(), IsHexDigit)) {
        Refuse("checkpoint hash is not 16 hex digits: " + hash);
      }
      checkpoint.hash = HexNumber(hash);
      if (const json* components = Member(element, "components")) {
        for (const auto& [name, value] : Object(*components)) {
          const std::string text = value.get<std::string>();
          if (text.empty() || text.size() > 16 || !std::all_of(text.begin(), text.end(), IsHexDigit)) {
            Refuse("component hash is not hex: " + text);
          }
          checkpoint.components.push_back({name, HexNumber(text)});
        }
      }
      replay.checkpoints.push_back(std::move(checkpoint));
    }
  }
  return replay;
}

}  // namespace

kecs::result<Replay> ParseReplay(std::string_view text) {
  const json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                /*ignore_comments=*/true);
  if (!root.is_object()) return kecs::result<Replay>::failure("not a JSON object");
  try {
    return Read(root);
  } catch (const Refused& refused) {
    return kecs::result<Replay>::failure(refused.message);
  } catch (const json::exception& error) {
    return kecs::result<Replay>::failure(error.what());
  }
}

std::string FormatReplay(const Replay& replay) {
  json root = json::object();
  root["version"] = 1;
  if (!replay.name.empty()) root["name"] = replay.name;
  if (replay.seed) root["seed"] = *replay.seed;
  if (!replay.quality.empty()) root["quality"] = replay.quality;
  if (!replay.features.empty()) root["features"] = replay.features;
  if (replay.camera) {
    const ReplayCamera& c = *replay.camera;
    root["camera"] = json::array({c.x, c.y, c.z, c.yaw, c.pitch});
  }
  if (!replay.set_json.empty()) root["set"] = json::parse(replay.set_json);
  if (!replay.segments.empty()) {
    json segments = json::array();
    for (const ReplaySegment& s : replay.segments) segments.push_back({{"name", s.name}, {"tick", s.tick}});
    root["segments"] = std::move(segments);
  }
  if (replay.explore) root["explore"] = {{"seed", replay.explore->seed}, {"ticks", replay.explore->ticks}};
  json input = json::array();
  for (const InputSpan& span : replay.input) input.push_back(WriteSpan(span));
  root["input"] = std::move(input);
  if (!replay.tune.empty()) {
    json tune = json::array();
    for (const TuneEvent& e : replay.tune) tune.push_back({{"tick", e.tick}, {"path", e.path}, {"value", e.value}});
    root["tune"] = std::move(tune);
  }
  if (!replay.data.empty()) {
    json data = json::array();
    for (const DataEvent& e : replay.data) {
      data.push_back({{"tick", e.tick}, {"path", e.path}, {"hex", EncodeHex(e.bytes)}});
    }
    root["data"] = std::move(data);
  }
  if (!replay.snapshot.empty()) root["snapshot"] = EncodeHex(replay.snapshot);
  if (!replay.expectations.empty()) root["expect"] = json::parse(expect::WriteExpectations(replay.expectations));
  if (replay.soak) {
    json limits = json::object();
    for (const SoakLimit& limit : replay.soak->limits) limits[limit.gauge] = limit.max_per_minute;
    root["soak"] = {{"from", replay.soak->from}, {"every", replay.soak->every}, {"max_per_minute", std::move(limits)}};
  }
  if (replay.stuck) {
    root["stuck"] = {{"query", replay.stuck->query}, {"every", replay.stuck->every}, {"min_m", replay.stuck->min_m}};
  }
  root["checkpoint_ticks"] = replay.checkpoint_ticks;
  if (!replay.checkpoints.empty()) {
    json checkpoints = json::array();
    for (const Checkpoint& c : replay.checkpoints) {
      json object = {{"tick", c.tick}, {"hash", fmt::format("{:016x}", c.hash)}};
      if (!c.components.empty()) {
        json components = json::object();
        for (const ComponentHash& h : c.components) components[h.name] = fmt::format("{:016x}", h.hash);
        object["components"] = std::move(components);
      }
      checkpoints.push_back(std::move(object));
    }
    root["checkpoints"] = std::move(checkpoints);
  }
  return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string EncodeHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

bool DecodeHex(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.resize(text.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

std::uint64_t TotalTicks(const std::vector<InputSpan>& spans) {
  std::uint64_t total = 0;
  for (const InputSpan& span : spans) total += span.ticks;
  return total;
}

}  // namespace kemlin::app
