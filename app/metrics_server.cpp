#include "app/metrics_server.h"

#include <array>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "app/metrics_text.h"
#include "common/diag_log.h"
#include "common/number_text.h"

namespace campaign_desk::app {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kLoggerName = "metrics";
constexpr const char* kMetricsPath = "/metrics";
// After a failed accept (descriptors run out, say), the next try waits this
// long rather than spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(200);

std::optional<unsigned short> port_of(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const auto number = parse_whole_number(text);
  if (!number || *number > 65535) return std::nullopt;
  return static_cast<unsigned short>(*number);
}

// A host name or an IPv4 address: letters, digits, dots, dashes.
bool is_host_name(std::string_view host) {
  return !host.empty() && host.size() <= 253 &&
         host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
             std::string_view::npos &&
         host.front() != '-' && host.front() != '.';
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return endpoint.address().is_v6() ? fmt::format("[{}]:{}", address, endpoint.port())
                                    : fmt::format("{}:{}", address, endpoint.port());
}

tcp::endpoint endpoint_of(const ListenAddress& address, asio::io_context& io) {
  error_code error;
  const auto literal = asio::ip::make_address(address.host, error);
  if (!error) return {literal, address.port};
  tcp::resolver resolver(io);
  const auto found = resolver.resolve(address.host, std::to_string(address.port), tcp::resolver::numeric_service, error);
  if (error || found.empty())
    throw std::runtime_error(fmt::format("metrics endpoint: cannot resolve {}: {}", address.host,
                                         error ? error.message() : "no address"));
  return found.begin()->endpoint();
}

// The answer to a request that could not be read; 0 when there is none to
// give (the client went away or ran out of time).
int status_for_unreadable(const error_code& error) {
  if (error == http::error::header_limit) return 431;
  if (error == http::error::body_limit) return 413;
  for (const auto malformed :
       {http::error::bad_line_ending, http::error::bad_method, http::error::bad_target, http::error::bad_version,
        http::error::bad_field, http::error::bad_value, http::error::bad_content_length,
        http::error::bad_transfer_encoding, http::error::bad_chunk, http::error::bad_chunk_extension,
        http::error::bad_obs_fold})
    if (error == malformed) return 400;
  return 0;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {  // "PORT"
    const auto port = port_of(text);
    if (!port) return std::nullopt;
    return ListenAddress{kLoopbackHost, *port};
  }
  const auto colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  const auto port = port_of(text.substr(colon + 1));
  if (!port) return std::nullopt;
  if (host.empty()) return ListenAddress{kLoopbackHost, *port};
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
    error_code error;
    asio::ip::make_address_v6(std::string(host), error);
    if (error) return std::nullopt;
    return ListenAddress{std::string(host), *port};
  }
  if (!is_host_name(host)) return std::nullopt;  // an IPv6 address needs its brackets
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) {  // digits: an IPv4 address
    error_code error;
    asio::ip::make_address_v4(std::string(host), error);
    if (error) return std::nullopt;
  }
  return ListenAddress{std::string(host), *port};
}

struct MetricsServer::Impl {
  Impl(Exposition exposition, Limits limits) : exposition(std::move(exposition)), limits(limits) {}

  void accept_next() {
    acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (error) {
        diag::logger(kLoggerName)->warn("accept failed: {}", error.message());
        retry.expires_after(kAcceptRetry);
        retry.async_wait([this](const error_code& waited) {
          if (!waited) accept_next();
        });
        return;
      }
      serve(std::move(socket));
    });
  }

  void serve(tcp::socket socket) {
    stream.emplace(std::move(socket));
    stream->expires_after(limits.exchange_timeout);  // the read and the answer's write together
    buffer.clear();
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser->body_limit(limits.body_limit);
    http::async_read(*stream, buffer, *parser, [this](const error_code& error, std::size_t) {
      if (error) {
        if (const int status = status_for_unreadable(error)) answer(status, "request refused\n");
        else finish();
        return;
      }
      const auto& request = parser->get();
      const std::string_view target(request.target().data(), request.target().size());
      const std::string_view path = target.substr(0, target.find('?'));
      if (path != kMetricsPath) return answer(404, "not found; metrics are at /metrics\n");
      if (request.method() != http::verb::get) return answer(405, "only GET\n");
      std::string text;
      try {
        text = exposition();
      } catch (const std::exception& failure) {
        diag::logger(kLoggerName)->error("metrics could not be gathered: {}", failure.what());
        return answer(500, "metrics could not be gathered\n");
      }
      answer(200, std::move(text), kMetricsContentType);
    });
  }

  void answer(int status, std::string body, const char* content_type = "text/plain; charset=utf-8") {
    response = {};
    response.version(11);
    response.result(static_cast<unsigned>(status));
    response.set(http::field::content_type, content_type);
    if (status == 405) response.set(http::field::allow, "GET");
    response.keep_alive(false);
    response.body() = std::move(body);
    response.prepare_payload();
    http::async_write(*stream, response, [this](const error_code&, std::size_t) { finish(); });
  }

  // Ends the answer, then reads and drops what the client still sends until
  // it closes (or its time is up): closing on unread bytes would reset the
  // connection, and a client could lose an answer it has not read yet.
  void finish() {
    error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    stream->async_read_some(asio::buffer(drained), [this](const error_code& error, std::size_t) {
      if (!error) return drain();
      error_code ignored;
      stream->socket().close(ignored);
      stream.reset();
      accept_next();
    });
  }

  const Exposition exposition;
  const Limits limits;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  tcp::endpoint bound;
  // The one connection being served.
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  http::response<http::string_body> response;
  std::array<char, 4096> drained;

  std::mutex stop_mutex;
  std::thread thread;
};

MetricsServer::MetricsServer(const ListenAddress& address, Exposition exposition)
    : MetricsServer(address, std::move(exposition), Limits{}) {}

MetricsServer::MetricsServer(const ListenAddress& address, Exposition exposition, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(exposition), limits)) {
  const tcp::endpoint endpoint = endpoint_of(address, impl_->io);
  error_code error;
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) impl_->bound = acceptor.local_endpoint(error);
  if (error)
    throw std::runtime_error(
        fmt::format("metrics endpoint: cannot listen on {}: {}", endpoint_text(endpoint), error.message()));

  const auto log = diag::logger(kLoggerName);
  log->info("listening on {}", bound_address());
  if (!loopback())
    log->warn("{} is reachable from other hosts: let only the Prometheus server through the firewall",
                 bound_address());
  impl_->accept_next();
  impl_->thread = std::thread([impl = impl_.get()] {
    try {
      impl->io.run();
    } catch (const std::exception& failure) {
      diag::logger(kLoggerName)->error("metrics endpoint stopped: {}", failure.what());
    }
  });
}

MetricsServer::~MetricsServer() { stop(); }

std::string MetricsServer::bound_address() const { return endpoint_text(impl_->bound); }

unsigned short MetricsServer::port() const { return impl_->bound.port(); }

bool MetricsServer::loopback() const {
  const auto address = impl_->bound.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

void MetricsServer::stop() {
  std::lock_guard lock(impl_->stop_mutex);
  if (!impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
  error_code ignored;
  impl_->acceptor.close(ignored);
  if (impl_->stream) impl_->stream->socket().close(ignored);
}

}  // namespace campaign_desk::app
