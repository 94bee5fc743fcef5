#pragma once

#include "engine/datareload/api/reloader.h"
#include "engine/datareload/internal/embedded.h"
#include "engine/datareload/internal/tunables.h"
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
    std::unique_ptr<DataTunables> tunables;  // in a checkout: the file's values as tunables
    std::string text;  // read when watching started, then the text last applied
    DataFileRegistration registration{};  // outside a checkout: the built-in data
    std::unique_ptr<EmbeddedTunables> embedded;  // the built-in default's values as tunables
  };

  ReloaderImpl(std::string checkout_root, std::int32_t poll_seconds);
  ~ReloaderImpl() override;

  void Watch(std::string json_path, std::string fbs_path, ApplyFunction apply) override;
  std::vector<AppliedData> TakeApplied() override;
  std::string ApplyData(World& world, const std::string& json_path, std::span<const std::byte> bytes) override;

  void AddRegistration(const DataFileRegistration& registration, ApplyFunction apply);
  // Once a frame: re-applies tuned files, then applies changed files of the checkout.
  void ApplyChanged(World& world);
  // Outside a checkout: makes the built-in defaults' values tunable.
  void ExposeEmbedded();
  // Compiles a JSON text against the file's checkout schema and applies it.
  std::string ApplyText(Watched& file, const std::string& json_text, World& world);

  std::string root;
  std::int32_t poll_seconds;
  std::vector<Watched> files;
  std::vector<AppliedData> applied;
  World* world = nullptr;
  // Where the files' values become data components; set with `world`.
  DataComponentWorld* data_world = nullptr;
  bool tuned = false;

 private:
  void ExposeValues(Watched& file, std::size_t index);
};

// The save callback of a watched file: writes member values into its JSON file in the
// checkout, through a temporary sibling, once the edited text compiles.
class SaveWatchedValues {
 public:
  SaveWatchedValues(ReloaderImpl* reloader, std::size_t index) : reloader_(reloader), index_(index) {}
  std::string operator()(const tune::MemberValues& values) const;

 private:
  ReloaderImpl* reloader_;
  std::size_t index_;
};

// The directory part of a path, up to its last '/'.
std::string DirectoryOf(const std::string& path);

}  // namespace kemlin::datareload

namespace kemlin::datareload {

// A reloader of the checkout at `directory` (empty: none) polling every `poll_seconds`,
// watching nothing yet.
std::unique_ptr<ReloaderImpl> MakeReloader(std::string directory, std::int32_t poll_seconds);

}  // namespace kemlin::datareload
