#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "history/history_recorder.h"
#include "history/interval_accumulator.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

AccountFigures account(const std::string& wallet, const std::shared_ptr<const void>& session, double two_sided,
                       std::int64_t hedges, std::int64_t renewals = 0) {
  AccountFigures figures;
  figures.entry.name = "name-" + wallet;
  figures.entry.wallet = wallet;
  figures.entry.stats.maker_points = "1500000";
  figures.entry.stats.maker_hours = 3.5;
  figures.points_read = true;
  figures.maker_hours_read = true;
  figures.activity.two_sided_seconds = two_sided;
  figures.activity.hedges = hedges;
  figures.activity.hedged_btc = 0.005 * static_cast<double>(hedges);
  figures.activity.balance = 500;
  figures.renewals = renewals;
  figures.session = session;
  return figures;
}

TEST(IntervalAccumulator, CountsWhatEachIntervalAddedPerSession) {
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  IntervalAccumulator accumulator;

  const std::vector<AccountFigures> a = {account("0xa", first, 100.7, 1, 3)};
  auto rows = accumulator.take(a);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].two_sided_seconds, 100);  // whole seconds; the fraction waits
  EXPECT_EQ(rows[0].fills, 1);
  EXPECT_EQ(rows[0].renewals, 3);
  EXPECT_EQ(rows[0].points, 1'500'000);
  EXPECT_EQ(rows[0].maker_hours, 3.5);
  EXPECT_EQ(rows[0].balance, 500);
  accumulator.commit(a);

  const std::vector<AccountFigures> b = {account("0xa", first, 160.5, 3, 4)};
  EXPECT_EQ(accumulator.take(b)[0].two_sided_seconds, 60);  // 0.7 carried over
  EXPECT_EQ(accumulator.take(b)[0].fills, 2);
  // Not committed (the write failed): the next interval gets both.
  const std::vector<AccountFigures> c = {account("0xa", first, 200.2, 4, 4)};
  EXPECT_EQ(accumulator.take(c)[0].fills, 3);
  EXPECT_EQ(accumulator.take(c)[0].two_sided_seconds, 100);
  accumulator.commit(c);

  // A new session counts from zero again, even when its counts are higher.
  const std::vector<AccountFigures> d = {account("0xa", second, 250, 6, 1)};
  EXPECT_EQ(accumulator.take(d)[0].fills, 6);
  EXPECT_EQ(accumulator.take(d)[0].two_sided_seconds, 250);
  EXPECT_EQ(accumulator.take(d)[0].renewals, 1);
}

// Only a reading that is missing is unknown: a true 0 once the exchange was
// asked is stored as 0, so the points chart starts at the first interval.
TEST(IntervalAccumulator, PointsUnknownOnlyBeforeTheFirstFetch) {
  auto session = std::make_shared<int>(1);
  struct Case {
    const char* what;
    bool points_read;
    bool hours_read;
    Json points;
    std::optional<double> expected_points;
    std::optional<double> expected_hours;
  } cases[] = {
      {"not read yet: the grinder's 0 is no reading", false, false, 0, std::nullopt, std::nullopt},
      {"read as 0", true, true, 0, 0.0, 0.0},
      {"points read, hours not yet", true, false, "2500000", 2'500'000.0, std::nullopt},
      {"unreadable text", true, true, "12.5x", std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fresh = account("0xa", session, 0, 0);
    fresh.entry.stats.maker_points = c.points;
    fresh.entry.stats.maker_hours = 0;
    fresh.points_read = c.points_read;
    fresh.maker_hours_read = c.hours_read;
    const auto figures = IntervalAccumulator().take({fresh})[0];
    EXPECT_EQ(figures.points, c.expected_points);
    EXPECT_EQ(figures.maker_hours, c.expected_hours);
  }
}

// From logged-in sessions: an account whose exchange reports 0 points and 0
// hours at its login is recorded with 0 from the first interval on; one whose
// figures could not be read has them unknown.
TEST(IntervalAccumulator, AZeroTheExchangeReportedIsRecordedAsZero) {
  StoreFolder folder;
  auto logins = std::make_shared<FakeLogins>();
  int logged_in = 0;
  logins->prepare = [&logged_in](FakeExchange& exchange) {
    if (logged_in++ == 0) {
      exchange.set_default("get_maker_points", reply({{"maker_point", 0}}));
      exchange.set_default("get_maker_hours", reply({{"total_eligible_hours", 0}}));
    } else {
      exchange.set_default("get_maker_points", fail_timeout());
      exchange.set_default("get_maker_hours", fail_timeout());
    }
  };
  ScopedPrintCapture quiet;
  AccountManager manager(folder.file, logins);
  constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  ASSERT_TRUE(manager.add_account("zero", "0xA", kKey));
  ASSERT_TRUE(manager.add_account("unread", "0xB", kKey));
  ASSERT_TRUE(manager.authenticate_account("0xA").success);
  ASSERT_TRUE(manager.authenticate_account("0xB").success);

  const auto figures = IntervalAccumulator().take(collect_account_figures(manager));
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(figures[0].points, 0.0);
  EXPECT_EQ(figures[0].maker_hours, 0.0);
  EXPECT_EQ(figures[1].points, std::nullopt);
  EXPECT_EQ(figures[1].maker_hours, std::nullopt);
}

TEST(QuotedMark, TheMiddleMarkOfTheRunningAccountsThatQuoted) {
  auto session = std::make_shared<int>(1);
  const auto quoting = [&](double mark, bool running = true) {
    AccountFigures figures = account("0xa", session, 0, 0);
    figures.mark_price = mark;
    figures.entry.running = running;
    return figures;
  };
  const struct {
    const char* what;
    std::vector<AccountFigures> accounts;
    std::optional<double> mark;
  } cases[] = {
      {"nobody logged in", {}, std::nullopt},
      {"nobody quoted yet", {quoting(0), quoting(0)}, std::nullopt},
      {"a stopped account's old mark", {quoting(90000, false)}, std::nullopt},
      {"one account", {quoting(100000.5)}, 100000.5},
      {"an account in its quiet period lags", {quoting(100010), quoting(99000), quoting(100012)}, 100010},
      {"stopped and fresh mixed", {quoting(1, false), quoting(0), quoting(100001), quoting(100003)}, 100003},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_mark(c.accounts), c.mark) << c.what;
}

// A recorder over figures the test changes, its user-log lines collected. It
// runs in virtual time, which moves only when a test moves it.
class RecorderTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return std::filesystem::path(dir.path()) / "history.sqlite3"; }

  // By default no boundary during a test: writes come from flushes.
  std::unique_ptr<HistoryRecorder> make_recorder(std::int64_t interval_seconds = 3600,
                                                 std::int64_t mark_every_seconds = 10) {
    HistoryRecorderSettings settings;
    settings.file = file();
    settings.interval_seconds = interval_seconds;
    settings.mark_every_seconds = mark_every_seconds;
    settings.busy_timeout_ms = 20;
    return std::make_unique<HistoryRecorder>(
        settings,
        [this] {
          ++samples;
          std::lock_guard lock(mutex);
          return current;
        },
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          lines.push_back(line);
        },
        clock,
        [this](bool paused, const std::string& reason) {
          std::lock_guard lock(mutex);
          pauses.emplace_back(paused, reason);
        });
  }

  void set_figures(double two_sided, std::int64_t hedges, double mark_price = 0) {
    std::lock_guard lock(mutex);
    current = {account("0xa", session, two_sided, hedges)};
    current[0].entry.running = mark_price > 0;
    current[0].mark_price = mark_price;
  }

  std::vector<HistoryRow> stored() { return HistoryStore(file()).rows({}); }

  // Moves time on to the recorder's next look and waits until, having
  // looked (sampled, written), it sleeps `next_sleep` seconds.
  void advance_to_next_look(double next_sleep) {
    const auto begun = clock->sleeps_begun();
    clock->advance(clock->last_sleep());
    ASSERT_TRUE(clock->wait_for_sleep_of(next_sleep, begun)) << "sleeps " << clock->last_sleep();
  }

  // Five seconds before a whole minute.
  static constexpr std::int64_t kMinute = 1'699'999'980;  // a multiple of 60
  const std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>(kMinute - 5.0);
  TempDir dir;
  std::shared_ptr<int> session = std::make_shared<int>(0);
  std::mutex mutex;
  std::vector<AccountFigures> current;
  std::vector<std::string> lines;
  std::vector<std::pair<bool, std::string>> pauses;  // (paused, reason) as the pause reporter was told
  std::atomic<int> samples{0};
};

TEST_F(RecorderTest, AFlushAndTheStopEachWriteTheIntervalInProgress) {
  set_figures(30, 1);
  auto recorder = make_recorder();
  recorder->flush();
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].figures.two_sided_seconds, 30);
  EXPECT_EQ(rows[0].start % 3600, 0);

  set_figures(45, 2);
  recorder.reset();  // the stop
  rows = stored();
  ASSERT_GE(rows.size(), 1u);
  std::int64_t fills = 0;
  double two_sided = 0;
  for (const auto& row : rows) {
    fills += row.figures.fills;
    two_sided += row.figures.two_sided_seconds;
  }
  EXPECT_EQ(fills, 2);
  EXPECT_EQ(two_sided, 45);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(pauses.empty());
}

// Without flushes: each interval is written when it ends, under its own start,
// with the marks sampled until then (the one at the end included).
TEST_F(RecorderTest, EachIntervalIsWrittenAtItsEndWithTheMarksSampledInIt) {
  auto recorder = make_recorder(60, 10);
  ASSERT_TRUE(clock->wait_for_sleep_of(5.0)) << "sleeps " << clock->last_sleep();  // to the first mark
  set_figures(10, 1, 100000.0);
  advance_to_next_look(10.0);  // the first minute's end
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].start, kMinute - 60);
  EXPECT_EQ(rows[0].figures.fills, 1);
  EXPECT_EQ(rows[0].figures.two_sided_seconds, 10);

  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    set_figures(10 + 10 * step, 1 + step / 3, 100000.0 + step);
    advance_to_next_look(10.0);
    if (step < 6) {
      EXPECT_EQ(stored().size(), 1u) << "nothing written within the minute";
    }
  }
  rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].start, kMinute);
  EXPECT_EQ(rows[1].figures.fills, 2);
  EXPECT_EQ(rows[1].figures.two_sided_seconds, 60);

  const std::vector<MarkSample> marks = HistoryStore(file()).marks(kMinute - 60, kMinute + 120);
  ASSERT_EQ(marks.size(), 7u);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].time, kMinute + 10 * static_cast<std::int64_t>(i));
    EXPECT_EQ(marks[i].price, 100000.0 + static_cast<double>(i));
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(RecorderTest, ALockedDatabaseIsReportedOnceAndNothingMeasuredIsLost) {
  set_figures(10, 1);
  auto recorder = make_recorder();
  recorder->flush();
  {
    SqliteDatabase other(file());
    other.exec("BEGIN EXCLUSIVE");  // another program holds the file
    set_figures(20, 2);
    recorder->flush();
    set_figures(30, 3);
    recorder->flush();
    EXPECT_FALSE(recorder->writing());
    other.exec("ROLLBACK");
  }
  recorder->flush();
  EXPECT_TRUE(recorder->writing());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("⚠️ 历史记录暂停：", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("locked"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], HistoryRecorder::kResumedLine);
  // The pause and the resumption are told once each, typed, beside the lines.
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_TRUE(pauses[0].first);
  EXPECT_NE(pauses[0].second.find("locked"), std::string::npos) << pauses[0].second;
  EXPECT_FALSE(pauses[1].first);
  EXPECT_EQ(pauses[1].second, "");
  std::int64_t fills = 0;
  for (const auto& row : stored()) fills += row.figures.fills;
  EXPECT_EQ(fills, 3);
  EXPECT_GE(samples.load(), 4);  // the sampler ran every time: nothing waits on the database
}

TEST_F(RecorderTest, ADamagedFileIsReportedOnceAndTheRecorderGoesOn) {
  std::ofstream(file()) << std::string(8192, '\x5a');
  set_figures(10, 1);
  auto recorder = make_recorder();
  recorder->flush();
  recorder->flush();
  EXPECT_FALSE(recorder->writing());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("not a database"), std::string::npos) << lines[0];

  std::filesystem::remove(file());  // the user moves it away
  recorder->flush();
  EXPECT_TRUE(recorder->writing());
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].figures.fills, 1);
}

}  // namespace
}  // namespace campaign_desk::testing
