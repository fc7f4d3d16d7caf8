// The statistics refresh on the user-interface thread with 500 logged-in
// accounts: the table, the counters and the run status, every second; and
// the points total that a start (or every ten minutes) recomputes.
#include <memory>
#include <string>

#include <QWidget>

#include <fmt/format.h>

#include "bench/gui_support.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace campaign_desk;

constexpr int kAccounts = 500;
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
// manager whose accounts.json path lies in it.
struct Desk {
  testing::TempDir dir;
  ScopedPrintCapture quiet;
  std::shared_ptr<AccountManager> manager;
  QWidget root;
  std::unique_ptr<gui::DualCampaignGUI> window;

  Desk() {
    diag::set_stderr_enabled(false);
    manager = std::make_shared<AccountManager>(std::filesystem::path(dir.path()) / "accounts.json",
                                               std::make_shared<testing::FakeLogins>());
    // The index padded to 40 hex digits gives each account its own wallet: 255 becomes 0x, 38
    // zeros and ff.
    for (int i = 0; i < kAccounts; ++i) manager->add_account(fmt::format("账户{}", i), fmt::format("0x{:040x}", i), kKey);
    for (const auto& account : manager->get_all_accounts()) manager->authenticate_account(account.wallet_address);
    window = std::make_unique<gui::DualCampaignGUI>(&root, manager);
  }
  // The window goes first, while the manager and root it was given still exist; only then are the
  // accounts logged out.
  ~Desk() {
    window.reset();
    manager->logout_all_accounts();
    diag::set_stderr_enabled(true);
  }
};

// Desk is built before the loop, so adding and logging in the accounts is not timed. Ten
// iterations count as 5,000 items, making the rate per account.
void BM_StatsRefresh500Accounts(benchmark::State& state) {
  Desk desk;
  for (auto _ : state) desk.window->update_stats_timer();
  state.SetItemsProcessed(state.iterations() * kAccounts);
}
BENCHMARK(BM_StatsRefresh500Accounts)->Unit(benchmark::kMillisecond);

void BM_PointsTotal500Accounts(benchmark::State& state) {
  Desk desk;
  // Called directly, so each iteration pays for a recomputation without waiting for a start.
  for (auto _ : state) desk.window->_update_total_points_immediate();
  state.SetItemsProcessed(state.iterations() * kAccounts);
}
BENCHMARK(BM_PointsTotal500Accounts)->Unit(benchmark::kMillisecond);

}  // namespace

CAMPAIGN_DESK_GUI_BENCHMARK_MAIN()
