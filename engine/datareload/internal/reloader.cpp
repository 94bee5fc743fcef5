#include "engine/datareload/internal/reloader.h"

#include "engine/datareload/internal/compile.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

namespace kemlin::datareload {
namespace {

std::string NoApplyFunction(const std::string& json_path) { return "no apply function for " + json_path; }

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ReloaderImpl::ReloaderImpl(std::string checkout_root, std::int32_t poll)
    : root(std::move(checkout_root)), poll_seconds(poll) {}

ReloaderImpl::~ReloaderImpl() {
  applied.clear();
  files.clear();  // stops every polling thread, in watch order
}

void ReloaderImpl::Watch(std::string json_path, std::string fbs_path, ApplyFunction apply) {
  for (Watched& file : files) {
    if (file.json_path == json_path) {
      file.fbs_path = std::move(fbs_path);
      file.apply = std::move(apply);
      return;
    }
  }
  Watched file;
  file.json_path = std::move(json_path);
  file.fbs_path = std::move(fbs_path);
  file.apply = std::move(apply);
  if (!root.empty()) {
    const std::string full_path = root + "/" + file.json_path;
    struct stat status {};
    if (::stat(full_path.c_str(), &status) != 0) {
      KEMLIN_LOG_WARNING("data reload: {} does not exist in the checkout; not watched", file.json_path);
    } else {
      file.source = remote_config::Source::Start(full_path, poll_seconds, "", "");
      if (world != nullptr) ExposeValues(file, files.size());
    }
  }
  files.push_back(std::move(file));
}

void ReloaderImpl::ExposeValues(Watched& file, std::size_t index) {
  const std::string schema_path = root + "/" + file.fbs_path;
  std::optional<std::string> schema = text::ReadTextFile(schema_path);
  std::optional<std::string> json = text::ReadTextFile(root + "/" + file.json_path);
  if (!schema || !json) return;
  file.text = *json;
  if (data_world == nullptr) return;
  std::string error;
  file.tunables = DataTunables::Create(*data_world, file.json_path, *schema, DirectoryOf(schema_path), root, *json,
                                       &tuned, SaveWatchedValues(this, index), error);
  if (!file.tunables)
    KEMLIN_LOG_WARNING("data reload: {}: {}; its values are not tunable", file.json_path, error);
}

void ReloaderImpl::AddRegistration(const DataFileRegistration& registration, ApplyFunction apply) {
  const std::string json_path = registration.json_path != nullptr ? registration.json_path : "";
  Watch(json_path, registration.fbs_path != nullptr ? registration.fbs_path : "", std::move(apply));
  if (!root.empty() || registration.data_size == 0 || registration.schema_size == 0) return;
  for (Watched& file : files) {
    if (file.json_path == json_path) file.registration = registration;
  }
}

std::vector<AppliedData> ReloaderImpl::TakeApplied() { return std::exchange(applied, {}); }

std::string ReloaderImpl::ApplyData(World& world_ref, const std::string& json_path,
                                    std::span<const std::byte> bytes) {
  for (Watched& file : files) {
    if (file.json_path != json_path) continue;
    if (!file.apply) return NoApplyFunction(json_path);
    return file.apply(world_ref, bytes);
  }
  return "nothing watches " + json_path;
}

std::string ReloaderImpl::ApplyText(Watched& file, const std::string& json_text, World& world_ref) {
  const std::string schema_path = root + "/" + file.fbs_path;
  std::optional<std::string> schema = text::ReadTextFile(schema_path);
  if (!schema) return "cannot read " + file.fbs_path;
  std::string error;
  std::vector<std::uint8_t> bytes = CompileData(*schema, DirectoryOf(schema_path), json_text, error, root);
  if (bytes.empty()) return error;
  if (!file.apply) return NoApplyFunction(file.json_path);
  std::string refusal = file.apply(world_ref, std::as_bytes(std::span(bytes)));
  if (!refusal.empty()) return refusal;
  applied.push_back({file.json_path, std::move(bytes)});
  file.text = json_text;
  return {};
}

void ReloaderImpl::ApplyChanged(World& world_ref) {
  applied.clear();
  if (tuned) {
    tuned = false;
    for (Watched& file : files) {
      if (file.embedded) {
        std::vector<std::uint8_t> bytes = file.embedded->Collect();
        if (bytes.empty()) continue;
        const std::string error = file.apply ? file.apply(world_ref, std::as_bytes(std::span(bytes)))
                                             : NoApplyFunction(file.json_path);
        if (!error.empty()) {
          KEMLIN_LOG_WARNING("data reload: {}: {}; keeping the data the game has", file.json_path, error);
          continue;
        }
        KEMLIN_LOG_DEBUG("data reload: {} applied (tuned)", file.json_path);
        applied.push_back({file.json_path, bytes});
        file.embedded->set_buffer(std::move(bytes));
        continue;
      }
      if (!file.tunables) continue;
      std::string effective = file.tunables->Effective();
      if (effective == file.text) continue;
      const std::string error = ApplyText(file, effective, world_ref);
      if (!error.empty()) {
        KEMLIN_LOG_WARNING("data reload: {}: {}; keeping the data the game has", file.json_path, error);
      } else {
        KEMLIN_LOG_DEBUG("data reload: {} applied (tuned)", file.json_path);
      }
    }
  }
  for (Watched& file : files) {
    if (!file.source) continue;
    std::optional<std::string> content = file.source->Take();
    if (!content) continue;
    if (!file.seen) {
      // The first content is the state the game started with.
      file.seen = true;
      continue;
    }
    if (file.tunables && *content == file.text) {
      // The file holds exactly the text last applied (a save of tuned values, say).
      file.tunables->set_text(std::move(*content));
      continue;
    }
    const std::string error = ApplyText(file, *content, world_ref);
    if (error.empty() && file.tunables) file.tunables->Sync(*content);
    if (!error.empty()) {
      KEMLIN_LOG_WARNING("data reload: {}: {}; keeping the data the game has", file.json_path, error);
    } else {
      KEMLIN_LOG_INFO("data reload: {} applied", file.json_path);
    }
  }
}

void ReloaderImpl::ExposeEmbedded() {
  if (data_world == nullptr) return;
  for (Watched& file : files) {
    if (file.registration.data_size == 0 || file.embedded) continue;
    const DataFileRegistration& registration = file.registration;
    std::string error;
    file.embedded = EmbeddedTunables::Create(
        *data_world, file.json_path, {registration.schema, static_cast<std::size_t>(registration.schema_size)},
        {registration.data, static_cast<std::size_t>(registration.data_size)}, &tuned, error);
    if (!file.embedded)
      KEMLIN_LOG_WARNING("data reload: {}: {}; its values are not tunable", file.json_path, error);
  }
}

std::string SaveWatchedValues::operator()(const tune::MemberValues& values) const {
  if (index_ >= reloader_->files.size() || !reloader_->files[index_].tunables) return "not watched";
  ReloaderImpl::Watched& file = reloader_->files[index_];
  std::string error;
  std::string text = file.tunables->Edit(values, error);
  if (!error.empty()) return error;
  const std::string& root = reloader_->root;
  const std::string schema_path = root + "/" + file.fbs_path;
  std::optional<std::string> schema = text::ReadTextFile(schema_path);
  if (!schema) return "cannot read " + file.fbs_path;
  // Only a text that compiles against the checkout schema reaches the file.
  if (CompileData(*schema, DirectoryOf(schema_path), text, error, root).empty()) return error;
  if (std::string failure = text::WriteTextFileReplacing(root + "/" + file.json_path, text); !failure.empty())
    return failure;
  file.tunables->set_text(std::move(text));
  return {};
}

std::string BuildWorkspaceDirectory() {
  const char* root = std::getenv("BUILD_WORKSPACE_DIRECTORY");
  return root != nullptr ? std::string(root) : std::string();
}

std::unique_ptr<ReloaderImpl> MakeReloader(std::string directory, std::int32_t poll_seconds) {
  return std::make_unique<ReloaderImpl>(std::move(directory), poll_seconds);
}

}  // namespace kemlin::datareload
