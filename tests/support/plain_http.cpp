#include "tests/support/plain_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace campaign_desk::testing {

std::string PlainHttpAnswer::header(const std::string& name) const {
  std::size_t line_start = head.find("\r\n");
  while (line_start != std::string::npos) {
    line_start += 2;
    const auto line_end = head.find("\r\n", line_start);
    const std::string line = head.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
    const auto colon = line.find(':');
    if (colon != std::string::npos && iequals(line.substr(0, colon), name))
      return std::string(trim(std::string_view(line).substr(colon + 1)));
    line_start = line_end;
  }
  return {};
}

PlainConnection::PlainConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PlainConnection::~PlainConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool PlainConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

std::optional<std::string> PlainConnection::read_until_closed(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  char chunk[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return received.empty() ? std::nullopt : std::optional<std::string>(received);  // reset after the answer
    if (n == 0) return received;
    received.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<PlainHttpAnswer> plain_http_exchange(int port, const std::string& request,
                                                   std::chrono::milliseconds timeout) {
  PlainConnection connection(port);
  if (!connection.send(request)) return std::nullopt;
  const auto received = connection.read_until_closed(timeout);
  if (!received) return std::nullopt;
  const auto head_end = received->find("\r\n\r\n");
  if (received->rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  PlainHttpAnswer answer;
  answer.head = received->substr(0, head_end);
  answer.body = received->substr(head_end + 4);
  answer.status = std::stoi(received->substr(9, 3));
  return answer;
}

std::optional<PlainHttpAnswer> plain_http_get(int port, const std::string& target) {
  return plain_http_exchange(port, "GET " + target +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Prometheus/2.42.0\r\n"
                                       "Accept: text/plain;version=0.0.4;q=1,*/*;q=0.1\r\n"
                                       "Accept-Encoding: gzip\r\n\r\n");
}

}  // namespace campaign_desk::testing
