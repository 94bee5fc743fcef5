#pragma once

// Names of the kecs library's types without their definitions, for headers that only pass
// worlds, entities and ids along. Include libs/kecs/api/kecs.h where they are used.

#include <cstdint>

namespace kecs {

using id_t = std::uint64_t;
using entity_t = std::uint64_t;

// Library internals behind the handles.
struct world_impl;
struct stage_impl;
struct table_impl;
struct query_impl;
struct type_info_t;

// Handles and descriptions.
class world;
class entity;
template <class T>
class component;
class table;
class iter;
class query;
template <class... Ts>
class typed_query;
class query_builder;
class observer_builder;
class system_builder;
class pipeline_builder;
struct term_t;
struct query_desc;
struct type_hooks_t;
struct component_t;
struct system_info_t;
struct world_info_t;

}  // namespace kecs
