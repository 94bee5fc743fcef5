#include "tools/update/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

namespace kemlin::update {

namespace {

struct Sink {
  std::string body;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->maxBytes) {
    // Keep limit + 1 bytes at most, then stop the transfer.
    sink->body.append(data, sink->maxBytes + 1 - sink->body.size());
    sink->tooLarge = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t statusLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto* text = static_cast<std::string*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found\r\n" -> "404 Not Found"
    const std::size_t space = line.find(' ');
    std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
    *text = rest;
  }
  return size * count;
}

std::mutex groupsMutex;
TlsGroups groupsSetting;
std::atomic<bool> classic{false};

std::string groupsNow() {
  std::lock_guard lock(groupsMutex);
  return classic ? groupsSetting.classic : groupsSetting.first;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// One handle per thread, reset before each transfer: its open connections serve the next one.
CURL* threadHandle() {
  thread_local std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (handle) curl_easy_reset(handle.get());
  return handle.get();
}

HttpResult transfer(const std::string& url, const std::string* postBody, std::size_t maxBytes,
                    const HttpSettings& settings, const std::vector<std::string>& headers) {
  initOnce();
  HttpResult result;
  CURL* const curl = threadHandle();
  if (curl == nullptr) {
    result.error = "http: cannot start a transfer";
    return result;
  }
  Sink sink;
  sink.maxBytes = maxBytes;
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, &curl_slist_free_all);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 16L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &statusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.statusText);
  if (postBody != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  if (settings.timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
  if (!settings.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
  if (list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  const std::string groups = groupsNow();
  if (!groups.empty()) curl_easy_setopt(curl, CURLOPT_SSL_EC_CURVES, groups.c_str());
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  if (settings.cancel) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, settings.cancel.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.body = std::move(sink.body);
  if (sink.tooLarge) {
    result.error = "more than " + std::to_string(maxBytes) + " bytes";
  } else if (code == CURLE_SSL_CONNECT_ERROR) {
    // Named as the handshake's outcome so that the classical retry can tell it apart.
    const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    result.error = text.find("alert") != std::string::npos ? "remote error: tls: " + text
                                                            : "tls: handshake failure: " + text;
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.error = "cancelled";
  } else if (code != CURLE_OK) {
    result.error = curl_easy_strerror(code);
  }
  return result;
}

}  // namespace

void setTlsGroups(const TlsGroups& groups) {
  std::lock_guard lock(groupsMutex);
  groupsSetting = groups;
}

void classicTLS() { classic = true; }
bool classicTLSOn() { return classic; }

bool handshakeRefused(const std::string& errorText) {
  return errorText.find("remote error: tls:") != std::string::npos ||
         errorText.find("tls: handshake failure") != std::string::npos;
}

HttpResult httpGet(const std::string& url, std::size_t maxBytes, const HttpSettings& settings,
                   const std::vector<std::string>& headers) {
  return transfer(url, nullptr, maxBytes, settings, headers);
}

HttpResult httpPost(const std::string& url, const std::string& body, std::size_t maxBytes,
                    const HttpSettings& settings, const std::vector<std::string>& headers) {
  return transfer(url, &body, maxBytes, settings, headers);
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&name, &value}) {
      for (const char c : *part) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') out += c;
        else if (c == ' ') out += '+';
        else {
          out += '%';
          out += digits[u >> 4];
          out += digits[u & 15];
        }
      }
      if (part == &name) out += '=';
    }
  }
  return out;
}

}  // namespace kemlin::update
