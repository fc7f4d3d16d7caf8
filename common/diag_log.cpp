/*
 * Sends the records of named loggers through one shared fan-out sink to standard error and any
 * extra sinks. A single registry holds the loggers, the fan-out and the level, and its mutex
 * guards the logger list, the level and the attach flag. Standard error joins the fan-out on the
 * first write_to_stderr call; after that it is muted by a flag, not detached.
 */
#include "common/diag_log.h"

#include <atomic>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace campaign_desk::diag {
namespace {

// Level names as the log format expects them ("WARNING", not "warn").
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* name = "INFO";
    // Trace shares the name DEBUG, and a level outside these cases keeps INFO.
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: break;
    }
    dest.append(name, name + std::char_traits<char>::length(name));
  }
  // Cloning a pattern formatter clones its custom flags too, so each copy owns its own.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

class StderrGate : public spdlog::sinks::stderr_sink_mt {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    // A muted record stops here, before the sink's lock and formatting.
    if (enabled.load(std::memory_order_relaxed)) spdlog::sinks::stderr_sink_mt::log(msg);
  }
  std::atomic<bool> enabled{true};
};

struct Registry {
  Registry() { stderr_sink->set_formatter(make_formatter()); }
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<StderrGate> stderr_sink = std::make_shared<StderrGate>();
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  bool stderr_attached = false;  // under mutex
  spdlog::level::level_enum level = spdlog::level::info;
};

// Never destroyed: worker threads may still log while the process exits.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which compiles the pattern with the flags known by
  // then. A warning "slow" from "history" becomes "WARNING:history:slow".
  formatter->add_flag<LevelNameFlag>('*').set_pattern("%*:%n:%v");
  return formatter;
}

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
  Registry& r = registry();
  // Search and insertion share one lock, so two threads asking for the same name get the same
  // logger.
  std::lock_guard lock(r.mutex);
  for (const auto& existing : r.loggers)
    if (existing->name() == name) return existing;
  auto created = std::make_shared<spdlog::logger>(name, r.fanout);
  created->set_level(r.level);
  created->flush_on(spdlog::level::trace);
  r.loggers.push_back(created);
  return created;
}

// The fan-out has its own lock, so the registry mutex is not taken.
void add_sink(const spdlog::sink_ptr& sink) { registry().fanout->add_sink(sink); }
void remove_sink(const spdlog::sink_ptr& sink) { registry().fanout->remove_sink(sink); }

void write_to_stderr() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Attached twice, the sink would print every record twice.
  if (r.stderr_attached) return;
  r.stderr_attached = true;
  r.fanout->add_sink(r.stderr_sink);
}

void set_stderr_enabled(bool enabled) { registry().stderr_sink->enabled = enabled; }

void set_level(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Kept for loggers created later; the loop covers those that exist.
  r.level = level;
  for (const auto& existing : r.loggers) existing->set_level(level);
}

std::optional<spdlog::level::level_enum> level_from_name(const std::string& name) {
  if (name == "debug") return spdlog::level::debug;
  if (name == "info") return spdlog::level::info;
  if (name == "warning") return spdlog::level::warn;
  if (name == "error") return spdlog::level::err;
  return std::nullopt;
}

}  // namespace campaign_desk::diag
