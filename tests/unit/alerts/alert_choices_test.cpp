// The user's choice of kinds and severities: the command line's form, the
// accounts file's names (a newer program's kept), and the alerts they let by.
#include <gtest/gtest.h>

#include <stdexcept>

#include "alerts/alert_choices.h"

namespace campaign_desk::alerts {
namespace {

TEST(SeverityChoice, ParsesKindEqualsLevelAndNamesWhatIsWrong) {
  const struct {
    const char* text;
    std::optional<std::pair<AlertKind, AlertSeverity>> parsed;
    const char* error;  // a part of the message when refused
  } cases[] = {
      {"refusals=critical", std::pair{AlertKind::refusals, AlertSeverity::critical}, ""},
      {"balance_stop=info", std::pair{AlertKind::balance_stop, AlertSeverity::info}, ""},
      {"log_file_recovered=warning", std::pair{AlertKind::log_file_recovered, AlertSeverity::warning}, ""},
      {"balance_stops=info", std::nullopt, "no alert kind is named balance_stops"},
      {"refusals=urgent", std::nullopt, "no severity is named urgent"},
      {"refusals=Critical", std::nullopt, "no severity is named Critical"},
      {"refusals=", std::nullopt, "no severity is named"},
      {"=info", std::nullopt, "no alert kind is named"},
      {"refusals", std::nullopt, "KIND=info|warning|critical"},
      {"refusals=critical=info", std::nullopt, "no severity is named critical=info"},
  };
  for (const auto& c : cases) {
    if (c.parsed) {
      EXPECT_EQ(severity_choice_named(c.text), *c.parsed) << c.text;
      continue;
    }
    try {
      severity_choice_named(c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.text << ": " << error.what();
    }
  }
}

TEST(AlertChoices, AnAlertOfAKindTurnedOffIsNotToldAndAChosenSeverityReplacesTheRules) {
  AlertChoices choices;
  choices.off = {AlertKind::daily_summary};
  choices.severities = {{AlertKind::left_after_stop, AlertSeverity::info}};
  Alert summary;
  summary.kind = AlertKind::daily_summary;
  EXPECT_FALSE(choices.applied(summary));
  // Both severities the rules give a stop's leftovers become the chosen one.
  for (const AlertSeverity rules_own : {AlertSeverity::warning, AlertSeverity::critical}) {
    Alert left;
    left.kind = AlertKind::left_after_stop;
    left.severity = rules_own;
    left.text = "停止后交易所上仍有 1 个挂单、0 个持仓";
    const auto told = choices.applied(left);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->severity, AlertSeverity::info);
    EXPECT_EQ(told->text, left.text);
  }
  Alert refusals;
  refusals.kind = AlertKind::refusals;
  refusals.severity = AlertSeverity::warning;
  EXPECT_EQ(choices.applied(refusals)->severity, AlertSeverity::warning);  // none chosen: the rules'
  EXPECT_EQ(choices.severity_of(AlertKind::refusals), AlertSeverity::warning);
  EXPECT_EQ(choices.severity_of(AlertKind::left_after_stop), AlertSeverity::info);

  choices.tell_only({AlertKind::balance_stop});
  for (const AlertKind kind : all_alert_kinds()) EXPECT_EQ(choices.told(kind), kind == AlertKind::balance_stop);
}

TEST(AlertChoices, KeptByNameWithANewerProgramsNamesLeftAsTheyWere) {
  const AlertChoiceSetting written{{"daily_summary", "fleet_weather", "refusals"},
                                   {{"position_open", "critical"},
                                    {"fleet_weather", "info"},
                                    {"refusals", "urgent"},
                                    {"balance_stop", "critical"}}};
  const AlertChoices read = alert_choices_of(written);
  EXPECT_EQ(read.off, (std::set<AlertKind>{AlertKind::daily_summary, AlertKind::refusals}));
  // A level unknown here leaves the kind at its default; the kind's default chosen is the same.
  EXPECT_EQ(read.severities, (std::map<AlertKind, AlertSeverity>{{AlertKind::position_open, AlertSeverity::critical},
                                                                 {AlertKind::balance_stop, AlertSeverity::critical}}));

  AlertChoices changed = read;
  changed.off.erase(AlertKind::refusals);
  changed.off.insert(AlertKind::history_resumed);
  changed.severities[AlertKind::position_open] = AlertSeverity::warning;  // back to its default
  changed.severities[AlertKind::history_paused] = AlertSeverity::critical;
  const AlertChoiceSetting kept = alert_choice_setting(changed, written);
  EXPECT_EQ(kept.off, (std::vector<std::string>{"daily_summary", "history_resumed", "fleet_weather"}));
  EXPECT_EQ(kept.severity, (std::map<std::string, std::string>{
                               {"history_paused", "critical"}, {"fleet_weather", "info"}, {"refusals", "urgent"}}));
  EXPECT_EQ(alert_choice_setting(AlertChoices{}), AlertChoiceSetting{});  // the defaults keep nothing
}

// The webhook's digest window is kept in seconds; one the headless option
// could not take (written by hand) reads as none, the runner's default.
TEST(AlertChoices, TheDigestWindowIsKeptWithinTheOptionsRange) {
  const struct {
    std::optional<std::int64_t> written;
    std::optional<std::chrono::seconds> read;
  } cases[] = {{std::nullopt, std::nullopt},
               {0, std::chrono::seconds(0)},
               {300, std::chrono::seconds(300)},
               {kMaxDigestSeconds, std::chrono::seconds(kMaxDigestSeconds)},
               {kMaxDigestSeconds + 1, std::nullopt},
               {-5, std::nullopt}};
  for (const auto& c : cases) {
    AlertChoiceSetting setting;
    setting.digest_seconds = c.written;
    const AlertChoices read = alert_choices_of(setting);
    EXPECT_EQ(read.digest_window, c.read);
    if (c.read) EXPECT_EQ(alert_choice_setting(read).digest_seconds, c.written);
  }
}

}  // namespace
}  // namespace campaign_desk::alerts
