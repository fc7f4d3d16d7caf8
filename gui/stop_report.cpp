/*
 * Builds the function that stops a set of sessions and tells the user what may remain on the
 * exchange. It works out how long to wait, hands the sessions to finish_stop(), logs those that
 * didn't finish and, if the outcome isn't clean, posts a warning box to the window. Accounts left
 * behind and accounts that ran out of time are listed separately.
 */
#include "gui/stop_report.h"

#include <chrono>

#include <fmt/format.h>

#include "accounts/egress_planning.h"
#include "accounts/stop_check.h"
#include "gui/message_boxes.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
namespace {

void show_left_behind(QWidget* parent, const StopOutcome& outcome, int wait_seconds) {
  QString text = QStringLiteral("⚠️ 以下账户停止后交易所上可能仍有挂单或持仓，请检查交易所：\n");
  for (const auto& account : outcome.left_behind) text += QStringLiteral("\n") + q(left_behind_line(account));
  for (const auto& name : outcome.unfinished)
    text += QStringLiteral("\n") + q(fmt::format("{}：未能在 {} 秒内停止", name, wait_seconds));
  show_warning(parent, QStringLiteral("提示"), text);
}

}  // namespace

StopReporter make_stop_reporter(const WindowContext& context) {
  return [context, log = context.user_log()](const std::vector<SessionRecord>& sessions) {
    if (sessions.empty()) return;
    int wait_seconds = context.options.stop_wait_seconds;
    // Without request budgets the configured wait is used as it is.
    if (const auto budgets = context.account_manager->request_budgets()) {
      // Many accounts on one egress need longer: their cancels wait their turns.
      wait_seconds = static_cast<int>(
          stop_time_for(std::chrono::seconds(wait_seconds), budgets->plan(), budgets->limits()).count());
    }
    const StopOutcome outcome =
        finish_stop(sessions, std::chrono::seconds(wait_seconds), log, kStopCheckWorkers, context.events);
    for (const auto& name : outcome.unfinished)
      log(fmt::format("[{}] ⚠️ 未能在 {} 秒内停止，可能仍有挂单，请检查交易所", name, wait_seconds));
    if (!outcome.clean()) {
      // The outcome is copied into the posted function, which may run after this call has
      // returned.
      context.post([root = context.root, outcome, wait_seconds] { show_left_behind(root, outcome, wait_seconds); });
    }
  };
}

}  // namespace campaign_desk::gui
