/*
 * Runs one thread that sleeps until the nearer of two wall-clock deadlines, the next mark sample
 * or the next interval boundary, and wakes early for a flush or a stop. Marks collect in memory
 * and are written just before the next interval; after a failed write they stay queued, and the
 * accumulator is not committed. The mutex guards the flush counters, the flags and the wake
 * source, and is released around sleeping, sampling, database work and reports.
 */
#include "history/history_recorder.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/diag_log.h"

namespace campaign_desk {
namespace {

// Rounds down to a multiple of the interval counted from the epoch: with 300, time 1000 gives 900.
std::int64_t interval_start(std::int64_t time, std::int64_t interval) { return time - time % interval; }

// Marks kept while the history cannot be written: a day at the usual pace.
constexpr std::size_t kMaxPendingMarks = 8640;

}  // namespace

HistoryRecorder::HistoryRecorder(HistoryRecorderSettings settings, Sampler sampler, Reporter report,
                                 std::shared_ptr<Clock> clock, PauseReporter on_pause)
    : settings_(std::move(settings)),
      sampler_(std::move(sampler)),
      report_(std::move(report)),
      clock_(std::move(clock)),
      on_pause_(std::move(on_pause)) {
  // Started in the body, once the members that run() reads are initialised.
  thread_ = std::thread([this] { run(); });
}

HistoryRecorder::~HistoryRecorder() {
  {
    // run() holds this lock from its check of stopping_ until the new wake source is in place, so
    // a stop is either seen by the check or reaches the coming sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.request_stop();
  }
  flushed_.notify_all();
  thread_.join();
}

void HistoryRecorder::flush() {
  std::unique_lock lock(mutex_);
  // A write already under way noted a lower count, so it cannot satisfy this call: with 2 flushes
  // done, ticket 3 waits for a write that starts after this request.
  const std::uint64_t ticket = ++flushes_asked_;
  wake_.request_stop();
  flushed_.wait(lock, [&] { return flushes_done_ >= ticket || stopping_; });
}

bool HistoryRecorder::writing() const {
  std::lock_guard lock(mutex_);
  return !failing_;
}

void HistoryRecorder::run() {
  const std::int64_t interval = std::max<std::int64_t>(settings_.interval_seconds, 1);
  // Kept between one second and one interval: with an interval of 300, a setting of 600 becomes
  // 300 and 0 becomes 1.
  const std::int64_t mark_every = std::clamp<std::int64_t>(settings_.mark_every_seconds, 1, interval);
  std::unique_lock lock(mutex_);
  std::int64_t boundary = interval_start(now_seconds(), interval) + interval;
  std::int64_t next_mark = interval_start(now_seconds(), mark_every) + mark_every;
  while (!stopping_) {
    const std::int64_t due = std::min(boundary, next_mark);
    if (flushes_asked_ == flushes_done_) {
      // A fresh source per sleep, made under the lock: a flush or stop asked
      // for from here on cuts this sleep short, even before it begins.
      wake_ = std::stop_source();
      const std::stop_token woken = wake_.get_token();
      lock.unlock();
      clock_->sleep(static_cast<double>(due) - clock_->wall_time(), woken);
      lock.lock();
    }
    if (stopping_) break;
    const std::uint64_t asked = flushes_asked_;
    if (asked > flushes_done_) {
      lock.unlock();
      // Leaves boundary alone: a flush at 1000 with 300-second intervals writes under 900, and the
      // write at boundary 1200 adds the rest to that same row.
      record(interval_start(now_seconds(), interval));
      lock.lock();
      flushes_done_ = asked;
      flushed_.notify_all();
    } else if (clock_->wall_time() >= static_cast<double>(due)) {
      lock.unlock();
      // The mark comes first, so a sample due at the boundary is written with the interval that
      // ends there.
      if (now_seconds() >= next_mark) {
        sample_mark();
        // Counted from the present time, so deadlines missed during a slow write are skipped, not
        // made up in a burst.
        next_mark = interval_start(now_seconds(), mark_every) + mark_every;
      }
      if (now_seconds() >= boundary) {
        record(boundary - interval);
        boundary = interval_start(now_seconds(), interval) + interval;
      }
      lock.lock();
    }
  }
  lock.unlock();
  record(interval_start(now_seconds(), interval));  // the interval in progress at the stop
}

void HistoryRecorder::record(std::int64_t start) {
  std::vector<AccountFigures> accounts;
  try {
    accounts = sampler_();
    if (!store_)
      store_ = std::make_unique<HistoryStore>(settings_.file, SqliteDatabase::Mode::kReadWrite,
                                              settings_.busy_timeout_ms);
    store_->write_marks(marks_);  // first: written again, they replace themselves
    store_->write_interval(start, accumulator_.take(accounts));
    marks_.clear();
    const std::int64_t now = now_seconds();
    // last_prune_ starts at 0, so the first write prunes at once and later ones at most once an
    // hour.
    if (now - last_prune_ >= HistoryStore::kHour) {
      store_->prune(now, settings_.retention);
      last_prune_ = now;
    }
  } catch (const std::exception& error) {
    store_.reset();  // opened again at the next interval
    report_failure(error.what());
    return;
  }
  accumulator_.commit(accounts);
  bool resumed = false;
  {
    // The flag changes under the lock but the reports go out after it is released, so a callback
    // may call writing() without deadlock.
    std::lock_guard lock(mutex_);
    resumed = failing_;
    failing_ = false;
  }
  if (!resumed) return;
  report_(kResumedLine);
  if (on_pause_) on_pause_(false, "");
}

std::optional<double> quoted_mark(const std::vector<AccountFigures>& accounts) {
  std::vector<double> prices;
  for (const auto& account : accounts)
    if (account.entry.running && account.mark_price > 0) prices.push_back(account.mark_price);
  if (prices.empty()) return std::nullopt;
  // With an even count this is the upper of the two middle prices: 100, 101, 103 and 104 give 103.
  const auto middle = prices.begin() + static_cast<std::ptrdiff_t>(prices.size() / 2);
  std::nth_element(prices.begin(), middle, prices.end());
  return *middle;
}

void HistoryRecorder::sample_mark() {
  std::optional<double> mark;
  try {
    mark = quoted_mark(sampler_());
  } catch (const std::exception& error) {
    diag::logger(diag::kHistoryLogger)->warn("mark price sample: {}", error.what());
    return;
  }
  if (!mark) return;
  // While writes keep failing, the oldest mark makes room for the newest and memory stays bounded.
  if (marks_.size() >= kMaxPendingMarks) marks_.erase(marks_.begin());
  marks_.push_back({now_seconds(), *mark});
}

std::int64_t HistoryRecorder::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(wall_time_point(*clock_).time_since_epoch()).count();
}

void HistoryRecorder::report_failure(const std::string& reason) {
  diag::logger(diag::kHistoryLogger)->warn("{}: {}", settings_.file.string(), reason);
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    // The diagnostic log gets each failure, the user only the change from writing to failing.
    first = !failing_;
    failing_ = true;
  }
  if (!first) return;
  report_(fmt::format(fmt::runtime(kPausedLine), reason));
  if (on_pause_) on_pause_(true, reason);
}

}  // namespace campaign_desk
