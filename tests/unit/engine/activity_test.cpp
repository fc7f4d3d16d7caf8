#include <gtest/gtest.h>

#include "engine/grinder_activity.h"
#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

TEST(HoldTimer, CountsOnlyTheTimeTheConditionHeld) {
  struct Observation {
    bool holds;
    double at;
  };
  struct Case {
    const char* name;
    std::vector<Observation> observations;
    double read_at;
    double seconds;
  };
  const Case cases[] = {
      {"never observed", {}, 100, 0},
      {"held since the first observation", {{true, 10}}, 25, 15},
      {"held, then no longer", {{true, 10}, {false, 40}}, 100, 30},
      {"two spells", {{true, 0}, {false, 5}, {true, 20}, {false, 21}}, 50, 6},
      {"repeated observations do not count twice", {{true, 0}, {true, 5}, {true, 9}}, 10, 10},
      {"a clock that steps back adds nothing", {{true, 10}, {false, 8}}, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HoldTimer timer;
    for (const auto& o : c.observations) timer.observe(o.holds, o.at);
    EXPECT_DOUBLE_EQ(timer.seconds(c.read_at), c.seconds);
  }
}

using ActivityTest = GrinderTest;

const Json kPosition = Json::array({{{"qty", "-0.005"}, {"entry_price", "99950.5"}}});

TEST_F(ActivityTest, AQuietRunIsTwoSidedFromItsFirstPlacementUntilTheStop) {
  const double started = clock->wall_time();
  run_for(60);
  const GrinderActivity activity = grinder->activity();
  EXPECT_DOUBLE_EQ(activity.two_sided_seconds, 60);
  EXPECT_EQ(activity.hedges, 0);
  EXPECT_EQ(activity.guard_trips, 0);
  EXPECT_DOUBLE_EQ(activity.last_placement_time, started);
  EXPECT_EQ(activity.balance, 1000.0);
  EXPECT_EQ(activity.probe_latency_ms, 0.0);

  clock->advance(30);  // stopped: no longer two-sided
  EXPECT_DOUBLE_EQ(grinder->activity().two_sided_seconds, 60);
}

TEST_F(ActivityTest, AHedgeIsCountedWithItsSizeAndEndsTheTwoSidedSpell) {
  clock->at(20, [this] { exchange->script("get_positions", reply(kPosition)); });
  run_for(60);
  const GrinderActivity activity = grinder->activity();
  EXPECT_EQ(activity.hedges, 1);
  EXPECT_DOUBLE_EQ(activity.hedged_btc, 0.005);
  // From the hedge to the next placement two passes sleep 2 s each.
  EXPECT_DOUBLE_EQ(activity.two_sided_seconds, 56);
  EXPECT_GT(activity.last_placement_time, clock->wall_time() - 60 + 20);
}

TEST_F(ActivityTest, AGuardPauseIsATripAndNotTwoSided) {
  exchange->script("get_symbol_price", 2, reply({{"mark_price", "100000"}}));  // first pass
  exchange->script("get_symbol_price", slow(*clock, 2.5, reply({{"mark_price", "100000"}})));
  run_for(120);
  const GrinderActivity activity = grinder->activity();
  EXPECT_EQ(activity.guard_trips, 1);
  EXPECT_EQ(activity.probe_latency_ms, 0.0);  // the last probe was fast again
  // Two-sided before the slow answer and again after the pause; the 60 s of
  // the pause (the side flags stay raised through it) do not count.
  EXPECT_GT(activity.two_sided_seconds, 2);
  EXPECT_LE(activity.two_sided_seconds, 120 - 59);
}

}  // namespace
}  // namespace campaign_desk::testing
