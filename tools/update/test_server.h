#pragma once
// A small scriptable HTTP server on 127.0.0.1 for tests: fixed answers per path,
// optionally trickled out slowly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::update::testing {

class TestServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    int bytesPerSecond = 0;  // 0: all at once
  };

  TestServer() {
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
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    const std::size_t field = request.find("Content-Length: ");
    if (field != std::string::npos && field < headerEnd) length = std::stoul(request.substr(field + 16));
    while (request.size() < headerEnd + length) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Answer answer{404, "not found", 0};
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
                             " X\r\nContent-Length: " + std::to_string(answer.body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    sendAll(client, head);
    if (answer.bytesPerSecond <= 0) {
      sendAll(client, answer.body);
      return;
    }
    for (std::size_t i = 0; i < answer.body.size() && !stopping_; ++i) {
      if (!sendAll(client, answer.body.substr(i, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / answer.bytesPerSecond));
    }
  }

  static bool sendAll(int client, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::vector<std::string> received_;
  std::vector<std::string> requests_;
};

}  // namespace kemlin::update::testing
