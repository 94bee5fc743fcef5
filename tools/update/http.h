#pragma once
// Metadata transfers over libcurl: bounded in size and abandoned when too slow.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <utility>

#include "tools/update/error.h"
#include <vector>

namespace kemlin::update {

struct HttpSettings {
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is abandoned.
  long lowSpeedBytes = 1024;
  long lowSpeedSeconds = 30;
  std::string caFile;  // empty: the system's certificate authorities
  long timeoutSeconds = 0;  // the whole exchange; 0: none beyond the speed limit
  // When set and true, a transfer stops at its next progress report with the error "cancelled".
  std::shared_ptr<const std::atomic<bool>> cancel;
};

struct HttpResult {
  long status = 0;       // 0 when no answer came
  std::string statusText;  // "404 Not Found"
  std::string body;
  std::string error;     // set on transport failures and oversize bodies
};

// Key-exchange groups offered in TLS handshakes: `first` (empty: the library's default) until the
// process switches to classical key exchange, then `classic`.
struct TlsGroups {
  std::string first;
  std::string classic = "X25519:P-256:P-384";
};
void setTlsGroups(const TlsGroups& groups);
// Turns the process-wide classical switch on, and tells whether it is.
void classicTLS();
bool classicTLSOn();

// A refused TLS handshake: an alert from the peer or a failed handshake.
bool handshakeRefused(const std::string& errorText);

// GET `url`, reading at most maxBytes + 1 bytes of the body.
HttpResult httpGet(const std::string& url, std::size_t maxBytes, const HttpSettings& settings,
                   const std::vector<std::string>& headers = {});

// POST `body` (already URL-encoded form fields) with the given headers.
HttpResult httpPost(const std::string& url, const std::string& body, std::size_t maxBytes,
                    const HttpSettings& settings, const std::vector<std::string>& headers);

// Form fields URL-encoded for a POST body.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace kemlin::update
