#include "tools/update/root.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/update/step.h"
#include "tools/update/text.h"

namespace kemlin::update {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

std::string errnoText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// The folder of a version, or nothing when the name may not become a path.
std::optional<std::string> versionFolder(const std::string& root, const std::string& version) {
  if (!isVersionName(version)) return std::nullopt;
  return joinPath(joinPath(root, "versions"), version);
}

std::optional<long long> parseInteger(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  long long value = 0;
  const char* end = digits.data() + digits.size();
  const auto result = std::from_chars(digits.data(), end, value);
  if (digits.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t next = text.find(separator, start);
    parts.push_back(text.substr(start, next - start));
    if (next == std::string::npos) return parts;
    start = next + 1;
  }
}

// Appends a line to `bad`: opening and closing may fail, a short write is not noticed.
Status appendBad(const std::string& root, const std::string& version) {
  const std::string path = joinPath(root, "bad");
  step("append bad");
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return makeError(errnoText("open", path, errno));
  const std::string line = version + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), file);
  if (std::fclose(file) != 0) return makeError(errnoText("close", path, errno));
  return std::nullopt;
}

std::string newUuid() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

std::string joinPath(const std::string& left, const std::string& right) {
  if (left.empty()) return right;
  if (left.back() == '/') return left + right;
  return left + "/" + right;
}

std::string readCurrent(const std::string& root) {
  return trim(readText(joinPath(root, "current")).value_or(""));
}

Status writeCurrent(const std::string& root, const std::string& version) {
  const std::string path = joinPath(root, "current");
  const std::string temporary = path + ".tmp";
  step("write current.tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return makeError(errnoText("open", temporary, errno));
  const std::string text = version + "\n";
  Status status;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status = makeError(errnoText("write", temporary, errno));
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (!status && ::fsync(fd) != 0) status = makeError(errnoText("sync", temporary, errno));
  if (::close(fd) != 0 && !status) status = makeError(errnoText("close", temporary, errno));
  if (status) return status;
  step("rename current");
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    return makeError(errnoText("rename", temporary, errno));
  }
  return std::nullopt;
}

Status writeFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  step("write temporary");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return makeError(errnoText("open", temporary, errno));
    out << text;
    out.close();
    if (!out) return makeError("write " + temporary + ": failed");
  }
  step("rename temporary");
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    return makeError(errnoText("rename", temporary, errno));
  }
  return std::nullopt;
}

std::optional<nlohmann::json> installed(const std::string& root, const std::string& version) {
  const auto folder = versionFolder(root, version);
  if (!folder) return std::nullopt;
  const auto text = readText(joinPath(*folder, ".complete"));
  if (!text) return std::nullopt;
  nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
  if (list.is_discarded() || !list.is_object()) return std::nullopt;
  for (const auto& [name, meta] : list.items()) {
    // Each entry has the shape of a signed target entry.
    if (!meta.is_object()) return std::nullopt;
    const auto length = meta.find("length");
    const auto hashes = meta.find("hashes");
    if (length == meta.end() || !length->is_number_integer()) return std::nullopt;
    if (hashes == meta.end() || !hashes->is_object()) return std::nullopt;
    const auto custom = meta.find("custom");
    if (custom != meta.end() && !custom->is_object() && !custom->is_null()) return std::nullopt;
  }
  return list;
}

bool healthy(const std::string& root, const std::string& version) {
  const auto folder = versionFolder(root, version);
  if (!folder) return false;
  std::error_code error;
  return fs::exists(joinPath(*folder, ".healthy"), error);
}

long long launches(const std::string& root, const std::string& version) {
  const auto folder = versionFolder(root, version);
  if (!folder) return 0;
  const auto text = readText(joinPath(*folder, ".launches"));
  if (!text) return 0;
  return parseInteger(trim(*text)).value_or(0);
}

std::set<std::string> badVersions(const std::string& root) {
  std::set<std::string> bad;
  const auto text = readText(joinPath(root, "bad"));
  if (!text) return bad;
  for (const std::string& line : split(*text, '\n')) {
    std::string name = trim(line);
    if (!name.empty()) bad.insert(std::move(name));
  }
  return bad;
}

bool newer(const std::string& a, const std::string& b) {
  const auto partsA = split(a, '.');
  const auto partsB = split(b, '.');
  const std::size_t common = std::min(partsA.size(), partsB.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto numberA = parseInteger(partsA[i]);
    const auto numberB = parseInteger(partsB[i]);
    if (!numberA || !numberB) {
      if (partsA[i] != partsB[i]) return partsA[i] > partsB[i];
      continue;
    }
    if (*numberA != *numberB) return *numberA > *numberB;
  }
  return partsA.size() > partsB.size();
}

std::string fallback(const std::string& root, const std::string& avoid, bool healthyOnly) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(joinPath(root, "versions"), error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string chosen;
  for (const std::string& name : names) {
    // A folder whose name is no version name is never run.
    if (name == avoid || !isVersionName(name)) continue;
    if (!installed(root, name)) continue;
    if (healthyOnly && !healthy(root, name)) continue;
    if (chosen.empty() || newer(name, chosen)) chosen = name;
  }
  return chosen;
}

std::string guard(const std::string& root, const std::string& version, std::ostream& err) {
  if (version.empty() || healthy(root, version)) return version;
  const auto folder = versionFolder(root, version);
  std::error_code error;
  if (!folder || !fs::is_directory(*folder, error)) return version;
  const long long count = launches(root, version);
  if (count > 1) {
    const std::string target = fallback(root, version);
    if (!target.empty()) {
      Status status = appendBad(root, version);
      if (!status) status = writeCurrent(root, target);
      if (!status) {
        err << "kemlin: " << version << " failed " << count << " runs on this PC, back to "
            << target << '\n';
        return target;
      }
      err << "kemlin: rolling back from " << version << " failed: " << status->message << '\n';
    }
  }
  (void)writeFile(joinPath(*folder, ".launches"), std::to_string(count + 1) + "\n");
  return version;
}

std::string installID(const std::string& data) {
  const std::string path = joinPath(data, "install-id");
  if (const auto text = readText(path)) {
    std::string id = trim(*text);
    if (id.size() == 36) return id;
  }
  std::string id = newUuid();
  std::error_code error;
  fs::create_directories(data, error);
  (void)writeFile(path, id + "\n");
  return id;
}

std::string readPin(const std::string& root) {
  std::string pin = trim(readText(joinPath(root, "pin")).value_or(""));
  return isVersionName(pin) ? pin : std::string();
}

std::string storedChannel(const std::string& root) {
  if (const auto text = readText(joinPath(root, "channel"))) {
    std::string name = trim(*text);
    if (isChannelName(name)) return name;
  }
  const std::string tuf = joinPath(root, "tuf");
  std::error_code error;
  if (!fs::exists(joinPath(tuf, "root.json"), error)) return "stable";
  const std::string dev = joinPath(tuf, "dev");
  fs::create_directories(dev, error);
  std::vector<fs::path> files;
  for (fs::directory_iterator it(tuf, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_directory(typeError)) files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    std::error_code moveError;
    fs::rename(file, fs::path(dev) / file.filename(), moveError);
  }
  (void)writeChannel(root, "dev");
  return "dev";
}

Status writeChannel(const std::string& root, const std::string& name) {
  return writeFile(joinPath(root, "channel"), name + "\n");
}

Status rollback(const Opts& opts, EventWriter& events) {
  const std::string current = readCurrent(opts.root);
  std::string target = fallback(opts.root, current);
  if (target.empty()) target = fallback(opts.root, current, false);
  if (target.empty()) {
    return makeError("no other installed version to roll back to from " + quote(current));
  }
  if (!current.empty()) {
    if (Status status = appendBad(opts.root, current)) return status;
  }
  if (Status status = writeCurrent(opts.root, target)) return status;
  return events.write({{"event", std::string("rolled_back")},
                       {"from", current},
                       {"to", target}});
}

}  // namespace kemlin::update
