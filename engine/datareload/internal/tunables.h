#pragma once

// The scalar values of one watched data file as data components: new file text flows
// into the components, and tuned component values flow back into the text, rewriting only
// the bytes of the values that changed.

#include "engine/datareload/api/json.h"
#include "engine/datareload/internal/data_fields.h"

#include <flatbuffers/idl.h>

#include <map>
#include <memory>
#include <string>

namespace kemlin::datareload {

class DataTunables {
 public:
  // Nothing, with error set, when the schema does not parse or name a root type
  // ("schema: <message>") or the JSON text does not read (the reader's message).
  static std::unique_ptr<DataTunables> Create(DataComponentWorld& world, std::string file_path,
                                              const std::string& schema_text, const std::string& schema_include,
                                              const std::string& second_include, const std::string& json_text,
                                              bool* changed, tune::SaveCallback save, std::string& error);

  // Takes the text as the file's and sets every component from it.
  void Sync(std::string text);
  // The stored text with the components' current values written in.
  std::string Effective() const;
  // The stored text with the given member values written in; empty with error set when a
  // value does not convert or names no member of this file.
  std::string Edit(const tune::MemberValues& values, std::string& error) const;

  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }
  const std::string& file_path() const { return file_path_; }
  const std::map<std::string, DataComponent>& components() const { return components_; }

 private:
  using Visitor = std::function<void(const std::string& path, const flatbuffers::StructDef& table,
                                     const JsonNode& object, const JsonNode* siblings)>;

  DataTunables(DataComponentWorld& world, std::string file_path, bool* changed, tune::SaveCallback save);

  void Walk(const JsonNode& top, const Visitor& visitor) const;
  void WalkObject(const std::string& path, const flatbuffers::StructDef& table, const JsonNode& object,
                  const JsonNode* siblings, const Visitor& visitor) const;
  const DataComponent* Expose(const std::string& path, const flatbuffers::StructDef& table, const JsonNode* siblings);
  void SetFrom(const DataComponent& component, const JsonNode& object);

  DataComponentWorld& world_;
  std::string file_path_;
  std::string root_name_;
  std::string text_;
  bool* changed_;
  tune::SaveCallback save_;
  std::unique_ptr<flatbuffers::Parser> parser_;
  std::map<std::string, DataComponent> components_;
};

}  // namespace kemlin::datareload
