// The user's view of one scripted run, byte for byte: every user-log line and
// every printed answer of a grinder in virtual time, against the file kept
// next to this test. A change to how the engine reports (its events, their
// formatter, the sinks) must leave this text as it is; a change meant to alter
// it rewrites the file (CAMPAIGN_DESK_WRITE_GOLDEN=1) and shows in review.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "engine/dual_campaign_grinder.h"
#include "lab/price_path.h"
#include "lab/simulated_exchange.h"
#include "lab/virtual_clock.h"
#include "sandbox/exchange_core.h"

namespace campaign_desk::lab {
namespace {

constexpr double kStartTime = 1'767'225'600.0;
constexpr double kRunSeconds = 300;

// Still, a 4 bps rise (a re-quote), a 12 bps drop that fills the bid (a
// hedge and a one-minute quiet period), then still again.
const std::vector<PricePoint> kPath = {{0, 100000},   {20, 100000}, {20.1, 100040},
                                       {60, 100040},  {60.1, 99920}, {kRunSeconds + 10, 99920}};

Json strategy() {
  return Json{{"bps_target", 6.0},     {"order_size", "0.0100"},        {"leverage", 10},
              {"reorder_interval", 0}, {"price_adjust_threshold", 3.0}, {"position_close_cooldown", 90},
              {"reorder_delay", 0},    {"volatility_threshold", 0.0}};
}

std::shared_ptr<sandbox::ExchangeCore> make_core(std::shared_ptr<const PricePath> path) {
  sandbox::SandboxSettings settings;
  settings.volatility_bps = 0;
  settings.symbols = {sandbox::default_symbols().front()};
  settings.clock = sandbox::ClockMode::manual;
  settings.manual_start_time = kStartTime;
  settings.manual_step_seconds = 0.15;
  settings.request_log_limit = 0;
  auto core = std::make_shared<sandbox::ExchangeCore>(std::move(settings));
  sandbox::Market& market = *core->markets().all().front();
  market.set_mark(market.to_units(path->price_at(0)));
  market.follow([path](double time) { return path->price_at(time - kStartTime); });
  return core;
}

// The two sides of a placement run on two threads, so which side writes its
// lines first varies: the lines between a placement's prices and its outcome
// are put in order.
std::string with_sides_in_order(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  std::vector<std::string> sides;
  bool in_placement = false;
  for (std::string line; std::getline(in, line);) {
    const bool outcome = line.find("双边挂单成功") != std::string::npos || line.find("双边挂单未完全成功") != std::string::npos;
    if (in_placement && !outcome) {
      sides.push_back(line);
      continue;
    }
    std::sort(sides.begin(), sides.end());
    for (const auto& side : sides) out += side + "\n";
    sides.clear();
    out += line + "\n";
    in_placement = line.find("💰 买单") != std::string::npos;
  }
  for (const auto& side : sides) out += side + "\n";
  return out;
}

// The run's user-log lines ("log: ") and printed lines ("out: "), in the
// order they came (the sides of a placement in order).
std::string scripted_run_text() {
  std::mutex mutex;
  std::ostringstream text;
  const LineReceiver previous = set_print_receiver([&](const std::string& line) {
    std::lock_guard lock(mutex);
    text << "out: " << line << "\n";
  });
  diag::set_stderr_enabled(false);

  auto path = std::make_shared<const PricePath>(kPath);
  auto core = make_core(path);
  auto clock = std::make_shared<VirtualClock>(kStartTime);
  auto exchange = std::make_shared<SimulatedExchange>(core, clock, SimulatedExchangeSettings{});
  {
    DualCampaignGrinder grinder(exchange, "golden", clock);
    grinder.set_log_callback([&](const std::string& line) {
      std::lock_guard lock(mutex);
      text << "log: " << line << "\n";
    });
    grinder.update_settings(strategy());
    bool stop_sent = false;
    clock->set_after_sleep([&] {
      if (!stop_sent && clock->elapsed() >= kRunSeconds) {
        stop_sent = true;
        grinder.stop();
      }
    });
    grinder.start();
    grinder.join_worker();
    clock->set_after_sleep(nullptr);
  }

  diag::set_stderr_enabled(true);
  set_print_receiver(previous);
  std::lock_guard lock(mutex);
  return with_sides_in_order(text.str());
}

std::filesystem::path golden_file() {
  return std::filesystem::path(CAMPAIGN_DESK_SOURCE_DIR) / "tests/integration/lab/golden/scripted_run_user_log.txt";
}

TEST(UserLogGolden, ScriptedRunReadsAsBefore) {
  const std::string text = scripted_run_text();
  ASSERT_NE(text.find("重新挂单"), std::string::npos) << "the path re-quotes:\n" << text;
  ASSERT_NE(text.find("平仓完成"), std::string::npos) << "the path fills and hedges:\n" << text;
  if (std::getenv("CAMPAIGN_DESK_WRITE_GOLDEN")) {
    std::filesystem::create_directories(golden_file().parent_path());
    std::ofstream(golden_file(), std::ios::binary) << text;
    GTEST_SKIP() << "wrote " << golden_file();
  }
  std::ifstream file(golden_file(), std::ios::binary);
  ASSERT_TRUE(file) << "no golden file " << golden_file();
  const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, expected);
}

TEST(UserLogGolden, ScriptedRunIsTheSameEveryTime) { EXPECT_EQ(scripted_run_text(), scripted_run_text()); }

}  // namespace
}  // namespace campaign_desk::lab
