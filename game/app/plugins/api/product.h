#pragma once

// The built-in products: each a verified plugin manifest with one import function per
// plugin entry and the mirror import order. The table is built on first use and never
// changes afterwards.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kecs {
class world;
}

namespace kemlin::plugin {

// Imports one module type into the world: constructs the module once, does nothing when
// the world has it already.
using ImportFunction = void (*)(kecs::world& world);

struct Product {
  std::string_view name;
  std::span<const std::byte> manifest;  // read-only data of the program, never copied
  std::span<const ImportFunction> imports;  // entry i imports the module of plugin entry i
  std::span<const std::uint16_t> mirror_order;  // manifest entry indices
};

// Every built-in product in table order; the first, "client", is the default.
std::span<const Product> Products();

// The product named exactly `name`; none for any other text, the empty one included.
const Product* FindProduct(std::string_view name);

// The product names in table order joined by ", ".
std::string ProductNames();

}  // namespace kemlin::plugin
