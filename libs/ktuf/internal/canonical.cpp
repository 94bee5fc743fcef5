#include <charconv>
#include <cmath>

#include "libs/ktuf/api/ktuf.h"

namespace ktuf {

namespace {

void appendString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

bool append(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; return true;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float: {
      // Rollout percentages may be fractional: the shortest text that reads back.
      const double number = value.get<double>();
      if (!std::isfinite(number)) return false;
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
      out.append(buffer, result.ptr);
      return true;
    }
    case nlohmann::json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return true;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        if (!append(out, item)) return false;
      }
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's default object is a std::map: members already in byte order.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        if (!append(out, item)) return false;
      }
      out += '}';
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::optional<std::string> canonicalJson(const nlohmann::json& value) {
  std::string out;
  if (!append(out, value)) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> parseMetadata(std::string_view text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto signedPart = document.find("signed");
  const auto signatures = document.find("signatures");
  if (signedPart == document.end() || !signedPart->is_object()) return std::nullopt;
  if (signatures == document.end() || !signatures->is_array()) return std::nullopt;
  for (const auto& signature : *signatures) {
    if (!signature.is_object() || !signature.contains("keyid") || !signature.contains("sig") ||
        !signature["keyid"].is_string() || !signature["sig"].is_string()) {
      return std::nullopt;
    }
  }
  return document;
}

}  // namespace ktuf
