// kemlin_embed_tool --namespace NS --header OUT.h --include PATH --source OUT.cpp SYMBOL=FILE...
// Writes OUT.h and OUT.cpp only when their text changes, through a temporary sibling.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tools/embed/embed.h"

namespace {

namespace fs = std::filesystem;

int Fail(const std::string& message) {
  std::fprintf(stderr, "embed: %s\n", message.c_str());
  return 1;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteIfChanged(const std::string& path, const std::string& text, std::string& error) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text) return true;
    }
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      error = "cannot write " + tmp;
      return false;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    error = "cannot replace " + path + " (" + ec.message() + ")";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ns, header, include, source;
  std::vector<kemlin::embed::Entry> entries;
  std::set<std::string> symbols;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--namespace" || arg == "--header" || arg == "--include" || arg == "--source") {
      std::string& into = arg == "--namespace" ? ns
                          : arg == "--header"  ? header
                          : arg == "--include" ? include
                                               : source;
      if (!value(into)) return Fail(arg + " needs a value");
      continue;
    }
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return Fail("expected SYMBOL=FILE, got '" + arg + "'");
    kemlin::embed::Entry entry{arg.substr(0, eq), arg.substr(eq + 1), {}};
    if (!kemlin::embed::IsIdentifier(entry.symbol)) return Fail("'" + entry.symbol + "' is not an identifier");
    if (!symbols.insert(entry.symbol).second) return Fail("symbol '" + entry.symbol + "' given twice");
    if (!ReadFile(entry.path, entry.bytes)) return Fail("cannot read " + entry.path);
    entries.push_back(std::move(entry));
  }
  if (ns.empty() || header.empty() || include.empty() || source.empty()) {
    return Fail("usage: --namespace NS --header OUT.h --include PATH --source OUT.cpp SYMBOL=FILE...");
  }
  if (!kemlin::embed::IsNamespace(ns)) return Fail("'" + ns + "' is not a namespace");
  if (entries.empty()) return Fail("nothing to embed");

  std::string error;
  if (!WriteIfChanged(header, kemlin::embed::RenderHeader(ns, entries), error) ||
      !WriteIfChanged(source, kemlin::embed::RenderSource(ns, include, entries), error)) {
    return Fail(error);
  }
  return 0;
}
