/*
 * Serves one page, GET /metrics, over HTTP or TLS and closes each connection after one answer. The
 * constructor binds the address and starts one thread; each accepted socket becomes a session that
 * goes through the handshake (TLS only), request, login, answer and close. Pending handlers keep a
 * session alive, while the core holds weak pointers ordered by age to enforce the connection cap.
 * New passwords are checked on a small pool that posts its verdict back, so sessions and the map
 * need no lock: they are touched on the serving thread, or by stop() once that thread has ended.
 */
#include "app/metrics_server.h"

#include <sodium.h>

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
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
// Threads that check new credentials (bcrypt) off the serving thread.
constexpr std::size_t kCheckThreads = 2;

// Digits only, so "+80" fails; five digits reach 99999, so "70000" passes the first check and
// fails the second. 0 is accepted and leaves the choice to the system.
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

// A literal address needs no lookup. A name is resolved on the calling thread, which waits for it,
// and only the first address found is used.
tcp::endpoint endpoint_of(const ListenAddress& address, asio::io_context& io) {
  error_code error;
  const auto literal = asio::ip::make_address(address.host, error);
  if (!error) return {literal, address.port};
  tcp::resolver resolver(io);
  const auto found = resolver.resolve(address.host, std::to_string(address.port), tcp::resolver::numeric_service, error);
  // A lookup may succeed with no address, in which case there is no error message to quote.
  if (error || found.empty())
    throw MetricsListenError(fmt::format("{}:{}", address.host, address.port),
                             "cannot resolve the host: " + (error ? error.message() : std::string("no address")));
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
  // End of stream, a timeout and other transport errors land here: on_read then closes without an
  // answer.
  return 0;
}

}  // namespace

// "9100" and ":9100" both give kLoopbackHost with port 9100, "[::1]:9100" gives the host "::1"
// without its brackets, and "fe80::1:9100" is refused, since nothing tells where its address ends.
std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {  // "PORT"
    const auto port = port_of(text);
    if (!port) return std::nullopt;
    return ListenAddress{kLoopbackHost, *port};
  }
  // The last colon, as a bracketed IPv6 host holds colons of its own.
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

namespace {

// One connection, whatever its stream: what the server needs to count it
// and to close it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Called on the serving thread, or by stop() after that thread has ended.
  virtual void close() = 0;
  // Still waiting for its request (or its TLS handshake), or answered and
  // closing: a newer connection may take its place.
  virtual bool replaceable() const = 0;
};

// Everything the server shares between its connections; used on the
// server's thread only, but for the credential checks on their own threads.
struct ServerCore {
  // The pool exists only when there are users; a bearer token is cheap enough to check on the
  // serving thread. `this->access` is the member: the parameter of the same name has been moved
  // from.
  ServerCore(MetricsServer::Exposition exposition, MetricsServer::Limits limits, MetricsAccess access)
      : exposition(std::move(exposition)), limits(limits), access(std::move(access)) {
    if (this->access.users) checks.emplace(kCheckThreads);
  }

  void accept_next();
  void admit(tcp::socket socket);
  // The oldest connection that may be replaced, closed; false when every
  // open connection is answering.
  bool drop_oldest_replaceable();
  void forget(std::uint64_t id);

  const MetricsServer::Exposition exposition;
  const MetricsServer::Limits limits;
  const MetricsAccess access;

  // Open connections by age (the oldest first). Declared before the
  // io_context, which on its way destroys the connections' handlers.
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;
  // Only grows, so the order of the map's keys is the order of arrival.
  std::uint64_t next_id = 0;
  // True while an async_accept is pending; keeps it to one at a time.
  bool accepting = false;
  // Set once the serving thread has ended, so sessions that go during the shutdown do not start
  // another accept.
  bool stopping = false;

  // One thread runs it. The acceptor and the timer follow it because they use it and must be
  // destroyed first.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  tcp::endpoint bound;
  // bcrypt takes tens of milliseconds: new credentials are checked here, so
  // that a wrong password never holds up another connection.
  std::optional<asio::thread_pool> checks;

  // Lets stop() be called from several threads: the later one waits, then finds nothing to join.
  std::mutex stop_mutex;
  std::thread thread;
};

// One request and its answer, over a plain tcp_stream or a TLS stream on top of one; kTls picks
// the differing steps at compile time. Each pending handler captures a shared pointer to the
// session, so it lives as long as an operation is outstanding, and its destructor then takes it
// out of the server's map.
template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  Session(ServerCore& server, std::uint64_t id, tcp::socket socket)
      : server_(server), id_(id), stream_(make_stream(server, std::move(socket))) {}
  ~Session() override { server_.forget(id_); }

  // Apart from the constructor because shared_from_this() works only once a shared_ptr owns the
  // session.
  void start() {
    // One deadline for the whole exchange: handshake, request, answer, close.
    beast::get_lowest_layer(stream_).expires_after(server_.limits.exchange_timeout);
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const error_code& error) {
                                if (error) {
                                  // No HTTP answer can be sent without a finished handshake, so
                                  // the socket is closed at once.
                                  diag::logger(kLoggerName)->debug("TLS handshake failed: {}", error.message());
                                  return self->close();
                                }
                                self->read();
                              });
    } else {
      read();
    }
  }

  // The phase is set first, so that handlers ended by the closing see it and do nothing more. A
  // second call does no harm: its error is ignored.
  void close() override {
    phase_ = Phase::closed;
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  // A session whose credentials are being checked on the pool counts as answering and keeps its
  // place.
  bool replaceable() const override { return phase_ == Phase::waiting || phase_ == Phase::closing; }

 private:
  enum class Phase { waiting, answering, closing, closed };

  static Stream make_stream(ServerCore& server, tcp::socket socket) {
    // The context is dereferenced only for the TLS stream, and admit() picks that one only when
    // access.tls is set.
    if constexpr (kTls) return Stream(beast::tcp_stream(std::move(socket)), *server.access.tls);
    else return Stream(std::move(socket));
  }

  void read() {
    parser_.emplace();
    // Limits must be set before the read starts; past them it ends with header_limit or
    // body_limit, answered with 431 or 413.
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.header_limit));
    parser_->body_limit(server_.limits.body_limit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const error_code& error, std::size_t) { self->on_read(error); });
  }

  void on_read(const error_code& error) {
    // The session may have been closed for a newer one while this result was already queued.
    if (phase_ == Phase::closed) return;
    phase_ = Phase::answering;
    if (error) {
      if (const int status = status_for_unreadable(error)) return answer(status, "request refused\n");
      return finish();
    }
    // From cheap to dear: no login needed, the bearer token, a pair that passed before, and only
    // then bcrypt on the pool. With both kinds configured, either one is enough.
    const auto& access = server_.access;
    if (!access.needs_login()) return serve();
    const auto field = parser_->get().find(http::field::authorization);
    if (field == parser_->get().end()) return refuse_unauthorised();
    std::string authorization(field->value());
    if (access.bearer && access.bearer->admits(authorization)) return serve();
    if (!access.users) return refuse_unauthorised();
    if (access.users->admitted_before(authorization)) return serve();
    // The header's text moves into the task, which wipes it once checked.
    asio::post(*server_.checks, [self = this->shared_from_this(), authorization = std::move(authorization)]() mutable {
      const bool admitted = self->server_.access.users->admits(authorization);
      sodium_memzero(authorization.data(), authorization.size());
      // Taken before `self` is moved into the handler below; reaching it through `self` afterwards
      // would use an empty pointer.
      auto& io = self->server_.io;
      // Back to the serving thread. Moving `self` leaves the pool thread no share in the session,
      // so the destructor, which edits the map without a lock, does not run there.
      asio::post(io, [self = std::move(self), admitted] {
        if (self->phase_ == Phase::closed) return;
        if (admitted) return self->serve();
        diag::logger(kLoggerName)->debug("a scrape with wrong credentials was refused");
        self->refuse_unauthorised();
      });
    });
  }

  void refuse_unauthorised() { answer(401, "unauthorised: this endpoint needs a login\n"); }

  // Reached only after the login, so a client without one gets 401 for whatever path. The query is
  // cut off: "/metrics?x=1" is served like "/metrics". The path is judged before the method, so a
  // POST to another path gets 404, not 405.
  void serve() {
    const auto& request = parser_->get();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != kMetricsPath) return answer(404, "not found; metrics are at /metrics\n");
    if (request.method() != http::verb::get) return answer(405, "only GET\n");
    std::string text;
    try {
      // Runs on the serving thread: other connections wait until the figures are gathered. An
      // exception becomes a 500 here instead of ending io.run() and with it the endpoint.
      text = server_.exposition();
    } catch (const std::exception& failure) {
      diag::logger(kLoggerName)->error("metrics could not be gathered: {}", failure.what());
      return answer(500, "metrics could not be gathered\n");
    }
    answer(200, std::move(text), kMetricsContentType);
  }

  // The response is a member because async_write needs it until the write is over.
  void answer(int status, std::string body, const char* content_type = "text/plain; charset=utf-8") {
    response_.version(11);
    response_.result(static_cast<unsigned>(status));
    response_.set(http::field::content_type, content_type);
    if (status == 405) response_.set(http::field::allow, "GET");
    // insert, not set: with both logins configured the client gets two challenges, and set would
    // replace the first with the second.
    if (status == 401 && server_.access.users)
      response_.insert(http::field::www_authenticate, "Basic realm=\"campaign_desk metrics\", charset=\"UTF-8\"");
    if (status == 401 && server_.access.bearer)
      response_.insert(http::field::www_authenticate, "Bearer realm=\"campaign_desk metrics\"");
    response_.keep_alive(false);
    response_.body() = std::move(body);
    // Derives Content-Length from the body, so it comes after the body is in place.
    response_.prepare_payload();
    // A failed write is not told apart: finish() ends the connection either way.
    http::async_write(stream_, response_,
                      [self = this->shared_from_this()](const error_code&, std::size_t) { self->finish(); });
  }

  // Ends the answer, then reads and drops what the client still sends until
  // it closes (or its time is up): closing on unread bytes would reset the
  // connection, and a client could lose an answer it has not read yet. Over
  // TLS the close_notify exchange does the same.
  void finish() {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closing;
    if constexpr (kTls) {
      // Sends close_notify and waits for the client's; the deadline set in start() ends the wait
      // if none comes.
      stream_.async_shutdown([self = this->shared_from_this()](const error_code&) { self->close(); });
    } else {
      error_code ignored;
      // Closes only the sending half, so the client sees the end of the answer while its own bytes
      // can still be read.
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      drain();
    }
  }

  // Each read overwrites the last. The loop ends with an error: the client's close, or the
  // deadline, which also bounds a client that never stops sending.
  void drain() {
    stream_.async_read_some(asio::buffer(drained_), [self = this->shared_from_this()](const error_code& error, std::size_t) {
      if (!error) return self->drain();
      self->close();
    });
  }

  ServerCore& server_;
  const std::uint64_t id_;
  Stream stream_;
  Phase phase_ = Phase::waiting;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::array<char, 4096> drained_;
};

// Called after each accept, after a retry pause and when a connection goes; the first line makes a
// surplus call do nothing.
void ServerCore::accept_next() {
  if (accepting || stopping || !acceptor.is_open()) return;
  // Every connection is answering: the next waits in the listen queue until one is done.
  if (connections.size() >= limits.max_connections && !drop_oldest_replaceable()) return;
  accepting = true;
  acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
    accepting = false;
    if (error == asio::error::operation_aborted || !acceptor.is_open() || stopping) return;
    if (error) {
      diag::logger(kLoggerName)->warn("accept failed: {}", error.message());
      // The timer is a member, so the wait outlives this handler; a cancelled wait starts no
      // accept.
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](const error_code& waited) {
        if (!waited) accept_next();
      });
      return;
    }
    admit(std::move(socket));
    accept_next();
  });
}

void ServerCore::admit(tcp::socket socket) {
  if (connections.size() >= limits.max_connections && !drop_oldest_replaceable()) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  const std::uint64_t id = next_id++;
  if (access.tls) {
    auto session = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, id, std::move(socket));
    // The map's pointer is weak: once this function returns, only the handlers begun by start()
    // keep the session alive.
    connections.emplace(id, session);
    session->start();
  } else {
    auto session = std::make_shared<Session<beast::tcp_stream>>(*this, id, std::move(socket));
    connections.emplace(id, session);
    session->start();
  }
}

// Walks from the oldest and passes over those that are answering: with 4 answering and 5 and 6
// waiting, 5 is closed. An entry whose session is already gone is erased too and makes room just
// as well.
bool ServerCore::drop_oldest_replaceable() {
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    // The shared pointer keeps the session valid through the erase and the close below.
    const auto connection = it->second.lock();
    if (connection && !connection->replaceable()) continue;
    // Erased before the close, so that forget() later finds no entry and starts no accept for a
    // place already given away.
    connections.erase(it);  // counted no more, whenever its handlers end
    if (connection) {
      diag::logger(kLoggerName)->debug("{} connections open: the oldest idle one is closed for a new one",
                                       limits.max_connections);
      connection->close();
    }
    return true;
  }
  return false;
}

void ServerCore::forget(std::uint64_t id) {
  // Nothing erased means the connection was dropped earlier and its place has been reused.
  if (connections.erase(id) == 0 || stopping) return;
  accept_next();  // in case the cap held it back
}

}  // namespace

struct MetricsServer::Impl : ServerCore {
  using ServerCore::ServerCore;
};

// The base class is initialised first, so the message is formatted before address and reason are
// moved.
MetricsListenError::MetricsListenError(std::string address, std::string reason)
    : std::runtime_error(fmt::format("metrics endpoint: cannot listen on {}: {}", address, reason)),
      address_(std::move(address)),
      reason_(std::move(reason)) {}

MetricsServer::MetricsServer(const ListenAddress& address, Exposition exposition)
    : MetricsServer(address, std::move(exposition), Limits{}) {}

MetricsServer::MetricsServer(const ListenAddress& address, Exposition exposition, Limits limits)
    : MetricsServer(address, std::move(exposition), limits, MetricsAccess{}) {}

// Binds and listens before it returns, so a failure is thrown to the caller while no thread is
// running yet.
MetricsServer::MetricsServer(const ListenAddress& address, Exposition exposition, Limits limits, MetricsAccess access)
    : impl_(std::make_unique<Impl>(std::move(exposition), limits, std::move(access))) {
  const tcp::endpoint endpoint = endpoint_of(address, impl_->io);
  error_code error;
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if those before it succeeded, so `error` keeps the first fault. The option
  // must precede bind to have effect; it lets a restarted program take the port again while old
  // connections linger.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  // Read back from the socket, since port 0 has by now become a real one.
  if (!error) impl_->bound = acceptor.local_endpoint(error);
  if (error) throw MetricsListenError(endpoint_text(endpoint), error.message());

  const auto log = diag::logger(kLoggerName);
  log->info("listening on {}{}", bound_address(), impl_->access.tls ? " (TLS)" : "");
  if (!loopback())
    log->warn("{} is reachable from other hosts: {}", bound_address(),
              impl_->access.needs_login() ? "logins are checked; let only the Prometheus server through the firewall too"
                                  : "let only the Prometheus server through the firewall, or give a web "
                                    "configuration with basic_auth_users");
  // Queued before the thread starts: with no work pending, io.run() would return at once.
  impl_->accept_next();
  // Holds a bare pointer; the destructor calls stop(), which joins the thread before impl_ is
  // freed.
  impl_->thread = std::thread([impl = impl_.get()] {
    try {
      impl->io.run();
    } catch (const std::exception& failure) {
      // An exception that left the thread's function would end the whole program.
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

// The serving thread is stopped and joined first, so the steps after it can touch the core and its
// sessions without a lock. Not to be called from the exposition, which runs on the thread joined
// here.
void MetricsServer::stop() {
  std::lock_guard lock(impl_->stop_mutex);
  if (!impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
  impl_->stopping = true;
  if (impl_->checks) {  // a check under way posts its verdict to the stopped io_context
    // Drops the checks not yet begun; join then waits for those running, which still use the core.
    impl_->checks->stop();
    impl_->checks->join();
  }
  error_code ignored;
  impl_->acceptor.close(ignored);
  // Held while closing: a connection that goes meanwhile leaves the map.
  std::vector<std::shared_ptr<Connection>> open;
  for (const auto& [id, connection] : impl_->connections)
    if (auto held = connection.lock()) open.push_back(std::move(held));
  for (const auto& connection : open) connection->close();
}

}  // namespace campaign_desk::app
