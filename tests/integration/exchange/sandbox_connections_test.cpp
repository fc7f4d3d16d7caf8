// The sandbox's HTTPS listeners against clients that hold connections, never
// finish a handshake or a request, or send more than the limits: the
// connection cap, the handshake and idle deadlines, the answers to requests
// over the limits, and the bounded record of requests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/diag_log.h"
#include "common/json.h"
#include "exchange/http_client.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_tls_client.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using sandbox::HttpsServer;
using sandbox::RecordedRequest;
using sandbox::Reply;
using testing::LocalHttpsServer;
using testing::raw_get;
using testing::RawTlsClient;
using Clock = std::chrono::steady_clock;

// The handler behind the servers of these tests answers 200 to whatever reaches it, so a different
// status in an answer was made by the server itself before any handler ran.
Reply ok(const RecordedRequest&) { return Reply::json(200, R"({"ok":true})"); }

// Until the condition holds or a few seconds pass.
template <typename Condition>
bool eventually(Condition condition) {
  // The condition is tested before the clock, so it runs at least once, and one that turns true
  // during the last sleep still counts. The steady clock keeps the wait right when the system time
  // is changed.
  const auto end = Clock::now() + 5s;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A server with the handler above whose limits are the one thing a test chooses; the other options
// keep their defaults. Tests change single fields of a default ConnectionLimits, so each deadline
// or cap is tried on its own.
class ServerWithLimits {
 public:
  explicit ServerWithLimits(sandbox::ConnectionLimits limits) : local_(ok, options(limits)) {}
  RawTlsClient client() { return RawTlsClient(local_.server().port(), local_.ca_file()); }
  HttpsServer& server() { return local_.server(); }
  LocalHttpsServer& local() { return local_; }

 private:
  // Static because it runs while local_ is still being built and so must not touch the object.
  static HttpsServer::Options options(sandbox::ConnectionLimits limits) {
    HttpsServer::Options options;
    options.limits = limits;
    return options;
  }
  LocalHttpsServer local_;
};

TEST(SandboxConnections, OverTheCapAConnectionIsClosedAtOnceWhileTheOthersAreServed) {
  // Declared before the server, so it is destroyed after it and still captures what the server
  // logs while shutting down.
  diag::ScopedCapture diagnostics;
  sandbox::ConnectionLimits limits;
  // Two is enough for both halves of the test: one connection stays to prove that service goes on,
  // the other is closed to free a place.
  limits.max_connections = 2;
  ServerWithLimits local(limits);
  RawTlsClient first = local.client();
  RawTlsClient second = local.client();
  // handshake() is true on failure, so ASSERT_FALSE means that the TLS session stands.
  ASSERT_FALSE(first.handshake());
  ASSERT_FALSE(second.handshake());

  RawTlsClient third = local.client();
  EXPECT_TRUE(third.handshake());  // closed before the handshake
  EXPECT_EQ(local.server().connections_refused(), 1u);
  // The refusal is written once the socket is closed, so it may follow the client's view.
  EXPECT_TRUE(eventually([&] { return diagnostics.text().find("a connection was refused, 2 are open") != std::string::npos; }))
      << diagnostics.text();

  first.send(raw_get("/still-served"));
  EXPECT_EQ(first.read_answer().result_int(), 200);

  // A connection that ends makes room for the next.
  second.close();
  // The server learns of the close some time after close() returns. A fourth connection made at
  // once could still be counted as the third one open and be refused.
  ASSERT_TRUE(eventually([&] { return local.server().open_connections() < 2; }));
  RawTlsClient fourth = local.client();
  ASSERT_FALSE(fourth.handshake());
  fourth.send(raw_get("/after-one-left"));
  EXPECT_EQ(fourth.read_answer().result_int(), 200);
}

TEST(SandboxConnections, AConnectionWithoutAHandshakeIsClosedAtItsDeadline) {
  sandbox::ConnectionLimits limits;
  limits.handshake_timeout = 300ms;
  ServerWithLimits local(limits);
  boost::asio::io_context io;
  // A bare TCP socket that never starts TLS, so the server has nothing to read and the handshake
  // deadline alone can end the connection.
  boost::asio::ip::tcp::socket silent(io);
  // Taken before connecting, so the measured time cannot come out shorter than the server's own
  // wait. The lower bound below is 250 ms for a deadline of 300 ms, which leaves 50 ms for timer
  // inaccuracy.
  const auto start = Clock::now();
  silent.connect({boost::asio::ip::make_address("127.0.0.1"), local.server().port()});

  // The blocking read further down has no deadline of its own, so a server that never closed would
  // hang the test there. A closed socket counts as readable, which makes this wait enough.
  ASSERT_TRUE(testing::readable_within(silent.native_handle(), 5s));
  char byte;
  boost::system::error_code error;
  silent.read_some(boost::asio::buffer(&byte, 1), error);
  EXPECT_TRUE(error);  // closed, nothing sent
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_TRUE(eventually([&] { return local.server().open_connections() == 0; }));
}

TEST(SandboxConnections, AnIdleOrHalfSentConnectionIsClosedAtItsDeadlineAndABusyOneIsNot) {
  sandbox::ConnectionLimits limits;
  // The busy client pauses 200 ms between requests, well within this second, while its ten rounds
  // together last at least two.
  limits.idle_timeout = 1s;
  ServerWithLimits local(limits);
  RawTlsClient idle = local.client();
  RawTlsClient half_sent = local.client();
  RawTlsClient busy = local.client();
  for (RawTlsClient* client : {&idle, &half_sent, &busy}) ASSERT_FALSE(client->handshake());
  idle.send(raw_get("/once"));
  EXPECT_EQ(idle.read_answer().result_int(), 200);
  // The blank line that ends the headers is left out, so the server never has a complete request
  // to answer.
  half_sent.send("GET /never-finished HTTP/1.1\r\nHost: 127.0.0.1\r\n");

  // Each answer starts the wait for the next request anew.
  for (int i = 0; i < 10; ++i) {
    // Ten rounds with 200 ms pauses take at least 2 s, twice the idle timeout. The connection
    // survives them only if the deadline is counted from the latest answer and not from the start.
    busy.send(raw_get("/busy"));
    EXPECT_EQ(busy.read_answer().result_int(), 200);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(idle.closed_within(3s));
  EXPECT_TRUE(half_sent.closed_within(3s));
  busy.send(raw_get("/busy"));
  EXPECT_EQ(busy.read_answer().result_int(), 200);
  // Exactly three shows that the busy client's last answer came over its first connection and not
  // over a new one.
  EXPECT_EQ(local.server().connections_accepted(), 3u);
}

TEST(SandboxConnections, RequestsOverTheLimitsOrMalformedAreAnsweredBeforeTheConnectionCloses) {
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
  };
  // One byte over the limit, the smallest body that must be refused.
  const std::string big_body(HttpsServer::kBodyLimit + 1, 'b');
  // The X-Big value alone is as long as the header limit, so the request line and the header names
  // push the block over it. Chunked bodies get 411 whether their framing is valid or not, because
  // a Content-Length is required.
  const std::vector<Case> cases = {
      {"headers over 64 KiB",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(HttpsServer::kHeaderLimit, 'h') + "\r\n\r\n", 431},
      {"body over 4 MiB",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(big_body.size()) + "\r\n\r\n" +
           big_body,
       413},
      {"not HTTP", "HELLO THERE FRIEND\r\n\r\n", 400},
      {"chunked body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411},
      {"malformed chunk", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\xff\xff\xff}\r\n\r\n0\n\r\n", 411},
  };
  // One server takes all the cases in turn, each on a new connection, so a case that upset it
  // would show in the next.
  LocalHttpsServer local(ok);
  for (const auto& c : cases) {
    RawTlsClient client(local.server().port(), local.ca_file());
    ASSERT_FALSE(client.handshake()) << c.name;
    client.send(c.request);  // the server reads (and drops) what it refuses
    const RawTlsClient::Response answer = client.read_answer();
    EXPECT_EQ(answer.result_int(), c.status) << c.name;
    // The answer has to announce the close as well; closed_within below then checks that it really
    // happens.
    EXPECT_FALSE(answer.keep_alive()) << c.name;
    EXPECT_EQ(Json::parse(answer.body())["code"], c.status) << c.name;
    EXPECT_TRUE(client.closed_within(5s)) << c.name;
  }
  EXPECT_TRUE(local.server().requests().empty());  // none reached the handler

  // The real client, still sending the body when the answer comes, reads it too.
  HttpRequest request;
  request.method = "POST";
  request.url = local.origin() + "/api/new_order";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = big_body;
  // perform_once reports a failed exchange by throwing, so getting 413 back shows that the early
  // answer is not lost while the client is busy sending.
  EXPECT_EQ(perform_once(request, std::nullopt, local.settings()).status, 413);
}

TEST(SandboxConnections, TheRecordOfRequestsKeepsTheMostRecent) {
  HttpsServer::Options options;
  options.max_recorded_requests = 3;
  LocalHttpsServer local(ok, options);
  // The requests go one after the other through a single session, so the order of the record is
  // the order of the loop.
  HttpSession session(std::nullopt, local.settings());
  for (int i = 1; i <= 5; ++i) {
    HttpRequest request;
    request.url = local.origin() + "/" + std::to_string(i);
    session.perform(request);
  }
  const auto requests = local.server().requests();
  ASSERT_EQ(requests.size(), 3u);
  // With room for three, the five requests /1 to /5 leave /3, /4 and /5, oldest first.
  EXPECT_EQ(requests.front().target, "/3");
  EXPECT_EQ(requests.back().target, "/5");
}

}  // namespace
}  // namespace campaign_desk
