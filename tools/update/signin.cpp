#include "tools/update/signin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/update/root.h"

extern char** environ;

namespace kemlin::update {

namespace {

#ifndef KEMLIN_UPDATE_GITHUB_CLIENT_ID
#error "KEMLIN_UPDATE_GITHUB_CLIENT_ID is a build setting"
#endif
#ifndef KEMLIN_UPDATE_GITHUB_HOST
#error "KEMLIN_UPDATE_GITHUB_HOST is a build setting"
#endif

// The credential: one file in the data folder, readable by the user alone.
constexpr const char* kCredentialFile = "download-sign-in";
constexpr std::size_t kAnswerLimit = 1 << 20;

using Clock = std::chrono::system_clock;

std::mutex cacheMutex;
std::map<std::string, std::string>& tokenCache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

void dropCached(const std::string& data) {
  std::lock_guard lock(cacheMutex);
  tokenCache().erase(data);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct TokenResponse {
  std::string accessToken, refreshToken, error, errorDescription, deviceCode, userCode,
      verificationUri;
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;
};

TokenResponse readResponse(const nlohmann::json& body) {
  TokenResponse r;
  if (!body.is_object()) return r;
  for (const auto& [key, value] : body.items()) {
    const std::string name = lower(key);
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (name == "access_token") r.accessToken = text;
      else if (name == "refresh_token") r.refreshToken = text;
      else if (name == "error") r.error = text;
      else if (name == "error_description") r.errorDescription = text;
      else if (name == "device_code") r.deviceCode = text;
      else if (name == "user_code") r.userCode = text;
      else if (name == "verification_uri") r.verificationUri = text;
    } else if (value.is_number_integer()) {
      if (name == "expires_in") r.expiresIn = value.get<std::int64_t>();
      else if (name == "interval") r.interval = value.get<std::int64_t>();
    }
  }
  return r;
}

Token tokenFrom(const TokenResponse& response, Clock::time_point now) {
  Token token;
  token.accessToken = response.accessToken;
  token.refreshToken = response.refreshToken;
  if (response.expiresIn >= 1) {
    token.expires = now + std::chrono::seconds(response.expiresIn);
  }
  return token;
}

std::string formatTime(Clock::time_point time) {
  if (time == Clock::time_point{}) return "0001-01-01T00:00:00Z";
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(ns % 1000000000));
  return std::string(buffer) + fraction + "Z";
}

std::optional<Clock::time_point> parseTime(const std::string& text) {
  if (text.rfind("0001-01-01T00:00:00", 0) == 0) return Clock::time_point{};
  std::tm parts{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (rest == nullptr) return std::nullopt;
  long long nanos = 0;
  if (*rest == '.') {
    ++rest;
    int digits = 0;
    while (*rest >= '0' && *rest <= '9') {
      if (digits < 9) nanos = nanos * 10 + (*rest - '0');
      ++digits;
      ++rest;
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }
  long offset = 0;
  if (*rest == '+' || *rest == '-') {
    int hours = 0, minutes = 0;
    if (std::sscanf(rest + 1, "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
    offset = (hours * 60 + minutes) * 60 * (*rest == '-' ? -1 : 1);
  } else if (*rest != 'Z') {
    return std::nullopt;
  }
  const std::time_t seconds = timegm(&parts) - offset;
  return Clock::time_point(std::chrono::seconds(seconds)) +
         std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos));
}

std::string credentialPath(const Opts& opts) { return joinPath(opts.data, kCredentialFile); }

// Written to a sibling created with mode 0600, then renamed over the credential.
Status credStore(const Opts& opts, const std::string& bytes) {
  std::error_code created;
  std::filesystem::create_directories(opts.data, created);
  const std::string path = credentialPath(opts);
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return makeError("store sign-in: " + std::string(std::strerror(errno)));
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return makeError("store sign-in: " + std::string(std::strerror(error)));
  }
  return std::nullopt;
}

std::optional<std::string> credRead(const Opts& opts) {
  std::ifstream in(credentialPath(opts), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Status credDelete(const Opts& opts) {
  if (::unlink(credentialPath(opts).c_str()) != 0) {
    if (errno == ENOENT) return makeError("does not exist");
    return makeError("delete sign-in: " + std::string(std::strerror(errno)));
  }
  return std::nullopt;
}

// POSTs form fields to GitHub's web host; the answer fills `response`.
Status post(const SignInSettings& settings, const std::string& path,
            const std::vector<std::pair<std::string, std::string>>& fields, TokenResponse& response) {
  HttpSettings http = settings.http;
  http.timeoutSeconds = 30;
  const HttpResult result =
      httpPost(settings.githubHost + path, formEncode(fields), kAnswerLimit, http,
               {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"});
  if (!result.error.empty()) return makeError(path + ": " + result.error);
  if (result.status != 200) return makeError(path + ": " + result.statusText);
  const nlohmann::json body = nlohmann::json::parse(result.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return makeError(path + ": answer is not a JSON object");
  response = readResponse(body);
  return std::nullopt;
}

}  // namespace

SignInSettings defaultSignInSettings() {
  SignInSettings settings;
  settings.clientId = KEMLIN_UPDATE_GITHUB_CLIENT_ID;
  settings.githubHost = KEMLIN_UPDATE_GITHUB_HOST;
  settings.sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); };
  settings.now = [] { return Clock::now(); };
  settings.openBrowser = [](const std::string& url) {
    // Best effort, not waited for: xdg-open when the desktop has it.
    std::vector<std::string> storage{"xdg-open", url};
    std::vector<char*> argv{storage[0].data(), storage[1].data(), nullptr};
    pid_t pid = 0;
    (void)posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
  };
  return settings;
}

std::string origin(const std::string& depot) {
  std::string text = depot;
  while (!text.empty() && text.back() == '/') text.pop_back();
  const std::string suffix = "/depot";
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
  return text;
}

std::string originKey(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return {};
  const std::string scheme = lower(url.substr(0, schemeEnd));
  if (scheme != "https" && scheme != "http") return {};
  const std::size_t hostStart = schemeEnd + 3;
  std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  std::string authority = url.substr(hostStart, hostEnd - hostStart);
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  authority = lower(authority);
  if (authority.find(':') == std::string::npos) authority += scheme == "https" ? ":443" : ":80";
  return scheme + "://" + authority;
}

std::vector<std::string> authorizationFor(const std::string& url, const Opts& opts,
                                          const std::string& token) {
  const std::string trusted = originKey(origin(opts.depot));
  // Only over HTTPS, and only to the depot's own scheme, host and port.
  if (token.empty() || trusted.empty() || trusted.rfind("https://", 0) != 0) return {};
  if (originKey(url) != trusted) return {};
  return {"Authorization: Bearer " + token};
}

std::string loadToken(const Opts& opts, const SignInSettings& settings,
                      const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  if (const auto fromEnv = getenv("KEMLIN_DOWNLOAD_TOKEN"); fromEnv && !fromEnv->empty()) {
    return *fromEnv;
  }
  {
    std::lock_guard lock(cacheMutex);
    if (const auto found = tokenCache().find(opts.data); found != tokenCache().end()) {
      return found->second;
    }
  }
  const auto blob = credRead(opts);
  if (!blob) return {};
  const nlohmann::json record = nlohmann::json::parse(*blob, nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.contains("access_token") ||
      !record["access_token"].is_string()) {
    return {};
  }
  Token token;
  token.accessToken = record["access_token"].get<std::string>();
  token.refreshToken = record.value("refresh_token", "");
  const auto expires = parseTime(record.value("expires", ""));
  if (!expires) return {};
  token.expires = *expires;
  if (token.expires != Clock::time_point{} && settings.now() > token.expires - std::chrono::seconds(60)) {
    if (token.refreshToken.empty() || settings.clientId.empty()) return {};
    TokenResponse response;
    if (post(settings, "/login/oauth/access_token",
             {{"client_id", settings.clientId},
              {"grant_type", "refresh_token"},
              {"refresh_token", token.refreshToken}},
             response) ||
        response.accessToken.empty()) {
      return {};
    }
    token = tokenFrom(response, settings.now());
    (void)saveToken(token, opts);
  }
  std::lock_guard lock(cacheMutex);
  tokenCache()[opts.data] = token.accessToken;
  return token.accessToken;
}

Status saveToken(const Token& token, const Opts& opts) {
  dropCached(opts.data);
  nlohmann::json record = {{"access_token", token.accessToken}, {"expires", formatTime(token.expires)}};
  if (!token.refreshToken.empty()) record["refresh_token"] = token.refreshToken;
  return credStore(opts, record.dump());
}

Status login(const Opts& opts, EventWriter& events, std::ostream& err,
             const SignInSettings& settings) {
  if (settings.clientId.empty()) {
    return makeError("login is not configured yet: this build has no GitHub App client id");
  }
  TokenResponse device;
  if (Status status = post(settings, "/login/device/code", {{"client_id", settings.clientId}}, device)) {
    return status;
  }
  if (device.deviceCode.empty()) {
    return makeError("device code: " + device.error + " " + device.errorDescription);
  }
  if (Status status = events.write({{"event", std::string("login")},
                                    {"user_code", device.userCode},
                                    {"verification_uri", device.verificationUri}})) {
    return status;
  }
  err << "Open " << device.verificationUri << " and enter the code " << device.userCode << '\n';
  settings.openBrowser(device.verificationUri);
  std::int64_t interval = device.interval > 0 ? device.interval : 1;
  while (true) {
    settings.sleep(std::chrono::seconds(interval));
    TokenResponse answer;
    if (Status status = post(settings, "/login/oauth/access_token",
                             {{"client_id", settings.clientId},
                              {"device_code", device.deviceCode},
                              {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}},
                             answer)) {
      return status;
    }
    if (answer.error.empty()) {
      if (answer.accessToken.empty()) return makeError("login: GitHub answered no token");
      if (Status status = saveToken(tokenFrom(answer, settings.now()), opts)) return status;
      return events.write({{"event", std::string("logged_in")}});
    }
    if (answer.error == "slow_down") {
      interval = std::max(interval + 5, answer.interval);
      continue;
    }
    if (answer.error == "authorization_pending") continue;
    return makeError("login: " + answer.error + " " + answer.errorDescription);
  }
}

Status logout(const Opts& opts, EventWriter& events) {
  dropCached(opts.data);
  if (Status status = credDelete(opts); status && status->message != "does not exist") {
    return status;
  }
  return events.write({{"event", std::string("logged_out")}});
}

}  // namespace kemlin::update
