#include "history/history_recorder.h"

#include <chrono>

#include <fmt/format.h>

#include "common/diag_log.h"

namespace campaign_desk {
namespace {

using std::chrono::system_clock;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t interval_start(std::int64_t time, std::int64_t interval) { return time - time % interval; }

}  // namespace

HistoryRecorder::HistoryRecorder(HistoryRecorderSettings settings, Sampler sampler, Reporter report)
    : settings_(std::move(settings)), sampler_(std::move(sampler)), report_(std::move(report)) {
  thread_ = std::thread([this] { run(); });
}

HistoryRecorder::~HistoryRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HistoryRecorder::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = ++flushes_asked_;
  wake_.notify_all();
  wake_.wait(lock, [&] { return flushes_done_ >= ticket || stopping_; });
}

bool HistoryRecorder::writing() const {
  std::lock_guard lock(mutex_);
  return !failing_;
}

void HistoryRecorder::run() {
  const std::int64_t interval = std::max<std::int64_t>(settings_.interval_seconds, 1);
  std::unique_lock lock(mutex_);
  std::int64_t boundary = interval_start(now_seconds(), interval) + interval;
  while (!stopping_) {
    const auto due = system_clock::time_point(std::chrono::seconds(boundary));
    wake_.wait_until(lock, due, [&] { return stopping_ || flushes_asked_ > flushes_done_; });
    if (stopping_) break;
    const std::uint64_t asked = flushes_asked_;
    if (asked > flushes_done_) {
      lock.unlock();
      record(interval_start(now_seconds(), interval));
      lock.lock();
      flushes_done_ = asked;
      wake_.notify_all();
    } else if (system_clock::now() >= due) {
      lock.unlock();
      record(boundary - interval);
      lock.lock();
      boundary = interval_start(now_seconds(), interval) + interval;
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
    store_->write_interval(start, accumulator_.take(accounts));
    const std::int64_t now = now_seconds();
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
    std::lock_guard lock(mutex_);
    resumed = failing_;
    failing_ = false;
  }
  if (resumed) report_(kResumedLine);
}

void HistoryRecorder::report_failure(const std::string& reason) {
  diag::logger(diag::kHistoryLogger)->warn("history: {}: {}", settings_.file.string(), reason);
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !failing_;
    failing_ = true;
  }
  if (first) report_(fmt::format(fmt::runtime(kPausedLine), reason));
}

}  // namespace campaign_desk
