/*
 * Runs HistoryStore against a real SQLite file: intervals and marks that were written must come
 * back, add up into hours, be selected and pruned, and survive a change of schema. Tests that need
 * an older or newer file first let the store write one, then alter it through a plain
 * SqliteDatabase connection. The blocks in braces keep those steps apart, as each closes its
 * connection before the next step opens the file.
 */
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "history/history_schema.h"
#include "history/history_store.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {
namespace {

constexpr std::int64_t kDay = 24 * 3600;
// Being on the hour, it puts kT0 and kT0 + 300 into the same hourly row, which the sums below
// depend on.
constexpr std::int64_t kT0 = 1'765'000'800;  // a whole hour

// The amounts grow with `fills` (fees 0.25, cost 0.3 and 0.005 BTC for each), so an expected sum
// follows from the fills alone. The name takes the two characters after "0x": "0xaa01" becomes
// "acct-aa".
IntervalFigures figures(const std::string& wallet, double two_sided, std::int64_t fills) {
  IntervalFigures f;
  f.wallet = wallet;
  f.name = "acct-" + wallet.substr(2, 2);
  f.points = 1'250'000;
  f.maker_hours = 12.34;
  f.two_sided_seconds = two_sided;
  f.fills = fills;
  f.hedged_btc = 0.005 * static_cast<double>(fills);
  f.guard_trips = 1;
  f.renewals = 2;
  f.balance = 987.65;
  f.refused_requests = 3;
  f.fees_usd = 0.25 * static_cast<double>(fills);
  f.cost_usd = 0.3 * static_cast<double>(fills);
  f.equity = 9999.5;
  return f;
}

// GoogleTest builds a new fixture for each test, so each has its own directory and starts without
// a history file.
class HistoryStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return std::filesystem::path(dir.path()) / "history.sqlite3"; }
  TempDir dir;
};

TEST_F(HistoryStoreTest, RowsComeBackAsWrittenAndTheHourAddsUpItsIntervals) {
  HistoryStore store(file());
  store.write_interval(kT0, {figures("0xaa01", 300, 1), figures("0xbb02", 120, 0)});
  auto later = figures("0xaa01", 250, 2);
  later.points = 1'260'000;
  later.balance = std::nullopt;  // not read in that interval: the hour keeps the last reading
  store.write_interval(kT0 + 300, {later});

  const auto fine = store.rows({});
  ASSERT_EQ(fine.size(), 3u);
  EXPECT_EQ(fine[0].start, kT0);
  EXPECT_EQ(fine[0].figures.name, "acct-aa");
  EXPECT_EQ(fine[0].figures.points, 1'250'000);
  EXPECT_EQ(fine[0].figures.maker_hours, 12.34);
  EXPECT_EQ(fine[0].figures.balance, 987.65);
  EXPECT_EQ(fine[2].start, kT0 + 300);
  EXPECT_EQ(fine[2].figures.balance, std::nullopt);

  // Both intervals of 0xaa01 fall into one hour. Counts are summed (300 + 250 = 550 seconds, 1 + 2
  // = 3 fills, so 0.75 in fees and 0.9 in cost), while readings such as points keep the latest
  // known value.
  const auto hours = store.rows({.resolution = HistoryResolution::kHourly});
  ASSERT_EQ(hours.size(), 2u);
  const auto& a = hours[0].figures;
  EXPECT_EQ(hours[0].start, kT0);
  EXPECT_EQ(a.wallet, "0xaa01");
  EXPECT_EQ(a.two_sided_seconds, 550);
  EXPECT_EQ(a.fills, 3);
  EXPECT_DOUBLE_EQ(a.hedged_btc, 0.015);
  EXPECT_EQ(a.guard_trips, 2);
  EXPECT_EQ(a.renewals, 4);
  EXPECT_EQ(a.points, 1'260'000);
  EXPECT_EQ(a.balance, 987.65);
  EXPECT_NEAR(a.fees_usd, 0.75, 1e-9);
  EXPECT_NEAR(a.cost_usd, 0.9, 1e-9);
  EXPECT_EQ(a.equity, 9999.5);
}

TEST_F(HistoryStoreTest, AFileWithoutTheCostsReadsThemAsNoneAndTheWriterAddsThem) {
  {
    HistoryStore store(file());
    store.write_interval(kT0, {figures("0xaa01", 1, 2)});
  }
  {
    SqliteDatabase db(file());
    // The version is set back together with the columns, so that number and layout agree as they
    // would in an older file.
    for (const char* table : {"intervals", "hours"})
      for (const char* column : {"fees_micro_usd", "cost_micro_usd", "equity_cents"})
        db.exec(fmt::format("ALTER TABLE {} DROP COLUMN {}", table, column));
    db.set_user_version(3);
  }
  {
    // A read-only store cannot add the columns, so it has to fill in for them: a cost of 0, but an
    // equity that is unknown rather than 0.
    HistoryStore reader(file(), SqliteDatabase::Mode::kReadOnly);
    const auto rows = reader.rows({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].figures.fills, 2);
    EXPECT_EQ(rows[0].figures.cost_usd, 0);
    EXPECT_EQ(rows[0].figures.equity, std::nullopt);
  }
  HistoryStore writer(file());
  // The same start and wallet as the old row, so this also shows that migrated rows still merge: 2
  // + 1 = 3 fills, with the cost of the new fill only.
  writer.write_interval(kT0, {figures("0xaa01", 1, 1)});
  const auto rows = writer.rows({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].figures.fills, 3);
  EXPECT_NEAR(rows[0].figures.cost_usd, 0.3, 1e-9);  // the older rows' share is unknown: 0
  EXPECT_EQ(rows[0].figures.equity, 9999.5);
}

TEST_F(HistoryStoreTest, AnIntervalWrittenTwiceIsOneRowWithBothCounts) {
  HistoryStore store(file());
  store.write_interval(kT0, {figures("0xaa01", 100, 1)});  // the part before a stop
  store.write_interval(kT0, {figures("0xaa01", 60, 0)});   // the rest, after a new start
  const auto rows = store.rows({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].figures.two_sided_seconds, 160);
  EXPECT_EQ(rows[0].figures.fills, 1);
  EXPECT_EQ(rows[0].figures.refused_requests, 6);
}

TEST_F(HistoryStoreTest, QueriesSelectByTimeAndByNameOrWallet) {
  HistoryStore store(file());
  // Four intervals of two accounts make the 8 rows that the cases select from. The second wallet
  // is stored in capitals, so the lookup by "0xbb02" only succeeds if case is ignored.
  for (int i = 0; i < 4; ++i) store.write_interval(kT0 + 300 * i, {figures("0xaa01", 1, 0), figures("0xBB02", 1, 0)});
  struct Case {
    const char* name;
    HistoryQuery query;
    std::size_t rows;
  };
  // The time case keeps the intervals at +300 and +600, two accounts each, and drops the one at
  // +900. "acct-%" would match every name if the account were used as an SQL LIKE pattern, so it
  // must find nothing.
  const Case cases[] = {
      {"all", {}, 8},
      {"since is included, until is not", {.since = kT0 + 300, .until = kT0 + 900}, 4},
      {"by name", {.account = "acct-aa"}, 4},
      {"by wallet, any case", {.account = "0xbb02"}, 4},
      {"unknown account", {.account = "nobody"}, 0},
      {"a name is no pattern", {.account = "acct-%"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store.rows(c.query).size(), c.rows);
  }
}

TEST_F(HistoryStoreTest, PruningKeepsThirtyDaysOfIntervalsAndTwoYearsOfHours) {
  HistoryStore store(file());
  const std::int64_t now = kT0 + 800 * kDay;
  // The ages lie on both sides of each limit: only 29 days and 0 are within thirty days (2
  // intervals), and only 740 days is beyond two years (4 hours left). The plain zero is spelled as
  // std::int64_t because a braced list in a range-for needs a single element type.
  for (const std::int64_t age : {740 * kDay, 700 * kDay, 31 * kDay, 29 * kDay, std::int64_t{0}})
    store.write_interval(now - age, {figures("0xaa01", 1, 0)});
  store.prune(now);
  EXPECT_EQ(store.rows({}).size(), 2u);
  EXPECT_EQ(store.rows({.resolution = HistoryResolution::kHourly}).size(), 4u);
}

TEST_F(HistoryStoreTest, MarksComeBackToTheCentOldestFirstAndArePrunedWithTheIntervals) {
  HistoryStore store(file());
  // Written out of order and with fractions of a cent, to show that reading sorts by time and that
  // prices are rounded: 99999.994 to 99999.99, 100000.126 to 100000.13.
  store.write_marks({{kT0 + 20, 100000.126}, {kT0, 99999.994}, {kT0 + 10, 100000.5}});
  store.write_marks({{kT0 + 10, 100001.0}});  // the same second again replaces it
  const auto marks = store.marks(kT0, kT0 + 20);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].time, kT0);
  EXPECT_DOUBLE_EQ(marks[0].price, 99999.99);
  EXPECT_EQ(marks[1].time, kT0 + 10);
  EXPECT_DOUBLE_EQ(marks[1].price, 100001.0);
  EXPECT_DOUBLE_EQ(store.marks(0, INT64_MAX).back().price, 100000.13);

  // Thirty days before this moment is kT0 + 15, so the marks at kT0 and kT0 + 10 go and the one at
  // kT0 + 20 stays.
  store.prune(kT0 + 30 * kDay + 15);
  ASSERT_EQ(store.marks(0, INT64_MAX).size(), 1u);
  EXPECT_EQ(store.marks(0, INT64_MAX)[0].time, kT0 + 20);
}

// A file from before marks were kept is read as it is (no marks) and
// migrated by the next writer, its rows kept.
TEST_F(HistoryStoreTest, AFileWithoutMarksIsReadAsItIsAndMigratedByTheWriter) {
  {
    HistoryStore store(file());
    store.write_interval(kT0, {figures("0xaa01", 1, 0)});
  }
  {
    SqliteDatabase db(file());
    db.exec("DROP TABLE marks");
    // This layout is older than the one in the costs test: refused_requests is missing too, and so
    // is the whole marks table. The writer therefore has to pass through more than one schema
    // step.
    for (const char* table : {"intervals", "hours"})
      for (const char* column : {"refused_requests", "fees_micro_usd", "cost_micro_usd", "equity_cents"})
        db.exec(fmt::format("ALTER TABLE {} DROP COLUMN {}", table, column));
    db.set_user_version(1);
  }
  {
    HistoryStore reader(file(), SqliteDatabase::Mode::kReadOnly);
    EXPECT_EQ(reader.rows({}).size(), 1u);
    EXPECT_TRUE(reader.marks(0, INT64_MAX).empty());
  }
  HistoryStore writer(file());
  EXPECT_EQ(writer.rows({}).size(), 1u);
  writer.write_marks({{kT0, 100000}});
  EXPECT_EQ(writer.marks(0, INT64_MAX).size(), 1u);
  EXPECT_EQ(SqliteDatabase(file()).user_version(), kHistorySchemaVersion);
}

TEST_F(HistoryStoreTest, TheFileIsPrivateAndInWalMode) {
  { HistoryStore store(file()); }
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // SQLite keeps WAL mode in the file itself, so a fresh connection reports what the store had
  // set.
  SqliteDatabase db(file());
  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.column_text(0), "wal");
}

TEST_F(HistoryStoreTest, MigrationsRunOnceAndANewerSchemaIsRefusedUntouched) {
  {
    HistoryStore store(file());
    store.write_interval(kT0, {figures("0xaa01", 1, 0)});
  }
  {
    SqliteDatabase db(file());
    EXPECT_EQ(db.user_version(), kHistorySchemaVersion);
  }
  {
    HistoryStore again(file());  // opening an up-to-date file changes nothing
    EXPECT_EQ(again.rows({}).size(), 1u);
  }
  {
    SqliteDatabase db(file());
    db.set_user_version(kHistorySchemaVersion + 1);
  }
  // The braces are needed: HistoryStore(file()); would be parsed as the declaration of a function
  // named file, and nothing would be opened or thrown.
  EXPECT_THROW(HistoryStore{file()}, SqliteError);
  // Looks through a plain connection because the store refuses this file. The refusal must leave
  // both the version number and the stored row as they were.
  SqliteDatabase db(file());
  EXPECT_EQ(db.user_version(), kHistorySchemaVersion + 1);
  auto count = db.prepare("SELECT count(*) FROM intervals");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int(0), 1);
}

TEST_F(HistoryStoreTest, AFileThatIsNoDatabaseIsAnError) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the store opens it.
  std::ofstream(file()) << std::string(4096, 'x');
  EXPECT_THROW(HistoryStore{file()}, SqliteError);
}

}  // namespace
}  // namespace campaign_desk::testing
