// The metrics endpoint over real loopback sockets: what it answers, that a
// silent or slow client cannot hold it, that it stops at once; and end to
// end, campaign_desk --headless with two demo accounts serving every
// account's series to a scrape, in a form promtool accepts.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "app/metrics_server.h"
#include "app/metrics_text.h"
#include "common/diag_log.h"
#include "common/text.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/plain_http.h"
#include "tests/support/promtool.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using app::ListenAddress;
using app::MetricsServer;
using testing::plain_http_exchange;
using testing::plain_http_get;

constexpr const char* kText = "# HELP up_test A test.\n# TYPE up_test gauge\nup_test 1\n";

class QuietDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override { diag::set_stderr_enabled(false); }
  void TearDown() override { diag::set_stderr_enabled(true); }
  diag::ScopedCapture log;
};

using MetricsServerTest = QuietDiagnostics;

TEST_F(MetricsServerTest, ServesTheTextToGetMetricsAndRefusesTheRest) {
  std::atomic<int> made{0};
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [&] {
    ++made;
    return std::string(kText);
  });
  EXPECT_EQ(server.bound_address(), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(server.loopback());
  EXPECT_NE(log.text().find("INFO:metrics:listening on " + server.bound_address()), std::string::npos) << log.text();

  const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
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
    if (c.status == 405) {
      EXPECT_EQ(answer->header("Allow"), "GET");
    }
  }
  EXPECT_EQ(made, scrapes);  // nothing is gathered for a request refused
}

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

TEST_F(MetricsServerTest, AFailureToGatherAnswers500AndServingGoesOn) {
  std::atomic<bool> fail{true};
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [&] {
    if (fail) throw std::runtime_error("no figures");
    return std::string(kText);
  });
  const auto failed = plain_http_get(server.port(), "/metrics");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  EXPECT_NE(log.text().find("ERROR:metrics:metrics could not be gathered: no figures"), std::string::npos) << log.text();
  fail = false;
  const auto served = plain_http_get(server.port(), "/metrics");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);
}

TEST_F(MetricsServerTest, StopsAtOnceWhileAClientHoldsAConnection) {
  auto server = std::make_unique<MetricsServer>(ListenAddress{"127.0.0.1", 0}, [] { return std::string(kText); },
                                                MetricsServer::Limits{.exchange_timeout = 30s});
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

// ---- the headless runner

class HeadlessMetrics : public QuietDiagnostics {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
    QuietDiagnostics::SetUp();
    sandbox::SandboxSettings settings;
    settings.record_raw_requests = true;  // to know the tokens that no scrape may show
    exchange = testing::still_sandbox(settings);
  }

  std::string file(const std::string& name) const { return dir.path() + "/" + name; }
  std::string out() const { return testing::read_text_file(file("headless.out")); }
  std::string err() const { return testing::read_text_file(file("headless.err")); }

  // The port the runner logged on its diagnostic log; 0 until it has.
  int logged_port() const {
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
  for (const char* line : {"\ncampaign_desk_accounts 2\n", "\ncampaign_desk_accounts_active 2\n",
                           "\nprocess_resident_memory_bytes ", "\nprocess_open_fds ", "\nprocess_cpu_seconds_total ",
                           "\nprocess_start_time_seconds ", "\ncampaign_desk_threads "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(testing::leaked(text, testing::issued_secrets(*exchange)), std::vector<std::string>{});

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

TEST_F(HeadlessMetrics, AMalformedAddressIsBadUsage) {
  using testing::operator+;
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
