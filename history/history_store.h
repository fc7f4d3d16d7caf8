#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/sqlite_db.h"

namespace campaign_desk {

// What one account showed and did in one interval.
struct IntervalFigures {
  std::string wallet;
  std::string name;
  std::optional<double> points;       // the exchange's total at the interval's end (raw)
  std::optional<double> maker_hours;  // the exchange's total at the interval's end
  double two_sided_seconds = 0;       // added in the interval
  std::int64_t fills = 0;             // fills hedged in the interval
  double hedged_btc = 0;
  std::int64_t guard_trips = 0;
  std::int64_t renewals = 0;
  std::optional<double> balance;      // the last reading in the interval
  std::int64_t refused_requests = 0;  // requests the exchange refused (429) in the interval
  // What the fills hedged in the interval cost (the grinder's ledger), USD,
  // and the equity of the last balance reading.
  double fees_usd = 0;
  double cost_usd = 0;
  std::optional<double> equity;
};

// The mark price at one moment.
struct MarkSample {
  std::int64_t time = 0;  // seconds since the epoch
  double price = 0;       // USD, kept to the cent
};

// One stored row.
struct HistoryRow {
  std::int64_t start = 0;  // seconds since the epoch
  IntervalFigures figures;
};

enum class HistoryResolution { kFine, kHourly };

struct HistoryQuery {
  HistoryResolution resolution = HistoryResolution::kFine;
  std::int64_t since = 0;                    // first interval start included
  std::int64_t until = INT64_MAX;            // interval starts before this
  std::optional<std::string> account;        // a name or a wallet address
};

// How long the rows are kept.
struct HistoryRetention {
  std::int64_t fine_seconds = 30LL * 24 * 3600;
  std::int64_t hourly_seconds = 2LL * 366 * 24 * 3600;
};

// The history database (SQLite, WAL): per account the fine intervals and
// the hours they add up to. One writer; readers open their own store.
class HistoryStore {
 public:
  // Opens (creating it when missing) and migrates the file.
  explicit HistoryStore(const std::filesystem::path& file,
                        SqliteDatabase::Mode mode = SqliteDatabase::Mode::kReadWrite,
                        int busy_timeout_ms = SqliteDatabase::kDefaultBusyTimeoutMs);

  // Adds one interval's figures in one transaction: the fine row of
  // `start`, and the same figures into the hour that holds it. Writing an
  // interval again adds its counts and replaces its readings, so a partial
  // interval written at a stop and its remainder written later make one row.
  void write_interval(std::int64_t start, const std::vector<IntervalFigures>& accounts);

  // Adds mark prices in one transaction; a second sample of the same second
  // replaces the first.
  void write_marks(const std::vector<MarkSample>& marks);

  // Deletes what is older than the retention allows, counted back from `now`
  // (the marks as long as the fine intervals).
  void prune(std::int64_t now, const HistoryRetention& retention = {});

  std::vector<HistoryRow> rows(const HistoryQuery& query);
  // What each account's hedged fills cost in the fine intervals that start
  // at `since` or later, USD by wallet (accounts without any: absent); empty
  // for a file written before costs were kept.
  std::unordered_map<std::string, double> costs_since(std::int64_t since);
  // The marks from `since` to before `until`, oldest first; none in a file
  // written before marks were kept.
  std::vector<MarkSample> marks(std::int64_t since, std::int64_t until);

  static constexpr std::int64_t kHour = 3600;

 private:
  struct KnownAccount {
    std::int64_t id;
    std::string name;
  };
  std::int64_t account_id(const std::string& wallet, const std::string& name);

  SqliteDatabase db_;
  std::int64_t version_;  // the file's schema version (older when only read)
  SqliteStatement upsert_fine_;
  SqliteStatement upsert_hourly_;
  SqliteStatement upsert_account_;
  SqliteStatement select_account_;
  std::unordered_map<std::string, KnownAccount> accounts_;  // by wallet
};

}  // namespace campaign_desk
