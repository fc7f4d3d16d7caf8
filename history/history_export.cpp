/*
 * Writes history rows out as CSV or JSON and converts between UTC text and epoch seconds. Both
 * writers take their column names from one table and share the conversions for points and USD, so
 * a figure means the same in either form. An unknown figure stays unknown all the way and is not
 * turned into zero.
 */
#include "history/history_export.h"

#include <cmath>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "common/json.h"
#include "common/number_text.h"

namespace campaign_desk {
namespace {

// New columns go at the end, so that a reader of the columns by place finds
// them where they were. `points_raw` was once named `points`; its new name
// is not given to the shown points, so that a reader by name who missed the
// change gets no column rather than a value a million times smaller.
constexpr const char* kColumns[] = {"start",   "account",      "wallet",          "points_raw",  "maker_hours",
                                    "two_sided_seconds", "fills", "hedged_btc", "guard_trips", "renewals",
                                    "balance", "points_shown", "quoting_seconds", "refused_requests",
                                    "fees_usd", "cost_usd", "equity"};
// history_csv() has one placeholder for each column and history_json() uses the indexes 0 to 16,
// so a new column must be added in both places as well. The count is checked here; the order is
// not.
static_assert(std::size(kColumns) == 17);

// Raw points per point as the window shows them.
constexpr double kRawPerShownPoint = 1'000'000;

// For example, 2,500,000 raw points give 2.5.
std::optional<double> shown_points(std::optional<double> raw) {
  if (!raw) return std::nullopt;
  return *raw / kRawPerShownPoint;
}

std::string number_cell(std::optional<double> value) { return value ? shortest_number_text(*value) : ""; }

// USD as the history keeps it: to a millionth.
double micro_rounded(double usd) { return std::round(usd * 1e6) / 1e6; }
// For example, 0.1234567 becomes 0.123457. The JSON writer rounds with the same function, so both
// exports agree.
std::string money_text(double usd) { return shortest_number_text(micro_rounded(usd)); }

// A cell as RFC 4180 has it; a text a spreadsheet would take for a formula
// is kept as text.
std::string text_cell(const std::string& text) {
  std::string cell = text;
  // The apostrophe goes in before the test for quoting, so it ends up inside the quotes: =A1,B1
  // becomes "'=A1,B1". Number cells do not pass through here, so a negative cost keeps its plain
  // minus sign.
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) cell.insert(0, "'");
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    // A quote inside a quoted cell is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

Json optional_number(std::optional<double> value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Tries the date alone, then date and time, then the seconds after that. %n gives the characters
// read, and comparing that with the whole length refuses trailing text. For "2024-03-05T10:30:15Z"
// the Z is dropped, leaving 19 characters: the date form stops at 10, the time form at 16, and
// ":15" adds the last 3.
std::optional<std::int64_t> parse_utc_time(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int consumed = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  bool read = false;
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) == 3 &&
      consumed == static_cast<int>(copy.size())) {
    read = true;
  } else if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &separator, &hour, &minute,
                         &consumed) == 6 &&
             (separator == ' ' || separator == 'T')) {
    if (consumed == static_cast<int>(copy.size())) {
      read = true;
    } else {
      int more = 0;
      read = std::sscanf(copy.c_str() + consumed, ":%2d%n", &second, &more) == 1 &&
             consumed + more == static_cast<int>(copy.size());
    }
  }
  // The tests for negatives are needed because %2d also accepts a sign. Hour 24 and second 60 are
  // refused.
  if (!read || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Turns away dates the calendar does not have, such as 30 February.
  if (!date.ok()) return std::nullopt;
  // For example, 1970-01-02 01:00 is 1 * 86400 + 3600 = 90000.
  return sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

std::string utc_time_text(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  // floor rounds towards the past, which keeps the time of day positive before 1970: -1 falls on
  // day -1 and gives 1969-12-31T23:59:59Z.
  const auto days = floor<std::chrono::days>(time);
  const year_month_day date(days);
  const hh_mm_ss clock(time - days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::string history_csv(const std::vector<HistoryRow>& rows) {
  std::string text;
  // The heading is written even when there are no rows.
  for (std::size_t i = 0; i < std::size(kColumns); ++i) text += fmt::format("{}{}", i ? "," : "", kColumns[i]);
  text += "\n";
  for (const auto& row : rows) {
    const auto& f = row.figures;
    // The arguments must follow the order of kColumns, since nothing ties a value to its heading.
    // two_sided_seconds is passed twice on purpose, for two_sided_seconds and for quoting_seconds.
    text += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", utc_time_text(row.start), text_cell(f.name),
                        text_cell(f.wallet), number_cell(f.points), number_cell(f.maker_hours),
                        shortest_number_text(f.two_sided_seconds), f.fills, shortest_number_text(f.hedged_btc),
                        f.guard_trips, f.renewals, number_cell(f.balance), number_cell(shown_points(f.points)),
                        shortest_number_text(f.two_sided_seconds), f.refused_requests, money_text(f.fees_usd),
                        money_text(f.cost_usd), number_cell(f.equity));
  }
  return text;
}

std::string history_json(const std::vector<HistoryRow>& rows) {
  Json list = Json::array();
  for (const auto& row : rows) {
    const auto& f = row.figures;
    Json item = Json::object();
    item[kColumns[0]] = utc_time_text(row.start);
    // The name and wallet go in as they are; the apostrophe of text_cell() is for spreadsheets
    // only.
    item[kColumns[1]] = f.name;
    item[kColumns[2]] = f.wallet;
    item[kColumns[3]] = optional_number(f.points);
    item[kColumns[4]] = optional_number(f.maker_hours);
    item[kColumns[5]] = f.two_sided_seconds;
    item[kColumns[6]] = f.fills;
    item[kColumns[7]] = f.hedged_btc;
    item[kColumns[8]] = f.guard_trips;
    item[kColumns[9]] = f.renewals;
    item[kColumns[10]] = optional_number(f.balance);
    item[kColumns[11]] = optional_number(shown_points(f.points));
    // The time the account quoted on both sides: what the campaign counts.
    item[kColumns[12]] = f.two_sided_seconds;
    item[kColumns[13]] = f.refused_requests;
    item[kColumns[14]] = micro_rounded(f.fees_usd);
    item[kColumns[15]] = micro_rounded(f.cost_usd);
    item[kColumns[16]] = optional_number(f.equity);
    list.push_back(std::move(item));
  }
  return list.dump(2) + "\n";
}

}  // namespace campaign_desk
