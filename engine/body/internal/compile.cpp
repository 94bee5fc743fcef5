#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/body/api/body.h"
#include "engine/body/internal/plans_generated.h"

namespace kemlin::body {
namespace {

// Half away from zero, in single precision; a value outside the 32-bit range gives 0.
std::int64_t RoundF(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<std::int64_t>(std::round(v));
}

// NaN reads as 0.
float Clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// The larger of v and a floor; NaN gives the floor.
float AtLeast(float v, float floor) { return v > floor ? v : floor; }

std::uint32_t HashOf(const ::flatbuffers::String* text) {
  return text == nullptr ? NameHash({}) : NameHash(text->string_view());
}

std::string TextOf(const ::flatbuffers::String* text) { return text == nullptr ? std::string() : text->str(); }

// Index of `hash` among the capabilities, or -1.
int CapabilityIndex(const std::vector<std::uint32_t>& capabilities, std::uint32_t hash) {
  const auto at = std::find(capabilities.begin(), capabilities.end(), hash);
  return at == capabilities.end() ? -1 : static_cast<int>(at - capabilities.begin());
}

void CompilePlan(const config::Plan& plan, PlanTable& table) {
  PlanRecord record;
  const std::string name = TextOf(plan.name());
  record.name_hash = HashOf(plan.name());

  const auto* parts = plan.parts();
  const std::uint32_t given = parts == nullptr ? 0 : parts->size();
  record.part_count = std::min<std::uint32_t>(given, kMaxParts);
  if (given > kMaxParts) table.problems.push_back(name + ": more than kMaxParts parts");
  std::uint32_t hashes[kMaxParts] = {};
  for (std::uint32_t i = 0; i < record.part_count; ++i) hashes[i] = HashOf(parts->Get(i)->name());

  for (std::uint32_t i = 0; i < record.part_count; ++i) {
    const config::Part& source = *parts->Get(i);
    PartRecord& part = record.parts[i];
    part.name_hash = hashes[i];
    part.joint_hash = source.joint() == nullptr || source.joint()->size() == 0 ? 0 : HashOf(source.joint());
    if (source.parent() != nullptr && source.parent()->size() != 0) {
      const std::uint32_t parent = HashOf(source.parent());
      std::uint32_t found = record.part_count;
      for (std::uint32_t k = 0; k < record.part_count; ++k) {
        if (hashes[k] == parent) {
          found = k;
          break;
        }
      }
      if (found == record.part_count || found == i) {
        table.problems.push_back(name + ": " + TextOf(source.name()) + " has an unknown parent");
      } else {
        part.parent = static_cast<std::uint8_t>(found);
      }
    }
    part.side = static_cast<std::int8_t>(source.side() > 0 ? 1 : (source.side() < 0 ? -1 : 0));
    part.vital = source.vital() ? 1 : 0;
    part.integrity = AtLeast(source.integrity(), 1.0f);
    part.hit_scale = AtLeast(source.hit_scale(), 0.0f);
    if (const auto* supports = source.supports()) {
      for (const config::Support* support : *supports) {
        const int c = CapabilityIndex(table.capabilities, HashOf(support->capability()));
        if (c < 0) {
          table.problems.push_back(name + ": unknown capability " + TextOf(support->capability()));
          continue;
        }
        part.weights[c] += AtLeast(support->weight(), 0.0f);
      }
    }
  }
  for (std::uint32_t i = 0; i < record.part_count; ++i) {
    for (std::size_t c = 0; c < kMaxCapabilities; ++c) {
      record.total_weight[c] += record.parts[i].weights[c];
      if (record.parts[i].side != 0) record.sided_weight[c] += record.parts[i].weights[c];
    }
  }
  if (const auto* rules = plan.rules()) {
    for (const config::Rule* rule : *rules) {
      const int c = CapabilityIndex(table.capabilities, HashOf(rule->capability()));
      if (c < 0 || record.rule_count == kMaxRules) {
        table.problems.push_back(name + ": rule skipped (unknown capability or more than kMaxRules)");
        continue;
      }
      RuleRecord& out = record.rules[record.rule_count++];
      out.capability = static_cast<std::uint8_t>(c);
      out.below = static_cast<std::uint16_t>(RoundF(Clamp01(rule->below()) * 1000.0f));
      out.effect = rule->effect() == config::Effect::Dead ? kDead : kDown;
    }
  }
  for (const PlanRecord& earlier : table.plans) {
    if (earlier.name_hash == record.name_hash) table.problems.push_back("two plans share a name hash");
  }
  table.plans.push_back(record);
}

std::uint32_t HealPerTick(float per_minute) {
  // Per mille of integrity a minute into millionths a tick, 3840 ticks a minute.
  return static_cast<std::uint32_t>(RoundF(AtLeast(per_minute, 0.0f) * 1000.0f / 3840.0f));
}

}  // namespace

PlanTable CompilePlans(const config::BodyPlans& root) {
  PlanTable table;
  if (const auto* capabilities = root.capabilities()) {
    for (const ::flatbuffers::String* text : *capabilities) {
      if (table.capabilities.size() == kMaxCapabilities) {
        table.problems.push_back("more than kMaxCapabilities capabilities");
        break;
      }
      table.capabilities.push_back(HashOf(text));
    }
  }
  if (const auto* plans = root.plans()) {
    for (const config::Plan* plan : *plans) CompilePlan(*plan, table);
  }
  table.heal_per_tick = HealPerTick(root.heal_per_minute());
  table.broken_heal_per_tick = HealPerTick(root.broken_heal_per_minute());
  table.broken_keeps = Clamp01(root.broken_keeps());
  return table;
}

const PlanRecord* FindPlan(std::span<const PlanRecord> plans, std::uint32_t name_hash) {
  for (const PlanRecord& plan : plans) {
    if (plan.name_hash == name_hash) return &plan;
  }
  return nullptr;
}

void LimitsFromDamage(float broken_keeps, const PlanRecord& plan, const std::uint32_t* lost, BodyLimits& out) {
  out.flags = 0;
  float kept[kMaxCapabilities] = {};
  float left[kMaxCapabilities] = {};
  float right[kMaxCapabilities] = {};
  const std::uint32_t n = std::min<std::uint32_t>(plan.part_count, kMaxParts);
  for (std::uint32_t i = 0; i < n; ++i) {
    const PartRecord& part = plan.parts[i];
    float health;
    if (lost[i] < kBroken) {
      health = 1.0f - static_cast<float>(lost[i]) / 1000000.0f;
    } else {
      health = broken_keeps;
      if (part.vital != 0) out.flags |= kDead;
    }
    const float hurt = 1.0f - health;
    for (std::size_t c = 0; c < kMaxCapabilities; ++c) {
      kept[c] += health * part.weights[c];
      if (part.side < 0) left[c] += hurt * part.weights[c];
      if (part.side > 0) right[c] += hurt * part.weights[c];
    }
  }
  for (std::size_t c = 0; c < kMaxCapabilities; ++c) {
    const float share = plan.total_weight[c] > 0 ? Clamp01(kept[c] / plan.total_weight[c]) : 1.0f;
    out.capacity[c] = static_cast<std::uint16_t>(RoundF(share * 1000.0f));
    const float limp =
        plan.sided_weight[c] > 0 ? std::min(std::max((right[c] - left[c]) / plan.sided_weight[c], -1.0f), 1.0f) : 0.0f;
    out.limp[c] = static_cast<std::int16_t>(RoundF(limp * 1000.0f));
  }
  const std::uint32_t rules = std::min<std::uint32_t>(plan.rule_count, kMaxRules);
  for (std::uint32_t r = 0; r < rules; ++r) {
    const RuleRecord& rule = plan.rules[r];
    if (rule.capability < kMaxCapabilities && out.capacity[rule.capability] < rule.below) out.flags |= rule.effect;
  }
}

}  // namespace kemlin::body
