/*
 * Parses stream text and passes each JSON object to the callback registered for its channel, while
 * stream failures go to a separate error callback. Setters and readers share one mutex, held only
 * to store or copy a callback, so the callback itself runs unlocked on the thread that delivered
 * the message. A callback being replaced may therefore still run once after its setter returns.
 */
#include "exchange/stream_router.h"

#include "common/diag_log.h"
#include "common/json_forms.h"

namespace campaign_desk {
namespace {

std::shared_ptr<spdlog::logger> api_log() { return diag::logger(diag::kApiLogger); }

}  // namespace

void StreamRouter::set_on_order_update(StreamUpdateCallback callback) { store(on_order_update_, std::move(callback)); }

void StreamRouter::set_on_position_update(StreamUpdateCallback callback) {
  store(on_position_update_, std::move(callback));
}

void StreamRouter::set_on_balance_update(StreamUpdateCallback callback) {
  store(on_balance_update_, std::move(callback));
}

void StreamRouter::set_on_ws_error(StreamErrorCallback callback) { store(on_ws_error_, std::move(callback)); }

StreamUpdateCallback StreamRouter::callback_for(const std::string& channel) {
  // The return value is copied before the lock is released, so a callback may call a setter
  // without deadlock.
  std::lock_guard lock(mutex_);
  if (channel == "user.orders") return on_order_update_;
  if (channel == "user.positions") return on_position_update_;
  if (channel == "user.balance") return on_balance_update_;
  return {};
}

// Routed by the top-level `channel` alone; a failure here, in parsing or
// inside a callback, costs this message only.
void StreamRouter::route(const std::string& text) {
  try {
    const Json data = parse_json_bounded(text);
    const auto log = api_log();
    // The level check spares turning every message back into text when debug logging is off.
    if (log->should_log(spdlog::level::debug)) log->debug("WS Message: {}", json_to_text(data));
    if (!data.is_object()) return;
    const auto channel = data.find("channel");
    if (channel == data.end() || !channel->is_string()) return;
    // An unknown channel, say "user.trades", yields an empty function, which tests false, so the
    // message is dropped without an error.
    if (const StreamUpdateCallback callback = callback_for(channel->get<std::string>())) callback(data);
  } catch (const std::exception& error) {
    api_log()->error("Error parsing WS message: {}", error.what());
  } catch (...) {
    api_log()->error("Error parsing WS message: {}", "unknown error");
  }
}

void StreamRouter::report_error(const std::string& error) {
  api_log()->error("WS Error: {}", error);
  StreamErrorCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = on_ws_error_;
  }
  // Calling an empty std::function would throw std::bad_function_call and log a misleading
  // callback failure.
  if (!callback) return;
  try {
    callback(error);
  } catch (const std::exception& failure) {
    api_log()->error("on_ws_error failed: {}", failure.what());
  } catch (...) {
    api_log()->error("on_ws_error failed: {}", "unknown error");
  }
}

}  // namespace campaign_desk
