#include "game/app/plugins/api/product.h"

#include "engine/plugin/api/import.h"
#include "game/app/plugins/internal/product_tables.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace kemlin::plugin {
namespace {

struct Table {
  std::vector<std::vector<ImportFunction>> imports;
  std::vector<Product> products;
  std::vector<std::span<const std::string_view>> modules;
};

const Table& GetTable() {
  // Built once, on first use; function-local statics are initialised thread-safely.
  static const Table table = [] {
    Table out;
    for (const generated::ProductData& data : generated::products) {
      std::vector<ImportFunction>& imports = out.imports.emplace_back();
      imports.reserve(data.modules.size());
      for (std::string_view module : data.modules) imports.push_back(FindImport(module));
      out.modules.push_back(data.modules);
    }
    for (std::size_t i = 0; i < std::size(generated::products); ++i) {
      const generated::ProductData& data = generated::products[i];
      out.products.push_back(Product{data.name, data.manifest(), out.imports[i], data.mirror_order});
    }
    return out;
  }();
  return table;
}

}  // namespace

std::vector<std::string_view> ModulesWithoutImport(const Product& product) {
  const Table& table = GetTable();
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < table.products.size(); ++i) {
    if (table.products[i].name != product.name) continue;
    for (std::size_t entry = 0; entry < table.modules[i].size(); ++entry)
      if (product.imports[entry] == nullptr) missing.push_back(table.modules[i][entry]);
  }
  return missing;
}

std::span<const Product> Products() { return GetTable().products; }

const Product* FindProduct(std::string_view name) {
  for (const Product& product : Products())
    if (product.name == name && !name.empty()) return &product;
  return nullptr;
}

const Product& DefaultProduct() {
  const Product* product = FindProduct(kDefaultProduct);
  if (product == nullptr) {
    std::fprintf(stderr, "plugin: the program has no %.*s product\n", static_cast<int>(kDefaultProduct.size()),
                 kDefaultProduct.data());
    std::abort();
  }
  return *product;
}

std::string ProductNames() {
  std::string names;
  for (const Product& product : Products()) {
    if (!names.empty()) names += ", ";
    names += product.name;
  }
  return names;
}

}  // namespace kemlin::plugin
