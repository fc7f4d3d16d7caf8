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

TEST_F(HistoryReaderTest, AFileThatIsNoDatabaseFailsAsSqlite) {
  std::ofstream(file()) << "not a database, just text long enough to be looked at as one\n";
  const HistoryReader reader(file());
  EXPECT_TRUE(reader.has_history());
  EXPECT_THROW(reader.rows({}), SqliteError);
}

}  // namespace
}  // namespace campaign_desk::testing
