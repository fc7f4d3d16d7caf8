// The metrics exposition: what each account's series carry, what is left
// out while unknown, that no full wallet address appears, that hostile names
// cannot break the format, and that promtool accepts it. Also the listen
// address option and the process's own figures.
#include <gtest/gtest.h>

#include <ctime>

#include "app/metrics_server.h"
#include "app/metrics_text.h"
#include "app/process_figures.h"
#include "tests/support/promtool.h"

namespace campaign_desk::app {
namespace {

constexpr const char* kWalletA = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
constexpr const char* kWalletB = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
constexpr const char* kWalletC = "0xAb5801a7D398351b8bE11C439e05C5B3259aeC9B";

AccountFigures account(const std::string& name, const std::string& wallet) {
  AccountFigures figures;
  figures.entry.name = name;
  figures.entry.wallet = wallet;
  figures.entry.running = true;
  figures.entry.stats.account = name;
  figures.entry.stats.total_cycles = 42;
  figures.entry.stats.maker_hours = 1.25;
  figures.entry.stats.maker_points = "1500000";
  figures.entry.stats.bid_active = true;
  figures.entry.stats.ask_active = false;
  figures.activity.two_sided_seconds = 93.5;
  figures.activity.hedges = 3;
  figures.activity.hedged_btc = 0.009;
  figures.activity.guard_trips = 1;
  figures.activity.last_placement_time = 1781600000.5;
  figures.activity.balance = 2500.75;
  figures.activity.probe_latency_ms = 35;
  figures.activity.refused_requests = 4;
  figures.renewals = 2;
  return figures;
}

// Three accounts: one with every figure known, one just logged in (nothing
// read yet, points a text that cannot be read), one whose name would break
// an unescaped label.
std::vector<AccountFigures> fleet() {
  auto known = account("alpha", kWalletA);
  auto fresh = account("演示账户", kWalletB);
  fresh.entry.running = false;
  fresh.entry.sign_in_failing = true;
  fresh.entry.stats.maker_points = "1.5e3";
  fresh.activity = GrinderActivity{};
  fresh.renewals = 0;
  auto hostile = account("quote\" back\\slash\nnew line", kWalletC);
  hostile.entry.stats.maker_points = 7;
  hostile.entry.stats.ask_active = true;
  hostile.activity.balance.reset();
  return {known, fresh, hostile};
}

ProcessFigures process() {
  ProcessFigures figures;
  figures.resident_memory_bytes = 52428800;
  figures.cpu_seconds = 12.34;
  figures.start_time_seconds = 1781590000.25;
  figures.threads = 17;
  figures.open_fds = 40;
  figures.max_fds = 65536;
  return figures;
}

// Two egresses: the direct route, and a proxy whose name must not carry its
// password.
std::vector<EgressPlan> egresses() {
  EgressPlan direct{"direct", 2, 40, 1, {}};
  direct.figures.granted = 1200;
  direct.figures.waited = std::chrono::milliseconds(1500);
  EgressPlan proxy{egress_name(make_proxy_map("socks5://user:secret@127.0.0.2:1080")), 45, 40, 2, {}};
  proxy.figures.granted = 9000;
  proxy.figures.refused = 3;
  return {direct, proxy};
}

std::string exposition() {
  const auto accounts = fleet();
  std::vector<AccountStatsEntry> entries;
  for (const auto& a : accounts) entries.push_back(a.entry);
  return metrics_text(accounts, monitor_counters(5, entries), process(), egresses());
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsLabels, EscapesBackslashQuoteAndLineFeed) {
  const struct {
    const char* raw;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"演示账户 ✅", "演示账户 ✅"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\keys", "C:\\\\keys"},
      {"two\nlines", "two\\nlines"},
      {"\\n is not a line feed", "\\\\n is not a line feed"},
      {"tab\tstays", "tab\tstays"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_label_value(c.raw), c.escaped) << c.raw;
}

TEST(MetricsLabels, WalletsAreShortened) {
  EXPECT_EQ(short_wallet(kWalletA), "0x2c75…5c23");
  EXPECT_EQ(short_wallet("0x1234"), "0x1234");  // nothing to hide in what is already short
}

TEST(MetricsText, EveryAccountHasItsSeriesUnderItsNameAndShortWallet) {
  const std::string text = exposition();
  const std::string alpha = "account=\"alpha\",wallet=\"0x2c75…5c23\"";
  for (const std::string& line : std::vector<std::string>{
           "campaign_desk_account_points{" + alpha + "} 1500000",
           "campaign_desk_account_maker_seconds{" + alpha + "} 4500",
           "campaign_desk_account_cycles_total{" + alpha + "} 42",
           "campaign_desk_account_quoting{" + alpha + ",side=\"buy\"} 1",
           "campaign_desk_account_quoting{" + alpha + ",side=\"sell\"} 0",
           "campaign_desk_account_two_sided_seconds_total{" + alpha + "} 93.5",
           "campaign_desk_account_hedges_total{" + alpha + "} 3",
           "campaign_desk_account_hedged_btc_total{" + alpha + "} 0.009",
           "campaign_desk_account_guard_trips_total{" + alpha + "} 1",
           "campaign_desk_account_renewals_total{" + alpha + "} 2",
           "campaign_desk_account_sign_in_failing{" + alpha + "} 0",
           "campaign_desk_account_running{" + alpha + "} 1",
           "campaign_desk_account_balance{" + alpha + "} 2500.75",
           "campaign_desk_account_probe_latency_seconds{" + alpha + "} 0.035",
           "campaign_desk_account_last_placement_timestamp_seconds{" + alpha + "} 1781600000.5",
           "campaign_desk_account_sign_in_failing{account=\"演示账户\",wallet=\"0x8ba1…BA72\"} 1",
           "campaign_desk_account_points{account=\"quote\\\" back\\\\slash\\nnew line\",wallet=\"0xAb58…eC9B\"} 7",
       })
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;

  // Counters are typed as counters, once per family, before their samples.
  EXPECT_TRUE(has_line(text, "# TYPE campaign_desk_account_hedges_total counter"));
  EXPECT_TRUE(has_line(text, "# TYPE campaign_desk_account_balance gauge"));
  EXPECT_EQ(text.find("# TYPE campaign_desk_account_points"), text.rfind("# TYPE campaign_desk_account_points"));
  EXPECT_LT(text.find("# TYPE campaign_desk_account_points"), text.find("campaign_desk_account_points{"));
}

TEST(MetricsText, UnknownFiguresAreLeftOutNotZero) {
  const std::string text = exposition();
  const std::string fresh = "{account=\"演示账户\",wallet=\"0x8ba1…BA72\"}";
  for (const char* name : {"campaign_desk_account_balance", "campaign_desk_account_probe_latency_seconds",
                           "campaign_desk_account_last_placement_timestamp_seconds", "campaign_desk_account_points"})
    EXPECT_EQ(text.find(name + fresh), std::string::npos) << name;
  EXPECT_EQ(text.find("campaign_desk_account_balance{account=\"quote"), std::string::npos);
  // Figures the fresh account does have are there, as zero.
  EXPECT_TRUE(has_line(text, "campaign_desk_account_hedges_total" + fresh + " 0"));
  EXPECT_TRUE(has_line(text, "campaign_desk_account_running" + fresh + " 0"));

  // Without any account or process figures, no family is written empty.
  MonitorCounters counters = monitor_counters(0, {});
  counters.total_maker_points.reset();
  const std::string bare = metrics_text({}, counters, std::nullopt);
  EXPECT_EQ(bare.find("campaign_desk_account_"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("process_"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("campaign_desk_points"), std::string::npos) << bare;
  EXPECT_TRUE(has_line(bare, "campaign_desk_accounts 0")) << bare;
}

TEST(MetricsText, CarriesTheMonitorCountersAndTheProcessFigures) {
  const std::string text = exposition();
  for (const char* line : {
           "campaign_desk_accounts 5", "campaign_desk_accounts_active 3", "campaign_desk_accounts_running 2",
           "campaign_desk_cycles 126", "campaign_desk_maker_seconds 13500",
           "process_resident_memory_bytes 52428800", "process_open_fds 40", "process_max_fds 65536",
           "process_cpu_seconds_total 12.34", "process_start_time_seconds 1781590000.25", "campaign_desk_threads 17",
           "# TYPE process_cpu_seconds_total counter",
       })
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  // The points of an account that cannot be read make the sum unknown, as on the monitor.
  EXPECT_EQ(text.find("campaign_desk_points "), std::string::npos);
}

TEST(MetricsText, NoFullWalletAddressAppears) {
  const std::string text = exposition();
  for (const char* wallet : {kWalletA, kWalletB, kWalletC}) {
    EXPECT_EQ(text.find(wallet), std::string::npos) << wallet;
    EXPECT_EQ(text.find(std::string(wallet).substr(2, 16)), std::string::npos) << wallet;
  }
}

TEST(MetricsText, RefusalsArePerAccountAndPerEgress) {
  const std::string text = exposition();
  EXPECT_TRUE(has_line(text, "campaign_desk_account_refused_requests_total{account=\"alpha\",wallet=\"0x2c75…5c23\"} 4"))
      << text;
  EXPECT_TRUE(has_line(text, "campaign_desk_egress_refused_requests_total{egress=\"direct\"} 0"));
  EXPECT_TRUE(has_line(text, "campaign_desk_egress_refused_requests_total{egress=\"socks5://127.0.0.2:1080\"} 3"));
  EXPECT_TRUE(has_line(text, "campaign_desk_egress_accounts{egress=\"socks5://127.0.0.2:1080\"} 45"));
  EXPECT_TRUE(has_line(text, "campaign_desk_egress_capacity_accounts{egress=\"direct\"} 40"));
  EXPECT_TRUE(has_line(text, "campaign_desk_egress_turn_wait_seconds_total{egress=\"direct\"} 1.5"));
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(MetricsText, PromtoolAcceptsIt) {
  const auto problems = testing::promtool_metrics_problems(exposition());
  if (!problems) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh installs it)";
  EXPECT_EQ(*problems, "") << exposition();
}

TEST(ListenAddress, ReadsHostAndPortAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<ListenAddress> address;
  } cases[] = {
      {"127.0.0.1:9464", ListenAddress{"127.0.0.1", 9464}},
      {"9464", ListenAddress{"127.0.0.1", 9464}},
      {":0", ListenAddress{"127.0.0.1", 0}},
      {"0.0.0.0:9100", ListenAddress{"0.0.0.0", 9100}},
      {"[::1]:9100", ListenAddress{"::1", 9100}},
      {"[::]:65535", ListenAddress{"::", 65535}},
      {"localhost:9100", ListenAddress{"localhost", 9100}},
      {"metrics-01.example.lan:9100", ListenAddress{"metrics-01.example.lan", 9100}},
      {"", std::nullopt},
      {":", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"127.0.0.1:9a", std::nullopt},
      {"127.0.0.1:000000080", std::nullopt},
      {"::1:9100", std::nullopt},  // an IPv6 address without its brackets
      {"[::1]", std::nullopt},
      {"[]:9100", std::nullopt},
      {"[not-v6]:9100", std::nullopt},
      {"999.1.1.1:80", std::nullopt},
      {"host name:80", std::nullopt},
      {"http://127.0.0.1:80", std::nullopt},
      {"127.0.0.1:80/metrics", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_listen_address(c.text), c.address) << c.text;
}

TEST(ProcessFigures, ReadsTheStatLinesAsLinuxWritesThem) {
  // The command name may hold blanks and parentheses; fields count from the last ")".
  const std::string stat =
      "4242 (tricky) (name)) S 1 4242 4242 0 -1 4194560 1200 0 0 0 250 50 0 0 20 0 9 0 1500 734003200 12800 "
      "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0\n";
  const std::string system_stat = "cpu  1 2 3 4\nintr 1\nbtime 1781500000\nprocesses 99\n";
  const auto figures = process_figures_of(stat, system_stat, 100, 4096);
  ASSERT_TRUE(figures.has_value());
  EXPECT_DOUBLE_EQ(figures->cpu_seconds, 3.0);  // (250 + 50) / 100
  EXPECT_EQ(figures->threads, 9);
  EXPECT_DOUBLE_EQ(figures->start_time_seconds, 1781500015.0);  // boot + 1500 / 100
  EXPECT_DOUBLE_EQ(figures->resident_memory_bytes, 12800.0 * 4096);

  EXPECT_FALSE(process_figures_of("4242 (cut) S 1 2 3", system_stat, 100, 4096).has_value());
  EXPECT_FALSE(process_figures_of(stat, "cpu 1 2 3\n", 100, 4096).has_value());
  EXPECT_FALSE(process_figures_of("no name here", system_stat, 100, 4096).has_value());
}

TEST(ProcessFigures, ThisProcess) {
  const auto figures = read_process_figures();
  ASSERT_TRUE(figures.has_value());
  EXPECT_GT(figures->resident_memory_bytes, 1 << 20);
  EXPECT_GE(figures->threads, 1);
  EXPECT_GE(figures->open_fds, 3);
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_LE(figures->start_time_seconds, now + 1);
  EXPECT_GT(figures->start_time_seconds, now - 3600);
}

}  // namespace
}  // namespace campaign_desk::app
