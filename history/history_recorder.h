#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_figures.h"
#include "common/clock.h"
#include "history/history_store.h"
#include "history/interval_accumulator.h"

namespace campaign_desk {

// The mark price the running accounts quote around: the middle of their
// marks (an account in its quiet period still holds an older one); nothing
// when no running account has quoted yet.
std::optional<double> quoted_mark(const std::vector<AccountFigures>& accounts);

struct HistoryRecorderSettings {
  std::filesystem::path file;
  std::int64_t interval_seconds = 300;  // intervals start at multiples of it (UTC)
  std::int64_t mark_every_seconds = 10;  // how often the mark price is sampled (at least once an interval)
  HistoryRetention retention;
  int busy_timeout_ms = SqliteDatabase::kDefaultBusyTimeoutMs;
};

// Records the accounts' figures into the history, one transaction per
// interval, on a thread of its own. A database that cannot be opened or
// written never stops anything else: the recorder says why once, goes on
// without history and writes again as soon as it can (what the missed
// intervals counted then goes into the first interval written). Between the
// intervals it samples the mark price the accounts quote around, written
// with the next interval. Intervals and samples follow the wall time of the
// clock given, and the thread waits on it.
class HistoryRecorder {
 public:
  using Sampler = std::function<std::vector<AccountFigures>()>;
  using Reporter = std::function<void(const std::string&)>;  // user-log lines
  // Told when the writes begin failing (paused, why) and when they succeed
  // again (resumed, no reason), each once, beside the user-log lines.
  using PauseReporter = std::function<void(bool paused, const std::string& reason)>;

  HistoryRecorder(HistoryRecorderSettings settings, Sampler sampler, Reporter report,
                  std::shared_ptr<Clock> clock = system_clock(), PauseReporter on_pause = {});
  // Writes the interval in progress, then ends the thread.
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Writes the interval in progress now and returns once it is written (or
  // failed): for a stop, so that nothing measured is lost.
  void flush();

  // Whether the last write succeeded (true before the first).
  bool writing() const;

  static constexpr const char* kPausedLine = "⚠️ 历史记录暂停：{}（交易不受影响，恢复后继续记录）";
  static constexpr const char* kResumedLine = "✅ 历史记录已恢复";

 private:
  void run();
  // Samples and writes the interval that starts at `start`.
  void record(std::int64_t start);
  void report_failure(const std::string& reason);
  void sample_mark();
  std::int64_t now_seconds() const;

  const HistoryRecorderSettings settings_;
  const Sampler sampler_;
  const Reporter report_;
  const std::shared_ptr<Clock> clock_;
  const PauseReporter on_pause_;

  // Only the recorder's thread touches these.
  std::unique_ptr<HistoryStore> store_;
  IntervalAccumulator accumulator_;
  std::vector<MarkSample> marks_;  // sampled, not yet written
  std::int64_t last_prune_ = 0;

  mutable std::mutex mutex_;
  std::stop_source wake_;  // cuts the thread's sleep short; one per sleep
  std::condition_variable flushed_;
  bool stopping_ = false;
  std::uint64_t flushes_asked_ = 0;
  std::uint64_t flushes_done_ = 0;
  bool failing_ = false;

  std::thread thread_;
};

}  // namespace campaign_desk
