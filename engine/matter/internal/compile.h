#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "engine/matter/internal/matter_generated.h"

namespace kemlin::matter {

// Compiles a verified buffer's root into `table`: empty text with every list and the
// content hash replaced together, or the first fault with the table untouched.
std::string CompileMatters(const config::Matters* root, MatterTable& table);

// One side of a reaction into its four slots; empty text or the fault.
std::string CompileReactionSide(const ::flatbuffers::Vector<::flatbuffers::Offset<config::MassPart>>* parts,
                                const std::vector<std::string>& matter_names, MassPartRecord (&side)[4],
                                std::uint8_t& count, std::uint64_t& grams);

// Milligrams of each element (in element order) in one side.
std::vector<std::uint64_t> ElementMasses(const MassPartRecord (&side)[4], std::uint8_t count,
                                         const std::vector<MatterRecord>& matters, std::size_t element_count);

// The fingerprint of the compiled records.
std::uint64_t ContentHash(const MatterTable& table);

}  // namespace kemlin::matter
