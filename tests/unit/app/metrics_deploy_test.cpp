// The examples in deploy/ stay true to the program: the dashboard and the
// alerts ask only for metrics the endpoint serves, the Prometheus config is
// valid, its relabelling gives every runner its name, and the web
// configuration is one both the endpoint and Prometheus's tools read.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/metrics_text.h"
#include "app/metrics_web_config.h"
#include "common/file_text.h"
#include "common/json.h"
#include "sandbox/tls_certificates.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::app {
namespace {

const std::string kDeploy = std::string(CAMPAIGN_DESK_SOURCE_DIR) + "/deploy";

std::string deploy_file(const std::string& name) {
  const auto text = read_file_text(kDeploy + "/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// Every family the endpoint can write: an account, an egress and a process
// with every figure known.
std::set<std::string> served_families() {
  AccountFigures account;
  account.entry.name = "a";
  account.entry.wallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
  account.entry.stats.maker_points = 1;
  account.activity.last_placement_time = 1;
  account.activity.balance = 1;
  account.activity.probe_latency_ms = 1;
  const std::string text = metrics_text({account}, monitor_counters(1, {account.entry}),
                                        ProcessFigures{.max_fds = 1024}, {EgressPlan{.name = "direct"}});
  std::set<std::string> families;
  const std::regex type_line("# TYPE ([a-z_]+) ");
  for (std::sregex_iterator it(text.begin(), text.end(), type_line), end; it != end; ++it) families.insert((*it)[1]);
  return families;
}

std::set<std::string> metric_names_in(const std::string& text) {
  std::set<std::string> names;
  const std::regex name("\\b(campaign_desk_[a-z0-9_]+|process_[a-z0-9_]+)\\b");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

TEST(MetricsDeploy, TheDashboardAndAlertsAskOnlyForServedMetrics) {
  const auto served = served_families();
  ASSERT_GT(served.size(), 20u);
  const std::string dashboard = deploy_file("grafana/campaign-desk.json");
  const Json parsed = Json::parse(dashboard, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << "the dashboard is not JSON";
  EXPECT_FALSE(parsed.at("panels").empty());

  for (const std::string file : {"grafana/campaign-desk.json", "prometheus/campaign-desk-alerts.yml"}) {
    const auto asked = metric_names_in(deploy_file(file));
    EXPECT_GT(asked.size(), 3u) << file;
    for (const auto& name : asked) EXPECT_TRUE(served.count(name)) << file << " asks for " << name;
  }
}

TEST(MetricsDeploy, ThePrometheusConfigIsValidAndNamesEveryRunner) {
  if (!testing::program_available("promtool")) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh installs it)";
  const testing::TempDir dir;
  testing::ChildOptions options;
  options.stdout_file = dir.path() + "/out";
  options.stderr_file = dir.path() + "/err";
  const std::string config = kDeploy + "/prometheus/prometheus.yml";
  ASSERT_EQ(testing::run_to_exit({"promtool", "check", "config", config}, options, std::chrono::seconds(20)), 0)
      << testing::read_text_file(options.stdout_file) << testing::read_text_file(options.stderr_file);

  ASSERT_EQ(testing::run_to_exit({"promtool", "check", "service-discovery", "--timeout=1s", config, "campaign_desk"},
                                 options, std::chrono::seconds(20)),
            0)
      << testing::read_text_file(options.stderr_file);
  const Json targets = Json::parse(testing::read_text_file(options.stdout_file), nullptr, false);
  ASSERT_TRUE(targets.is_array() && !targets.empty()) << testing::read_text_file(options.stdout_file);
  std::set<std::string> runners;
  for (const auto& target : targets) {
    const Json& labels = target.at("labels");
    ASSERT_TRUE(labels.contains("runner")) << target.dump();
    const std::string runner = labels["runner"].get<std::string>();
    EXPECT_TRUE(std::regex_match(runner, std::regex("desk-[0-9]+"))) << target.dump();
    runners.insert(runner);
  }
  EXPECT_EQ(runners.size(), targets.size()) << "each runner its own name";
}

TEST(MetricsDeploy, TheWebConfigExampleIsReadByTheEndpointAndByPromtool) {
  const std::string example = kDeploy + "/prometheus/campaign-desk-web.yml";
  const MetricsWebConfig config = read_metrics_web_config(example);
  ASSERT_TRUE(config.tls.has_value());
  EXPECT_EQ(config.tls->cert_file, kDeploy + "/prometheus/metrics.crt");
  EXPECT_EQ(config.basic_auth_users.count("prometheus"), 1u);

  if (!testing::program_available("promtool")) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh installs it)";
  // promtool loads the certificate and key the file names: a copy beside made ones.
  const testing::TempDir dir;
  const auto identity = sandbox::generate_tls_identity();
  sandbox::write_text_file(dir.path() + "/metrics.crt", identity.server_certificate_pem);
  sandbox::write_text_file(dir.path() + "/metrics.key", identity.server_private_key_pem);
  sandbox::write_text_file(dir.path() + "/web.yml", deploy_file("prometheus/campaign-desk-web.yml"));
  testing::ChildOptions options;
  options.stdout_file = dir.path() + "/out";
  options.stderr_file = dir.path() + "/err";
  EXPECT_EQ(testing::run_to_exit({"promtool", "check", "web-config", dir.path() + "/web.yml"}, options,
                                 std::chrono::seconds(20)),
            0)
      << testing::read_text_file(options.stdout_file) << testing::read_text_file(options.stderr_file);
}

}  // namespace
}  // namespace campaign_desk::app
