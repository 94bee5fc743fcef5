#include "engine/datareload/api/json.h"

#include <algorithm>
#include <fmt/format.h>

namespace kemlin::datareload {
namespace {

constexpr int kMaxDepth = 64;

bool IsWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool ReadValue(JsonNode& node, int depth);
  void SkipBlanks();
  bool AtEnd() const { return pos_ >= text_.size(); }
  std::size_t position() const { return pos_; }
  const std::string& error() const { return error_; }

  bool Fail(std::string_view message, std::size_t at) {
    if (error_.empty()) error_ = fmt::format("{} at byte {}", message, at);
    return false;
  }

  bool ReadQuoted(std::string& out);
  void ReadWord(std::string& out);

 private:
  bool ReadEscape(std::string& out, std::int32_t& high_surrogate);
  bool ReadHex(int digits, std::uint32_t& value);
  bool ReadContainer(JsonNode& node, int depth);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

void JsonReader::SkipBlanks() {
  for (;;) {
    if (AtEnd()) return;
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
      continue;
    }
    if (c != '/' || pos_ + 1 >= text_.size()) return;
    if (text_[pos_ + 1] == '/') {
      const std::size_t line_end = text_.find('\n', pos_ + 2);
      pos_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
      continue;
    }
    if (text_[pos_ + 1] == '*') {
      const std::size_t close = pos_ + 4 <= text_.size() ? text_.find("*/", pos_ + 2)
                                                         : std::string_view::npos;
      pos_ = close == std::string_view::npos ? text_.size() : close + 2;
      continue;
    }
    return;
  }
}

bool JsonReader::ReadHex(int digits, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    if (AtEnd()) return false;
    const int digit = HexValue(text_[pos_]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    ++pos_;
  }
  return true;
}

// Escapes resolve as the FlatBuffers JSON parser resolves them, so a name or label read
// here is the string the compiled data holds.
bool JsonReader::ReadEscape(std::string& out, std::int32_t& high_surrogate) {
  const std::size_t backslash = pos_;
  ++pos_;  // the backslash
  const char c = text_[pos_++];
  if (c != 'u' && high_surrogate >= 0) return Fail("unpaired high surrogate in string", backslash);
  switch (c) {
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 't': out += '\t'; return true;
    case 'r': out += '\r'; return true;
    case '"': case '\\': case '/': out += c; return true;
    case 'x': {
      std::uint32_t value = 0;
      if (!ReadHex(2, value)) return Fail("invalid escape in string", backslash);
      out += static_cast<char>(value);
      return true;
    }
    case 'u': {
      std::uint32_t value = 0;
      if (!ReadHex(4, value)) return Fail("invalid escape in string", backslash);
      if (value >= 0xD800 && value <= 0xDBFF) {
        if (high_surrogate >= 0) return Fail("unpaired high surrogate in string", backslash);
        high_surrogate = static_cast<std::int32_t>(value);
        return true;
      }
      if (value >= 0xDC00 && value <= 0xDFFF) {
        if (high_surrogate < 0) return Fail("unpaired low surrogate in string", backslash);
        const std::uint32_t code = 0x10000 + ((static_cast<std::uint32_t>(high_surrogate) - 0xD800) << 10) +
                                   (value - 0xDC00);
        high_surrogate = -1;
        AppendUtf8(out, code);
        return true;
      }
      if (high_surrogate >= 0) return Fail("unpaired high surrogate in string", backslash);
      AppendUtf8(out, value);
      return true;
    }
    default:
      return Fail("invalid escape in string", backslash);
  }
}

bool JsonReader::ReadQuoted(std::string& out) {
  ++pos_;  // opening quote
  std::int32_t high_surrogate = -1;
  while (!AtEnd()) {
    const char c = text_[pos_];
    if (c == '"') {
      if (high_surrogate >= 0) return Fail("unpaired high surrogate in string", pos_);
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (pos_ + 1 >= text_.size()) {
        pos_ = text_.size();
        break;
      }
      if (!ReadEscape(out, high_surrogate)) return false;
      continue;
    }
    if (high_surrogate >= 0) return Fail("unpaired high surrogate in string", pos_);
    out += c;
    ++pos_;
  }
  return Fail("unterminated string", text_.size());
}

void JsonReader::ReadWord(std::string& out) {
  const std::size_t begin = pos_;
  while (!AtEnd() && IsWordByte(text_[pos_])) ++pos_;
  out.assign(text_.substr(begin, pos_ - begin));
}

bool JsonReader::ReadContainer(JsonNode& node, int depth) {
  const bool object = text_[pos_] == '{';
  const char closer = object ? '}' : ']';
  node.kind = object ? JsonKind::Object : JsonKind::Array;
  ++pos_;
  for (;;) {
    SkipBlanks();
    if (AtEnd()) return Fail("unterminated object or array", text_.size());
    if (text_[pos_] == closer) {
      ++pos_;
      return true;
    }
    if (object) {
      node.key_offsets.push_back(pos_);
      std::string name;
      if (text_[pos_] == '"') {
        if (!ReadQuoted(name)) return false;
      } else {
        ReadWord(name);
        if (name.empty()) return Fail("expected a value", pos_);
      }
      SkipBlanks();
      if (AtEnd() || text_[pos_] != ':') return Fail("expected ':'", pos_);
      ++pos_;
      node.keys.push_back(std::move(name));
    }
    node.children.emplace_back();
    if (!ReadValue(node.children.back(), depth + 1)) return false;
    SkipBlanks();
    if (!AtEnd() && text_[pos_] == ',') ++pos_;
  }
}

bool JsonReader::ReadValue(JsonNode& node, int depth) {
  if (depth > kMaxDepth) return Fail("nested too deep", pos_);
  SkipBlanks();
  if (AtEnd()) return Fail("expected a value", pos_);
  node.start = pos_;
  const char c = text_[pos_];
  if (c == '"') {
    node.kind = JsonKind::String;
    if (!ReadQuoted(node.text)) return false;
  } else if (c == '{' || c == '[') {
    if (!ReadContainer(node, depth)) return false;
  } else {
    ReadWord(node.text);
    if (node.text.empty()) return Fail("expected a value", pos_);
    const char first = node.text.front();
    if (node.text == "true" || node.text == "false") {
      node.kind = JsonKind::Bool;
    } else if (node.text == "null") {
      node.kind = JsonKind::Null;
    } else if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
      node.kind = JsonKind::Number;
    } else {
      node.kind = JsonKind::String;
    }
  }
  node.end = pos_;
  return true;
}

}  // namespace

std::optional<JsonNode> ParseJson(std::string_view text, std::string* error) {
  JsonReader reader(text);
  JsonNode root;
  bool ok = reader.ReadValue(root, 0);
  if (ok) {
    reader.SkipBlanks();
    if (!reader.AtEnd()) ok = reader.Fail("text after the value", reader.position());
  }
  if (!ok) {
    if (error != nullptr) *error = reader.error();
    return std::nullopt;
  }
  return root;
}

JsonEdit InsertMembersEdit(std::string_view text, const JsonNode& object,
                           const std::vector<std::pair<std::string, std::string>>& members) {
  JsonEdit edit;
  if (object.children.empty()) {
    edit.start = object.start + 1;
    edit.end = object.end > object.start + 1 ? object.end - 1 : edit.start;
    bool first = true;
    for (const auto& [name, value] : members) {
      edit.text += first ? " \"" : ", \"";
      edit.text += name;
      edit.text += "\": ";
      edit.text += value;
      first = false;
    }
    edit.text += ' ';
    return edit;
  }

  const std::size_t scan_end = std::min<std::size_t>(object.end, text.size());
  const bool multi_line =
      object.start < scan_end && text.substr(object.start, scan_end - object.start).find('\n') !=
                                     std::string_view::npos;
  std::string separator = ", \"";
  if (multi_line) {
    const std::size_t name_at = std::min<std::size_t>(object.key_offsets.back(), text.size());
    const std::size_t line_feed = text.rfind('\n', name_at == 0 ? std::string_view::npos : name_at - 1);
    const std::size_t line_start =
        name_at == 0 ? 0 : (line_feed == std::string_view::npos ? 0 : line_feed + 1);
    // Only the line's indentation: the last name need not start its line ("}, c: 3"),
    // and what comes before it on the line is not layout.
    std::size_t indent_end = line_start;
    while (indent_end < name_at && (text[indent_end] == ' ' || text[indent_end] == '\t')) ++indent_end;
    separator = ",\n";
    separator += text.substr(line_start, indent_end - line_start);
    separator += '"';
  }
  for (const auto& [name, value] : members) {
    edit.text += separator;
    edit.text += name;
    edit.text += "\": ";
    edit.text += value;
  }

  std::size_t at = object.children.back().end;
  std::size_t probe = at;
  while (probe < text.size() && (text[probe] == ' ' || text[probe] == '\t')) ++probe;
  if (probe < text.size() && text[probe] == ',') {
    // Keep the object's trailing comma after the new last member.
    at = probe + 1;
    edit.text.erase(0, 1);
    edit.text += ',';
  }
  edit.start = at;
  edit.end = at;
  return edit;
}

std::string ApplyJsonEdits(std::string text, std::vector<JsonEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const JsonEdit& a, const JsonEdit& b) { return a.start > b.start; });
  for (JsonEdit& edit : edits) {
    const std::size_t start = std::min<std::size_t>(edit.start, text.size());
    const std::size_t end = std::clamp<std::size_t>(edit.end, start, text.size());
    text.replace(start, end - start, edit.text);
  }
  return text;
}

}  // namespace kemlin::datareload
