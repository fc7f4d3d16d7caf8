#include "accounts/egress_planning.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/number_text.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk {
namespace {

// Requests one account's stop sends: the stop's cancel (the open-orders
// question and the cancel), the worker's exit cancel (the same two), and
// the two questions of what is left.
constexpr double kStopRequestsPerAccount = 6;

}  // namespace

std::vector<EgressPlan> plan_egresses(const std::vector<AccountInfo>& accounts, const RequestLimits& limits) {
  std::vector<EgressPlan> plan;
  std::vector<std::string> keys;
  for (const AccountInfo& account : accounts) {
    const auto proxy = make_proxy_map(account.proxy);
    const std::string key = egress_key(proxy);
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      keys.push_back(key);
      EgressPlan egress;
      egress.name = egress_name(proxy);
      egress.capacity = limits.accounts_per_egress();
      plan.push_back(std::move(egress));
      it = keys.end() - 1;
    }
    ++plan[static_cast<std::size_t>(it - keys.begin())].accounts;
  }
  for (EgressPlan& egress : plan)
    egress.egresses_needed =
        egress.capacity > 0 ? std::max(1, (egress.accounts + egress.capacity - 1) / egress.capacity) : 1;
  std::stable_partition(plan.begin(), plan.end(), [](const EgressPlan& egress) { return egress.name == "direct"; });
  return plan;
}

std::vector<std::string> egress_plan_lines(const std::vector<EgressPlan>& plan, const RequestLimits& limits) {
  std::vector<std::string> lines;
  if (plan.empty()) return lines;
  const std::string rate = fmt::format("{:g}", limits.egress.per_second);
  lines.push_back(fmt::format("📊 请求预算：{} 个出口，每个出口每秒至多 {} 个请求，约可全速带 {} 个账户", plan.size(), rate,
                              limits.accounts_per_egress()));
  for (const EgressPlan& egress : plan) {
    if (!egress.overloaded()) continue;
    lines.push_back(fmt::format(
        "⚠️ 出口 {} 有 {} 个账户，超出它的请求预算（每秒 {} 个请求，约 {} 个账户）：这些账户需要 {} 个出口（代理）"
        "才能全速挂单；在此之前它们的轮询放慢到预算之内，不会被交易所拒绝",
        egress.name, egress.accounts, rate, egress.capacity, egress.egresses_needed));
  }
  return lines;
}

void log_egress_plan(const std::vector<AccountInfo>& accounts, const RequestLimits& limits, const UserLog& log) {
  for (const std::string& line : egress_plan_lines(plan_egresses(accounts, limits), limits)) log(line);
}

std::chrono::seconds stop_time_for(std::chrono::seconds base, const std::vector<EgressPlan>& plan,
                                   const RequestLimits& limits) {
  int busiest = 0;
  for (const EgressPlan& egress : plan) busiest = std::max(busiest, egress.accounts);
  if (!(limits.egress.per_second > 0)) return base;
  // Three times the bare figure: the stop shares the egress with passes
  // still under way, and a refusal's pause may fall into it.
  const double needed = 3 * busiest * kStopRequestsPerAccount / limits.egress.per_second;
  return std::max(base, std::chrono::seconds(static_cast<std::int64_t>(std::ceil(needed))));
}

}  // namespace campaign_desk
