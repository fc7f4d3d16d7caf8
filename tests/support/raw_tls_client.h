#pragma once

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace campaign_desk::testing {

// One connection to a loopback TLS server (verified against the test's CA)
// that sends raw bytes and reads raw answers, so a test can send what no
// well-behaved client would and see exactly what comes back.
class RawTlsClient {
 public:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // Connects (TCP only); handshake() starts TLS.
  RawTlsClient(unsigned short port, const std::string& ca_file);

  boost::system::error_code handshake();
  void send(const std::string& bytes);  // throws on failure
  Response read_answer();               // one response, interim ones included; throws on failure
  // Whether the server closes the connection within the time; anything it
  // sends before is dropped.
  bool closed_within(std::chrono::milliseconds timeout);
  void close();

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  boost::beast::flat_buffer buffer_;
};

// Whether the descriptor becomes readable (data, end of stream or an error)
// within the time.
bool readable_within(int descriptor, std::chrono::milliseconds timeout);

// A GET of the target, kept alive, as raw HTTP/1.1.
std::string raw_get(const std::string& target);

}  // namespace campaign_desk::testing
