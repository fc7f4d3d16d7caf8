/*
 * Runs one TLS WebSocket client on an io_context that is driven by whichever thread calls run().
 * Opening is a chain of completions (resolve, TCP connect, TLS handshake, upgrade) in which each
 * step starts the next and one timer bounds them together. Once open, a read that renews itself
 * delivers messages while a deque feeds one write at a time. Other threads reach this state by
 * posting work under state_mutex_, so the queue and the closing flags need no lock. run() returns
 * when nothing is pending, so every way of ending must cancel the timer and close the socket.
 */
#include "exchange/ws_connection.h"

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "exchange/crypto/wiped_string.h"
#include "exchange/request_errors.h"
#include "exchange/trust_store.h"

namespace campaign_desk {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Splits the address by use: host goes to the resolver, SNI and the certificate check, while
// host_header keeps the brackets and port for the HTTP upgrade.
struct WsUrl {
  std::string host;  // without IPv6 brackets
  std::string port;
  std::string host_header;  // as the Host header wants it
  std::string target;
};

WsUrl parse_ws_url(const std::string& url) {
  constexpr std::string_view scheme = "wss://";
  if (url.rfind(scheme, 0) != 0) throw std::invalid_argument("not a wss:// URL: " + url);
  const std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes the whole rest as the authority.
  const std::string authority = rest.substr(0, slash);
  WsUrl parts;
  parts.target = slash == std::string::npos ? "/" : rest.substr(slash);
  parts.host_header = authority;
  std::string host_port = authority;
  if (!host_port.empty() && host_port.front() == '[') {
    const auto close = host_port.find(']');
    if (close == std::string::npos) throw std::invalid_argument("bad host in URL: " + url);
    parts.host = host_port.substr(1, close - 1);
    const std::string after = host_port.substr(close + 1);
    // Nothing follows the bracket in "[::1]", so the prefix test fails and the default port
    // applies.
    parts.port = after.rfind(':', 0) == 0 ? after.substr(1) : "443";
  } else {
    const auto colon = host_port.rfind(':');
    parts.host = host_port.substr(0, colon);
    parts.port = colon == std::string::npos ? "443" : host_port.substr(colon + 1);
  }
  if (parts.host.empty() || parts.port.empty()) throw std::invalid_argument("bad host in URL: " + url);
  return parts;
}

bool is_ip_address(const std::string& host) {
  error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

struct Outgoing {
  WipedString text;  // may carry the bearer token: wiped once written
  // Shared with the waiting sender, so a sender that times out and leaves does not take the
  // promise away from a frame still queued.
  std::shared_ptr<std::promise<void>> written;  // null when nobody waits
};

}  // namespace

class WsConnection::Impl {
 public:
  // A malformed URL throws here, before any network work; connecting waits for run().
  Impl(const std::string& url, std::string extra_ca_file, WsHandlers handlers, WsOptions options)
      : url_(parse_ws_url(url)),
        extra_ca_file_(std::move(extra_ca_file)),
        handlers_(std::move(handlers)),
        options_(options) {}

  // Drives the io_context twice: once for the life of the connection, and once more for sends and
  // closes posted while the first pass was ending.
  void run() {
    run_thread_ = std::this_thread::get_id();
    if (prepare()) {
      start_deadline(options_.open_timeout);
      resolver_.async_resolve(url_.host, url_.port, [this](error_code error, tcp::resolver::results_type results) {
        on_resolved(error, std::move(results));
      });
    }
    run_io();
    {
      // From here on no send or close is posted; run what slipped in before.
      std::lock_guard lock(state_mutex_);
      // Pairs with the check and post that send() and close() make under the same lock: either
      // their work is already queued and the second pass runs it, or they see false and post
      // nothing.
      accepting_ = false;
    }
    // An io_context that has run out of work counts as stopped; without the restart the second
    // pass would return at once and leave a sender waiting for its timeout.
    io_.restart();
    run_io();
    fail_pending_writes("connection closed");
    // Runs before finished_ is set, so a wait_finished() made inside on_close can only time out.
    call([&] {
      if (handlers_.on_close) handlers_.on_close(close_code_, close_reason_);
    });
    {
      std::lock_guard lock(state_mutex_);
      finished_ = true;
    }
    finished_signal_.notify_all();
  }

  // close_requested_ changes on the closing thread at once, so this turns false before
  // begin_close() has run.
  bool is_open() const { return open_ && !close_requested_; }

  // Hands the frame to the run thread and waits on a future that write_next() or fail() completes.
  // A send made before run() is queued too, and is refused once run() gets to it because the
  // connection is not open yet.
  void send(const std::string& text) {
    const bool own_thread = on_own_thread();
    auto written = own_thread ? nullptr : std::make_shared<std::promise<void>>();
    std::future<void> done = written ? written->get_future() : std::future<void>();
    {
      std::lock_guard lock(state_mutex_);
      if (!accepting_) throw RequestError("WS send failed: connection closed");
      asio::post(io_, [this, item = Outgoing{text, written}]() mutable { enqueue(std::move(item)); });
    }
    if (own_thread) return;  // waiting here would wait for ourselves
    // Giving up does not withdraw the frame: it stays queued and may still go out after
    // RequestTimeout was thrown.
    if (done.wait_for(options_.send_timeout) != std::future_status::ready)
      throw RequestTimeout("WS send timed out");
    // Rethrows here, on the sender's thread, the RequestError that fail() stored.
    done.get();
  }

  // A close made before run() stays queued in the io_context and abandons the opening as soon as
  // run() processes it.
  void close() {
    close_requested_ = true;
    std::lock_guard lock(state_mutex_);
    if (accepting_) asio::post(io_, [this] { begin_close(); });
  }

  // The predicate covers spurious wakeups and a run that ended before the wait began; a zero
  // timeout merely polls.
  bool wait_finished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_mutex_);
    return finished_signal_.wait_for(lock, timeout, [this] { return finished_; });
  }

  // Before run() the stored id is the default one, which matches no running thread.
  bool on_own_thread() const { return run_thread_.load() == std::this_thread::get_id(); }

 private:
  using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  // Trust and the stream; false (reported) when the extra CA cannot be read.
  bool prepare() {
    try {
      tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
      TrustStore::for_extra_ca(extra_ca_file_)->use_in(tls_.native_handle());
      tls_.set_verify_mode(asio::ssl::verify_peer);
      // Built only after the context is configured: an SSL object inherits its verification
      // settings at creation, so later changes to the context would not reach it.
      stream_.emplace(io_, tls_);
      auto& tls_stream = stream_->next_layer();
      // Chain verification alone would accept a certificate that a trusted CA issued for some
      // other host; this ties it to the host in the URL.
      tls_stream.set_verify_callback(asio::ssl::host_name_verification(url_.host));
      // SNI carries DNS names only, so it is left out for a literal IP address.
      if (!is_ip_address(url_.host) && !SSL_set_tlsext_host_name(tls_stream.native_handle(), url_.host.c_str()))
        throw std::runtime_error("cannot set the TLS server name");
      return true;
    } catch (const std::exception& error) {
      report_error(std::string("TLS setup failed: ") + error.what());
      return false;
    }
  }

  // One timer bounds the opening, and later our closing handshake: when it
  // runs out the socket is dropped and every pending operation ends.
  void start_deadline(std::chrono::milliseconds timeout) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([this](error_code error) {
      if (error) return;  // cancelled
      // Set before the socket goes, so that fail_opening() reports a timeout and not the
      // cancellation error it causes.
      deadline_passed_ = true;
      drop_socket();
    });
  }

  // Cancelling the resolver ends the first step, closing the socket ends the later ones; their
  // completions then arrive with an error and let run() finish.
  void drop_socket() {
    resolver_.cancel();
    if (stream_) beast::get_lowest_layer(*stream_).close();
  }

  // An opening step failed or was cut short; ends the connection.
  void fail_opening(const char* step, error_code error) {
    // A timer left pending would keep run() from returning until it expired, up to open_timeout
    // later.
    deadline_.cancel();
    // Also reached with no error at all, when a step succeeded after begin_close(); there is
    // nothing to report then.
    if (closing_) return;  // we abandoned it ourselves
    if (deadline_passed_) {
      report_error(std::string(step) + " timed out");
    } else {
      report_error(std::string(step) + " failed: " + error.message());
    }
    drop_socket();
  }

  void on_resolved(error_code error, tcp::resolver::results_type results) {
    if (error || closing_) return fail_opening("resolving the host", error);
    beast::get_lowest_layer(*stream_).async_connect(
        results, [this](error_code error, const tcp::endpoint&) { on_connected(error); });
  }

  void on_connected(error_code error) {
    if (error || closing_) return fail_opening("connecting", error);
    stream_->next_layer().async_handshake(asio::ssl::stream_base::client,
                                          [this](error_code error) { on_tls_ready(error); });
  }

  void on_tls_ready(error_code error) {
    if (error || closing_) return fail_opening("TLS handshake", error);
    stream_->async_handshake(url_.host_header, url_.target, [this](error_code error) { on_upgraded(error); });
  }

  void on_upgraded(error_code error) {
    if (error || closing_) return fail_opening("WebSocket upgrade", error);
    deadline_.cancel();
    // Bounds a closing handshake the server starts (its teardown included);
    // no idle limit and no pings of our own.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = options_.close_timeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    stream_->set_option(limits);
    stream_->text(true);
    open_ = true;
    // This only starts the read. Its completion runs later on this same thread, so on_message
    // cannot come before on_open.
    read_next();
    call([&] {
      if (handlers_.on_open) handlers_.on_open();
    });
  }

  // Keeping a read pending is also what answers the server's pings.
  void read_next() {
    stream_->async_read(read_buffer_, [this](error_code error, std::size_t) {
      if (error) return on_read_end(error);
      // The message is copied out and consumed before the next read, which appends to the same
      // buffer; otherwise the next message would begin with this one.
      std::string text = beast::buffers_to_string(read_buffer_.data());
      read_buffer_.consume(read_buffer_.size());
      read_next();
      call([&] {
        if (handlers_.on_message) handlers_.on_message(text);
      });
    });
  }

  void on_read_end(error_code error) {
    open_ = false;
    if (error == websocket::error::closed) {
      keep_close_reason();
    } else if (closing_) {
      // Dropping the socket here would cut off async_close(), whose own completion calls
      // end_connection().
      return;  // our closing handshake (or its deadline) ends the connection
    } else {
      report_error("connection lost: " + error.message());
    }
    end_connection();
  }

  // A failure escaping a completion (say, out of memory) is reported and the
  // io_context goes on, so that it never ends the process from this thread.
  void run_io() {
    // An exception leaves run() without stopping the io_context, so the loop can re-enter it
    // without a restart and carry on with the remaining work.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& failure) {
        report_error(std::string("stream failure: ") + failure.what());
      } catch (...) {
        report_error("stream failure");
      }
    }
  }

  // Leaves both optionals empty when the frame had no code, which on_close then passes on as
  // absent.
  void keep_close_reason() {
    // A close frame without payload carries neither code nor reason.
    if (stream_->reason().code == websocket::close_code::none) return;
    close_code_ = static_cast<int>(stream_->reason().code);
    close_reason_ = std::string(stream_->reason().reason.data(), stream_->reason().reason.size());
  }

  void end_connection() {
    deadline_.cancel();
    drop_socket();
    fail_pending_writes("connection closed");
  }

  void enqueue(Outgoing item) {
    if (!open_ || closing_) return fail(item, "connection not open");
    // push_back on a deque leaves references to its elements valid, which matters because a write
    // in progress points into the front element's text.
    pending_.push_back(std::move(item));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    stream_->async_write(asio::buffer(pending_.front().text.str()), [this](error_code error, std::size_t) {
      // Cleared first, so that fail_pending_writes() below no longer spares the front. If the
      // first of three frames fails, it is popped and failed here, and the other two follow.
      writing_ = false;
      Outgoing done = std::move(pending_.front());
      pending_.pop_front();
      if (error) {
        fail(done, error.message());
        return fail_pending_writes(error.message());
      }
      if (done.written) done.written->set_value();
      if (pending_.empty()) return;
      if (open_ && !closing_) return write_next();
      fail_pending_writes("connection closed");
    });
  }

  // Frames sent from a handler have no promise, so their failure goes unreported.
  static void fail(const Outgoing& item, const std::string& why) {
    if (item.written) item.written->set_exception(std::make_exception_ptr(RequestError("WS send failed: " + why)));
  }

  // The frame being written stays until its write completes: its buffer is in use.
  void fail_pending_writes(const std::string& why) {
    // writing_ implies a non-empty queue, so std::next is valid: with three frames and one being
    // written, the last two are failed and removed.
    const auto first = writing_ ? std::next(pending_.begin()) : pending_.begin();
    for (auto item = first; item != pending_.end(); ++item) fail(*item, why);
    pending_.erase(first, pending_.end());
  }

  void begin_close() {
    if (closing_) return;
    // Set before the socket is dropped, so the opening step that this interrupts is not reported
    // as an error.
    closing_ = true;
    if (!open_) return drop_socket();  // still opening: abandon it
    stream_->async_close(websocket::close_code::normal, [this](error_code error) {
      if (!error) keep_close_reason();  // the peer's answering close frame
      end_connection();
    });
    // If the peer stays silent, the deadline drops the socket, async_close() completes with an
    // error and end_connection() still runs.
    start_deadline(options_.close_timeout);
  }

  void report_error(const std::string& error) {
    call([&] {
      if (handlers_.on_error) handlers_.on_error(error);
    });
  }

  // A handler that throws must not take the connection (or the process) down.
  template <typename F>
  void call(F&& handler) {
    try {
      handler();
    } catch (...) {
    }
  }

  const WsUrl url_;
  const std::string extra_ca_file_;
  const WsHandlers handlers_;
  const WsOptions options_;

  // Declared before the resolver, timer and stream that use it: members are destroyed in reverse
  // order, so those go first.
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  tcp::resolver resolver_{io_};
  asio::steady_timer deadline_{io_};
  // Empty until prepare() has configured tls_, and still empty if that failed.
  std::optional<Stream> stream_;
  beast::flat_buffer read_buffer_;

  // Touched only on the run thread.
  std::deque<Outgoing> pending_;
  bool writing_ = false;
  bool closing_ = false;
  bool deadline_passed_ = false;
  std::optional<int> close_code_;
  std::optional<std::string> close_reason_;

  std::atomic<bool> open_{false};
  std::atomic<bool> close_requested_{false};
  std::atomic<std::thread::id> run_thread_{};

  // Guards accepting_ and finished_; mutable because the const wait_finished() locks it.
  mutable std::mutex state_mutex_;
  mutable std::condition_variable finished_signal_;
  bool accepting_ = true;  // sends and closes may still be posted
  bool finished_ = false;
};

WsConnection::WsConnection(const std::string& url, std::string extra_ca_file, WsHandlers handlers, WsOptions options)
    : impl_(std::make_unique<Impl>(url, std::move(extra_ca_file), std::move(handlers), options)) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that class.
WsConnection::~WsConnection() = default;

void WsConnection::run() { impl_->run(); }
bool WsConnection::is_open() const { return impl_->is_open(); }
void WsConnection::send(const std::string& text) { impl_->send(text); }
void WsConnection::close() { impl_->close(); }
bool WsConnection::wait_finished(std::chrono::milliseconds timeout) const { return impl_->wait_finished(timeout); }
bool WsConnection::on_own_thread() const { return impl_->on_own_thread(); }

}  // namespace campaign_desk
