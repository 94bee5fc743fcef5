#include "libs/kecs/api/json.h"

#include <cmath>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/kecs/api/meta.h"

namespace kecs::meta {
namespace {

using json = nlohmann::json;

result<void> failure(std::string text) { return result<void>::failure("kecs json: " + std::move(text)); }

// What a refused value was, for the error: containers by their kind alone, since
// writing out one nested without limit would recurse as deep as it goes.
std::string describe(const json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  return value.dump();
}

// The constant of an enum or bitmask type by name.
const constant_t* constant_named(const world& w, entity_t type, std::string_view name) {
  kecs::entity c = kecs::entity(w.stage(), type).lookup(name, "::");
  if (c.id() == 0) return nullptr;
  return static_cast<const constant_t*>(c.get(Constant));
}

result<void> read_value(const world& w, cursor& cur, const json& value);

result<void> read_number(cursor& cur, const json& value) {
  if (value.is_number_unsigned()) return cur.set_uint(value.get<std::uint64_t>());
  if (value.is_number_integer()) return cur.set_int(value.get<std::int64_t>());
  return cur.set_float(value.get<double>());
}

result<void> read_enum(const world& w, cursor& cur, const json& value, bool bitmask) {
  std::int64_t number = 0;
  if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::string_view rest = text;
    while (true) {
      const std::size_t bar = bitmask ? rest.find('|') : std::string_view::npos;
      std::string_view name = rest.substr(0, bar);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      const constant_t* c = name.empty() ? nullptr : constant_named(w, cur.type(), name);
      if (c == nullptr) return failure("no constant \"" + std::string(name) + "\"");
      number = bitmask ? (number | c->value) : c->value;
      if (bar == std::string_view::npos) break;
      rest = rest.substr(bar + 1);
    }
  } else {
    return failure(std::string(bitmask ? "a bitmask" : "an enum") + " takes a name or an integer, not " + describe(value));
  }
  if (bitmask) {
    if (number < 0 || number > 0xffffffffll) return failure(std::to_string(number) + " does not fit a bitmask");
    const auto v = static_cast<std::uint32_t>(number);
    std::memcpy(cur.ptr(), &v, sizeof v);
  } else {
    if (number < INT32_MIN || number > INT32_MAX) return failure(std::to_string(number) + " does not fit an enum");
    const auto v = static_cast<std::int32_t>(number);
    std::memcpy(cur.ptr(), &v, sizeof v);
  }
  return {};
}

result<void> read_primitive(const world& w, cursor& cur, const json& value) {
  const entity_t kind = primitive_kind(w, cur.type());
  if (kind == Entity || kind == Id) {
    entity_t e = 0;
    if (value.is_number_unsigned()) {
      e = value.get<std::uint64_t>();
    } else if (value.is_string()) {
      const std::string path = value.get<std::string>();
      e = path.empty() ? 0 : w.lookup_from(0, path, ".", "", false).id();
      if (e == 0 && !path.empty()) return failure("no entity \"" + path + "\"");
    } else {
      return failure("an entity takes a path or a number, not " + describe(value));
    }
    std::memcpy(cur.ptr(), &e, sizeof e);
    return {};
  }
  if (kind == String) {
    if (!value.is_string()) return failure("a string member takes a string, not " + describe(value));
    return cur.set_string(value.get<std::string>());
  }
  if (value.is_boolean()) return cur.set_bool(value.get<bool>());
  if (value.is_number()) return read_number(cur, value);
  return failure("a number member takes a number, not " + describe(value));
}

result<void> read_array(const world& w, cursor& cur, const json& value, std::int32_t count) {
  if (!value.is_array()) return failure("an array member takes an array, not " + describe(value));
  if (value.size() > static_cast<std::size_t>(count)) {
    return failure(std::to_string(value.size()) + " values for " + std::to_string(count) + " elements");
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    result<void> r = cur.elem(static_cast<std::int32_t>(i));
    if (!r) return r;
    r = read_value(w, cur, value[i]);
    if (!r) return r;
    (void)cur.pop();
  }
  return {};
}

result<void> read_struct(const world& w, cursor& cur, const json& value) {
  if (!value.is_object()) return failure("a struct takes an object, not " + describe(value));
  for (auto it = value.begin(); it != value.end(); ++it) {
    result<void> r = cur.member(it.key());
    if (!r) return r;
    r = read_value(w, cur, it.value());
    if (!r) return r;
    (void)cur.pop();
  }
  return {};
}

result<void> read_value(const world& w, cursor& cur, const json& value) {
  // An array member before an element is chosen: the whole array.
  if (cur.count() > 1) return read_array(w, cur, value, cur.count());
  switch (cur.kind()) {
    case type_kind::Struct:
      return read_struct(w, cur, value);
    case type_kind::Enum:
      return read_enum(w, cur, value, false);
    case type_kind::Bitmask:
      return read_enum(w, cur, value, true);
    case type_kind::Primitive:
      return read_primitive(w, cur, value);
    case type_kind::Vector:
      return failure("vectors are not supported");
    case type_kind::None:
      break;
  }
  return failure(w.path(cur.type(), ".", "") + " is not reflected");
}

}  // namespace

result<void> from_json(const world& w, entity_t type, void* ptr, std::string_view text) {
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  if (value.is_discarded()) return failure("not JSON");
  cursor cur(w, type, ptr);
  return read_value(w, cur, value);
}

}  // namespace kecs::meta
