#pragma once

// The mind module's working state, shared by its systems, its tests and the benchmark.

#include <vector>

#include "engine/mind/api/mind.h"

namespace kemlin::mind::internal {

// World singleton (Derived): this tick's adverts sorted by id, the rows in use and the
// buffer they were compiled from.
struct Scratch {
  std::vector<AdvertEntry> adverts;
  MindRows rows;
  const config::MindTable* source_root = nullptr;
};

// Brings rows and drive keys up to the current minds buffer; logs a refused compile once.
void Refresh(Scratch& scratch, DriveKeys& keys);

// Sorts adverts by id (hi, then lo).
void SortAdverts(std::vector<AdvertEntry>& adverts);

// One mind's turn in MindThink: schedule, and when due settle and choose. `level` is null
// when the mind's table has no Level. Returns whether it thought.
bool ThinkOne(const Scratch& scratch, std::uint64_t now, std::uint64_t seed, const std::uint8_t* level,
              const ecs::StableId& id, const ecs::Position& position, const DriveInputs& inputs,
              const Temperament& temperament, Mood& mood, Thinker& thinker, Choice& choice);

// The cadence in ticks of a mind (0: it does not think one by one).
std::uint32_t Cadence(const MindRows& rows, std::uint16_t every, const std::uint8_t* level);

}  // namespace kemlin::mind::internal
