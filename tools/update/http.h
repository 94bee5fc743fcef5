#pragma once
// Metadata transfers over libcurl: bounded in size and abandoned when too slow.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace kemlin::update {

struct HttpSettings {
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is abandoned.
  long lowSpeedBytes = 1024;
  long lowSpeedSeconds = 30;
  std::string caFile;  // empty: the system's certificate authorities
};

struct HttpResult {
  long status = 0;       // 0 when no answer came
  std::string body;
  std::string error;     // set on transport failures and oversize bodies
};

// GET `url`, reading at most maxBytes + 1 bytes of the body.
HttpResult httpGet(const std::string& url, std::size_t maxBytes, const HttpSettings& settings,
                   const std::vector<std::string>& headers = {});

}  // namespace kemlin::update
