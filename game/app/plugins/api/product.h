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
#include <vector>

#include "engine/plugin/api/import.h"

namespace kemlin::plugin {

struct Product {
  std::string_view name;
  std::span<const std::byte> manifest;  // read-only data of the program, never copied
  std::span<const ImportFunction> imports;  // entry i imports the module of plugin entry i
  std::span<const std::uint16_t> mirror_order;  // manifest entry indices
};

// Every built-in product in table order.
std::span<const Product> Products();

// The product a run takes when it names none.
inline constexpr std::string_view kDefaultProduct = "client";
const Product& DefaultProduct();

// The product named exactly `name`; none for any other text, the empty one included.
const Product* FindProduct(std::string_view name);

// The product names in table order joined by ", ".
std::string ProductNames();

// The module types of a product's entries that have no import function registered, in
// manifest order: the modules this program was linked without.
std::vector<std::string_view> ModulesWithoutImport(const Product& product);

}  // namespace kemlin::plugin
