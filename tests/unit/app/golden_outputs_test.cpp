// What the program writes for others to read, byte for byte against the files
// kept in tests/golden/: a saved accounts file, the history export (CSV and
// JSON, fine and hourly rows) and a metrics scrape, each made from fixed
// inputs in virtual time. A change to how these are made must leave the bytes
// as they are; a change meant to alter them rewrites the files
// (CAMPAIGN_DESK_WRITE_GOLDEN=1) and shows in review.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounts/account_store.h"
#include "accounts/key_vault.h"
#include "app/metrics_text.h"
#include "exchange/exchange_settings.h"
#include "history/history_export.h"
#include "history/history_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk::testing {
namespace {

std::filesystem::path golden_file(const std::string& name) {
  return std::filesystem::path(CAMPAIGN_DESK_SOURCE_DIR) / "tests/golden" / name;
}

// Compares `text` with the kept file, or rewrites the file when asked to.
void expect_golden(const std::string& name, const std::string& text) {
  if (std::getenv("CAMPAIGN_DESK_WRITE_GOLDEN")) {
    std::filesystem::create_directories(golden_file(name).parent_path());
    std::ofstream(golden_file(name), std::ios::binary) << text;
    GTEST_SKIP() << "wrote " << golden_file(name);
  }
  std::ifstream file(golden_file(name), std::ios::binary);
  ASSERT_TRUE(file) << "no golden file " << golden_file(name);
  const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, expected) << "differs from " << golden_file(name);
}

// ---- The accounts file ----

// Test keys only, never a wallet anyone funds.
constexpr const char* kSecondKey = "0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char* kThirdKey = "0000000000000000000000000000000000000000000000000000000000000002";
constexpr const char* kSecondWallet = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
constexpr const char* kThirdWallet = "0xAb5801a7D398351b8bE11C439e05C5B3259aeC9B";

// A sealed value carries a fresh random nonce at each sealing, so its bytes
// differ from run to run: each is replaced by its length, which follows from
// the clear text's and the sealed form's layout. The clear values never
// reach the compared text (nor a failure's message).
std::string with_sealed_values_as_lengths(const std::string& text) {
  static const std::regex sealed(std::string(KeyVault::kPrefix) + "[A-Za-z0-9+/=]+");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), sealed), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += fmt::format("{}<sealed, {} characters>", KeyVault::kPrefix, it->length() - KeyVault::kPrefix.size());
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

// Three accounts written through the store: one with a proxy with
// credentials (sealed), one with a plain proxy and every strategy override,
// one logged in with two overrides; names in Chinese, with an emoji and with
// characters JSON escapes.
std::string saved_accounts_file(const std::filesystem::path& file) {
  diag::ScopedQuietStderr quiet;
  AccountStore store(file);
  EXPECT_TRUE(store.save_global_settings(Json{{"bps_target", 5.0},
                                              {"order_size", "0.0050"},
                                              {"leverage", 10},
                                              {"reorder_interval", 0},
                                              {"price_adjust_threshold", 1.0},
                                              {"position_close_cooldown", 300},
                                              {"reorder_delay", 30},
                                              {"volatility_threshold", 6.0}}));
  EXPECT_TRUE(store.add_account("主账户 🚀", kDocsWalletAddress, kDocsWalletKey, "bsc",
                                "socks5://trader:pa55-w0rd!@127.0.0.1:1080", false));
  EXPECT_TRUE(store.add_account("备用 \"二号\"\\tab\t", kSecondWallet, kSecondKey, "bsc", "http://127.0.0.1:3128", false));
  EXPECT_TRUE(store.add_account("Zoë", kThirdWallet, std::string("0x") + kThirdKey, "solana", "", false));
  EXPECT_TRUE(store.update_account(kSecondWallet, [](AccountInfo& account) {
    account.strategy_order_size = "0.0100";
    account.strategy_leverage = 20;
    account.strategy_bps_target = 7.5;
    account.strategy_price_threshold = 2.25;
    account.strategy_close_cooldown = 120;
    account.strategy_reorder_delay = 0;
    account.strategy_volatility_threshold = 0.125;
  }));
  EXPECT_TRUE(store.update_account(kThirdWallet, [](AccountInfo& account) {
    account.is_active = true;
    account.strategy_leverage = 5;
    account.strategy_bps_target = 3.0;
  }));
  store.save_accounts();
  EXPECT_EQ(store.last_save_error(), "");
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string saved_accounts_file() {
  TempDir dir;
  return saved_accounts_file(std::filesystem::path(dir.path()) / "accounts.json");
}

TEST(GoldenOutputs, SavedAccountsFile) {
  TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "accounts.json";
  const std::string written = saved_accounts_file(file);
  ASSERT_EQ(written.find("pa55-w0rd!"), std::string::npos) << "the proxy with credentials is sealed";
  for (const std::string& key : {std::string(kDocsWalletKey).substr(2), std::string(kSecondKey), std::string(kThirdKey)})
    ASSERT_EQ(written.find(key), std::string::npos) << "the keys are sealed";
  // The sealed values are pinned by length only: read back, they open to
  // what was sealed (compared without printing a secret).
  {
    diag::ScopedQuietStderr quiet;
    const auto accounts = AccountStore(file).get_all_accounts();
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_TRUE(accounts[0].private_key.str() == std::string(kDocsWalletKey).substr(2)) << "first account's key";
    EXPECT_TRUE(accounts[0].proxy == "socks5://trader:pa55-w0rd!@127.0.0.1:1080") << "first account's proxy";
    EXPECT_TRUE(accounts[1].private_key.str() == kSecondKey) << "second account's key";
    EXPECT_TRUE(accounts[2].private_key.str() == kThirdKey) << "third account's key";
  }
  expect_golden("accounts_file.json", with_sealed_values_as_lengths(written));
}

// ---- The history export ----

// 2026-01-01T00:00:00Z, a whole hour.
constexpr std::int64_t kHourStart = 1'767'225'600;
constexpr std::int64_t kInterval = 300;

// The accounts' running totals at one moment, as the sessions report them.
struct Totals {
  double two_sided_seconds;
  std::int64_t hedges;
  std::int64_t guard_trips;
  std::int64_t renewals;
  std::int64_t refused_requests;
  std::optional<double> balance;
  Json points;  // null: not read from the exchange yet
  double maker_hours;
};

AccountFigures figures_of(const std::string& name, const std::string& wallet,
                          const std::shared_ptr<const void>& session, const Totals& totals) {
  AccountFigures figures;
  figures.entry.name = name;
  figures.entry.wallet = wallet;
  figures.entry.running = true;
  figures.points_read = !totals.points.is_null();
  figures.maker_hours_read = !totals.points.is_null();
  figures.entry.stats.maker_points = totals.points.is_null() ? Json(0) : totals.points;
  figures.entry.stats.maker_hours = totals.maker_hours;
  figures.activity.two_sided_seconds = totals.two_sided_seconds;
  figures.activity.hedges = totals.hedges;
  figures.activity.hedged_btc = 0.005 * static_cast<double>(totals.hedges);
  figures.activity.guard_trips = totals.guard_trips;
  figures.activity.refused_requests = totals.refused_requests;
  figures.activity.balance = totals.balance;
  // Each hedged fill's fees and cost as the ledger sums them.
  figures.activity.fees_usd = 0.24998 * static_cast<double>(totals.hedges);
  figures.activity.cost_usd = 0.29998 * static_cast<double>(totals.hedges);
  if (totals.balance) figures.activity.equity = *totals.balance + 12.5;
  figures.renewals = totals.renewals;
  figures.session = session;
  return figures;
}

// Two accounts recorded over four intervals by the recorder on a stepped
// clock: three whole intervals written at their ends (the first in the hour
// before), then a partial one written by a flush and its remainder at the
// stop. The first account's name needs CSV quoting, the second's looks like
// a spreadsheet formula; the second's points are read only from the second
// interval on and its balance from the third.
class RecordedHistory {
 public:
  RecordedHistory() {
    diag::ScopedQuietStderr quiet;
    HistoryRecorderSettings settings;
    settings.file = file();
    settings.interval_seconds = kInterval;
    settings.mark_every_seconds = kInterval;
    auto recorder = std::make_unique<HistoryRecorder>(
        settings,
        [this] {
          std::lock_guard lock(mutex_);
          return current_;
        },
        [](const std::string&) {}, clock_);
    EXPECT_TRUE(clock_->wait_for_sleep_of(5.0)) << "sleeps " << clock_->last_sleep();
    set({30.6, 1, 0, 1, 0, 1000.5, "1500000", 1.25}, {0, 0, 0, 0, 0, std::nullopt, nullptr, 0});
    to_next_boundary(kInterval);
    set({290.2, 3, 1, 1, 2, 998.25, "1750000", 1.33}, {120, 1, 0, 1, 0, std::nullopt, 250000, 0.03});
    to_next_boundary(kInterval);
    set({590, 4, 1, 2, 2, 1004, "2000000", 1.42}, {420, 2, 0, 1, 7, 500, "260000", 0.11});
    to_next_boundary(kInterval);
    set({650, 5, 1, 2, 2, 1003.5, "2000000", 1.44}, {470, 2, 0, 1, 7, 499.99, "260000", 0.12});
    clock_->advance(120);
    recorder->flush();
    set({700, 6, 2, 2, 3, 1001, "2100000", 1.46}, {520, 3, 1, 1, 7, 499.5, "265000", 0.13});
    recorder.reset();  // the stop
  }

  std::vector<HistoryRow> rows(HistoryResolution resolution) {
    HistoryQuery query;
    query.resolution = resolution;
    return HistoryStore(file()).rows(query);
  }

 private:
  std::filesystem::path file() const { return std::filesystem::path(dir_.path()) / "history.sqlite3"; }

  void set(const Totals& first, const Totals& second) {
    std::lock_guard lock(mutex_);
    current_ = {figures_of("主账户, \"一号\"", kDocsWalletAddress, first_session_, first),
                figures_of("=备用", kSecondWallet, second_session_, second)};
  }

  // Moves time to the boundary the recorder sleeps toward and waits until,
  // having written the interval, it sleeps `next_sleep` seconds again.
  void to_next_boundary(double next_sleep) {
    const auto begun = clock_->sleeps_begun();
    clock_->advance(clock_->last_sleep());
    EXPECT_TRUE(clock_->wait_for_sleep_of(next_sleep, begun)) << "sleeps " << clock_->last_sleep();
  }

  TempDir dir_;
  const std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>(static_cast<double>(kHourStart) - 5);
  const std::shared_ptr<int> first_session_ = std::make_shared<int>(1);
  const std::shared_ptr<int> second_session_ = std::make_shared<int>(2);
  std::mutex mutex_;
  std::vector<AccountFigures> current_;
};

TEST(GoldenOutputs, HistoryExport) {
  RecordedHistory history;
  const auto fine = history.rows(HistoryResolution::kFine);
  ASSERT_EQ(fine.size(), 8u) << "two accounts, four intervals";
  EXPECT_EQ(fine.front().start, kHourStart - kInterval);
  const auto hourly = history.rows(HistoryResolution::kHourly);
  ASSERT_EQ(hourly.size(), 4u) << "two accounts, two hours";
  expect_golden("history_fine.csv", history_csv(fine));
  expect_golden("history_fine.json", history_json(fine));
  expect_golden("history_hourly.csv", history_csv(hourly));
}

// ---- The metrics scrape ----

AccountFigures metrics_account(const std::string& name, const std::string& wallet) {
  AccountFigures figures;
  figures.entry.name = name;
  figures.entry.wallet = wallet;
  figures.entry.running = true;
  figures.entry.stats.account = name;
  figures.entry.stats.total_cycles = 42;
  figures.entry.stats.uptime_minutes = 61.5;
  figures.entry.stats.maker_hours = 1.25;
  figures.entry.stats.maker_points = "1500000";
  figures.entry.stats.bid_active = true;
  figures.entry.stats.ask_active = false;
  figures.activity.two_sided_seconds = 93.5;
  figures.activity.hedges = 3;
  figures.activity.hedged_btc = 0.009;
  figures.activity.fees_usd = 0.75;
  figures.activity.cost_usd = 0.6;
  figures.activity.guard_trips = 1;
  figures.activity.refused_requests = 4;
  figures.activity.last_placement_time = 1'767'225'600.25;
  figures.activity.balance = 2500.75;
  figures.activity.probe_latency_ms = 35;
  figures.renewals = 2;
  return figures;
}

// Three accounts (every figure known; just logged in with nothing read and
// points that cannot be read; a name that needs escaping), the counters of
// five accounts, the process's figures, and two egresses: the direct route
// and a proxy whose name must not carry its password.
std::string metrics_scrape() {
  auto known = metrics_account("主账户 🚀", kDocsWalletAddress);
  auto fresh = metrics_account("Zoë", kSecondWallet);
  fresh.entry.running = false;
  fresh.entry.sign_in_failing = true;
  fresh.entry.stats.maker_points = "1.5e3";
  fresh.activity = GrinderActivity{};
  fresh.renewals = 0;
  auto hostile = metrics_account("quote\" back\\slash\nnew line", kThirdWallet);
  hostile.entry.stats.maker_points = 7;
  hostile.entry.stats.ask_active = true;
  hostile.activity.balance.reset();
  hostile.activity.probe_latency_ms.reset();

  MonitorCounters counters;
  counters.total_accounts = 5;
  counters.active_accounts = 3;
  counters.running_accounts = 2;
  counters.total_cycles = 126;
  counters.total_uptime_minutes = 184.5;
  counters.total_maker_hours = 3.75;
  counters.total_maker_points = 3'000'007;

  app::ProcessFigures process;
  process.resident_memory_bytes = 52'428'800;
  process.cpu_seconds = 12.34;
  process.start_time_seconds = 1'767'225'000.5;
  process.threads = 17;
  process.open_fds = 40;
  process.max_fds = 65536;

  EgressPlan direct{"direct", 2, 40, 1, {}};
  direct.figures.granted = 1200;
  direct.figures.waited = std::chrono::milliseconds(1500);
  direct.figures.longest_wait = std::chrono::milliseconds(250);
  EgressPlan proxy{egress_name(make_proxy_map("socks5://trader:pa55-w0rd!@127.0.0.2:1080")), 45, 40, 2, {}};
  proxy.figures.granted = 9000;
  proxy.figures.refused = 3;
  proxy.figures.timed_out = 1;
  proxy.figures.waited = std::chrono::milliseconds(20250);
  proxy.figures.longest_wait = std::chrono::milliseconds(3000);

  return app::metrics_text({known, fresh, hostile}, counters, process, {direct, proxy});
}

TEST(GoldenOutputs, MetricsScrape) {
  const std::string text = metrics_scrape();
  ASSERT_EQ(text.find("pa55-w0rd!"), std::string::npos) << "no proxy password in a scrape";
  expect_golden("metrics.txt", text);
}

// The same fixed inputs make the same bytes every time (the sealed values
// aside, which are random by design).
TEST(GoldenOutputs, EachOutputIsTheSameEveryTime) {
  EXPECT_EQ(with_sealed_values_as_lengths(saved_accounts_file()), with_sealed_values_as_lengths(saved_accounts_file()));
  RecordedHistory first;
  RecordedHistory second;
  EXPECT_EQ(history_json(first.rows(HistoryResolution::kFine)), history_json(second.rows(HistoryResolution::kFine)));
  EXPECT_EQ(metrics_scrape(), metrics_scrape());
}

}  // namespace
}  // namespace campaign_desk::testing
