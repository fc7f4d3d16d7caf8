#include "history/history_schema.h"

#include <array>

#include <fmt/format.h>
#include <sqlite3.h>

namespace campaign_desk {
namespace {

// Both interval tables have the same columns: one row per account and
// interval. Figures the exchange gives as totals (points, maker hours) and
// the balance are the last reading in the interval; the rest are what the
// interval added. Rows are keyed by time first (pruning and reading a range
// walk the key) and keep no separate row id; whole numbers keep the rows
// small (hours in hundredths, balances in cents).
constexpr const char* kIntervalColumns = R"(
  start INTEGER NOT NULL,
  account INTEGER NOT NULL REFERENCES accounts(id),
  points REAL,
  maker_hours_x100 INTEGER,
  two_sided_seconds INTEGER NOT NULL,
  fills INTEGER NOT NULL,
  hedged_btc REAL NOT NULL,
  guard_trips INTEGER NOT NULL,
  renewals INTEGER NOT NULL,
  balance_cents INTEGER,
  PRIMARY KEY (start, account)
)";

std::string migration_1() {
  return fmt::format(R"(
CREATE TABLE accounts (id INTEGER PRIMARY KEY, wallet TEXT NOT NULL UNIQUE, name TEXT NOT NULL);
CREATE TABLE intervals ({0}) WITHOUT ROWID;
CREATE TABLE hours ({0}) WITHOUT ROWID;
)",
                     kIntervalColumns);
}

// The mark price of BTC-USD as the quoting accounts saw it, sampled every few
// seconds: in whole cents, keyed by the second (the row id itself).
std::string migration_2() { return "CREATE TABLE marks (time INTEGER PRIMARY KEY, price_cents INTEGER NOT NULL);"; }

// Requests of the account the exchange refused (429) in the interval.
std::string migration_3() {
  return "ALTER TABLE intervals ADD COLUMN refused_requests INTEGER NOT NULL DEFAULT 0;"
         "ALTER TABLE hours ADD COLUMN refused_requests INTEGER NOT NULL DEFAULT 0;";
}

// The costs of the hedged fills: fees and cost in millionths of a USD (a fill's
// fees are a few cents), the equity in cents; absent in older rows: 0 and unknown.
std::string migration_4() {
  std::string sql;
  for (const char* table : {"intervals", "hours"})
    sql += fmt::format("ALTER TABLE {0} ADD COLUMN fees_micro_usd INTEGER NOT NULL DEFAULT 0;"
                       "ALTER TABLE {0} ADD COLUMN cost_micro_usd INTEGER NOT NULL DEFAULT 0;"
                       "ALTER TABLE {0} ADD COLUMN equity_cents INTEGER;",
                       table);
  return sql;
}

// Migration n takes the schema from version n - 1 to n.
const std::array<std::string (*)(), 4> kMigrations = {&migration_1, &migration_2, &migration_3, &migration_4};

}  // namespace

void migrate_history(SqliteDatabase& db) {
  const std::int64_t found = db.user_version();
  if (found > kHistorySchemaVersion)
    throw SqliteError(fmt::format("history schema version {} is newer than this program's {}", found,
                                  kHistorySchemaVersion),
                      SQLITE_ERROR);
  for (std::int64_t version = found + 1; version <= kHistorySchemaVersion; ++version) {
    SqliteTransaction transaction(db);
    db.exec(kMigrations[static_cast<std::size_t>(version - 1)]());
    db.set_user_version(version);
    transaction.commit();
  }
}

}  // namespace campaign_desk
