// Saving tuned values: the panel's changes into their data files and into a JSON object
// file of path: value texts; single values into such a file.

#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "engine/tune/api/tunable.h"
#include "engine/tune/internal/paths.h"
#include "engine/tune/internal/registry.h"

namespace kemlin::tune {
namespace {

using Json = nlohmann::json;

// Members the saving code does not own are written back as they were, and the JSON
// library writes nested values recursively: a file nested deeper than this would
// overflow the stack when it is saved again.
constexpr int kMaxDepth = 512;

// A missing file leaves `object` empty; a file that is there but cannot be read, is not
// one JSON object or cannot be written back is refused, so that saving never overwrites
// what someone else wrote.
std::string ReadJsonObjectFile(const std::string& file, Json& object) {
  const std::optional<std::string> text = text::ReadTextFile(file);
  if (!text) {
    std::error_code error;
    if (std::filesystem::exists(file, error)) return file + ": cannot read; not overwritten";
    return {};
  }
  bool too_deep = false;
  const Json::parser_callback_t depth = [&too_deep](int level, Json::parse_event_t, Json&) {
    if (level > kMaxDepth) too_deep = true;
    return true;
  };
  Json parsed = Json::parse(*text, depth, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (!parsed.is_object()) return file + ": not a JSON object; not overwritten";
  if (too_deep) return file + ": nested deeper than " + std::to_string(kMaxDepth) + " levels; not overwritten";
  object = std::move(parsed);
  return {};
}

std::string Serialise(const Json& object) {
  return object.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + "\n";
}

struct SaveGroup {
  SaveCallback save;
  MemberValues values;
};

}  // namespace

std::string RegistryImpl::Save(const std::string& file) {
  // Outside a checkout the local file has no name; "" would write ".tmp" in the working
  // folder, over whatever has that name.
  if (file.empty()) return "nowhere to save";
  Json object = Json::object();
  if (std::string error = ReadJsonObjectFile(file, object); !error.empty()) return error;

  const DataFiles* data_files = world_.get<DataFiles>();
  std::map<std::string, SaveGroup> groups;  // by the data file's JSON path
  for (const TunableInfo& row : ListTunables()) {
    const bool changed = row.source == static_cast<std::uint8_t>(ValueSource::Panel) && row.value != row.default_value;
    if (!row.launch) {
      kecs::result<TunableTarget> target = ParseTunablePath(world_, row.path);
      if (target && data_files != nullptr) {
        if (auto entry = data_files->entries.find(target.value().component); entry != data_files->entries.end()) {
          // Its value lives in its data file, never in this one.
          object.erase(row.path);
          if (changed && entry->second.save) {
            SaveGroup& group = groups[entry->second.json_path];
            group.save = entry->second.save;
            group.values.emplace_back(row.path, row.value);
          }
          continue;
        }
      }
    }
    // Only a path reset in this run goes: one never touched (a replay run reads no saved
    // file, a launch setting is never reset) keeps the value saved for it.
    if (changed) object[row.path] = row.value;
    else if (row.source == static_cast<std::uint8_t>(ValueSource::Default) && !row.launch &&
             states_.count(row.path) != 0) {
      object.erase(row.path);
    }
  }

  // Every failing data file is reported, not only the first.
  std::string errors;
  for (const auto& [json_path, group] : groups) {
    const std::string error = group.save(group.values);
    if (error.empty()) {
      for (const auto& [path, value] : group.values) {
        if (auto state = states_.find(path); state != states_.end()) states_.erase(state);
      }
      KEMLIN_LOG_INFO("tune: saved {} values to {}", group.values.size(), json_path);
    } else {
      if (!errors.empty()) errors += "; ";
      errors += json_path + ": " + error;
    }
  }

  if (std::string error = text::WriteTextFileReplacing(file, Serialise(object)); !error.empty()) {
    return errors.empty() ? error : error + "; " + errors;
  }
  KEMLIN_LOG_INFO("tune: saved {} values to {}", object.size(), file);
  return errors;
}

std::string RegistryImpl::SaveValue(const std::string& file, std::string_view key, std::string_view value) {
  if (file.empty()) return "nowhere to save";
  Json object = Json::object();
  if (std::string error = ReadJsonObjectFile(file, object); !error.empty()) return error;
  object[std::string(key)] = std::string(value);
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  if (!parent.empty()) {
    // A failure shows in the write below.
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
  }
  // Through "<file>.tmp", so a reader sees the old or the new file whole; a failed write
  // names that temporary file.
  std::string error = text::WriteTextFileReplacing(file, Serialise(object));
  if (error == "cannot write " + file) error += ".tmp";
  return error;
}

}  // namespace kemlin::tune
