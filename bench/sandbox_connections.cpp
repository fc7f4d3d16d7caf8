// The sandbox exchange holding a load test's connections: per account two
// kept-alive REST connections, each sending a signed request every couple of
// seconds, and now and then a campaign query on a fresh connection. The
// sandbox runs in a child process, so its memory, threads, descriptors and
// CPU are its own; the clients share one asynchronous io thread here.
//
//   build/default/bench/bench_sandbox_connections --accounts 1000 --seconds 60
//
// Prints the sandbox's memory, threads and descriptors idle, with every
// connection open and through the steady phase, its CPU, the latency
// percentiles of the requests, and how late the client's own timers fired
// (on a busy machine the tails are mostly that).
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "common/open_file_limit.h"
#include "exchange/crypto/evm.h"
#include "exchange/standx_auth_fixed.h"
#include "sandbox/sandbox_exchange.h"

namespace {

using namespace campaign_desk;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Measures a SandboxExchange in a forked child while this process plays the clients, and compares
// /proc samples of the child between phases. run() forks first, signs the accounts in on a few
// threads, opens the kept-alive connections from the main thread, then leaves the io_context to
// one thread, where each BenchAccount's timers drive its ClientConnections. Stats is shared
// between that thread and the main one, which switches recording on after the warm-up and off at
// the end. Accounts and connections have no locks: they rely on a single thread running the
// io_context.
struct Options {
  int accounts = 1000;
  int connections_per_account = 2;
  // With the defaults, 1000 accounts x 2 connections / 2 s comes to about 1000 requests per
  // second.
  double interval_seconds = 2.0;           // each connection sends one request this often
  // 1000 accounts / 600 s is about 1.7 campaign queries per second over all accounts.
  double campaign_interval_seconds = 600;  // each account's campaign query, on a fresh connection
  double warmup_seconds = 5;
  double seconds = 60;  // the measured steady phase
  int sample_seconds = 10;  // how often the sandbox's memory is sampled meanwhile
  // How many connects are in flight while the connections are opened; each one that ends starts
  // the next.
  int connect_concurrency = 64;
  int signin_threads = 4;
  std::size_t max_connections = 0;  // the sandbox's cap; 0: its default
};

// ---------------------------------------------------------------------------
// The sandbox in a child process.

struct Origins {
  std::string perps;
  std::string offchain;
  std::string ca_file;
};

class SandboxChild {
 public:
  // Forks, then blocks until the child has written its line of origins. The read stops at the
  // newline, or at end of file when the child ends early. For that end of file to arrive, the
  // parent must first close its own copy of the write end.
  explicit SandboxChild(const Options& options) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Comes back after the exchange has stopped, or at once if the origins could not be written.
      // _exit then ends the child without running exit handlers or flushing stdio buffers
      // inherited from the parent.
      run(options, pipe_fds[1]);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string line;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe_fds[0]);
    std::istringstream fields(line);
    // The three values are split at white space, so none of them may contain any. A missing one
    // leaves ca_file empty, which is how a failed start is noticed.
    fields >> origins_.perps >> origins_.offchain >> origins_.ca_file;
    if (origins_.ca_file.empty()) throw std::runtime_error("the sandbox did not start");
  }
  ~SandboxChild() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const Origins& origins() const { return origins_; }

 private:
  static void run(const Options& options, int out) {
    // The signals are blocked before the exchange is built, so that threads it starts inherit the
    // mask and SIGTERM is left for sigwait() below. A signal that comes during startup stays
    // pending until then.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The parent raises its limit only after the fork, so the child inherits the old one and has
    // to do this itself.
    raise_open_file_limit();
    sandbox::SandboxSettings settings;
    settings.rate_limits.enabled = false;  // the connection figures are the server's own
    // Zero leaves the default that SandboxSettings came with.
    if (options.max_connections) settings.connection_limits.max_connections = options.max_connections;
    sandbox::SandboxExchange exchange(settings);
    const std::string line = exchange.perps_origin() + " " + exchange.offchain_origin() + " " + exchange.ca_file() + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    ::close(out);
    int received = 0;
    // This thread sleeps here while the exchange serves. SIGTERM comes from ~SandboxChild(), or
    // from the kernel through PR_SET_PDEATHSIG when the parent goes first.
    sigwait(&signals, &received);
    exchange.stop();
  }

  pid_t pid_ = -1;
  Origins origins_;
};

// What /proc says about a process.
struct ProcessSample {
  // Taken when the sample is constructed, before /proc is read; phase lengths are differences of
  // these times.
  Clock::time_point at = Clock::now();
  // User and system time since the process began, so only the difference between two samples tells
  // what a phase used.
  double cpu_seconds = 0;
  long rss_kb = 0;
  // The kernel's high-water mark: it covers the whole life of the process, not the time since the
  // last sample.
  long peak_rss_kb = 0;
  long threads = 0;
  long descriptors = 0;
};

// Gathers one sample from three places: status for memory and threads, stat for CPU time, and the
// fd directory for descriptors.
ProcessSample sample_process(pid_t pid) {
  ProcessSample sample;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    // A line whose value is not a number, such as Name:, leaves value at 0 and matches none of the
    // keys below.
    fields >> key >> value;
    if (key == "VmRSS:") sample.rss_kb = value;
    if (key == "VmHWM:") sample.peak_rss_kb = value;
    if (key == "Threads:") sample.threads = value;
  }
  std::ifstream stat_file(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses, so the split begins after the last ')'. values[0] is then field 3 of the line,
  // and field n is values[n - 3]: field 14 is values[11].
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  // The two fields count clock ticks. At 100 ticks per second, 250 user and 50 system ticks make 3
  // seconds.
  if (values.size() > 12)  // utime and stime, fields 14 and 15 of the whole line
    sample.cpu_seconds = (std::stod(values[11]) + std::stod(values[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  // The directory has one entry per open descriptor, besides "." and "..", which the test on the
  // first character leaves out.
  if (DIR* dir = ::opendir((base + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++sample.descriptors;
    ::closedir(dir);
  }
  return sample;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void print_sample(const char* label, const ProcessSample& sample, std::size_t connections) {
  std::printf("sandbox %-10s rss %7.1f MB (peak %7.1f MB), threads %5ld, descriptors %6ld", label,
              static_cast<double>(sample.rss_kb) / 1024.0, static_cast<double>(sample.peak_rss_kb) / 1024.0,
              sample.threads, sample.descriptors);
  if (connections) std::printf(", %zu connections open", connections);
  std::printf("\n");
}

// ---------------------------------------------------------------------------
// Results.

class Latencies {
 public:
  // Called from the io thread while a phase is recorded; the values stay unsorted until print().
  void add(double milliseconds) {
    std::lock_guard lock(mutex_);
    values_.push_back(milliseconds);
  }
  // Sorts the values in place, then reads each percentile by its rank.
  void print(const char* label) {
    std::lock_guard lock(mutex_);
    if (values_.empty()) return void(std::printf("%s: none\n", label));
    std::sort(values_.begin(), values_.end());
    // The index is share x count, rounded down and held to the last element. With 200 values p50
    // is index 100, p99 is 198 and p99.9 is 199, the maximum; with few values the high percentiles
    // fall together.
    const auto at = [&](double share) {
      return values_[std::min(values_.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values_.size())))];
    };
    std::printf("%s: %zu, ms p50 %.2f  p90 %.2f  p99 %.2f  p99.9 %.2f  max %.2f\n", label, values_.size(), at(0.5),
                at(0.9), at(0.99), at(0.999), values_.back());
  }

 private:
  std::mutex mutex_;
  std::vector<double> values_;
};

// recording gates requests, bad_status, failures and the three latency lists. late, reconnects,
// campaign_failures and open are counted whether it is on or off. A failed request counts in
// requests too, but adds no latency.
struct Stats {
  std::atomic<bool> recording{false};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> bad_status{0};
  std::atomic<std::uint64_t> failures{0};     // the connection broke or timed out
  std::atomic<std::uint64_t> late{0};         // a request still waited when the next was due
  std::atomic<std::uint64_t> reconnects{0};
  std::atomic<std::uint64_t> campaign_failures{0};
  std::atomic<std::size_t> open{0};
  Latencies request_latency;
  Latencies campaign_latency;  // connect, handshake and answer
  // How late the client's own timers fire: the share of the latencies that
  // is the client waiting for a CPU (the machine is shared), not the sandbox.
  Latencies timer_lateness;
};

// ---------------------------------------------------------------------------
// A client connection: TLS verified against the sandbox's CA, one request at
// a time, kept alive.

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  using Done = std::function<void(bool ok, const http::response<http::string_body>*)>;

  ClientConnection(asio::io_context& io, ssl::context& tls, tcp::endpoint endpoint, Stats& stats)
      : stream_(asio::make_strand(io), tls), endpoint_(endpoint), stats_(stats) {
    stream_.set_verify_mode(ssl::verify_peer);
    stream_.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  }
  // Covers a connection dropped while still open. After close() open_ is false, so the count is
  // not lowered twice.
  ~ClientConnection() {
    if (open_) --stats_.open;
  }

  // True from the start of connect() or send() until just before its callback runs.
  bool busy() const { return busy_; }
  bool open() const { return open_; }

  // Connects, then does the TLS handshake, and calls done once with the outcome. The handlers hold
  // a shared_ptr to this object, so it lives until the operation ends even if the owner has let go
  // of it.
  void connect(std::function<void(bool)> done) {
    busy_ = true;
    // One deadline for the TCP connect and the handshake together.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(stream_).async_connect(
        endpoint_, [self = shared_from_this(), done = std::move(done)](beast::error_code error) {
          if (error) return self->finish_connect(false, done);
          self->stream_.async_handshake(ssl::stream_base::client, [self, done](beast::error_code handshake_error) {
            self->finish_connect(!handshake_error, done);
          });
        });
  }

  // Writes one request and reads its answer. The connection must be open and not busy, because
  // request_, response_ and buffer_ serve one exchange at a time. The response passed to done is
  // the member itself, so it holds only until the next send().
  void send(http::request<http::string_body> request, Done done) {
    busy_ = true;
    // The asynchronous write and read refer to these objects until they complete, so they are
    // members and not locals.
    request_ = std::move(request);
    response_ = {};
    // One deadline for the write and the read together; when it passes, the pending operation ends
    // in an error and goes to fail().
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    http::async_write(stream_, request_, [self = shared_from_this(), done = std::move(done)](beast::error_code error, std::size_t) {
      if (error) return self->fail(done);
      http::async_read(self->stream_, self->buffer_, self->response_,
                       [self, done](beast::error_code read_error, std::size_t) {
                         if (read_error) return self->fail(done);
                         // Cleared before the callback, which may then start the next request at
                         // once.
                         self->busy_ = false;
                         done(true, &self->response_);
                       });
    });
  }

  // Drops the socket without a TLS shutdown. It can be called again: the open count goes down only
  // on the first call after a successful connect.
  void close() {
    beast::error_code ignored;
    if (open_) --stats_.open;
    open_ = false;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  void finish_connect(bool ok, const std::function<void(bool)>& done) {
    busy_ = false;
    if (ok) {
      open_ = true;
      ++stats_.open;
    }
    done(ok);
  }
  // A broken exchange leaves the stream unusable, so the connection is closed before done hears of
  // it. The account's next tick then finds it not open and replaces it.
  void fail(const Done& done) {
    close();
    busy_ = false;
    done(false, nullptr);
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
  tcp::endpoint endpoint_;
  Stats& stats_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  bool busy_ = false;
  bool open_ = false;
};

tcp::endpoint endpoint_of(const std::string& origin) {
  const unsigned short port = static_cast<unsigned short>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  return {asio::ip::make_address("127.0.0.1"), port};
}

// Version 11 is Beast's number for HTTP/1.1. A header given twice keeps its last value, because
// set() replaces.
http::request<http::string_body> make_request(http::verb method, const std::string& target, const std::string& body,
                                              const HeaderList& headers) {
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  request.keep_alive(true);
  // Works out Content-Length from the body, so it has to follow the assignment of the body.
  request.prepare_payload();
  return request;
}

// A different key for each account, the same in every run: index 0 gives 0x9000 and index 1 gives
// 0x9001, padded with zeros to 64 hex digits. The buffer holds "0x", the 64 digits and the
// terminating zero, 67 characters.
std::string wallet_key(int index) {
  char key[67];
  std::snprintf(key, sizeof key, "0x%064x", 0x9000 + index);
  return key;
}

// ---------------------------------------------------------------------------
// An account's request signing: the real signer's Ed25519 key and the token
// of a sign-in made with it, in the headers the client sends.

class BenchSigner {
 public:
  BenchSigner(std::unique_ptr<StandXAuthFixed> key, std::string token) : key_(std::move(key)), token_(std::move(token)) {}
  // A request with a body also gets the signature headers made from that body, so the string
  // passed here must be exactly the one sent. Without a body the token is enough.
  HeaderList headers(const std::string& body = "") const {
    HeaderList headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
    if (!body.empty())
      for (auto& header : key_->sign_request_dual(body)) headers.push_back(std::move(header));
    return headers;
  }

 private:
  std::unique_ptr<StandXAuthFixed> key_;
  std::string token_;
};

// ---------------------------------------------------------------------------
// One account: its signer, its kept-alive connections and its timers.

class BenchAccount {
 public:
  BenchAccount(asio::io_context& io, std::unique_ptr<BenchSigner> signer, int index)
      : io_(io), signer_(std::move(signer)), index_(index), tick_(io), campaign_(io) {}
  std::vector<std::shared_ptr<ClientConnection>>& connections() { return connections_; }

  // Keeps pointers to options, tls and stats, which must stay in place while the timers run.
  // Called before the io thread starts, so setting the fields needs no lock.
  void start(const Options& options, ssl::context& tls, const Origins& origins, Stats& stats, std::mt19937& random) {
    options_ = &options;
    tls_ = &tls;
    perps_ = endpoint_of(origins.perps);
    offchain_ = endpoint_of(origins.offchain);
    stats_ = &stats;
    std::uniform_real_distribution<double> offset(0, 1);
    // Each account gets its own random phase, so the load is spread and does not come in bursts. A
    // draw of 0.25 puts the first tick at 0.5 s of a 2 s interval, and later ticks follow a full
    // interval apart.
    schedule_tick(options.interval_seconds * offset(random));
    schedule_campaign(options.campaign_interval_seconds * offset(random));
  }

  // A cancelled wait completes with an error, and its handler then returns without setting the
  // timer again, which ends the chain.
  void stop() {
    tick_.cancel();
    campaign_.cancel();
  }

 private:
  static std::chrono::microseconds duration(double seconds) {
    return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
  }

  // Waits, sends on each connection of the account, and schedules itself again. The next wait
  // counts from when the handler runs, so a late tick moves the later ones and no burst follows to
  // catch up.
  void schedule_tick(double seconds) {
    tick_.expires_after(duration(seconds));
    // The time the tick should fire is captured here and compared with the clock in the handler,
    // which gives the client's own lateness.
    tick_.async_wait([this, due = Clock::now() + duration(seconds)](beast::error_code error) {
      if (error) return;
      if (stats_->recording)
        stats_->timer_lateness.add(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      for (std::size_t i = 0; i < connections_.size(); ++i) send_on(i);
      schedule_tick(options_->interval_seconds);
    });
  }

  // One step for one connection: skip it if an answer is outstanding, reconnect if it is closed,
  // otherwise send.
  void send_on(std::size_t index) {
    auto& connection = connections_[index];
    // The request is dropped, not queued, so a slow answer lowers the number sent. A connect still
    // under way counts here too.
    if (connection->busy()) return void(++stats_->late);
    // A reconnect uses up this tick; the new connection carries its first request on the next one.
    // The result needs no handling, since a failed connect leaves it not open and the next tick
    // tries again.
    if (!connection->open()) {
      ++stats_->reconnects;
      connection = std::make_shared<ClientConnection>(io_, *tls_, perps_, *stats_);
      connection->connect([](bool) {});
      return;
    }
    // The first connection places and cancels an order far from the market
    // (signed bodies); the others read the open orders.
    http::request<http::string_body> request;
    if (index == 0) {
      // Order and cancel have to share an id. sequence_ 0 places order 0 and 1 cancels it (1 / 2 =
      // 0); 2 and 3 do the same with id 1. The account's index keeps the ids of different accounts
      // apart.
      const std::string cl_ord_id = "bench-" + std::to_string(index_) + "-" + std::to_string(sequence_ / 2);
      std::string body;
      std::string target;
      if (sequence_++ % 2 == 0) {
        target = "/api/new_order";
        body = R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.001","time_in_force":"gtc",)"
               R"("reduce_only":false,"price":"50000.00","cl_ord_id":")" + cl_ord_id + "\"}";
      } else {
        target = "/api/cancel_order";
        body = R"({"cl_ord_id":")" + cl_ord_id + "\"}";
      }
      request = make_request(http::verb::post, target, body, signer_->headers(body));
    } else {
      request = make_request(http::verb::get, "/api/query_open_orders?symbol=BTC-USD", "", signer_->headers());
    }
    // Taken after the request is built and signed, so the client's signing work is not part of the
    // latency.
    const auto start = Clock::now();
    Stats& stats = *stats_;
    // Judged when the answer arrives: a request sent in the warm-up and answered while recording
    // counts, and one answered after recording ends does not. An answer other than 200 still adds
    // its latency.
    connection->send(std::move(request), [&stats, start](bool ok, const http::response<http::string_body>* response) {
      if (!stats.recording) return;
      ++stats.requests;
      if (!ok) return void(++stats.failures);
      if (response->result_int() != 200) ++stats.bad_status;
      stats.request_latency.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    });
  }

  void schedule_campaign(double seconds) {
    campaign_.expires_after(duration(seconds));
    campaign_.async_wait([this](beast::error_code error) {
      if (error) return;
      query_campaign();
      schedule_campaign(options_->campaign_interval_seconds);
    });
  }

  // Opens a connection, sends one query and closes it. The start time is taken before the connect.
  // No member holds the connection; the callbacks' shared_ptr keeps it alive until the answer is
  // in.
  void query_campaign() {
    auto connection = std::make_shared<ClientConnection>(io_, *tls_, offchain_, *stats_);
    const auto start = Clock::now();
    Stats& stats = *stats_;
    auto request = make_request(http::verb::get, "/v1/offchain/maker-campaign/points", "", signer_->headers());
    request.keep_alive(false);
    // The lambda is mutable so that the stored request can be moved into send().
    connection->connect([connection, start, &stats, request = std::move(request)](bool ok) mutable {
      if (!ok) return void(++stats.campaign_failures);
      connection->send(std::move(request), [connection, start, &stats](bool sent, const http::response<http::string_body>* response) {
        // Closed first, so both outcomes take it off the open count. The response is null when
        // sent is false, so sent has to be tested before the status.
        connection->close();
        if (!sent || response->result_int() != 200) return void(++stats.campaign_failures);
        if (stats.recording)
          stats.campaign_latency.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      });
    });
  }

  asio::io_context& io_;
  std::unique_ptr<BenchSigner> signer_;
  int index_;
  asio::steady_timer tick_;
  asio::steady_timer campaign_;
  std::vector<std::shared_ptr<ClientConnection>> connections_;
  const Options* options_ = nullptr;
  ssl::context* tls_ = nullptr;
  tcp::endpoint perps_;
  tcp::endpoint offchain_;
  Stats* stats_ = nullptr;
  std::uint64_t sequence_ = 0;
};

// One POST on a connection of its own, answered as JSON.
Json post_json(ssl::context& tls, const tcp::endpoint& endpoint, const std::string& target, const std::string& body) {
  // A private io_context for blocking calls, so sign-in threads can call this side by side. A
  // connection or handshake error, or a body that is not JSON, comes out as an exception.
  asio::io_context io;
  ssl::stream<tcp::socket> stream(io, tls);
  stream.set_verify_mode(ssl::verify_peer);
  stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  stream.next_layer().connect(endpoint);
  stream.handshake(ssl::stream_base::client);
  auto request = make_request(http::verb::post, target, body, {{"Content-Type", "application/json"}});
  request.keep_alive(false);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return Json::parse(response.body());
}

// Signs every account in, a few at a time, as the client does: prepare,
// the wallet's signature of the message, login.
std::vector<std::unique_ptr<BenchSigner>> sign_in(const Options& options, const Origins& origins) {
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(origins.ca_file);
  const tcp::endpoint offchain = endpoint_of(origins.offchain);
  // Sized up front with one slot per account. Each thread writes only the slots whose index it
  // drew, so the vector needs no lock.
  std::vector<std::unique_ptr<BenchSigner>> signers(static_cast<std::size_t>(options.accounts));
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < options.signin_threads; ++t) {
    threads.emplace_back([&] {
      // The atomic counter hands each index to one thread. A thread stops when it draws an index
      // past the last account, so the work evens out however long each sign-in takes.
      for (int i = next++; i < options.accounts; i = next++) {
        const std::string key = wallet_key(i);
        auto signer = std::make_unique<StandXAuthFixed>(crypto::evm_address(key), key, std::nullopt, ExchangeSettings{});
        try {
          const Json prepared = post_json(tls, offchain, "/v1/offchain/prepare-signin?chain=bsc",
                                          dump_compact(Json{{"address", signer->wallet_address()},
                                                            {"requestId", signer->request_id()}}));
          const std::string signed_data = prepared.at("signedData");
          // The message to sign is a claim inside the signedData token; the token itself goes back
          // unchanged with the login.
          const std::string message = StandXAuthFixed::parse_jwt(signed_data).at("message");
          const Json login = post_json(tls, offchain, "/v1/offchain/login?chain=bsc",
                                       dump_compact(Json{{"signature", signer->sign_message_evm(message)},
                                                         {"signedData", signed_data}}));
          signers[static_cast<std::size_t>(i)] = std::make_unique<BenchSigner>(std::move(signer), login.at("token"));
        } catch (const std::exception&) {
          // The other accounts carry on, and the failures are reported together once the threads
          // have joined.
          ++failed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // One failure ends the run, so the list returned has a signer in every slot.
  if (failed) throw std::runtime_error(std::to_string(failed.load()) + " sign-ins failed");
  return signers;
}

// Takes the phases in order, with a sample of the sandbox after each. Returns 0 if no request,
// campaign query or initial connect failed, and 1 otherwise.
int run(const Options& options) {
  SandboxChild sandbox(options);  // first: the fork must come before any thread
  set_print_receiver([](const std::string&) {});  // the sign-in's lines
  diag::set_stderr_enabled(false);
  raise_open_file_limit();
  const ProcessSample idle = sample_process(sandbox.pid());

  auto start = Clock::now();
  auto signers = sign_in(options, sandbox.origins());
  std::printf("signed in %d accounts in %.1f s\n", options.accounts, seconds_between(start, Clock::now()));
  // Sign-in connections are gone (each its own); give the sandbox a moment to reap them.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const ProcessSample signed_in = sample_process(sandbox.pid());

  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(sandbox.origins().ca_file);
  Stats stats;
  // The signers are moved out of their list, which holds only null pointers afterwards.
  std::vector<std::unique_ptr<BenchAccount>> accounts;
  for (int i = 0; i < options.accounts; ++i)
    accounts.push_back(std::make_unique<BenchAccount>(io, std::move(signers[static_cast<std::size_t>(i)]), i));

  // Open every REST connection, `connect_concurrency` at a time.
  std::deque<std::shared_ptr<ClientConnection>> pending;
  const tcp::endpoint perps = endpoint_of(sandbox.origins().perps);
  for (auto& account : accounts)
    for (int c = 0; c < options.connections_per_account; ++c) {
      // The account and the queue share the connection. One that fails to open stays with its
      // account, whose first tick tries again.
      account->connections().push_back(std::make_shared<ClientConnection>(io, tls, perps, stats));
      pending.push_back(account->connections().back());
    }
  const std::size_t wanted = pending.size();
  std::size_t connect_failures = 0;
  // Takes one connection from the queue and calls itself when that connect ends, whether it worked
  // or not. A chain ends when the queue is empty.
  std::function<void()> connect_next = [&] {
    if (pending.empty()) return;
    auto connection = pending.front();
    pending.pop_front();
    connection->connect([&](bool ok) {
      if (!ok) ++connect_failures;
      connect_next();
    });
  };
  start = Clock::now();
  // Starts 64 chains by default, so at most 64 connects are in flight. For 2000 connections, the
  // first 64 begin at once and each of the others waits for one to end.
  for (int i = 0; i < options.connect_concurrency; ++i) asio::post(io, connect_next);
  // Runs on the main thread and returns once the chains have ended and no work is left, so
  // connect_failures needs no atomic. The context then counts as stopped, and without restart()
  // the io thread's run() would return at once.
  io.run();
  io.restart();
  std::printf("opened %zu connections in %.1f s, %zu failed\n", wanted, seconds_between(start, Clock::now()),
              connect_failures);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const ProcessSample connected = sample_process(sandbox.pid());

  // A fixed seed, so every run draws the same phases for the accounts.
  std::mt19937 random(7);
  for (auto& account : accounts) account->start(options, tls, sandbox.origins(), stats, random);
  // Keeps run() from returning should the context have nothing pending for a moment.
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });

  std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup_seconds));
  // The measured phase is counted from this sample, so the warm-up's CPU time is left out of the
  // sandbox's share.
  const ProcessSample steady_start = sample_process(sandbox.pid());
  rusage own_start{};
  ::getrusage(RUSAGE_SELF, &own_start);
  stats.recording = true;
  // The sandbox's memory along the way: what requests leave behind should level off.
  std::vector<ProcessSample> along;
  const auto steady_until = steady_start.at + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(options.seconds));
  while (Clock::now() < steady_until) {
    // The last sleep is cut to what remains: 25 s sampled every 10 s sleeps 10, 10 and 5. A
    // remainder that has gone negative does not sleep.
    std::this_thread::sleep_for(std::min<Clock::duration>(steady_until - Clock::now(),
                                                          std::chrono::seconds(options.sample_seconds)));
    along.push_back(sample_process(sandbox.pid()));
  }
  stats.recording = false;
  const ProcessSample steady_end = sample_process(sandbox.pid());
  rusage own_end{};
  ::getrusage(RUSAGE_SELF, &own_end);

  asio::post(io, [&] {
    for (auto& account : accounts) account->stop();
  });
  work.reset();
  io.stop();
  // After the join no other thread changes the counters or the latency lists, so the report reads
  // settled values.
  io_thread.join();

  // Measured between the two samples and not taken from options.seconds, so the rates and CPU
  // shares divide by the time that really passed.
  const double steady = seconds_between(steady_start.at, steady_end.at);
  // User plus system time in seconds. The microseconds are added before dividing, so 0.7 s and 0.6
  // s correctly give 1.3 s.
  const auto cpu_of = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  std::printf("\n%d accounts x %d kept-alive connections, one request per connection every %.1f s, "
              "a campaign query per account every %.0f s on a fresh connection\n",
              options.accounts, options.connections_per_account, options.interval_seconds,
              options.campaign_interval_seconds);
  print_sample("idle", idle, 0);
  print_sample("signed-in", signed_in, 0);
  print_sample("connected", connected, wanted - connect_failures);
  // Counts what is open at this moment, including a campaign connection that happens to be under
  // way.
  print_sample("end", steady_end, stats.open.load());
  std::printf("sandbox rss during the steady phase (MB):");
  for (const auto& sample : along)
    std::printf(" %.0fs:%.0f", seconds_between(steady_start.at, sample.at), static_cast<double>(sample.rss_kb) / 1024.0);
  std::printf("\n");
  // The growth from signed-in to connected, shared among the connections that opened: 40000 KB
  // over 2000 gives 20 KB each. With none open the line is left out, as it would divide by zero.
  if (wanted > connect_failures)
    std::printf("sandbox memory per connection: %.1f KB\n",
                static_cast<double>(connected.rss_kb - signed_in.rss_kb) / static_cast<double>(wanted - connect_failures));
  std::printf("steady %.0f s: %llu requests (%.0f/s), %llu failed, %llu not 200, %llu late, %llu reconnects\n", steady,
              static_cast<unsigned long long>(stats.requests.load()), static_cast<double>(stats.requests.load()) / steady,
              static_cast<unsigned long long>(stats.failures.load()), static_cast<unsigned long long>(stats.bad_status.load()),
              static_cast<unsigned long long>(stats.late.load()), static_cast<unsigned long long>(stats.reconnects.load()));
  // 100% is one core kept busy: 90 CPU seconds in a 60 s phase print as 150%.
  std::printf("sandbox CPU %.0f%% of one core, bench client CPU %.0f%%\n",
              100.0 * (steady_end.cpu_seconds - steady_start.cpu_seconds) / steady,
              100.0 * (cpu_of(own_end) - cpu_of(own_start)) / steady);
  stats.request_latency.print("requests");
  stats.campaign_latency.print("campaign queries (with connect)");
  stats.timer_lateness.print("client timer lateness");
  std::printf("campaign query failures: %llu\n", static_cast<unsigned long long>(stats.campaign_failures.load()));
  // Answers other than 200 and late ticks are printed but do not change the exit status.
  return stats.failures.load() + stats.campaign_failures.load() + connect_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"the sandbox exchange holding many accounts' kept-alive connections"};
  // The ranges are checked while parsing, so run() sees at least one account and one connection
  // for each.
  app.add_option("--accounts", options.accounts)->check(CLI::Range(1, 20000));
  app.add_option("--connections-per-account", options.connections_per_account)->check(CLI::Range(1, 8));
  app.add_option("--interval", options.interval_seconds, "seconds between requests on a connection");
  app.add_option("--campaign-interval", options.campaign_interval_seconds, "seconds between an account's campaign queries");
  app.add_option("--warmup", options.warmup_seconds, "seconds of load before measuring");
  app.add_option("--seconds", options.seconds, "seconds measured");
  app.add_option("--sample-every", options.sample_seconds, "seconds between samples of the sandbox's memory")
      ->check(CLI::PositiveNumber);
  app.add_option("--connect-concurrency", options.connect_concurrency)->check(CLI::Range(1, 4096));
  app.add_option("--signin-threads", options.signin_threads)->check(CLI::Range(1, 64));
  app.add_option("--max-connections", options.max_connections, "the sandbox's connection cap (0: its default)");
  // Returns from main itself on a bad argument or --help, with CLI11's own exit code.
  CLI11_PARSE(app, argc, argv);
  try {
    // 0 and 1 come from run(); 2 means the bench could not be carried out, for instance because
    // the sandbox did not start or a sign-in failed.
    return run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_sandbox_connections: %s\n", error.what());
    return 2;
  }
}
