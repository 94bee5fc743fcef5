#pragma once
// Sign-in for private channels: GitHub's device flow, a token file readable by
// the user alone, and a bearer header sent to the depot's own origin only.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/http.h"
#include "tools/update/options.h"

namespace kemlin::update {

struct SignInSettings {
  std::string clientId;     // the GitHub App's client id; empty: login is not configured
  std::string githubHost;   // where the form posts go, e.g. https://github.com
  HttpSettings http;
  std::function<void(std::chrono::seconds)> sleep;  // waits between polls
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(const std::string&)> openBrowser;
};

// The build's settings, real clock and browser.
SignInSettings defaultSignInSettings();

struct Token {
  std::string accessToken;
  std::string refreshToken;
  std::chrono::system_clock::time_point expires{};  // the epoch: no known expiry
};

// The depot URL without trailing "/" and then without a final "/depot".
std::string origin(const std::string& depot);

// Scheme, host and port of a URL, lower-cased; empty when it is no http(s) URL.
std::string originKey(const std::string& url);

std::string loadToken(const Opts& opts, const SignInSettings& settings,
                      const std::function<std::optional<std::string>(const std::string&)>& getenv);
Status saveToken(const Token& token, const Opts& opts);

// Headers for a request to `url`: the bearer token only when `url` has the depot's origin.
std::vector<std::string> authorizationFor(const std::string& url, const Opts& opts,
                                          const std::string& token);

Status login(const Opts& opts, EventWriter& events, std::ostream& err,
             const SignInSettings& settings);
Status logout(const Opts& opts, EventWriter& events);

}  // namespace kemlin::update
