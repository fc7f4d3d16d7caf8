/*
 * Checks the text of the history exports, as CSV and as JSON, from two rows built by one helper.
 * The rows differ only in their points and two-sided time, so the second shows how missing points
 * and a zero time are written. The CSV is compared whole; the JSON is parsed again and checked for
 * key order and single values.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "history/history_export.h"

namespace campaign_desk::testing {
namespace {

HistoryRow row_of(std::optional<double> points, double two_sided) {
  HistoryRow row;
  row.start = 1'765'000'800;  // 2025-12-06T06:00:00Z
  row.figures.wallet = "0xa";
  row.figures.name = "alpha";
  row.figures.points = points;
  row.figures.maker_hours = 1.5;
  row.figures.two_sided_seconds = two_sided;
  row.figures.fills = 2;
  row.figures.hedged_btc = 0.01;
  row.figures.guard_trips = 1;
  row.figures.renewals = 3;
  row.figures.balance = 999.5;
  row.figures.refused_requests = 4;
  row.figures.fees_usd = 0.24998;
  row.figures.cost_usd = 0.1 / 3;  // kept to a millionth
  row.figures.equity = 10000.25;
  return row;
}

// The columns a reader had keep their places (the raw points renamed as
// raw); the points as the window shows them and the quoting time follow.
TEST(HistoryExport, RawAndShownPointsAndTheQuotingTimeInBothForms) {
  // The shown points are the raw ones divided by a million: 2743501 becomes 2.743501. Missing
  // points leave both cells empty, while a time of zero is still written as 0.0. The two-sided
  // time appears twice, again as quoting_seconds.
  const std::vector<HistoryRow> rows = {row_of(2'743'501, 280), row_of(std::nullopt, 0)};
  EXPECT_EQ(history_csv(rows),
            "start,account,wallet,points_raw,maker_hours,two_sided_seconds,fills,hedged_btc,guard_trips,renewals,"
            "balance,points_shown,quoting_seconds,refused_requests,fees_usd,cost_usd,equity\n"
            "2025-12-06T06:00:00Z,alpha,0xa,2743501.0,1.5,280.0,2,0.01,1,3,999.5,2.743501,280.0,4,0.24998,0.033333,"
            "10000.25\n"
            "2025-12-06T06:00:00Z,alpha,0xa,,1.5,0.0,2,0.01,1,3,999.5,,0.0,4,0.24998,0.033333,10000.25\n");

  const Json json = Json::parse(history_json(rows));
  ASSERT_EQ(json.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json[0].items()) keys.push_back(key);
  // The JSON keys must come in the same order as the CSV columns.
  EXPECT_EQ(keys, (std::vector<std::string>{"start", "account", "wallet", "points_raw", "maker_hours",
                                            "two_sided_seconds", "fills", "hedged_btc", "guard_trips", "renewals",
                                            "balance", "points_shown", "quoting_seconds", "refused_requests",
                                            "fees_usd", "cost_usd", "equity"}));
  EXPECT_EQ(json[0]["points_raw"], 2743501.0);
  EXPECT_DOUBLE_EQ(json[0]["points_shown"].get<double>(), 2.743501);
  EXPECT_EQ(json[0]["quoting_seconds"], 280.0);
  EXPECT_EQ(json[0]["refused_requests"], 4);
  EXPECT_DOUBLE_EQ(json[0]["cost_usd"].get<double>(), 0.033333);
  EXPECT_EQ(json[0]["equity"], 10000.25);
  // Missing points stay in the JSON as null under their keys.
  EXPECT_TRUE(json[1]["points_raw"].is_null());
  EXPECT_TRUE(json[1]["points_shown"].is_null());
}

}  // namespace
}  // namespace campaign_desk::testing
