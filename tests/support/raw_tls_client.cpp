#include "tests/support/raw_tls_client.h"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

namespace campaign_desk::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;

RawTlsClient::RawTlsClient(unsigned short port, const std::string& ca_file) : stream_(io_, tls_) {
  tls_.load_verify_file(ca_file);
  stream_.set_verify_mode(asio::ssl::verify_peer);
  stream_.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  stream_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
}

boost::system::error_code RawTlsClient::handshake() {
  boost::system::error_code error;
  stream_.handshake(asio::ssl::stream_base::client, error);
  return error;
}

void RawTlsClient::send(const std::string& bytes) { asio::write(stream_, asio::buffer(bytes)); }

RawTlsClient::Response RawTlsClient::read_answer() {
  http::response_parser<http::string_body> parser;
  parser.body_limit(16 * 1024 * 1024);
  http::read(stream_, buffer_, parser);
  return parser.release();
}

bool RawTlsClient::closed_within(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  char scrap[16 * 1024];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0 || !readable_within(stream_.next_layer().native_handle(), left)) return false;
    boost::system::error_code error;
    stream_.read_some(asio::buffer(scrap), error);
    if (error) return true;
  }
}

void RawTlsClient::close() {
  boost::system::error_code ignored;
  stream_.next_layer().close(ignored);
}

bool readable_within(int descriptor, std::chrono::milliseconds timeout) {
  pollfd poll_fd{descriptor, POLLIN, 0};
  return ::poll(&poll_fd, 1, static_cast<int>(timeout.count())) > 0;
}

std::string raw_get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

}  // namespace campaign_desk::testing
