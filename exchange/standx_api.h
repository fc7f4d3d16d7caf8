#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "exchange/account_streams.h"
#include "exchange/exchange_client.h"
#include "exchange/exchange_settings.h"
#include "exchange/http_client.h"
#include "exchange/standx_auth_fixed.h"

namespace campaign_desk {

// The per-account client of the exchange's REST interface. Built after a
// successful sign-in from the account's signer; every operation blocks,
// returns the answer read into its record (the framing itself and the
// operations outside ExchangeClient return the decoded JSON) and throws a
// RequestError kind on failure.
// Safe to call from several threads at once: it keeps no state between calls
// besides the open connections of its HTTP session.
//
// Each request signs with one copy of the signer's credentials. A request
// refused with 401 has the signer renew its sign-in (one renewal however many
// requests meet the refusal) and is sent once more with the new credentials;
// no other failure is ever repeated.
class StandXAPI : public ExchangeClient {
 public:
  explicit StandXAPI(std::shared_ptr<StandXAuthFixed> auth, std::optional<ProxyMap> proxy = std::nullopt);
  ~StandXAPI() override;

  SymbolPrice get_symbol_price(const std::string& symbol = kDefaultSymbol) override;
  Json get_depth_book(const std::string& symbol = kDefaultSymbol);
  Balance get_balance() override;
  LeverageAnswer set_leverage(int leverage, const std::string& symbol = kDefaultSymbol) override;
  Positions get_positions(const std::string& symbol = kDefaultSymbol) override;
  OpenOrders get_open_orders(const std::string& symbol = kDefaultSymbol) override;
  // `order_id` null or 0 means not given; so does an empty `cl_ord_id`.
  Json get_order(const Json& order_id = nullptr, const std::string& cl_ord_id = "");
  OrderAnswer create_order(const OrderRequest& order) override;
  Json cancel_order(const Json& order_id = nullptr, const std::string& cl_ord_id = "");
  CancelAnswer cancel_all_orders(const std::string& symbol = kDefaultSymbol) override;
  CancelAnswer cancel_order(const std::string& symbol, std::int64_t order_id) override;
  OrderAnswer close_position(const std::string& symbol = kDefaultSymbol,
                      const std::optional<std::string>& qty = std::nullopt) override;
  MakerPoints get_maker_points() override;
  MakerHours get_maker_hours() override;
  void renew_at_next_refusal() override;
  RequestFlow request_flow() const override;
  std::chrono::nanoseconds turn_wait_on_this_thread() const override;

  // The request framing every REST operation above goes through (the two
  // campaign queries excepted). `payload` absent or empty sends no body.
  Json _request(const std::string& method, const std::string& endpoint, const std::optional<Json>& payload = std::nullopt,
                bool need_signature = true);

  // The account's WebSocket streams (market "/ws", order "/ws-order"); see
  // AccountStreams. Connects return at once; sends throw "Market stream not
  // connected" / "Order stream not connected" until the stream is open. The
  // callbacks run on the stream threads and may be set at any time.
  void connect_market_stream() { streams_.connect_market_stream(); }
  void authenticate_market_stream() { streams_.authenticate_market_stream(); }
  void connect_order_stream() { streams_.connect_order_stream(); }
  std::string create_order_ws(const Json& order_params) { return streams_.create_order_ws(order_params); }
  std::string cancel_order_ws(const Json& order_id = nullptr, const std::string& cl_ord_id = "") {
    return streams_.cancel_order_ws(order_id, cl_ord_id);
  }
  void disconnect() { streams_.disconnect(); }
  bool market_stream_connected() const { return streams_.market_stream_connected(); }
  bool order_stream_connected() const { return streams_.order_stream_connected(); }
  void set_on_order_update(StreamUpdateCallback callback) { streams_.set_on_order_update(std::move(callback)); }
  void set_on_position_update(StreamUpdateCallback callback) { streams_.set_on_position_update(std::move(callback)); }
  void set_on_balance_update(StreamUpdateCallback callback) { streams_.set_on_balance_update(std::move(callback)); }
  void set_on_ws_error(StreamErrorCallback callback) { streams_.set_on_ws_error(std::move(callback)); }

  const std::shared_ptr<StandXAuthFixed>& auth() const { return auth_; }
  const std::optional<ProxyMap>& proxy() const { return proxy_; }
  const std::string& base_url() const { return base_url_; }
  const std::string& offchain_base_url() const { return offchain_base_url_; }
  const std::string& ws_url() const { return ws_url_; }
  const std::string& ws_order_url() const { return ws_order_url_; }
  const std::string& session_id() const { return session_id_; }

 private:
  Json request_at(RequestPriority priority, const std::string& method, const std::string& endpoint,
                  const std::optional<Json>& payload, bool need_signature = true, std::stop_token unwanted_after = {});
  OpenOrders open_orders_at(RequestPriority priority, const std::string& symbol);
  Json campaign_query(const std::string& url);
  CredentialsPtr signed_in_credentials() const;
  // Sends with the current credentials and, after a 401, once more with the
  // renewed ones.
  Json with_renewal_on_refusal(const std::function<Json(const Credentials&)>& send);
  Json send_framed(const std::string& method, const std::string& endpoint, const std::string& body,
                   bool need_signature, RequestPriority priority, std::stop_token unwanted_after,
                   const Credentials& credentials);

  std::shared_ptr<StandXAuthFixed> auth_;
  std::optional<ProxyMap> proxy_;
  ExchangeSettings settings_;
  std::string base_url_;
  std::string offchain_base_url_;
  std::string ws_url_;
  std::string ws_order_url_;
  std::string session_id_;
  HttpSession session_;
  // This account's own budget (its address's limit); the egress's is the
  // session's. Empty without budgets.
  std::shared_ptr<RequestBudget> account_budget_;
  AccountStreams streams_;  // last but one, so its threads are closed and joined first
  std::uint64_t renewal_listener_ = 0;
};

}  // namespace campaign_desk
