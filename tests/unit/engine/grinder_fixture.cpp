/*
 * Runs a grinder in virtual time and picks apart the lines and requests it leaves behind. The run
 * helpers hook a stop into the manual clock before starting the worker, then join it, so a test
 * resumes only once the worker has ended. The line builders give the exact text that the counting
 * helpers compare against.
 */
#include "tests/unit/engine/grinder_fixture.h"

#include <algorithm>
#include <functional>

namespace campaign_desk::testing {
namespace {

// Diagnostic lines go to the captures, not the terminal.
class QuietDiagnostics : public ::testing::Environment {
 public:
  void SetUp() override { diag::set_stderr_enabled(false); }
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] ::testing::Environment* const kQuietDiagnostics =
    ::testing::AddGlobalTestEnvironment(new QuietDiagnostics);

}  // namespace

std::string info_line(const std::string& message) { return "INFO:order_grinder_dual:" + message; }
std::string warning_line(const std::string& message) { return "WARNING:order_grinder_dual:" + message; }
std::string error_line(const std::string& message) { return "ERROR:order_grinder_dual:" + message; }
std::string debug_line(const std::string& message) { return "DEBUG:order_grinder_dual:" + message; }

// Matches whole lines, whereas containing() accepts a substring.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) { return count_of(lines, line) > 0; }

std::vector<std::string> containing(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> selected;
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) selected.push_back(line);
  return selected;
}

GrinderTest::GrinderTest() : grinder(std::make_unique<DualCampaignGrinder>(exchange, "acct", clock)) {
  grinder->set_log_callback(user_log.callback());
}

// Joining here ends the worker before the captures and user log it writes to are destroyed.
GrinderTest::~GrinderTest() {
  if (grinder) {
    grinder->stop();
    grinder->join_worker();
  }
}

void GrinderTest::run_for(double seconds, std::function<void()> before_stop) {
  // The deadline counts from now, so a second run on the same clock works: at 4 s elapsed, 10 more
  // stop it at 14.
  clock->at(clock->elapsed() + seconds, [g = grinder.get(), before_stop = std::move(before_stop)] {
    if (before_stop) before_stop();
    g->stop();
  });
  grinder->start();
  grinder->join_worker();
}

void GrinderTest::run_until_sleep(std::function<bool(double)> done) {
  // Shared by copies of the callback; once set, later sleeps neither call `done` nor stop again.
  auto stopped = std::make_shared<bool>(false);
  clock->on_every_sleep([g = grinder.get(), done = std::move(done), stopped](double seconds) {
    if (!*stopped && done(seconds)) {
      *stopped = true;
      g->stop();
    }
  });
  grinder->start();
  grinder->join_worker();
  // The hook holds a raw grinder pointer and whatever `done` captured, so it must not outlive this
  // run.
  clock->on_every_sleep({});
}

void GrinderTest::run_sleeps(int count) {
  auto seen = std::make_shared<int>(0);
  // A count of 0 still stops at the first sleep, as 1 does.
  run_until_sleep([seen, count](double) { return ++*seen >= count; });
}

std::vector<int> passes_of(const FakeExchange& exchange, const std::string& op) {
  std::vector<int> passes;
  int pass = 0;
  for (const FakeCall& call : exchange.calls()) {
    // Counted before the comparison, so a probe belongs to the pass it opens; calls before the
    // first probe get 0.
    if (call.op == "get_symbol_price") ++pass;
    if (call.op == op) passes.push_back(pass);
  }
  return passes;
}

}  // namespace campaign_desk::testing
