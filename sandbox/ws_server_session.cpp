/*
 * Runs one server-side WebSocket connection on the thread that calls serve, until the connection
 * ends. Impl lives on that thread's stack and drives the io_context for reads, writes, pings and
 * the closing handshake. The session object is what other threads hold: its send, ping and close
 * take the mutex and post work to the io_context, so the stream and the queue are touched by one
 * thread only. Once detach has cleared impl_, those calls do nothing.
 */
#include "sandbox/ws_server_session.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace campaign_desk::sandbox {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

class WsServerSession::Impl {
 public:
  // The cast requires a stream built on an io_context, which run then drives itself.
  Impl(WsServerSession& owner, TlsStream& stream, Handlers handlers, Options options)
      : owner_(owner),
        io_(static_cast<asio::io_context&>(asio::query(stream.get_executor(), asio::execution::context))),
        ws_(stream),
        handlers_(std::move(handlers)),
        options_(options) {}

  void run(UpgradeRequest request, const std::shared_ptr<WsServerSession>& self) {
    error_code error;
    ws_.accept(request, error);
    if (!error) {
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = options_.close_timeout;  // a closing handshake, either side's
      // A silent peer is not dropped, and Beast sends no pings of its own; schedule_ping does
      // that.
      limits.idle_timeout = websocket::stream_base::none();
      limits.keep_alive_pings = false;
      ws_.set_option(limits);
      ws_.read_message_max(options_.max_message_bytes);
      ws_.text(true);
      // Beast calls this only while a read is in progress, so pongs are noticed because read_next
      // keeps one pending.
      ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong && handlers_.on_pong) call([&] { handlers_.on_pong(owner_); });
      });
      // Set before on_open, so the handler already sees an open session. What it sends is posted
      // and goes out once io_.run starts.
      open_ = true;
      call([&] {
        if (handlers_.on_open) handlers_.on_open(self);
      });
      read_next();
      schedule_ping();
      io_.run();
    }
    // Detaching first means no more work can be posted; the second run then drains lambdas that
    // hold `this` while Impl still exists. They find open_ false and do nothing. restart is needed
    // because run leaves the context stopped.
    owner_.detach();
    io_.restart();
    io_.run();  // what was posted before the door closed
    if (!error)
      call([&] {
        if (handlers_.on_close) handlers_.on_close(owner_);
      });
  }

  // Called with the owner's lock held, so never after the owner detached.
  void post(std::function<void()> work) { asio::post(io_, std::move(work)); }

  void send(std::string text) {
    post([this, text = std::move(text)]() mutable {
      if (!open_ || closing_) return;
      queued_bytes_ += text.size();
      // The total includes the message being written: with a limit of 1000 and 900 waiting,
      // another 200 closes the connection instead of being queued.
      if (queued_bytes_ > options_.max_queued_bytes) return start_close(1008, "too much unread");
      outgoing_.push_back(std::move(text));
      // The message being written stays at the front, so a size of 1 means no write is running.
      // Beast allows only one at a time.
      if (outgoing_.size() == 1) write_next();
    });
  }

  void ping() {
    post([this] { ping_now(); });
  }

  void close(std::uint16_t code, std::string reason) {
    post([this, code, reason = std::move(reason)] { start_close(code, reason); });
  }

  bool is_open() const { return open_; }

 private:
  void read_next() {
    ws_.async_read(buffer_, [this](error_code error, std::size_t) {
      if (error) {
        open_ = false;
        // A closing handshake of ours ends the connection when it completes.
        if (closing_ && error != websocket::error::closed) return;
        return end();
      }
      std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      // Started before the handler, but it can complete only after the handler returns to io_.run,
      // so messages are handled one by one in order.
      read_next();
      call([&] {
        if (handlers_.on_message) handlers_.on_message(owner_, text);
      });
    });
  }

  // On the connection's thread.
  void start_close(std::uint16_t code, const std::string& reason) {
    if (!open_ || closing_) return;
    // Bars further sends and pings and makes a second close a no-op.
    closing_ = true;
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                    [this](error_code) { end(); });
    // If the peer never answers the handshake, the timer aborts the socket, which also ends the
    // pending read. Cancelling the timer reports an error and aborts nothing.
    close_timer_.expires_after(options_.close_timeout);
    close_timer_.async_wait([this](error_code error) {
      if (!error) abort_socket();
    });
  }

  void write_next() {
    // The buffer only refers to the string, so it must stay in the queue until completion;
    // push_back on a deque does not move it.
    ws_.async_write(asio::buffer(outgoing_.front()), [this](error_code error, std::size_t) {
      queued_bytes_ -= outgoing_.front().size();
      outgoing_.pop_front();
      if (error || !open_) {
        outgoing_.clear();
        queued_bytes_ = 0;
        return;
      }
      if (!outgoing_.empty()) write_next();
    });
  }

  void ping_now() {
    // A ping that comes due while another is still being sent is skipped, not queued.
    if (!open_ || closing_ || ping_in_flight_) return;
    ping_in_flight_ = true;
    ws_.async_ping({}, [this](error_code) { ping_in_flight_ = false; });
  }

  void schedule_ping() {
    if (options_.ping_interval.count() <= 0) return;
    ping_timer_.expires_after(options_.ping_interval);
    ping_timer_.async_wait([this](error_code error) {
      if (error || !open_) return;
      ping_now();
      schedule_ping();
    });
  }

  void end() {
    open_ = false;
    // A timer left waiting would keep io_.run from returning.
    ping_timer_.cancel();
    close_timer_.cancel();
    abort_socket();  // a write in flight ends too, and its completion drops the queue
  }

  // Ends every pending operation. The socket itself stays with the HTTPS
  // server, which closes it when the upgrade handler returns.
  void abort_socket() {
    auto& socket = beast::get_lowest_layer(ws_);
    error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.cancel(ignored);
  }

  // Every handler runs through here, so an exception cannot escape io_.run and end the connection.
  template <typename F>
  void call(F&& handler) {
    try {
      handler();
    } catch (...) {
      // A handler's failure costs its own work only.
    }
  }

  WsServerSession& owner_;
  asio::io_context& io_;
  websocket::stream<TlsStream&> ws_;
  const Handlers handlers_;
  const Options options_;
  beast::flat_buffer buffer_;
  asio::steady_timer ping_timer_{io_};
  asio::steady_timer close_timer_{io_};

  // Touched only on the connection's thread.
  std::deque<std::string> outgoing_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  bool ping_in_flight_ = false;

  // Atomic because is_open reads it from other threads.
  std::atomic<bool> open_{false};
};

WsServerSession::WsServerSession(std::uint64_t connection_id, std::string target)
    : connection_id_(connection_id), target_(std::move(target)) {}

WsServerSession::~WsServerSession() = default;

void WsServerSession::serve(TlsStream& stream, UpgradeRequest request, std::uint64_t connection_id,
                            Handlers handlers, Options options) {
  std::shared_ptr<WsServerSession> session(new WsServerSession(connection_id, std::string(request.target())));
  // The connection's state lives here, on the connection's thread, and dies
  // with its io_context; the session object may outlive both.
  Impl impl(*session, stream, std::move(handlers), options);
  {
    std::lock_guard lock(session->mutex_);
    session->impl_ = &impl;
  }
  impl.run(std::move(request), session);
  session->detach();
}

void WsServerSession::detach() {
  // Waits for any send, ping or close still using impl_, so Impl can be destroyed afterwards.
  std::lock_guard lock(mutex_);
  impl_ = nullptr;
}

void WsServerSession::send(std::string text) {
  std::lock_guard lock(mutex_);
  // Only posts under the lock and never runs the work inline. Handlers run without the lock, so
  // they may call this too.
  if (impl_) impl_->send(std::move(text));
}

void WsServerSession::ping() {
  std::lock_guard lock(mutex_);
  if (impl_) impl_->ping();
}

void WsServerSession::close(std::uint16_t code, std::string reason) {
  std::lock_guard lock(mutex_);
  if (impl_) impl_->close(code, std::move(reason));
}

bool WsServerSession::is_open() const {
  std::lock_guard lock(mutex_);
  return impl_ && impl_->is_open();
}

}  // namespace campaign_desk::sandbox
