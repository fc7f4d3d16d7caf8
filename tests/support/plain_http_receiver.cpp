#include "tests/support/plain_http_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace campaign_desk::testing {

namespace {

// The whole request (head and a body of Content-Length bytes), or what came
// before the peer stopped sending.
std::string read_request(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const auto head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      std::string head = data.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = head.find("content-length:"); at != std::string::npos)
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      if (data.size() >= head_end + 4 + length) return data.substr(head_end + 4, length);
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) return "";
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return "";
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

PlainHttpReceiver::PlainHttpReceiver(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int reuse = 1;
  if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PlainHttpReceiver::~PlainHttpReceiver() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string PlainHttpReceiver::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> PlainHttpReceiver::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void PlainHttpReceiver::serve() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    const std::string body = read_request(fd);
    {
      std::lock_guard lock(mutex_);
      bodies_.push_back(body);
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

}  // namespace campaign_desk::testing
