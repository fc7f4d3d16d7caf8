#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "exchange/crypto/wiped_string.h"
#include "exchange/exchange_settings.h"
#include "exchange/request_budget.h"

namespace campaign_desk {

// Header names and values in the order they are sent. A value may be a
// credential ("Bearer " and the token), so the values are wiped when the
// list goes or is assigned over.
class HeaderList : public std::vector<std::pair<std::string, std::string>> {
 public:
  using vector::vector;
  HeaderList() = default;
  HeaderList(const HeaderList&) = default;
  HeaderList(HeaderList&&) noexcept = default;
  HeaderList& operator=(const HeaderList& other) {
    if (this != &other) {
      wipe_values();
      vector::operator=(other);
    }
    return *this;
  }
  HeaderList& operator=(HeaderList&& other) noexcept {
    if (this != &other) {
      wipe_values();
      vector::operator=(std::move(other));
    }
    return *this;
  }
  HeaderList& operator=(std::initializer_list<value_type> values) {
    wipe_values();
    vector::operator=(values);
    return *this;
  }
  ~HeaderList() { wipe_values(); }

 private:
  void wipe_values() {
    for (auto& header : *this) wipe(header.second);
  }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;  // sent byte for byte; empty means no body
  HttpTimeouts timeouts;
  // Its place when requests wait for a turn of the egress's budget, and the
  // budget of the account's address it must keep within too (none: only the
  // egress's). The budget must outlive the call.
  RequestPriority priority = RequestPriority::read;
  RequestBudget* account_budget = nullptr;
  // Requested while the request waits for its turn: it is not sent, and
  // the call fails with RequestError.
  std::stop_token unwanted_after;
  // Also plain http:// (a caller allows it only to a loopback receiver);
  // exchange traffic is TLS only.
  bool plain_http_allowed = false;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // reason phrase, or the standard one for the status when the server sent none
  HeaderList headers;  // names as received
  std::string body;

  // First header of that name (case-insensitive); nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// One persistent HTTPS session: keeps connections open between requests and
// serves several threads at once (each concurrent request on a connection of
// its own, connections and TLS sessions reused afterwards). The server's
// certificate and host name are always verified, against the system's CAs
// plus the settings' extra CA (the process's shared TrustStore). Requests go
// through the proxy map's entry for the URL's scheme.
//
// Requests keep within the request budget of their egress (the settings'
// budgets, keyed by the proxy map) and of their account: each waits for a
// turn and fails as a time-out when none comes in time; an answer of 429
// pauses both budgets (see RequestBudget::note_refusal).
//
// A request with a body is sent at most once: when its connection dies
// before the answer, the call fails rather than send it again. A GET may be
// sent again on a fresh connection when a reused one turns out to be dead.
class HttpSession {
 public:
  HttpSession(std::optional<ProxyMap> proxy, const ExchangeSettings& settings);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Any status comes back as a response. Throws RequestTimeout when the
  // connect time-out or a wait for data runs out, RequestError on any other
  // transport failure (TLS verification included). Thread-safe.
  HttpResponse perform(const HttpRequest& request);

  // The budget of the egress its proxy map leads to; none without budgets.
  const std::shared_ptr<RequestBudget>& egress() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A single request on a connection of its own, closed afterwards; same
// verification, proxy and errors as HttpSession::perform.
HttpResponse perform_once(const HttpRequest& request, const std::optional<ProxyMap>& proxy,
                          const ExchangeSettings& settings);

// The standard reason phrase of a status code ("Forbidden" for 403).
std::string reason_phrase(int status);

}  // namespace campaign_desk
