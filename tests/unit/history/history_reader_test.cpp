// The history as the window reads it: nothing to read without a file (and
// no file made by looking), the recorder's rows and marks while it keeps writing, and a
// file that is not a database as the SQLite failure the charts show.
#include "history/history_reader.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {
namespace {

constexpr std::int64_t kT0 = 1'765'000'800;  // a whole hour

class HistoryReaderTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return std::filesystem::path(dir.path()) / "history.sqlite3"; }
  TempDir dir;
};

TEST_F(HistoryReaderTest, WithoutAFileThereIsNothingToReadAndNoFileIsMade) {
  for (const std::filesystem::path& path : {std::filesystem::path(), file()}) {
    SCOPED_TRACE(path.string());
    const HistoryReader reader(path);
    EXPECT_FALSE(reader.has_history());
    EXPECT_TRUE(reader.rows({}).empty());
    EXPECT_TRUE(reader.marks(0, INT64_MAX).empty());
    EXPECT_TRUE(reader.costs_since(0).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(HistoryReaderTest, ReadsWhatTheRecorderWroteWhileItsStoreStaysOpen) {
  HistoryStore writer(file());
  IntervalFigures figures;
  figures.wallet = "0xaa01";
  figures.name = "acct-aa";
  figures.fills = 2;
  writer.write_interval(kT0, {figures});

  const HistoryReader reader(file());
  ASSERT_TRUE(reader.has_history());
  HistoryQuery hourly;
  hourly.resolution = HistoryResolution::kHourly;
  for (const HistoryQuery& query : {HistoryQuery{}, hourly}) {
    const auto rows = reader.rows(query);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].start, kT0);
    EXPECT_EQ(rows[0].figures.name, "acct-aa");
    EXPECT_EQ(rows[0].figures.fills, 2);
  }

  figures.fills = 1;
  writer.write_interval(kT0 + 300, {figures});
  EXPECT_EQ(reader.rows({}).size(), 2u);

  writer.write_marks({{kT0 + 10, 100000.25}, {kT0 + 20, 100001.5}, {kT0 + 30, 100002}});
  const auto marks = reader.marks(kT0 + 10, kT0 + 30);  // `until` not included
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[1].time, kT0 + 20);
  EXPECT_DOUBLE_EQ(marks[1].price, 100001.5);
}

// What a restart reads to go on counting the day: each account's cost of the
// intervals from the UTC midnight on, an interval written twice (a stop's
// partial one, then its remainder) counted whole, and the day before left out.
TEST_F(HistoryReaderTest, TheDaysCostPerAccountSinceTheUtcMidnight) {
  constexpr std::int64_t kMidnight = 1'765'065'600;  // 2025-12-07 00:00 UTC
  const auto costing = [](const std::string& wallet, double cost) {
    IntervalFigures figures;
    figures.wallet = wallet;
    figures.name = "acct-" + wallet.substr(2, 2);
    figures.fills = 1;
    figures.fees_usd = cost / 2;
    figures.cost_usd = cost;
    return figures;
  };
  {
    HistoryStore writer(file());
    writer.write_interval(kMidnight - 300, {costing("0xaa01", 5.0), costing("0xbb02", 7.0)});  // yesterday
    writer.write_interval(kMidnight, {costing("0xaa01", 0.1), costing("0xbb02", -0.05)});     // a gain counts too
    writer.write_interval(kMidnight + 600, {costing("0xaa01", 0.2)});
    writer.write_interval(kMidnight + 600, {costing("0xaa01", 0.000001)});  // the same interval's remainder
    writer.write_interval(kMidnight + 900, {costing("0xcc03", 0)});
  }
  const HistoryReader reader(file());
  const auto costs = reader.costs_since(kMidnight);
  EXPECT_EQ(costs.size(), 3u);
  EXPECT_DOUBLE_EQ(costs.at("0xaa01"), 0.300001);
  EXPECT_DOUBLE_EQ(costs.at("0xbb02"), -0.05);
  EXPECT_DOUBLE_EQ(costs.at("0xcc03"), 0);
  EXPECT_TRUE(reader.costs_since(kMidnight + 86400).empty());
  EXPECT_DOUBLE_EQ(reader.costs_since(kMidnight - 86400).at("0xbb02"), 6.95);
}

TEST_F(HistoryReaderTest, AFileThatIsNoDatabaseFailsAsSqlite) {
  std::ofstream(file()) << "not a database, just text long enough to be looked at as one\n";
  const HistoryReader reader(file());
  EXPECT_TRUE(reader.has_history());
  EXPECT_THROW(reader.rows({}), SqliteError);
}

}  // namespace
}  // namespace campaign_desk::testing
