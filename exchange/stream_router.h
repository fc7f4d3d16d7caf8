#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "common/json.h"

namespace campaign_desk {

// Receives one whole decoded message of its channel.
using StreamUpdateCallback = std::function<void(const Json& message)>;
// Receives the text of a stream error.
using StreamErrorCallback = std::function<void(const std::string& error)>;

// Hands each message of the market stream to the callback of its top-level
// `channel` ("user.orders", "user.positions", "user.balance"). Callbacks may
// be set from any thread while messages arrive; a message that is not JSON
// (or is nested deeper than kMaxJsonDepth), has no such channel, or whose
// callback throws costs only itself.
class StreamRouter {
 public:
  void set_on_order_update(StreamUpdateCallback callback);
  void set_on_position_update(StreamUpdateCallback callback);
  void set_on_balance_update(StreamUpdateCallback callback);
  void set_on_ws_error(StreamErrorCallback callback);

  // One text frame as it arrived; never throws.
  void route(const std::string& text);
  // A stream failure: logged, then handed to the error callback; never throws.
  void report_error(const std::string& error);

 private:
  StreamUpdateCallback callback_for(const std::string& channel);
  template <class Callback>
  void store(Callback& slot, Callback callback) {
    std::lock_guard lock(mutex_);
    slot = std::move(callback);
  }

  std::mutex mutex_;
  StreamUpdateCallback on_order_update_;
  StreamUpdateCallback on_position_update_;
  StreamUpdateCallback on_balance_update_;
  StreamErrorCallback on_ws_error_;
};

}  // namespace campaign_desk
