// Build-time host tool: checks the plugin manifests' sources and writes flatc's JSON input
// for each product plus the C++ product tables. Any fault fails the build with one line
// per fault on standard error.
//
// kemlin_manifest_tool --plugins F --host F --out-dir D --embedded-header H
//                      --embedded-namespace NS [--placeholders F] PRODUCT_FILE...

#include "game/app/plugins/tool/product_sources.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace build = kemlin::plugin::build;

bool ReadFile(const std::string& path, std::string& out, std::vector<std::string>& errors) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors.push_back(path + ": cannot open");
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// Readers never see a half-written file: write a sibling, then rename it over.
bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
      std::cerr << "manifest: cannot write " << temporary.string() << "\n";
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::cerr << "manifest: cannot rename " << temporary.string() << " to " << path.string() << ": "
              << error.message() << "\n";
    return false;
  }
  return true;
}

int Usage() {
  std::cerr << "usage: kemlin_manifest_tool --plugins FILE --host FILE --out-dir DIR "
               "--embedded-header H --embedded-namespace NS [--placeholders FILE] PRODUCT_FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugins_file, host_file, out_dir, embedded_header, embedded_namespace, placeholders_file;
  std::vector<std::string> product_files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto take = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--plugins") ok = take(plugins_file);
    else if (arg == "--host") ok = take(host_file);
    else if (arg == "--out-dir") ok = take(out_dir);
    else if (arg == "--embedded-header") ok = take(embedded_header);
    else if (arg == "--embedded-namespace") ok = take(embedded_namespace);
    else if (arg == "--placeholders") ok = take(placeholders_file);
    else if (arg.rfind("--", 0) == 0) ok = false;
    else product_files.push_back(arg);
    if (!ok) return Usage();
  }
  if (plugins_file.empty() || host_file.empty() || out_dir.empty() || embedded_header.empty() ||
      embedded_namespace.empty())
    return Usage();

  std::vector<std::string> errors;
  build::Catalogue catalogue;
  std::string text;
  if (ReadFile(plugins_file, text, errors)) build::ParsePlugins(text, plugins_file, catalogue, errors);
  if (ReadFile(host_file, text, errors)) build::ParseHost(text, host_file, catalogue, errors);
  build::CheckCatalogue(catalogue, plugins_file, errors);

  std::vector<build::ProductSource> sources;
  for (const std::string& file : product_files) {
    build::ProductSource source;
    if (ReadFile(file, text, errors) && build::ParseProduct(text, file, source, errors)) {
      // The file name is the product's name, so the build knows its outputs in advance.
      if (std::filesystem::path(file).stem().string() != source.name)
        errors.push_back(file + ": the product \"" + source.name + "\" must be named after its file");
      sources.push_back(std::move(source));
    }
  }
  build::CheckProductSet(sources, errors);

  std::vector<std::string> placeholders;
  if (!placeholders_file.empty() && ReadFile(placeholders_file, text, errors))
    build::ParsePlaceholders(text, placeholders_file, catalogue, placeholders, errors);

  std::vector<build::BuiltProduct> products;
  if (errors.empty())
    for (const build::ProductSource& source : sources)
      products.push_back(build::BuildProduct(catalogue, source, errors));

  if (!errors.empty()) {
    for (const std::string& error : errors) std::cerr << "manifest: " << error << "\n";
    std::cerr << "manifest: " << errors.size() << " fault(s) in the plugin manifests' sources\n";
    return 1;
  }

  std::filesystem::path dir(out_dir);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  for (const build::BuiltProduct& product : products)
    if (!WriteFile(dir / (product.name + ".json"), build::ManifestJson(catalogue, product))) return 1;
  if (!WriteFile(dir / "product_tables.h",
                 build::ProductTablesHeader(products, embedded_header, embedded_namespace)))
    return 1;
  if (!placeholders_file.empty() &&
      !WriteFile(dir / "placeholders.h", build::PlaceholdersHeader(catalogue, placeholders)))
    return 1;
  return 0;
}
