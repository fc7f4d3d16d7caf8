// The metrics endpoint over real loopback sockets: what it answers, that a
// silent or slow client, or a crowd of idle ones, cannot hold it, that it
// stops at once, its logins and TLS, and that a port taken is tried again;
// and end to end, campaign_desk --headless with two demo accounts serving
// every account's series to a scrape, in a form promtool accepts, and a run
// that quotes while its metrics port is taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "app/metrics_access.h"
#include "app/metrics_retry.h"
#include "app/metrics_server.h"
#include "app/metrics_text.h"
#include "app/metrics_web_config.h"
#include "common/diag_log.h"
#include "common/text.h"
#include "exchange/crypto/base64.h"
#include "sandbox/tls_certificates.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/plain_http.h"
#include "tests/support/promtool.h"
#include "tests/support/raw_tls_client.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using app::ListenAddress;
using app::MetricsServer;
using app::BasicAuthUsers;
using app::BearerToken;
using app::MetricsAccess;
using app::bcrypt_hash;
using app::metrics_access;
using app::read_metrics_web_config;
using testing::plain_http_exchange;
using testing::plain_http_get;

// The body the in-process servers below hand out when gathering succeeds. Refusals are checked for
// the absence of "up_test", so that name must stay out of error texts; successful answers are
// compared with the whole string, final newline included.
constexpr const char* kText = "# HELP up_test A test.\n# TYPE up_test gauge\nup_test 1\n";

// A port another program holds: a socket listening on 127.0.0.1 until released.
class HeldPort {
 public:
  // The zeroed address leaves sin_port at 0, so bind lets the kernel choose a free port.
  // getsockname then overwrites the address with the one really bound, and port_ is read from
  // that, in host byte order. The socket listens but accepts nothing, which is enough for another
  // bind to fail with "Address already in use".
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not held by the programs it starts
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no port to hold");
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { release(); }
  // Copies are ruled out because each would close the same descriptor number, and by the second
  // close that number may belong to another socket.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // Keeps its value after release(), which resets the descriptor alone. The retry tests rely on
  // this: they ask for the port again to reach the endpoint that has taken it over.
  unsigned short port() const { return port_; }
  // Can be called more than once: fd_ becomes -1 after the first close, so the destructor does
  // nothing after an explicit release in a test.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// Builds the value of an Authorization header for HTTP Basic. The pair is "name:password" joined
// by the caller, so a wrong name or password is tried by changing that one string.
std::string basic(const std::string& pair) { return "Basic " + crypto::base64_encode(pair); }

// Switches the process-wide diagnostic output to stderr off for the length of a test and on again
// after it, while the log member captures the lines for assertions. A derived fixture that
// overrides SetUp has to call this one, or the switch is not made; TearDown restores it even when
// SetUp skipped the test.
class QuietDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override { diag::set_stderr_enabled(false); }
  void TearDown() override { diag::set_stderr_enabled(true); }
  diag::ScopedCapture log;
};

using MetricsServerTest = QuietDiagnostics;

TEST_F(MetricsServerTest, ServesTheTextToGetMetricsAndRefusesTheRest) {
  // Counts the calls of the gather function. It is atomic because the server answers while the
  // test's own thread is blocked waiting for that answer, so the function runs on another thread.
  std::atomic<int> made{0};
  // Port 0 asks the system for a free one, so parallel runs do not collide. The number in use has
  // to be read back with server.port().
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [&] {
    ++made;
    return std::string(kText);
  });
  EXPECT_EQ(server.bound_address(), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(server.loopback());
  EXPECT_NE(log.text().find("INFO:metrics:listening on " + server.bound_address()), std::string::npos) << log.text();

  // Ends the request line and adds Host but leaves out the blank line, so each case can append
  // headers of its own before closing the header block with a further "\r\n".
  const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // The path has to match as a whole while the query is ignored: "/metrics?module=desk" gets 200
  // and "/metrics/more" gets 404. The two oversized cases keep everything else valid, so their
  // size alone decides: a 10,000-byte header gives 431 and a 5,000-byte body gives 413.
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a scrape", "GET /metrics" + host + "\r\n", 200},
      {"a scrape with parameters", "GET /metrics?module=desk" + host + "\r\n", 200},
      {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", 200},
      {"the root", "GET /" + host + "\r\n", 404},
      {"below the path", "GET /metrics/more" + host + "\r\n", 404},
      {"POST", "POST /metrics" + host + "Content-Length: 2\r\n\r\n{}", 405},
      {"HEAD", "HEAD /metrics" + host + "\r\n", 405},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"headers over the limit", "GET /metrics" + host + "X-Filler: " + std::string(10000, 'a') + "\r\n\r\n", 431},
      {"a body over the limit", "POST /metrics" + host + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413},
  };
  int scrapes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = plain_http_exchange(server.port(), c.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status) << answer->head;
    if (c.status == 200) {
      ++scrapes;
      EXPECT_EQ(answer->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_EQ(answer->body, kText);
    } else {
      EXPECT_EQ(answer->body.find("up_test"), std::string::npos);
    }
    // HTTP requires a 405 to name the methods that are allowed, and HEAD is refused here along
    // with POST.
    if (c.status == 405) {
      EXPECT_EQ(answer->header("Allow"), "GET");
    }
  }
  // Three of the ten cases expect 200, so the gather function must have run exactly three times. A
  // call made before the method, path or size was checked would push the count higher.
  EXPECT_EQ(made, scrapes);  // nothing is gathered for a request refused
}

// Both bad clients are connected before the scrape, so it has to get past them. One sends nothing
// and the other stops inside the request line, which shows that the time limit covers the whole
// exchange and not just the wait for a first byte.
TEST_F(MetricsServerTest, ASilentOrSlowClientIsCutOffAndTheNextScrapeIsServed) {
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [] { return std::string(kText); },
                       MetricsServer::Limits{.exchange_timeout = 300ms});
  testing::PlainConnection silent(server.port());
  testing::PlainConnection slow(server.port());
  ASSERT_TRUE(silent.connected() && slow.connected());
  ASSERT_TRUE(slow.send("GET /metr"));  // and never the rest

  const auto started = std::chrono::steady_clock::now();
  const auto answer = plain_http_get(server.port(), "/metrics");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  // Served after the two were given their 300 ms each, well before a test would give up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(silent.read_until_closed(1s).has_value()) << "the silent connection is closed";
  EXPECT_TRUE(slow.read_until_closed(1s).has_value()) << "the slow connection is closed";
}

// The flag is flipped between two requests to the same server, so the second answer proves that an
// exception from the gather function ended one exchange and not the serving. It is atomic because
// the server's thread reads it.
TEST_F(MetricsServerTest, AFailureToGatherAnswers500AndServingGoesOn) {
  std::atomic<bool> fail{true};
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [&] {
    if (fail) throw std::runtime_error("no figures");
    return std::string(kText);
  });
  const auto failed = plain_http_get(server.port(), "/metrics");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  // The exception's own text ends up in the log, which is where an operator can find out why a
  // scrape got a 500.
  EXPECT_NE(log.text().find("ERROR:metrics:metrics could not be gathered: no figures"), std::string::npos) << log.text();
  fail = false;
  const auto served = plain_http_get(server.port(), "/metrics");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);
}

TEST_F(MetricsServerTest, StopsAtOnceWhileAClientHoldsAConnection) {
  // The 30 s limit is far above the 1 s allowed for stopping, so a quick stop cannot be the
  // client's time running out. The server is on the heap so that the test decides when its
  // destructor runs.
  auto server = std::make_unique<MetricsServer>(ListenAddress{"127.0.0.1", 0}, [] { return std::string(kText); },
                                                MetricsServer::Limits{.exchange_timeout = 30s});
  // Copied now because the port is needed after the stop, to check that a new connection to it is
  // refused.
  const int port = server->port();
  testing::PlainConnection holding(port);
  ASSERT_TRUE(holding.connected());
  ASSERT_TRUE(holding.send("GET /metrics HTTP/1.1\r\n"));  // the headers never end
  std::this_thread::sleep_for(100ms);                        // accepted and being read

  const auto stopping = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
  EXPECT_TRUE(holding.read_until_closed(1s).has_value());
  EXPECT_FALSE(testing::PlainConnection(port).connected()) << "nothing listens after the stop";
  server.reset();  // a second stop, by the destructor, is harmless
}

// The first server stays alive through the second construction, so its port is really in use, and
// the constructor has to throw instead of returning a server that does not listen. The retrying
// endpoint further down depends on that exception to know that a try has failed.
TEST_F(MetricsServerTest, APortInUseIsRefusedAndOtherHostsAreWarnedOf) {
  MetricsServer first(ListenAddress{"127.0.0.1", 0}, [] { return std::string(kText); });
  EXPECT_THROW(MetricsServer(ListenAddress{"127.0.0.1", first.port()}, [] { return std::string(kText); }),
               std::runtime_error);

  MetricsServer everywhere(ListenAddress{"0.0.0.0", 0}, [] { return std::string(kText); });
  EXPECT_FALSE(everywhere.loopback());
  EXPECT_NE(log.text().find("WARNING:metrics:" + everywhere.bound_address() + " is reachable from other hosts"),
            std::string::npos)
      << log.text();
  const auto answer = plain_http_get(everywhere.port(), "/metrics");  // reached through loopback
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
}

// The server has to make room by dropping the connection that has waited longest. A limit on
// connections that turned newcomers away, or served strictly in order, would leave the scrape
// waiting behind 200 clients.
TEST_F(MetricsServerTest, TwoHundredIdleConnectionsDoNotHoldUpAScrape) {
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [] { return std::string(kText); });  // 5 s each
  std::vector<std::unique_ptr<testing::PlainConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<testing::PlainConnection>(server.port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
    // Odd numbers send half a request line and even numbers stay silent, so 100 clients of each
    // kind are open when the scrape arrives.
    if (i % 2) {
      ASSERT_TRUE(idle.back()->send("GET /metr"));  // and never the rest
    }
  }
  // Answered long before any of them has used up its 5 s.
  const auto answer = plain_http_exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2s);
  ASSERT_TRUE(answer.has_value()) << "the scrape waited behind idle connections";
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, kText);
  EXPECT_TRUE(idle.front()->read_until_closed(1s).has_value()) << "the oldest idle connection made room";
  // An empty result means that the connection was still open after 100 ms. Together with the check
  // before it, this fixes the order of eviction: the oldest goes first and the newest remains.
  EXPECT_FALSE(idle.back()->read_until_closed(100ms).has_value()) << "the newest is still given its time";
}

TEST_F(MetricsServerTest, ALoginIsAskedForAndChecked) {
  MetricsAccess access;
  // The second argument is bcrypt's cost, and 4 is the lowest it allows. Each step doubles the
  // work, so a higher cost would slow the test without checking more.
  access.users = std::make_shared<const BasicAuthUsers>(
      std::map<std::string, std::string>{{"prometheus", bcrypt_hash("s3cret", 4)}});
  std::atomic<int> made{0};
  MetricsServer server(
      ListenAddress{"127.0.0.1", 0},
      [&] {
        ++made;
        return std::string(kText);
      },
      MetricsServer::Limits{}, access);
  // The login is checked before the path: "/" gives 401 without it and 404 with it, so a client
  // that has not logged in cannot tell which paths exist. The right login is sent twice to show
  // that a repeated one is judged the same way.
  const struct {
    const char* what;
    std::string target;
    std::string authorization;  // "": none
    int status;
  } cases[] = {
      {"no login", "/metrics", "", 401},
      {"a wrong password", "/metrics", basic("prometheus:guess"), 401},
      {"a name that is no user", "/metrics", basic("admin:s3cret"), 401},
      {"another scheme", "/metrics", "Bearer s3cret", 401},
      {"no login, another path", "/", "", 401},
      {"the login", "/metrics", basic("prometheus:s3cret"), 200},
      {"the login again", "/metrics", basic("prometheus:s3cret"), 200},
      {"the login, another path", "/", basic("prometheus:s3cret"), 404},
  };
  int scrapes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string request = "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty entry leaves the header out altogether, which is a different request from one with
    // an empty Authorization value.
    if (!c.authorization.empty()) request += "Authorization: " + c.authorization + "\r\n";
    const auto answer = plain_http_exchange(server.port(), request + "\r\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status) << answer->head;
    if (c.status == 401) {
      EXPECT_EQ(answer->header("WWW-Authenticate").rfind("Basic ", 0), 0u) << answer->head;
      EXPECT_EQ(answer->body.find("up_test"), std::string::npos);
    }
    if (c.status == 200) {
      ++scrapes;
      EXPECT_EQ(answer->body, kText);
    }
  }
  // Two of the eight cases expect 200, so the count must be 2. The 404 with a right login must not
  // gather either.
  EXPECT_EQ(made, scrapes) << "nothing is gathered without the login";
  // The password was sent in accepted and in refused requests, and neither outcome may write it to
  // the log.
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
}

TEST_F(MetricsServerTest, ABearerTokenIsAnotherLogin) {
  // Runs the same requests with and without password users, to show that the two kinds of login
  // are independent: the token works in both rounds, while the password works only where users are
  // configured.
  for (const bool with_users : {false, true}) {
    SCOPED_TRACE(with_users ? "with users" : "the token alone");
    MetricsAccess access;
    access.bearer = std::make_shared<const BearerToken>("f3b1c0ffee-metrics-token");
    if (with_users)
      access.users = std::make_shared<const BasicAuthUsers>(
          std::map<std::string, std::string>{{"prometheus", bcrypt_hash("s3cret", 4)}});
    MetricsServer server(ListenAddress{"127.0.0.1", 0}, [] { return std::string(kText); }, MetricsServer::Limits{},
                         access);
    const auto scrape = [&](const std::string& authorization) {
      return plain_http_exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                                    authorization + "\r\n\r\n");
    };
    const auto admitted = scrape("Bearer f3b1c0ffee-metrics-token");
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(admitted->status, 200);
    EXPECT_EQ(admitted->body, kText);
    // Differs from the right token in the case of its last letter, so a comparison that ignores
    // case or stops before the end would let it in.
    const auto refused = scrape("Bearer f3b1c0ffee-metrics-tokeN");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
    EXPECT_NE(refused->head.find("WWW-Authenticate: Bearer"), std::string::npos) << refused->head;
    // A 401 names the schemes the client could use. Bearer is there in both rounds, and Basic has
    // to appear exactly when there are users; a Basic challenge with no users would ask for a
    // password that cannot be right.
    EXPECT_EQ(refused->head.find("WWW-Authenticate: Basic") != std::string::npos, with_users) << refused->head;
    const auto password = scrape(basic("prometheus:s3cret"));
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(password->status, with_users ? 200 : 401);
  }
}

TEST_F(MetricsServerTest, ServesOverTlsWithTheCertificateOfTheWebConfig) {
  const testing::TempDir dir;
  const auto identity = sandbox::generate_tls_identity("metrics test CA");
  sandbox::write_text_file(dir.path() + "/ca.crt", identity.ca_certificate_pem);
  sandbox::write_text_file(dir.path() + "/server.crt", identity.server_certificate_pem);
  sandbox::write_text_file(dir.path() + "/server.key", identity.server_private_key_pem);
  const std::string hash = bcrypt_hash("s3cret", 4);
  // The certificate and key are given as bare file names, and the test does not change its working
  // directory. They are found only if such names are resolved against the directory of the web
  // config itself.
  sandbox::write_text_file(dir.path() + "/web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                                     "basic_auth_users:\n  prometheus: " + hash + "\n");
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [] { return std::string(kText); }, MetricsServer::Limits{},
                       metrics_access(read_metrics_web_config(dir.path() + "/web.yml")));
  EXPECT_NE(log.text().find("INFO:metrics:listening on " + server.bound_address() + " (TLS)"), std::string::npos)
      << log.text();

  // Each case opens a new connection, since the server closes it after one answer, as the last
  // check of the loop confirms.
  for (const auto& [authorization, status] :
       std::vector<std::pair<std::string, int>>{{"", 401}, {basic("prometheus:s3cret"), 200}}) {
    SCOPED_TRACE(status);
    testing::RawTlsClient client(server.port(), dir.path() + "/ca.crt");
    // A false result is the success here: the handshake returns an error, if there was one. The
    // client trusts just the CA made for this test, so it would reject any certificate that CA had
    // not signed.
    ASSERT_FALSE(client.handshake()) << "the certificate of the web config, for 127.0.0.1";
    client.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                (authorization.empty() ? std::string() : "Authorization: " + authorization + "\r\n") + "\r\n");
    const auto answer = client.read_answer();
    EXPECT_EQ(answer.result_int(), status);
    if (status == 200) {
      EXPECT_EQ(answer.body(), kText);
    }
    EXPECT_TRUE(client.closed_within(2s));
  }
  // Plain HTTP sent to the TLS port may get no answer at all or some error. Either will do, so the
  // check rules out nothing but a 200.
  const auto plain = plain_http_exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2s);
  EXPECT_FALSE(plain && plain->status == 200) << "no plain-HTTP answer on the TLS port";

  // A scrape the way Prometheus makes it (curl standing in for its HTTP client).
  if (testing::program_available("curl")) {
    testing::ChildOptions options;
    options.stdout_file = dir.path() + "/curl.out";
    options.stderr_file = dir.path() + "/curl.err";
    // With --fail curl exits with a non-zero code on an HTTP error status, so exit code 0 covers
    // the certificate check, the login and the status together. --silent and --show-error keep
    // progress output away while leaving real errors for the failure message.
    EXPECT_EQ(testing::run_to_exit({"curl", "--silent", "--show-error", "--fail", "--cacert", dir.path() + "/ca.crt",
                                    "--user", "prometheus:s3cret",
                                    "https://127.0.0.1:" + std::to_string(server.port()) + "/metrics"},
                                   options, 10s),
              0)
        << testing::read_text_file(options.stderr_file);
    EXPECT_EQ(testing::read_text_file(options.stdout_file), kText);
  }
}

// The Prometheus server itself scrapes through the login and TLS, with the
// scrape configuration deploy/prometheus shows.
TEST_F(MetricsServerTest, PrometheusScrapesWithBasicAuthAndTlsConfig) {
  if (!testing::program_available("prometheus")) GTEST_SKIP() << "prometheus is not installed (scripts/deps.sh installs it)";
  const testing::TempDir dir;
  const auto identity = sandbox::generate_tls_identity("metrics test CA");
  sandbox::write_text_file(dir.path() + "/ca.crt", identity.ca_certificate_pem);
  sandbox::write_text_file(dir.path() + "/server.crt", identity.server_certificate_pem);
  sandbox::write_text_file(dir.path() + "/server.key", identity.server_private_key_pem);
  sandbox::write_text_file(dir.path() + "/web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                                     "basic_auth_users:\n  prometheus: " + bcrypt_hash("s3cret", 4) + "\n");
  // The newline is deliberate, as an editor would leave one. Prometheus trims the contents of a
  // password_file, so the login still matches.
  sandbox::write_text_file(dir.path() + "/password", "s3cret\n");
  // Goes up when the server gathers for a request, which happens after the TLS handshake and the
  // login, so a count above 0 proves that Prometheus got through both.
  std::atomic<int> scraped{0};
  MetricsServer server(
      ListenAddress{"127.0.0.1", 0},
      [&] {
        ++scraped;
        return std::string(kText);
      },
      MetricsServer::Limits{}, metrics_access(read_metrics_web_config(dir.path() + "/web.yml")));

  const int prometheus_port = testing::pick_free_port();
  // The interval is cut to 1 s so that a scrape comes soon after the start. The timeout is set
  // with it because Prometheus rejects a configuration whose timeout is longer than its interval.
  sandbox::write_text_file(dir.path() + "/prometheus.yml",
                           "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                           "scrape_configs:\n  - job_name: desk\n    scheme: https\n"
                           "    basic_auth:\n      username: prometheus\n      password_file: " + dir.path() + "/password\n"
                           "    tls_config:\n      ca_file: " + dir.path() + "/ca.crt\n"
                           "    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(server.port()) + "']\n");
  testing::ChildOptions options;
  options.stdout_file = dir.path() + "/prometheus.out";
  options.stderr_file = dir.path() + "/prometheus.err";
  testing::ChildProcess prometheus({"prometheus", "--config.file=" + dir.path() + "/prometheus.yml",
                                    "--storage.tsdb.path=" + dir.path() + "/data",
                                    "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                                   options);
  // The two waits look at the exchange from both ends: first that the server was asked for its
  // figures, then that Prometheus accepted the answer and reports its target as up. A body it
  // could not parse would pass the first and fail the second.
  ASSERT_TRUE(testing::wait_until([&] { return scraped > 0; }, 15s))
      << testing::read_text_file(options.stderr_file);
  std::string targets;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        const auto answer = plain_http_exchange(
            prometheus_port, "GET /api/v1/targets HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 2s);
        // No answer becomes an empty string, so polling goes on while Prometheus is still
        // starting. The last body is kept outside the lambda for the failure message.
        targets = answer ? answer->body : "";
        return targets.find("\"health\":\"up\"") != std::string::npos;
      },
      10s))
      << targets;
}

TEST_F(MetricsServerTest, APortTakenIsSaidOnceAndTriedAgainUntilItIsFree) {
  HeldPort held;
  // Guards the notices, which the endpoint may add from its retrying thread while the test reads
  // them. Both are declared before the endpoint and so are destroyed after it, which keeps them
  // valid for as long as it can call back.
  std::mutex mutex;
  std::vector<std::string> notices;
  // The function makes a new server at each try and throws while the port is held. With 50 ms
  // between tries, the 300 ms pause below leaves room for about six of them.
  app::RetryingMetricsServer endpoint(
      [&] { return std::make_unique<MetricsServer>(ListenAddress{"127.0.0.1", held.port()}, [] { return std::string(kText); }); },
      50ms,
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        notices.push_back(line);
      });
  // Constructing the endpoint succeeds although the port is taken. port() stays empty until a try
  // has worked, and that is how the rest of the test waits for it.
  EXPECT_FALSE(endpoint.port().has_value());
  std::this_thread::sleep_for(300ms);  // several tries
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  {
    // The lock is confined to this block. Held across the wait below, it would block the callback
    // that reports the successful try.
    std::lock_guard lock(mutex);
    ASSERT_EQ(notices.size(), 1u) << "one line however many tries";
    // The interval is told in whole seconds and not below one, so the 50 ms used here reads as "每
    // 1 秒".
    EXPECT_EQ(notices[0].rfind("⚠️ 指标端点无法监听 " + address + "：Address already in use；每 1 秒重试一次", 0), 0u)
        << notices[0];
  }

  held.release();
  ASSERT_TRUE(testing::wait_until([&] { return endpoint.port().has_value(); }, 5s));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], "✅ 指标端点已在 " + address + " 监听");
  }
  const auto answer = plain_http_get(*endpoint.port(), "/metrics");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  endpoint.stop();
  EXPECT_FALSE(testing::PlainConnection(held.port()).connected());
}

// ---- the headless runner

class HeadlessMetrics : public QuietDiagnostics {
 protected:
  // The check for the program comes first, so a skipped test starts no sandbox. The exchange has
  // to be there before a test starts the program, because the program's arguments are made from
  // it.
  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
    QuietDiagnostics::SetUp();
    sandbox::SandboxSettings settings;
    settings.record_raw_requests = true;  // to know the tokens that no scrape may show
    exchange = testing::still_sandbox(settings);
  }

  std::string file(const std::string& name) const { return dir.path() + "/" + name; }
  // The files are read afresh at each call, so a wait_until that calls out() or err() sees what
  // the running program has written since the last look.
  std::string out() const { return testing::read_text_file(file("headless.out")); }
  std::string err() const { return testing::read_text_file(file("headless.err")); }

  // The port the runner logged on its diagnostic log; 0 until it has.
  int logged_port() const {
    // Searches the stderr of the child process, not the fixture's captured log, which holds the
    // lines of this process. The runner is told to use port 0, so its log line is how the test
    // learns the port. The pattern is static to be compiled once, as the function is polled.
    static const std::regex listening("INFO:metrics:listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    const std::string text = err();
    return std::regex_search(text, match, listening) ? std::stoi(match[1]) : 0;
  }

  testing::TempDir dir;
  std::unique_ptr<sandbox::SandboxExchange> exchange;
};

TEST_F(HeadlessMetrics, ADemoRunServesEveryAccountsSeries) {
  using testing::operator+;
  std::vector<std::string> argv = {testing::program_path("campaign_desk"), "--demo-accounts", "2", "--stats-every", "0",
                                   "--metrics-listen", "127.0.0.1:0"};
  testing::ChildProcess headless(argv + testing::exchange_args(*exchange),
                                 testing::program_options(file("headless.out"), file("headless.err")));
  ASSERT_TRUE(testing::wait_until([&] { return logged_port() != 0; }, 10s)) << out() << err();
  const int port = logged_port();

  // Both accounts quote; the scrape then shows what they did.
  std::vector<std::string> wallets;
  // An account counts as quoting when it has two open orders, one on each side. Waiting for both
  // accounts keeps the later checks from racing the start of the run.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        wallets = exchange->account_addresses();
        if (wallets.size() != 2) return false;
        for (const auto& wallet : wallets)
          if (exchange->account(wallet)->open_orders.size() != 2) return false;
        return true;
      },
      15s))
      << out() << err();
  std::string text;
  // One answer may fall in the moment when an order is being replaced and show a side at 0, so the
  // scrape is repeated until no side reads 0. The text of the last scrape is what the checks below
  // examine.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto answer = plain_http_get(port, "/metrics");
        if (!answer || answer->status != 200) return false;
        EXPECT_EQ(answer->header("Content-Type"), app::kMetricsContentType);
        text = answer->body;
        return text.find("campaign_desk_accounts_running 2\n") != std::string::npos &&
               text.find("side=\"sell\"} 0") == std::string::npos && text.find("side=\"buy\"} 0") == std::string::npos;
      },
      5s))
      << text << err();

  // Compared in lower case because the program writes addresses in the mixed case of EIP-55, while
  // the sandbox lists them in lower case. An exact search would miss a full address printed in the
  // other form.
  const std::string lower_text = ascii_lower(text);
  for (const auto& wallet : wallets) {
    EXPECT_EQ(lower_text.find(ascii_lower(wallet)), std::string::npos) << "a full wallet address: " << wallet;
    // The sandbox keeps addresses in lower case; the program shows their EIP-55 form.
    const std::string short_wallet = app::short_wallet(crypto::eip55_checksum_address(wallet));
    for (const char* name : {"campaign_desk_account_points", "campaign_desk_account_maker_seconds",
                             "campaign_desk_account_two_sided_seconds_total", "campaign_desk_account_hedges_total",
                             "campaign_desk_account_hedged_btc_total", "campaign_desk_account_guard_trips_total",
                             "campaign_desk_account_renewals_total", "campaign_desk_account_sign_in_failing",
                             "campaign_desk_account_running", "campaign_desk_account_balance",
                             "campaign_desk_account_probe_latency_seconds"}) {
      // The newlines at both ends make the pattern match a whole sample line. The value must be
      // made of digits, a point, signs and an exponent, so NaN fails. Either demo name is
      // accepted, since the order in which the exchange lists the wallets says nothing about which
      // account is which.
      const std::regex line(std::string("\n") + name + "\\{account=\"demo-[12]\",wallet=\"" + short_wallet +
                            "\"\\} [0-9.e+-]+\n");
      EXPECT_TRUE(std::regex_search(text, line)) << name << " of " << short_wallet << "\n" << text;
    }
    for (const char* side : {"buy", "sell"}) {
      const std::regex quoting("\ncampaign_desk_account_quoting\\{account=\"demo-[12]\",wallet=\"" + short_wallet +
                               "\",side=\"" + side + "\"\\} 1\n");
      EXPECT_TRUE(std::regex_search(text, quoting)) << side << " of " << short_wallet << "\n" << text;
    }
  }
  // The first two lines are matched with their values. The process figures vary from run to run,
  // so their lines are matched up to the space after the name, which also tells a sample from its
  // HELP and TYPE lines.
  for (const char* line : {"\ncampaign_desk_accounts 2\n", "\ncampaign_desk_accounts_active 2\n",
                           "\nprocess_resident_memory_bytes ", "\nprocess_open_fds ", "\nprocess_cpu_seconds_total ",
                           "\nprocess_start_time_seconds ", "\ncampaign_desk_threads "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(testing::leaked(text, testing::issued_secrets(*exchange)), std::vector<std::string>{});

  // No result means that promtool is not installed, and an empty string means that it had no
  // complaint. The two are kept apart so that a missing tool prints a note instead of passing for
  // a check that was made.
  if (const auto problems = testing::promtool_metrics_problems(text)) {
    EXPECT_EQ(*problems, "") << text;
  } else {
    std::cerr << "promtool is not installed: the scrape's form is not checked\n";
  }

  headless.send_signal(SIGTERM);
  const auto code = headless.wait_for_exit(10s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();
  EXPECT_FALSE(testing::PlainConnection(port).connected()) << "the endpoint goes with the run";
}

TEST_F(HeadlessMetrics, APortTakenKeepsTheRunQuotingAndIsListenedOnOnceFree) {
  using testing::operator+;
  HeldPort held;
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  std::vector<std::string> argv = {testing::program_path("campaign_desk"), "--demo-accounts", "1", "--stats-every", "0",
                                   "--metrics-listen", address, "--metrics-retry-every", "1"};
  testing::ChildProcess headless(argv + testing::exchange_args(*exchange),
                                 testing::program_options(file("headless.out"), file("headless.err")));
  const std::string refused = "⚠️ 指标端点无法监听 " + address + "：Address already in use；每 1 秒重试一次";
  // The refusal has to be seen before the wait for orders. The port is still held at that point,
  // so the two open orders that follow prove that quoting does not depend on the endpoint.
  ASSERT_TRUE(testing::wait_until([&] { return out().find(refused) != std::string::npos; }, 10s)) << out() << err();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto wallets = exchange->account_addresses();
        return wallets.size() == 1 && exchange->account(wallets[0])->open_orders.size() == 2;
      },
      15s))
      << out() << err();
  EXPECT_TRUE(headless.running());

  held.release();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto answer = plain_http_get(held.port(), "/metrics");
        return answer && answer->status == 200 &&
               answer->body.find("campaign_desk_accounts_running 1\n") != std::string::npos;
      },
      10s))
      << out() << err();
  const std::string output = out();
  EXPECT_NE(output.find("✅ 指标端点已在 " + address + " 监听"), std::string::npos) << output;
  // Searches again from one character past the first match. The first match is known to exist from
  // the wait above; without it, npos + 1 would wrap to 0 and the search would start from the
  // beginning.
  EXPECT_EQ(output.find(refused, output.find(refused) + 1), std::string::npos) << "said once\n" << output;

  headless.send_signal(SIGTERM);
  const auto code = headless.wait_for_exit(10s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();
}

TEST_F(HeadlessMetrics, AWebConfigThatCannotBeUsedIsBadUsage) {
  using testing::operator+;
  sandbox::write_text_file(file("unknown.yml"), "basic_auth_users:\n  prometheus: x\ntls_config:\n");
  sandbox::write_text_file(file("no-key.yml"), "tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n");
  sandbox::write_text_file(file("token"), "f3b1c0ffee-metrics-token\n");
  // Set after the file is written, because this replaces the whole mode and leaves the owner
  // without write permission. Reading by others is what the last case must be refused for.
  std::filesystem::permissions(file("token"), std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  // Each case looks for the part of the message that tells the user what to mend: the file, the
  // line or the option. The fourth gives a web config with no address to listen on, so the message
  // has to name --metrics-listen.
  const struct {
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      {{"--metrics-listen", "0", "--metrics-web-config", file("unknown.yml")},
       "metrics web config " + file("unknown.yml") + ": line 2: basic_auth_users.prometheus must be a bcrypt hash"},
      {{"--metrics-listen", "0", "--metrics-web-config", file("no-key.yml")},
       "tls_server_config.cert_file " + file("none.crt")},
      {{"--metrics-listen", "0", "--metrics-web-config", file("none.yml")}, file("none.yml")},
      {{"--metrics-web-config", file("unknown.yml")}, "--metrics-listen"},
      {{"--metrics-listen", "0", "--metrics-bearer-token-file", file("token")},
       "metrics bearer token file " + file("token") + ": others than its owner may read it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const auto result = testing::run_program(
        std::vector<std::string>{testing::program_path("campaign_desk"), "--demo-accounts", "1"} + c.options +
            testing::exchange_args(*exchange),
        dir.path());
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
  // The sandbox has seen no account, so the options were checked before the demo accounts signed
  // in. Checked later, a typing mistake would leave a run half started.
  EXPECT_TRUE(exchange->account_addresses().empty()) << "refused before any login";
}

TEST_F(HeadlessMetrics, AMalformedAddressIsBadUsage) {
  using testing::operator+;
  // In turn: no port, an IPv6 address without the brackets that set its port apart, a port above
  // 65535, and a URL where host and port belong.
  for (const char* address : {"127.0.0.1", "::1:9100", "127.0.0.1:99999", "http://127.0.0.1:9100"}) {
    SCOPED_TRACE(address);
    const auto result = testing::run_program(
        std::vector<std::string>{testing::program_path("campaign_desk"), "--demo-accounts", "1", "--metrics-listen",
                                 address} +
            testing::exchange_args(*exchange),
        dir.path());
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("--metrics-listen"), std::string::npos) << result.err;
  }
  // Nothing a command that ends at once serves.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"accounts", "list"},
                                                 std::vector<std::string>{"history", "export"},
                                                 std::vector<std::string>{"paths"}}) {
    SCOPED_TRACE(command.front());
    const auto refused = testing::run_program(
        std::vector<std::string>{testing::program_path("campaign_desk")} + command +
            std::vector<std::string>{"--data-dir", file("data"), "--metrics-listen", "9464"},
        dir.path());
    EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  }
  EXPECT_TRUE(exchange->account_addresses().empty());
}

}  // namespace
}  // namespace campaign_desk
