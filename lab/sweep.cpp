/*
 * Turns swept settings into a grid of keyword sets and simulates each set on a pool of threads.
 * Text becomes axes, the axes multiply out into JSON objects, and run_sets passes each object to
 * run_strategy. Workers claim indexes from one atomic counter and write only to that index's
 * slots, so results need no lock; the mutex guards the count of running workers. The calling
 * thread waits on that count, reports progress meanwhile, and joins the pool before reading
 * failures.
 */
#include "lab/sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "common/number_text.h"
#include "common/text.h"
#include "engine/grinder_settings.h"

namespace campaign_desk::lab {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(200);

Json sweep_value(std::string_view text, bool flag) {
  if (text == "true" || text == "false") return text == "true";
  // A switch swept as 0,1 is the same set as the settings' false and true.
  if (flag && (text == "0" || text == "1")) return text == "1";
  // A number that also reads as whole is stored as a JSON integer, other numbers as doubles.
  if (const auto number = parse_decimal(text)) {
    if (const auto whole = parse_whole_number(text)) return *whole;
    return *number;
  }
  return std::string(text);
}

}  // namespace

SweepAxis parse_sweep_axis(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    throw std::invalid_argument(fmt::format("a sweep is key=v1,v2,…: {}", std::string(text)));
  SweepAxis axis;
  axis.key = std::string(trim(text.substr(0, equals)));
  if (axis.key.empty()) throw std::invalid_argument(fmt::format("a sweep without a key: {}", std::string(text)));
  const StrategySetting* setting = strategy_setting(axis.key);
  const bool flag = setting && setting->kind == SettingKind::flag;
  std::string_view values = text.substr(equals + 1);
  while (true) {
    const std::size_t comma = values.find(',');
    // After the last comma find gives npos, so substr takes all that is left. "k=1,2," leaves an
    // empty last value and throws.
    const std::string_view value = trim(values.substr(0, comma));
    if (value.empty()) throw std::invalid_argument(fmt::format("the sweep of {} has an empty value", axis.key));
    axis.values.push_back(sweep_value(value, flag));
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
  return axis;
}

std::vector<Json> sweep_grid(const std::vector<SweepAxis>& axes) {
  std::set<std::string> keys;
  for (const auto& axis : axes)
    if (!keys.insert(axis.key).second) throw std::invalid_argument(fmt::format("{} is swept twice", axis.key));
  // The single empty object is the seed each axis multiplies: a=1,2 and b=3,4 grow it to 2 sets,
  // then to (1,3), (1,4), (2,3), (2,4).
  std::vector<Json> grid{Json::object()};
  for (const auto& axis : axes) {
    std::vector<Json> wider;
    wider.reserve(grid.size() * axis.values.size());
    for (const Json& partial : grid)
      for (const Json& value : axis.values) {
        Json set = partial;
        set[axis.key] = value;
        wider.push_back(std::move(set));
      }
    grid = std::move(wider);
  }
  return grid;
}

std::vector<StrategyFigures> run_sets(const std::vector<Json>& settings, const LabConditions& conditions,
                                      unsigned threads, const std::function<void(double)>& progress,
                                      std::stop_token stop) {
  const std::size_t count = settings.size();
  std::vector<StrategyFigures> figures(count);
  std::vector<std::exception_ptr> failures(count);
  const auto shares = std::make_unique<std::atomic<double>[]>(count);
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  // 0 threads gives 1 worker, and 8 threads for 3 sets gives 3. The inner max keeps clamp's upper
  // bound from falling below 1 when there are no sets.
  std::size_t running = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));

  const auto work = [&] {
    for (std::size_t index = next++; index < count; index = next++) {
      try {
        if (stop.stop_requested())
          figures[index].cancelled = true;
        else
          figures[index] = run_strategy(settings[index], conditions, &shares[index], stop);
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept for the
        // caller.
        failures[index] = std::current_exception();
      }
      // Failed and skipped sets count as done too.
      shares[index] = 1.0;
    }
    std::lock_guard lock(mutex);
    --running;
    finished.notify_all();
  };
  std::vector<std::thread> pool;
  // Early workers may already lower running while the pool fills, so the loop needs its own copy.
  const std::size_t pool_size = running;
  for (std::size_t i = 0; i < pool_size; ++i) pool.emplace_back(work);

  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, kProgressInterval, [&] { return running == 0; })) {
      if (!progress) continue;
      double done = 0;
      for (std::size_t i = 0; i < count; ++i) done += shares[i].load(std::memory_order_relaxed);
      // Unlocked during the callback, so a slow one doesn't block finishing workers.
      lock.unlock();
      progress(count ? done / static_cast<double>(count) : 1.0);
      lock.lock();
    }
  }
  for (auto& thread : pool) thread.join();
  if (progress) progress(1.0);
  // The first failure in set order is thrown, whichever happened first.
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return figures;
}

}  // namespace campaign_desk::lab
