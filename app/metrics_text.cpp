/*
 * Renders figures already gathered elsewhere into one Prometheus text, built afresh on each call.
 * metrics_text creates a local Exposition and hands it in turn to the account, monitor, egress and
 * process writers, which turn figures into samples and append whole families to it; take then
 * moves the finished text out. Account and egress series come from constant tables that pair a
 * name, type and help text with a function reading the value. A value that is not known travels as
 * an empty optional and ends as a missing sample, and a family left without samples is not
 * written.
 */
#include "app/metrics_text.h"

#include <chrono>

#include <cmath>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

namespace campaign_desk::app {
namespace {

// family writes labels between the braces as they stand, so whoever fills them must already have
// escaped the values.
struct Sample {
  std::string labels;  // `name="value",...` without the braces; empty for none
  double value = 0;
};

// fmt spells the special values "nan" and "inf", so they are written by hand in the spelling the
// exposition format uses. Finite values take fmt's shortest form that reads back as the same
// double.
std::string value_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", value);
}

// HELP texts escape backslash and line feed only.
std::string escape_help(std::string_view help) {
  // One pass over the input, so a backslash added here is not escaped a second time. A line feed
  // left as it is would end the HELP line early and leave the rest of the help text to be read as
  // a line of its own.
  std::string escaped;
  for (const char c : help) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

// Families are written whole, each once: the format wants every sample of a
// family right under its HELP and TYPE lines.
class Exposition {
 public:
  // Call this once per metric name with all its samples together; a second call with the same name
  // would repeat the HELP and TYPE lines. The help text is escaped here, while name, type and
  // labels are written unchanged.
  void family(std::string_view name, std::string_view type, std::string_view help, const std::vector<Sample>& samples) {
    // No samples means no HELP and TYPE lines either, so callers can pass what they collected
    // without checking it first.
    if (samples.empty()) return;
    text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, escape_help(help), name, type);
    for (const auto& sample : samples) {
      // In the labelled form the doubled braces stand for literal ones: name x, labels a="b" and
      // value 2 give x{a="b"} 2. Without labels the braces are left out altogether.
      if (sample.labels.empty()) text_ += fmt::format("{} {}\n", name, value_text(sample.value));
      else text_ += fmt::format("{}{{{}}} {}\n", name, sample.labels, value_text(sample.value));
    }
  }
  // A family of one sample without labels. An empty optional writes nothing; a plain double
  // converts to a filled one, so a zero passed that way is still written.
  void single(std::string_view name, std::string_view type, std::string_view help, std::optional<double> value) {
    if (value) family(name, type, help, {Sample{{}, *value}});
  }
  // Moves the text out, which a plain return of a member would copy. Call it last: what text_
  // holds afterwards is unspecified.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The braces are left to family so that write_accounts can append a further label, such as side,
// to the same string. Both values are escaped because a quote in an account name would otherwise
// end the label early.
std::string account_labels(const AccountFigures& account) {
  return fmt::format("account=\"{}\",wallet=\"{}\"", escape_label_value(account.entry.name),
                     escape_label_value(short_wallet(account.entry.wallet)));
}

// Turns the parser's std::invalid_argument into a missing sample, so one account's unreadable
// points do not cost the whole scrape. Other exceptions pass through to the caller of
// metrics_text.
std::optional<double> points_of(const Json& points) {
  try {
    return maker_points_value(points);
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // the monitor shows "?" for such a value
  }
}

// One row of the per-account table: write_accounts turns it into a family, calling value once for
// each account.
struct AccountSeries {
  const char* name;
  const char* type;
  const char* help;
  std::function<std::optional<double>(const AccountFigures&)> value;  // nothing: left out
};

// The table is built on the first call and shared by later ones; the functions in it capture
// nothing, so no account's data is kept between scrapes. The order of the rows is the order of the
// families in the output. A new per-account figure with one sample per account needs just a row
// here.
const std::vector<AccountSeries>& account_series() {
  static const std::vector<AccountSeries> series = {
      {"campaign_desk_account_points", "gauge", "Maker points the exchange reports for the account (raw, not divided).",
       [](const AccountFigures& a) { return points_of(a.entry.stats.maker_points); }},
      // Maker hours in the base unit the naming rules ask for.
      {"campaign_desk_account_maker_seconds", "gauge", "Maker hours the exchange reports for the account, times 3600.",
       [](const AccountFigures& a) { return std::optional<double>(a.entry.stats.maker_hours * 3600); }},
      {"campaign_desk_account_cycles_total", "counter", "Quoting cycles of the account's grinder in this session.",
       [](const AccountFigures& a) { return std::optional<double>(static_cast<double>(a.entry.stats.total_cycles)); }},
      {"campaign_desk_account_two_sided_seconds_total", "counter",
       "Seconds the account had both quotes resting, in this session.",
       [](const AccountFigures& a) { return std::optional<double>(a.activity.two_sided_seconds); }},
      {"campaign_desk_account_hedges_total", "counter",
       "Fills hedged: positions a fill opened and the grinder closed, in this session.",
       [](const AccountFigures& a) { return std::optional<double>(static_cast<double>(a.activity.hedges)); }},
      {"campaign_desk_account_hedged_btc_total", "counter", "Sizes of the hedged positions in BTC, summed, in this session.",
       [](const AccountFigures& a) { return std::optional<double>(a.activity.hedged_btc); }},
      {"campaign_desk_account_fees_usd", "gauge",
       "Fees of the fills the account's grinder hedged and of their hedges, in USD, in this session (at the "
       "documented rates).",
       [](const AccountFigures& a) { return std::optional<double>(a.activity.fees_usd); }},
      {"campaign_desk_account_cost_usd", "gauge",
       "Cost of the hedged fills in USD, in this session: their fees less their realised result.",
       [](const AccountFigures& a) { return std::optional<double>(a.activity.cost_usd); }},
      {"campaign_desk_account_guard_trips_total", "counter", "Times the account's network guard opened, in this session.",
       [](const AccountFigures& a) { return std::optional<double>(static_cast<double>(a.activity.guard_trips)); }},
      {"campaign_desk_account_refused_requests_total", "counter",
       "Requests of the account the exchange refused with 429 Too Many Requests, in this session.",
       [](const AccountFigures& a) { return std::optional<double>(static_cast<double>(a.activity.refused_requests)); }},
      {"campaign_desk_account_renewals_total", "counter", "Successful renewals of the account's sign-in, in this session.",
       [](const AccountFigures& a) { return std::optional<double>(static_cast<double>(a.renewals)); }},
      {"campaign_desk_account_sign_in_failing", "gauge", "1 while the last renewal of the account's sign-in failed.",
       [](const AccountFigures& a) { return std::optional<double>(a.entry.sign_in_failing ? 1 : 0); }},
      {"campaign_desk_account_running", "gauge", "1 while the account's grinder runs.",
       [](const AccountFigures& a) { return std::optional<double>(a.entry.running ? 1 : 0); }},
      {"campaign_desk_account_balance", "gauge", "Available balance the account last read from the exchange.",
       [](const AccountFigures& a) { return a.activity.balance; }},
      {"campaign_desk_account_probe_latency_seconds", "gauge", "Latency of the account's last price probe that answered.",
       [](const AccountFigures& a) {
         // The test is for presence, not for a non-zero number, so a latency of 0 would still be
         // written. Milliseconds become seconds: 250 gives 0.25.
         return a.activity.probe_latency_ms ? std::optional<double>(*a.activity.probe_latency_ms / 1000.0) : std::nullopt;
       }},
      {"campaign_desk_account_last_placement_timestamp_seconds", "gauge",
       "Unix time of the last order the exchange took for the account.",
       [](const AccountFigures& a) {
         // Zero or less counts as no placement yet. Written out, it would read as an order placed
         // in 1970 or before.
         return a.activity.last_placement_time > 0 ? std::optional<double>(a.activity.last_placement_time) : std::nullopt;
       }},
  };
  return series;
}

// The series form the outer loop and the accounts the inner one, because a family's samples must
// stand together. Two accounts thus give two adjacent lines per metric, not one block per account.
void write_accounts(Exposition& out, const std::vector<AccountFigures>& accounts) {
  // Built once and reused by every family below; labels[i] belongs to accounts[i], so the two must
  // keep the same order and length.
  std::vector<std::string> labels;
  for (const auto& account : accounts) labels.push_back(account_labels(account));

  for (const auto& series : account_series()) {
    // Starts empty for each series. Accounts whose value is missing are skipped, and when that
    // leaves none, family drops the series for this scrape.
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < accounts.size(); ++i)
      if (const auto value = series.value(accounts[i])) samples.push_back({labels[i], *value});
    out.family(series.name, series.type, series.help, samples);
  }
  // Quoting needs two samples per account, one for each side, which the table's single value per
  // account cannot express.
  std::vector<Sample> quoting;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    // A side without a quote is written as 0, not left out. An account with just a bid gives 1 for
    // side="buy" and 0 for side="sell".
    quoting.push_back({labels[i] + ",side=\"buy\"", accounts[i].entry.stats.bid_active ? 1.0 : 0.0});
    quoting.push_back({labels[i] + ",side=\"sell\"", accounts[i].entry.stats.ask_active ? 1.0 : 0.0});
  }
  out.family("campaign_desk_account_quoting", "gauge", "1 while the account has a quote resting on that side.", quoting);
}

// The live monitor's counters. Sums over the logged-in accounts fall when an
// account logs out, so they are gauges.
void write_monitor(Exposition& out, const MonitorCounters& counters) {
  // Unlike the per-account series, these are written on every scrape, zeros included, since each
  // value arrives as a plain double.
  out.single("campaign_desk_accounts", "gauge", "Accounts in the accounts store.",
             static_cast<double>(counters.total_accounts));
  out.single("campaign_desk_accounts_active", "gauge", "Accounts logged in.",
             static_cast<double>(counters.active_accounts));
  out.single("campaign_desk_accounts_running", "gauge", "Accounts whose grinder runs.",
             static_cast<double>(counters.running_accounts));
  out.single("campaign_desk_cycles", "gauge", "Quoting cycles of the logged-in accounts, summed.",
             static_cast<double>(counters.total_cycles));
  // The counter is in minutes and the metric in seconds: 1.5 minutes are written as 90.
  out.single("campaign_desk_uptime_seconds", "gauge",
             "Grinder loop passes of the logged-in accounts, summed, counted as 2 seconds each (the window's "
             "online time); not the time quotes rested, which the per-account two-sided seconds count.",
             counters.total_uptime_minutes * 60);
  out.single("campaign_desk_maker_seconds", "gauge", "Maker hours of the logged-in accounts, summed, times 3600.",
             counters.total_maker_hours * 3600);
  out.single("campaign_desk_points", "gauge", "Maker points of the logged-in accounts, summed (raw).",
             counters.total_maker_points);
}

// Follows the same table pattern as the accounts, with one label per egress. An empty list, the
// default in metrics_text's declaration, writes none of these families.
void write_egresses(Exposition& out, const std::vector<EgressPlan>& egresses) {
  struct Series {
    const char* name;
    const char* type;
    const char* help;
    // A plain double, not an optional: every egress gives a sample in every series.
    std::function<double(const EgressPlan&)> value;
  };
  static const std::vector<Series> series = {
      {"campaign_desk_egress_accounts", "gauge", "Logged-in accounts that send through the egress.",
       [](const EgressPlan& e) { return static_cast<double>(e.accounts); }},
      {"campaign_desk_egress_capacity_accounts", "gauge", "Accounts the egress's request budget carries at full pace.",
       [](const EgressPlan& e) { return static_cast<double>(e.capacity); }},
      {"campaign_desk_egress_requests_total", "counter", "Requests the egress's budget let through.",
       [](const EgressPlan& e) { return static_cast<double>(e.figures.granted); }},
      {"campaign_desk_egress_refused_requests_total", "counter",
       "Requests through the egress the exchange refused with 429 Too Many Requests.",
       [](const EgressPlan& e) { return static_cast<double>(e.figures.refused); }},
      {"campaign_desk_egress_turn_wait_seconds_total", "counter",
       "Time requests through the egress waited for a turn of its budget, summed.",
       [](const EgressPlan& e) { return std::chrono::duration<double>(e.figures.waited).count(); }},
  };
  for (const auto& one : series) {
    std::vector<Sample> samples;
    for (const auto& egress : egresses)
      samples.push_back({fmt::format("egress=\"{}\"", escape_label_value(egress.name)), one.value(egress)});
    out.family(one.name, one.type, one.help, samples);
  }
}

void write_process(Exposition& out, const ProcessFigures& process) {
  out.single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", process.resident_memory_bytes);
  out.single("process_open_fds", "gauge", "Number of open file descriptors.", static_cast<double>(process.open_fds));
  // The descriptor limit is the one process figure that may be absent by itself; the others are
  // written whenever process figures exist.
  if (process.max_fds)
    out.single("process_max_fds", "gauge", "Maximum number of open file descriptors.",
               static_cast<double>(*process.max_fds));
  out.single("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
             process.cpu_seconds);
  out.single("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
             process.start_time_seconds);
  out.single("campaign_desk_threads", "gauge", "Threads of the process.", static_cast<double>(process.threads));
}

}  // namespace

// Differs from escape_help by the double quote, which would close a label value but is harmless in
// help text. For example, a"b becomes a\"b, and a single backslash becomes two.
std::string escape_label_value(std::string_view value) {
  std::string escaped;
  // Exact when nothing needs escaping; the string grows by itself otherwise.
  escaped.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

// The order of the calls sets the order of the sections in the output. The text lives in a local
// object, so separate calls share nothing but the constant tables.
std::string metrics_text(const std::vector<AccountFigures>& accounts, const MonitorCounters& counters,
                         const std::optional<ProcessFigures>& process, const std::vector<EgressPlan>& egresses) {
  Exposition out;
  write_accounts(out, accounts);
  write_monitor(out, counters);
  write_egresses(out, egresses);
  // Without process figures the scrape still succeeds and lacks just this last section.
  if (process) write_process(out, *process);
  return out.take();
}

}  // namespace campaign_desk::app
