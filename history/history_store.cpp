/*
 * Keeps the history in SQLite, adding each account's figures in one transaction to its fine row
 * and to the row of the hour around it, so the hours need no later roll-up. Money and hours are
 * stored as scaled whole numbers and scaled back on reading. The schema version found at opening
 * decides the SQL: a writer has migrated the file first, while a reader takes older files as they
 * are and fills in what their tables lack.
 */
#include "history/history_store.h"

#include <cmath>

#include <sqlite3.h>

#include <fmt/format.h>

#include "history/history_schema.h"

namespace campaign_desk {
namespace {

// The result is a whole number still held in a double, which SQLite stores as an integer in an
// INTEGER column. At factor 100, 12.34 becomes 1234; an unknown reading stays unknown instead of
// turning into 0.
std::optional<double> scaled(std::optional<double> value, double factor) {
  if (!value) return std::nullopt;
  return std::round(*value * factor);
}

std::optional<double> unscaled(std::optional<double> value, double factor) {
  if (!value) return std::nullopt;
  return *value / factor;
}

// Adds counts, replaces readings (keeping the old one when the new is unknown).
// A file older than the refusals' column is only ever read, but its
// statements are prepared all the same: without that column.
std::string upsert_sql(const char* table, std::int64_t version) {
  if (version < 3)
    return fmt::format("INSERT INTO {0} (start, account, points, maker_hours_x100, two_sided_seconds, fills, "
                       "hedged_btc, guard_trips, renewals, balance_cents) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                       table);
  // A file of version 3 (read as it is) has no cost columns.
  const bool costs = version >= 4;
  // A bare column name on the right is the stored value, excluded the incoming one: 3 stored fills
  // and 2 new ones make 5, while a NULL balance leaves the stored balance in place. The cost
  // assignments are spliced in ahead of the others, so their trailing comma is followed by another
  // assignment.
  return fmt::format(
      "INSERT INTO {0} (start, account, points, maker_hours_x100, two_sided_seconds, fills, hedged_btc, "
      "guard_trips, renewals, balance_cents, refused_requests{1}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11{2}) ON CONFLICT (start, account) DO UPDATE SET {3}"
      "points = coalesce(excluded.points, points), "
      "maker_hours_x100 = coalesce(excluded.maker_hours_x100, maker_hours_x100), "
      "two_sided_seconds = two_sided_seconds + excluded.two_sided_seconds, "
      "fills = fills + excluded.fills, hedged_btc = hedged_btc + excluded.hedged_btc, "
      "guard_trips = guard_trips + excluded.guard_trips, renewals = renewals + excluded.renewals, "
      "refused_requests = refused_requests + excluded.refused_requests, "
      "balance_cents = coalesce(excluded.balance_cents, balance_cents)",
      table, costs ? ", fees_micro_usd, cost_micro_usd, equity_cents" : "", costs ? ", ?12, ?13, ?14" : "",
      costs ? "fees_micro_usd = fees_micro_usd + excluded.fees_micro_usd, "
              "cost_micro_usd = cost_micro_usd + excluded.cost_micro_usd, "
              "equity_cents = coalesce(excluded.equity_cents, equity_cents), "
            : "");
}

// Millionths keep fractions of a cent: 0.0123 USD becomes 12300.
std::int64_t micro_usd(double usd) { return static_cast<std::int64_t>(std::llround(usd * 1e6)); }

// The positions match the fourteen parameters of the version 4 upsert, the one a writing store
// prepares. A new column needs the same position here and in upsert_sql.
void bind_row(SqliteStatement& statement, std::int64_t start, std::int64_t account, const IntervalFigures& f) {
  statement.bind(1, start)
      .bind(2, account)
      .bind(3, f.points)
      .bind(4, scaled(f.maker_hours, 100))
      .bind(5, static_cast<std::int64_t>(std::llround(f.two_sided_seconds)))
      .bind(6, f.fills)
      .bind(7, f.hedged_btc)
      .bind(8, f.guard_trips)
      .bind(9, f.renewals)
      .bind(10, scaled(f.balance, 100))
      .bind(11, f.refused_requests)
      .bind(12, micro_usd(f.fees_usd))
      .bind(13, micro_usd(f.cost_usd))
      .bind(14, scaled(f.equity, 100));
}

// Opens the file and brings its schema to this program's version, before
// any statement is prepared against it.
SqliteDatabase open_history(const std::filesystem::path& file, SqliteDatabase::Mode mode, int busy_timeout_ms) {
  SqliteDatabase db(file, mode, busy_timeout_ms);
  if (mode == SqliteDatabase::Mode::kReadWrite) {
    // WAL lets readers go on reading while the writer commits. The mode is stored in the file, so
    // only the writer sets it.
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");  // WAL stays consistent; a power cut may lose the last interval
    migrate_history(db);
  } else if (db.user_version() < 1 || db.user_version() > kHistorySchemaVersion) {
    // Older files are read as they are (the writer migrates them at its next
    // open); what a version lacks reads as empty.
    throw SqliteError(fmt::format("history schema version {} is not one this program reads (1 to {})",
                                  db.user_version(), kHistorySchemaVersion),
                      SQLITE_ERROR);
  }
  return db;
}

}  // namespace

// The order of the members matters: the version is read once open_history has migrated the file,
// and the upserts are then prepared for the columns that version has.
HistoryStore::HistoryStore(const std::filesystem::path& file, SqliteDatabase::Mode mode, int busy_timeout_ms)
    : db_(open_history(file, mode, busy_timeout_ms)),
      version_(db_.user_version()),
      upsert_fine_(db_.prepare(upsert_sql("intervals", version_))),
      upsert_hourly_(db_.prepare(upsert_sql("hours", version_))),
      upsert_account_(db_.prepare("INSERT INTO accounts (wallet, name) VALUES (?1, ?2) "
                                  "ON CONFLICT (wallet) DO UPDATE SET name = excluded.name")),
      select_account_(db_.prepare("SELECT id FROM accounts WHERE wallet = ?1")) {}

// Called inside write_interval's transaction. A known wallet with an unchanged name costs no
// query; a new wallet or a changed name goes through the upsert, which keeps the id of an existing
// row.
std::int64_t HistoryStore::account_id(const std::string& wallet, const std::string& name) {
  const auto known = accounts_.find(wallet);
  if (known != accounts_.end() && known->second.name == name) return known->second.id;
  upsert_account_.bind(1, wallet).bind(2, name).run();
  // The id is looked up because SQLite's last insert row id is not set when the upsert ends as an
  // update.
  select_account_.bind(1, wallet);
  select_account_.step();
  const std::int64_t id = select_account_.column_int(0);
  // Ends the select here, so that it holds no read open past the commit.
  select_account_.reset();
  accounts_[wallet] = KnownAccount{id, name};
  return id;
}

void HistoryStore::write_interval(std::int64_t start, const std::vector<IntervalFigures>& accounts) {
  SqliteTransaction transaction(db_);
  // An interval starting at 7500 belongs to the hour 7200. Twelve 300-second intervals add up in
  // one such row, whose readings end as the latest known ones.
  const std::int64_t hour = start - start % kHour;
  try {
    for (const auto& figures : accounts) {
      const std::int64_t id = account_id(figures.wallet, figures.name);
      bind_row(upsert_fine_, start, id, figures);
      upsert_fine_.run();
      bind_row(upsert_hourly_, hour, id, figures);
      upsert_hourly_.run();
    }
    transaction.commit();
  } catch (...) {
    accounts_.clear();  // ids cached in the rolled-back transaction are gone
    throw;
  }
}

// A row exactly at the cutoff stays: with now at 3000000 and the default 2592000 seconds for fine
// rows, those before 408000 go. Account rows are not deleted, so the ids cached in accounts_ stay
// valid.
void HistoryStore::prune(std::int64_t now, const HistoryRetention& retention) {
  SqliteTransaction transaction(db_);
  db_.prepare("DELETE FROM intervals WHERE start < ?1").bind(1, now - retention.fine_seconds).run();
  db_.prepare("DELETE FROM hours WHERE start < ?1").bind(1, now - retention.hourly_seconds).run();
  db_.prepare("DELETE FROM marks WHERE time < ?1").bind(1, now - retention.fine_seconds).run();
  transaction.commit();
}

std::vector<HistoryRow> HistoryStore::rows(const HistoryQuery& query) {
  const char* table = query.resolution == HistoryResolution::kFine ? "intervals" : "hours";
  // Constants stand in for the columns an older file lacks, so the column numbers read below hold
  // for each version.
  auto select = db_.prepare(fmt::format(
      "SELECT r.start, a.wallet, a.name, r.points, r.maker_hours_x100, r.two_sided_seconds, r.fills, "
      "r.hedged_btc, r.guard_trips, r.renewals, r.balance_cents, {}, {} FROM {} r JOIN accounts a ON a.id = r.account "
      "WHERE r.start >= ?1 AND r.start < ?2 AND (?3 IS NULL OR a.name = ?3 OR lower(a.wallet) = lower(?3)) "
      "ORDER BY r.start, a.id",
      version_ >= 3 ? "r.refused_requests" : "0",  // an older file read as it is has no refusals
      version_ >= 4 ? "r.fees_micro_usd, r.cost_micro_usd, r.equity_cents" : "0, 0, NULL", table));
  select.bind(1, query.since).bind(2, query.until);
  // Left unbound, the third parameter is NULL and turns the account filter off. A given value must
  // match the name exactly or the wallet in either letter case.
  if (query.account) select.bind(3, *query.account);
  std::vector<HistoryRow> rows;
  while (select.step()) {
    HistoryRow row;
    row.start = select.column_int(0);
    auto& f = row.figures;
    f.wallet = select.column_text(1);
    f.name = select.column_text(2);
    f.points = select.column_optional_real(3);
    f.maker_hours = unscaled(select.column_optional_real(4), 100);
    f.two_sided_seconds = static_cast<double>(select.column_int(5));
    f.fills = select.column_int(6);
    f.hedged_btc = select.column_real(7);
    f.guard_trips = select.column_int(8);
    f.renewals = select.column_int(9);
    f.balance = unscaled(select.column_optional_real(10), 100);
    f.refused_requests = select.column_int(11);
    f.fees_usd = static_cast<double>(select.column_int(12)) / 1e6;
    f.cost_usd = static_cast<double>(select.column_int(13)) / 1e6;
    f.equity = unscaled(select.column_optional_real(14), 100);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::unordered_map<std::string, double> HistoryStore::costs_since(std::int64_t since) {
  std::unordered_map<std::string, double> costs;
  // Older files have no cost column, and preparing the select against them would fail.
  if (version_ < 4) return costs;
  // Wallets are unique, so each group has a single wallet to show beside its sum.
  auto select = db_.prepare(
      "SELECT a.wallet, sum(r.cost_micro_usd) FROM intervals r JOIN accounts a ON a.id = r.account "
      "WHERE r.start >= ?1 GROUP BY r.account");
  select.bind(1, since);
  // Summed in whole millionths, so many small rows add up exactly.
  while (select.step()) costs[select.column_text(0)] = static_cast<double>(select.column_int(1)) / 1e6;
  return costs;
}

void HistoryStore::write_marks(const std::vector<MarkSample>& marks) {
  if (marks.empty()) return;
  // A transaction apart from write_interval's: if the interval fails afterwards, these marks are
  // already stored.
  SqliteTransaction transaction(db_);
  auto insert = db_.prepare("INSERT OR REPLACE INTO marks (time, price_cents) VALUES (?1, ?2)");
  for (const auto& mark : marks) {
    // Rounded to whole cents: 64250.126 is stored as 6425013 and read back as 64250.13.
    insert.bind(1, mark.time).bind(2, static_cast<std::int64_t>(std::llround(mark.price * 100)));
    insert.run();
  }
  transaction.commit();
}

std::vector<MarkSample> HistoryStore::marks(std::int64_t since, std::int64_t until) {
  std::vector<MarkSample> marks;
  // The marks table arrives with version 2; without it the select could not be prepared.
  if (version_ < 2) return marks;
  auto select = db_.prepare("SELECT time, price_cents FROM marks WHERE time >= ?1 AND time < ?2 ORDER BY time");
  select.bind(1, since).bind(2, until);
  while (select.step()) marks.push_back({select.column_int(0), static_cast<double>(select.column_int(1)) / 100});
  return marks;
}

}  // namespace campaign_desk
