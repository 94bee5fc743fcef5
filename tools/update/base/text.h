#pragma once
#include <string>
#include <string_view>

namespace kemlin::update {

// Removes leading and trailing ASCII white space.
std::string trim(std::string_view text);

// A double-quoted text with backslash escapes, as error messages show names.
std::string quote(std::string_view text);

// `^[0-9]+(\.[0-9]+){1,3}$`: the only names that may become a folder of the root.
bool isVersionName(std::string_view name);

// `^[a-z0-9][a-z0-9-]{0,31}$`
bool isChannelName(std::string_view name);

}  // namespace kemlin::update
