// The history database at fleet size: 500 accounts, one row each per
// 5-minute interval, 30 days kept (8,640 intervals, 4.3 million rows).
// - the file's size once 30 days are written (goal: under 200 MB);
// - the work of writing one interval of 500 accounts into a full database,
//   its transaction and the hour it adds to (goal: under 5 ms);
// - reading one account's 30 days back (what an export or the chart asks).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "history/history_store.h"

namespace campaign_desk {
namespace {

constexpr int kAccounts = 500;
constexpr std::int64_t kInterval = 300;
constexpr std::int64_t kDays = 30;
constexpr std::int64_t kStart = 1'765'000'800;

std::vector<IntervalFigures> interval_of(std::int64_t index) {
  std::vector<IntervalFigures> accounts;
  accounts.reserve(kAccounts);
  for (int a = 0; a < kAccounts; ++a) {
    IntervalFigures f;
    f.wallet = fmt::format("0x{:040x}", 0xfeed0000 + a);
    f.name = fmt::format("account-{}", a);
    // Figures as a running account shows them: points and hours that grow,
    // mostly two-sided, a fill now and then, a balance in cents.
    f.points = static_cast<double>(1'000'000 + index * 20'833 + a);
    f.maker_hours = static_cast<double>(index / 12) + 0.25 * static_cast<double>(index % 4);
    f.two_sided_seconds = 240 + static_cast<double>((index + a) % 60);
    f.fills = (index + a) % 97 == 0 ? 1 : 0;
    f.hedged_btc = f.fills ? 0.005 : 0;
    f.renewals = (index + a) % 1440 == 0 ? 1 : 0;
    f.balance = 1000.0 + static_cast<double>((index * 7 + a) % 50'000) / 100;
    accounts.push_back(std::move(f));
  }
  return accounts;
}

std::filesystem::path full_database() {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() / "bench_history.sqlite3";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    HistoryStore store(path);
    const std::int64_t intervals = kDays * 24 * 3600 / kInterval;
    for (std::int64_t i = 0; i < intervals; ++i) store.write_interval(kStart + i * kInterval, interval_of(i));
    return path;
  }();
  return file;
}

std::uintmax_t database_bytes(const std::filesystem::path& file) {
  std::uintmax_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file.string() + suffix, error);
    if (!error) bytes += size;
  }
  return bytes;
}

void BM_WriteOneIntervalIntoThirtyDays(benchmark::State& state) {
  const auto file = full_database();
  HistoryStore store(file);
  std::int64_t index = kDays * 24 * 3600 / kInterval;
  const auto figures = interval_of(index);
  for (auto _ : state) store.write_interval(kStart + index++ * kInterval, figures);
  state.counters["accounts"] = kAccounts;
  state.counters["file_MB"] = static_cast<double>(database_bytes(file)) / 1e6;
  state.counters["bytes_per_row"] =
      static_cast<double>(database_bytes(file)) / static_cast<double>(kAccounts * (index - 1));
}
BENCHMARK(BM_WriteOneIntervalIntoThirtyDays)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ReadOneAccountThirtyDays(benchmark::State& state) {
  HistoryStore store(full_database(), SqliteDatabase::Mode::kReadOnly);
  HistoryQuery query;
  query.account = "account-250";
  std::size_t rows = 0;
  for (auto _ : state) rows = store.rows(query).size();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadOneAccountThirtyDays)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace campaign_desk

BENCHMARK_MAIN();
