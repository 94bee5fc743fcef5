#pragma once
// A small scriptable HTTP server on 127.0.0.1 for tests: fixed answers per path,
// optionally trickled out slowly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/update/test_folder.h"

namespace kemlin::update::testing {

class TestServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    int bytesPerSecond = 0;  // 0: all at once
    std::string extraHeaders;  // whole lines, e.g. "Location: ...\r\n"
  };

  // Plain HTTP; with a certificate and key (PEM files), HTTPS, accepting only the key-exchange
  // `groups` when given.
  explicit TestServer(const std::string& certFile = {}, const std::string& keyFile = {},
                      const std::string& groups = {}) {
    if (!certFile.empty()) {
      // A client that hangs up must not end the test program.
      ::signal(SIGPIPE, SIG_IGN);
      tls_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_chain_file(tls_, certFile.c_str());
      SSL_CTX_use_PrivateKey_file(tls_, keyFile.c_str(), SSL_FILETYPE_PEM);
      if (!groups.empty()) SSL_CTX_set1_groups_list(tls_, groups.c_str());
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string url() const {
    return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

  // The answer for every request of `path`.
  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = {std::move(answer)};
  }
  // Answers in turn; the last one then repeats.
  void script(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::deque<Answer>(answers.begin(), answers.end());
  }
  // The paths with an answer set.
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& entry : answers_) all.push_back(entry.first);
    return all;
  }
  // Request bodies and headers, in arrival order.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      SSL* ssl = nullptr;
      if (tls_ != nullptr) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ::close(client);
          continue;
        }
      }
      handle(client, ssl);
      if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::close(client);
    }
  }

  static ssize_t receive(int client, SSL* ssl, char* buffer, std::size_t size) {
    if (ssl != nullptr) return SSL_read(ssl, buffer, static_cast<int>(size));
    return ::recv(client, buffer, size, 0);
  }

  void handle(int client, SSL* ssl) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = receive(client, ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    const std::size_t field = request.find("Content-Length: ");
    if (field != std::string::npos && field < headerEnd) length = std::stoul(request.substr(field + 16));
    while (request.size() < headerEnd + length) {
      const ssize_t n = receive(client, ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Answer answer{404, "not found", 0, {}};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      received_.push_back(request);
      if (const auto found = answers_.find(path); found != answers_.end() && !found->second.empty()) {
        answer = found->second.front();
        if (found->second.size() > 1) found->second.pop_front();
      }
    }
    const std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                             " X\r\n" + answer.extraHeaders + "Content-Length: " + std::to_string(answer.body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    sendAll(client, ssl, head);
    if (answer.bytesPerSecond <= 0) {
      sendAll(client, ssl, answer.body);
      return;
    }
    for (std::size_t i = 0; i < answer.body.size() && !stopping_; ++i) {
      if (!sendAll(client, ssl, answer.body.substr(i, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / answer.bytesPerSecond));
    }
  }

  static bool sendAll(int client, SSL* ssl, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ssl != nullptr
                            ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                            : ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  SSL_CTX* tls_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::vector<std::string> received_;
  std::vector<std::string> requests_;
};

// A test certificate authority and a server certificate for 127.0.0.1.
class TestCertificates {
 public:
  TestCertificates() {
    const std::string d = folder_.path();
    folder_.write("ext", "subjectAltName=IP:127.0.0.1\n");
    const std::string commands =
        "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj /CN=kemlin-test-ca && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext";
    ok_ = std::system((commands + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string ca() const { return folder_.at("ca.pem"); }
  std::string cert() const { return folder_.at("server.pem"); }
  std::string key() const { return folder_.at("server.key"); }

 private:
  TestFolder folder_;
  bool ok_ = false;
};

}  // namespace kemlin::update::testing
