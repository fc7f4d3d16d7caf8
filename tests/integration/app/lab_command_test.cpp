// "campaign_desk lab": the settings of the headless run (the accounts file's
// block, --settings over it) swept and run, one row per set with the current
// settings marked and added when the grid lacks them; CSV and JSON beside the
// table; bad settings and bad price files refused with exit code 2; today's
// recorded history replayed beside its live figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "history/history_store.h"
#include "tests/integration/app/program_support.h"

namespace campaign_desk {
namespace {

using testing::ProgramResult;

class LabCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
    std::filesystem::create_directories(data_dir());
  }

  std::string data_dir() const { return dir.path() + "/data"; }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  void write_file(const std::string& file, const std::string& text) const { std::ofstream(file) << text; }
  std::string read_file(const std::string& file) const {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ProgramResult lab(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing::program_path("campaign_desk"), "lab", "--data-dir", data_dir()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv, dir.path(), std::nullopt, std::chrono::seconds(60));
  }

  testing::TempDir dir;
};

TEST_F(LabCommand, SweepsOverTheHeadlessSettingsAndMarksTheCurrentOnes) {
  // The file's block sets a 2 bps threshold; --settings moves the target to 6 bps, outside the grid.
  write_file(data_dir() + "/accounts.json",
             R"({"global_settings": {"bps_target": 5.0, "order_size": "0.0050", "leverage": 10, "reorder_interval": 0,
                 "price_adjust_threshold": 2.0, "position_close_cooldown": 60, "reorder_delay": 30,
                 "volatility_threshold": 6.0}, "accounts": []})");
  write_file(path("strategy.json"), R"({"bps_target": 6})");
  const ProgramResult result = lab({"--hours", "0.05", "--settings", path("strategy.json"), "--sweep",
                                    "bps_target=5,8", "--threads", "2", "--csv", path("rows.csv"), "--json",
                                    path("rows.json")});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("3 sets on 2 threads"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("price_adjust_threshold 2"), std::string::npos) << result.out;  // from the file's block
  EXPECT_NE(result.out.find("bps_target (swept)"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "") << "no progress bar without a terminal";

  // One CSV line per set; only the 6 bps set, added to the grid, is marked current.
  std::istringstream csv(read_file(path("rows.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line.rfind("current,bps_target,order_size,leverage,", 0), 0u) << line;
  // Where the ideal went closes the line, after every other column.
  const std::string ideal_columns = ",pareto_front,earned_share,min_rest_share,requote_gap_share,quiet_period_share,"
                                    "reorder_delay_share,guard_share,other_share,lower_tier_share";
  EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ideal_columns.size())), ideal_columns) << line;
  std::vector<std::string> current_rows;
  int rows = 0;
  while (std::getline(csv, line)) {
    ++rows;
    if (line.rfind("1,", 0) == 0) current_rows.push_back(line);
  }
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(current_rows.size(), 1u);
  EXPECT_EQ(current_rows[0].rfind("1,6,0.0050,10,0,2,60,30,6,", 0), 0u) << current_rows[0];

  const Json report = Json::parse(read_file(path("rows.json")));
  ASSERT_EQ(report["rows"].size(), 3u);
  EXPECT_EQ(report["market"]["source"], "random walk");
  for (const auto& row : report["rows"]) {
    EXPECT_GT(row["requests_per_hour"].get<double>(), 0);
    double ideal = 0;
    for (const auto& [part, share] : row["ideal_breakdown"].items()) ideal += share.get<double>();
    EXPECT_NEAR(ideal, 1, 1e-9) << row.dump();
    EXPECT_NEAR(row["ideal_breakdown"]["earned"].get<double>(), row["ideal_share"].get<double>(), 1e-9);
  }
  for (std::size_t i = 1; i < report["rows"].size(); ++i)
    EXPECT_GE(report["rows"][i - 1]["net_points_per_hour"].get<double>(),
              report["rows"][i]["net_points_per_hour"].get<double>());
}

// What 1,000 points are worth is --point-value when given, else the
// settings' own value, else 1; the report and its footnote say which.
TEST_F(LabCommand, ThePointValueIsTheSettingsUnlessTheOptionGivesOne) {
  write_file(path("valued.json"), R"({"usd_per_1000_points": 2.5})");
  write_file(path("plain.json"), R"({"bps_target": 6})");
  const struct {
    std::vector<std::string> args;
    double value;
    const char* footnote;
  } cases[] = {
      {{"--settings", path("valued.json")}, 2.5, "at $2.5 per 1,000 points"},
      {{"--settings", path("valued.json"), "--point-value", "4"}, 4, "at $4 per 1,000 points"},
      {{"--settings", path("plain.json")}, 1, "at $1 per 1,000 points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.footnote);
    std::vector<std::string> args = {"--hours", "0.02", "--threads", "1", "--json", path("rows.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = lab(args);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(c.footnote), std::string::npos) << result.out;
    EXPECT_EQ(Json::parse(read_file(path("rows.json")))["usd_per_1000_points"], c.value);
  }
}

// Several seeds, a limit, and a walk-forward over the same walk: the rows
// say how many seeds they stand for, which are within the limit, and the
// walk-forward's total comes from its windows.
TEST_F(LabCommand, RanksOverSeedsWithinLimitsAndWalksForward) {
  const ProgramResult ranked = lab({"--hours", "0.05", "--seeds", "1-2", "--sweep", "bps_target=5,8", "--limit",
                                    "fills_per_hour<=100", "--threads", "2", "--json", path("rows.json")});
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  EXPECT_NE(ranked.out.find("seeds 1-2 (means)"), std::string::npos) << ranked.out;
  const Json report = Json::parse(read_file(path("rows.json")));
  ASSERT_FALSE(report["rows"].empty());
  for (const auto& row : report["rows"]) {
    EXPECT_EQ(row["seeds"], 2);
    EXPECT_TRUE(row["worst_seed"] == 1 || row["worst_seed"] == 2) << row.dump();
    EXPECT_TRUE(row["meets_limits"].get<bool>());
  }
  EXPECT_TRUE(report["rows"][0]["pareto_front"].get<bool>());  // the best row is never beaten on both

  const ProgramResult walked = lab({"--hours", "0.2", "--walk-forward", "0.1,0.05", "--sweep", "bps_target=5,8",
                                    "--threads", "2", "--json", path("walk.json")});
  ASSERT_EQ(walked.exit_code, 0) << walked.out << walked.err;
  const Json walk = Json::parse(read_file(path("walk.json")));
  ASSERT_EQ(walk["windows"].size(), 2u);  // fit 0–0.1 h test to 0.15 h; fit 0.05–0.15 h test to 0.2 h
  EXPECT_DOUBLE_EQ(walk["windows"][1]["test_to_hours"].get<double>(), 0.2);
  EXPECT_NEAR(walk["out_of_sample"]["points_per_hour"].get<double>(),
              (walk["windows"][0]["test"]["points_per_hour"].get<double>() +
               walk["windows"][1]["test"]["points_per_hour"].get<double>()) / 2,
              1e-9);
  EXPECT_NE(walked.out.find("2 windows"), std::string::npos) << walked.out;
}

TEST_F(LabCommand, RefusesUnknownSettingsValuesOutOfRangeAndBadPriceFiles) {
  write_file(path("prices.csv"), "time,price\n0,100000\n60,oops\n120,100010\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--sweep", "bps_taget=5,8"}, "unknown setting: bps_taget"},
      {{"--sweep", "bps_target=0.5"}, "bps_target must be from 1 to 30"},
      {{"--sweep", "bps_target"}, "a sweep is key=v1,v2"},
      {{"--prices", path("prices.csv")}, "line 3: the price is not a positive number: \"oops\""},
      {{"--seeds", "5-2"}, "seeds are A-B or A"},
      {{"--objective", "profit"}, "unknown objective: profit"},
      {{"--limit", "fills<=1"}, "unknown field fills"},
      {{"--hours", "1", "--walk-forward", "1,1"}, "walk-forward needs 2 h of prices"},
      {{"--walk-forward", "24"}, "--walk-forward takes FIT,TEST hours"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = lab(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.message << "\n" << result.out << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// Today's history, written by the history's own store: alpha quoted ten
// minutes with an override of 8 bps; the lab replays them on its marks.
TEST_F(LabCommand, ReplaysTodaysHistoryBesideItsLiveFiguresAndRefusesWhatItCannotReplay) {
  write_file(data_dir() + "/accounts.json",
             R"({"global_settings": {}, "accounts": [{"name": "alpha", "wallet_address":
                 "0xaa00000000000000000000000000000000000001", "private_key": "", "strategy_bps_target": 8.0}]})");
  const ProgramResult without = lab({"--replay-history"});
  EXPECT_EQ(without.exit_code, 2) << without.out << without.err;
  EXPECT_NE(without.err.find("没有历史记录"), std::string::npos) << without.err;

  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t start = now - now % 86400 + 60;
  {
    HistoryStore store(data_dir() + "/history.sqlite3");
    IntervalFigures figures;
    figures.wallet = "0xaa00000000000000000000000000000000000001";
    figures.name = "alpha";
    figures.balance = 1000;
    figures.points = 0;
    store.write_interval(start, {figures});
    figures.points = 1'500'000;
    figures.fills = 2;
    figures.balance = 999.5;
    store.write_interval(start + 300, {figures});
    std::vector<MarkSample> marks;
    for (std::int64_t t = start; t < start + 600; t += 10) marks.push_back({t, 100000});
    store.write_marks(marks);
  }
  const ProgramResult replayed = lab({"--replay-history", "--days", "1", "--account", "alpha", "--threads", "1"});
  ASSERT_EQ(replayed.exit_code, 0) << replayed.out << replayed.err;
  EXPECT_NE(replayed.out.find("settings of alpha: bps_target 8 ·"), std::string::npos) << replayed.out;
  // The day's row, cell by cell: live 1.5 points, 2 fills, $0.50, $333.333 per 1,000 points; the lab on
  // the 590 s of marks, its figures all there.
  std::istringstream lines(replayed.out);
  std::string line;
  std::vector<std::string> cells;
  while (std::getline(lines, line))
    if (line.find("  alpha  ") != std::string::npos) {
      std::istringstream words(line);
      for (std::string word; words >> word;) cells.push_back(word);
    }
  ASSERT_EQ(cells.size(), 13u) << replayed.out;
  const std::vector<std::string> live = {cells[1], cells[2], cells[3], cells[4], cells[5], cells[7], cells[9], cells[11]};
  EXPECT_EQ(live, (std::vector<std::string>{"alpha", "0.17", "0.16", "60", "1.5", "2", "0.5", "333.333"})) << replayed.out;
  for (const std::size_t lab_cell : {6, 8, 10, 12}) EXPECT_NE(cells[lab_cell], "-") << replayed.out;

  const ProgramResult unknown = lab({"--replay-history", "--account", "nobody"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("账户不存在: nobody"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.out, "");
  const ProgramResult mixed = lab({"--replay-history", "--sweep", "bps_target=5,8"});
  EXPECT_EQ(mixed.exit_code, 2);
  EXPECT_NE(mixed.err.find("--sweep excludes --replay-history"), std::string::npos) << mixed.err;
}

}  // namespace
}  // namespace campaign_desk
