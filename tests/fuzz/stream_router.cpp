// The market stream's message router: any text frame, routed by its
// top-level channel to the callbacks, one of which throws now and then. The
// diagnostic log runs at DEBUG (every message is written out) into no sink.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/diag_log.h"
#include "exchange/stream_router.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

namespace {

struct Deliveries {
  int count = 0;
  std::string channel;
};

StreamUpdateCallback expecting(const char* channel, Deliveries& deliveries) {
  return [channel, &deliveries](const Json& message) {
    FUZZ_CHECK(message.is_object() && message.at("channel") == channel);
    ++deliveries.count;
    deliveries.channel = channel;
    if (message.contains("data") && message.at("data").is_null()) throw std::runtime_error("callback failed");
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Deliveries deliveries;
  static StreamRouter* const router = [] {
    diag::set_stderr_enabled(false);
    diag::set_level(spdlog::level::debug);
    auto* made = new StreamRouter();
    made->set_on_order_update(expecting("user.orders", deliveries));
    made->set_on_position_update(expecting("user.positions", deliveries));
    made->set_on_balance_update(expecting("user.balance", deliveries));
    made->set_on_ws_error([](const std::string& error) {
      if (error.empty()) throw std::runtime_error("error callback failed");
    });
    return made;
  }();

  const std::string text(reinterpret_cast<const char*>(data), size);
  deliveries = {};
  router->route(text);
  FUZZ_CHECK(deliveries.count <= 1);
  if (deliveries.count == 1) FUZZ_CHECK(Json::parse(text).at("channel") == deliveries.channel);
  router->report_error(text.substr(0, 64));
  return 0;
}
