#pragma once
// A channel's signed release metadata, refreshed from the depot.
#include <string>
#include <variant>
#include <vector>

#include "tools/update/error.h"
#include "tools/update/http.h"
#include "tools/update/options.h"
#include "tools/update/release.h"
#include "tools/update/stage.h"

namespace kemlin::update {

bool isPublicChannel(const std::string& channel);

// Refreshes root/tuf/<channel> from depot/<channel>/tuf and reads its releases.
// A private channel's requests carry `token` when they go to the depot's origin.
std::variant<Releases, Error> refresh(const Opts& opts, const HttpSettings& http,
                                      const std::string& token = {});

// The channels this installation may use: the public ones, then the private ones
// the depot lists for the signed-in user.
std::vector<std::string> available(const Opts& opts, const HttpSettings& http,
                                   const std::string& token);

// Stages and commits the source's next release, with the events of both.
Status install(const Opts& opts, EventWriter& events, const ReleaseSource& source,
               const StoreSettings& store = {});

// The command `channel`: lists the channels, or switches to the one named and installs its
// next release.
Status channelCommand(const Opts& opts, EventWriter& events, const HttpSettings& http,
                      const std::string& token = {}, const StoreSettings& store = {});

}  // namespace kemlin::update
