#pragma once

#include "engine/datareload/api/reloader.h"
#include "engine/remote_config/api/source.h"

#include <memory>

namespace kemlin::datareload {

class ReloaderImpl final : public Reloader {
 public:
  struct Watched {
    std::string json_path;
    std::string fbs_path;
    ApplyFunction apply;
    std::unique_ptr<remote_config::Source> source;
    bool seen = false;
    std::string text;  // read when watching started, then the text last applied
    DataFileRegistration registration{};
  };

  ReloaderImpl(std::string checkout_root, std::int32_t poll_seconds);
  ~ReloaderImpl() override;

  void Watch(std::string json_path, std::string fbs_path, ApplyFunction apply) override;
  std::vector<AppliedData> TakeApplied() override;
  std::string ApplyData(World& world, const std::string& json_path, std::span<const std::byte> bytes) override;

  void AddRegistration(const DataFileRegistration& registration, ApplyFunction apply);
  // Once a frame: re-applies tuned files, then applies changed files of the checkout.
  void ApplyChanged(World& world);
  // Compiles a JSON text against the file's checkout schema and applies it.
  std::string ApplyText(Watched& file, const std::string& json_text, World& world);

  std::string root;
  std::int32_t poll_seconds;
  std::vector<Watched> files;
  std::vector<AppliedData> applied;
  World* world = nullptr;
  bool tuned = false;

 private:
  void ExposeValues(Watched& file);
};

// The directory part of a path, up to its last '/'.
std::string DirectoryOf(const std::string& path);

}  // namespace kemlin::datareload

namespace kemlin::datareload {

// The source checkout the program runs from (BUILD_WORKSPACE_DIRECTORY), or empty.
std::string CheckoutRoot();

}  // namespace kemlin::datareload
